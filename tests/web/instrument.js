// Put into the page by the browser tests before the page's own scripts run.
// It records every message of the program's Worker with its arrival time,
// taps what reaches the audio destination (stretches of sound, with their
// sign changes), and gives the Worker a clock that runs SPEED times fast and
// that a test can move forward.
(() => {
  const speed = SPEED;
  // `clock`: pairs of the audio clock and the page's, for a sound's onset
  // on the page's clock (when it was rendered, which the loudspeaker plays
  // by the output latency later).
  const record = window.__talkbell = {messages: [], sounds: [], rings: [], worker: null, clock: []};
  // When the screen's visual bell comes on and goes off.
  document.addEventListener("DOMContentLoaded", () => {
    const screen = document.getElementById("screen");
    if (!screen) return;
    let ringing = false;
    new MutationObserver(() => {
      const now = screen.classList.contains("ringing");
      if (now !== ringing) record.rings.push([performance.now(), now]);
      ringing = now;
    }).observe(screen, {attributes: true, attributeFilter: ["class"]});
  });
  const prelude = `(() => {
    const speed = ${speed};
    let offset = 0;
    const realNow = performance.now.bind(performance), realDate = Date.now, realTimeout = setTimeout;
    const base = realNow(), baseDate = realDate();
    const elapsed = () => (realNow() - base) * speed + offset;
    performance.now = () => base + elapsed();
    Date.now = () => baseDate + elapsed();
    // A fast clock asks for pauses shorter than the timers' 4 ms floor: those
    // run from a message loop.
    const pending = [], channel = new MessageChannel();
    channel.port1.onmessage = () => {
      const now = realNow();
      for (let i = pending.length - 1; i >= 0; i--)
        if (pending[i][0] <= now) pending.splice(i, 1)[0][1]();
      if (pending.length) channel.port2.postMessage(0);
    };
    self.setTimeout = (f, ms) => {
      const real = (ms || 0) / speed;
      if (real >= 4) return realTimeout(f, real);
      pending.push([realNow() + real, f]);
      channel.port2.postMessage(0);
    };
    // A tone's message carries the Worker's clock as it was sent: a busy
    // page may take two in one go.
    const realPost = self.postMessage.bind(self);
    self.postMessage = (m, ...rest) =>
      realPost(m && typeof m === "object" && "tone" in m ? Object.assign({__sentAt: performance.now()}, m) : m, ...rest);
    self.addEventListener("message", (e) => {
      if (e.data && "__offset" in e.data) { offset += e.data.__offset; e.stopImmediatePropagation(); }
    });
  })();`;
  // The page makes its Worker's script as a blob: the clock goes in front.
  const RealBlob = window.Blob;
  window.Blob = class extends RealBlob {
    constructor(parts, options) {
      super(options && options.type === "text/javascript" ? [prelude].concat(parts) : parts, options);
    }
  };
  const RealWorker = window.Worker;
  window.Worker = class extends RealWorker {
    constructor(url, options) {
      super(url, options);
      record.worker = this;
      this.addEventListener("message", (e) => {
        // [arrival in ms, kind, ..., page clock in ms, whether the page was
        // hidden], and for a tone the Worker's clock in ms as it was sent
        const m = e.data, t = performance.now(), late = [Date.now(), document.hidden];
        if ("write" in m) record.messages.push([t, "write", m.write, String.fromCharCode(...m.bytes), ...late]);
        else if ("tone" in m) record.messages.push([t, "tone", m.tone, m.duration,
                                                    record.audio ? record.audio.currentTime : null, ...late,
                                                    m.__sentAt]);
        else if ("exit" in m) record.messages.push([t, "exit", m.exit, ...late]);
      });
    }
  };
  window.__moveClock = (ms) => record.worker.postMessage({__offset: ms});
  // When a moment of sound on the audio clock was heard, on the page's
  // clock: from the first pair after it. The audio clock stands still while
  // the page has its audio suspended, so a pair from before the moment may
  // come from before a pause, and be off by the pause; the audio runs
  // through a sound, and a pair comes every 50 render quanta of it.
  window.__heardAt = (seconds) => {
    const after = record.clock.find(([audio]) => audio >= seconds);
    return after ? after[1] - (after[0] - seconds) * 1000 : null;
  };

  // Every sample that reaches the destination passes a worklet that notes
  // the stretches of sound: start and end in the context's seconds, and
  // the sign changes in between.
  const tapSource = `registerProcessor("tap", class extends AudioWorkletProcessor {
    constructor() { super(); this.sounds = []; this.quanta = 0; }
    process(inputs) {
      const x = inputs[0][0];
      for (let i = 0; x && i < x.length; i++) {
        if (Math.abs(x[i]) < 1e-4) continue;
        const t = currentTime + i / sampleRate, last = this.sounds[this.sounds.length - 1];
        if (!last || t - last.end > 0.005) this.sounds.push({start: t, end: t, flips: 0, positive: x[i] > 0});
        else {
          if ((x[i] > 0) !== last.positive) { last.flips++; last.positive = x[i] > 0; }
          last.end = t;
        }
      }
      if (++this.quanta % 50 === 0) this.port.postMessage(this.sounds);
      return true;
    }
  });`;
  // A test whose first gesture sounds a tone at once sets
  // record.audioWaitsForTap: until the tap is in place, the page is told
  // that its audio does not run yet, as a browser slow to start it would
  // say, so that no tone starts before the tap can note it.
  const RealContext = window.AudioContext;
  window.AudioContext = class extends RealContext {
    constructor(options) {
      super(options);
      record.audio = this;
      this.__tapped = !record.audioWaitsForTap;
      const collector = new GainNode(this);
      collector.connect(super.destination);
      this.__tap = this.audioWorklet.addModule("data:text/javascript," + encodeURIComponent(tapSource)).then(() => {
        const tap = new AudioWorkletNode(this, "tap");
        tap.port.onmessage = (e) => {
          record.sounds = e.data;
          // (Not getOutputTimestamp: WebKit's runs on another origin.)
          record.clock.push([this.currentTime, performance.now()]);
          if (record.clock.length > 4000) record.clock.splice(0, 2000);
        };
        collector.connect(tap);
        tap.connect(super.destination);
        if (this.__tapped) return;
        this.__tapped = true;
        this.dispatchEvent(new Event("statechange"));
      });
      this.__collector = collector;
    }
    get destination() { return this.__collector; }
    get state() { return this.__tapped ? super.state : "suspended"; }
    resume() { return this.__tapped ? super.resume() : this.__tap.then(() => super.resume()); }
  };
})();
