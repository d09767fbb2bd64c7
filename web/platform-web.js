// The JavaScript side of the web platform seam, in the program's Worker.
// Messages to the page: {write: descriptor, bytes}, {tone: frequency,
// duration, bells} with the bells that begin with the tone (every bell of a
// minute comes with its first tone), {read: true} as a read begins,
// {bellTimes: [first, second, third]} once the program has read its bell
// times (in minutes, as it holds them), {exit: status}. Messages from the
// page: {line: bytes} for a typed line, {line: null} for the end of input.
//
// The writes of one descriptor go out together, in one message, when the
// program next waits (a read, a pause, a tone, the end) or writes to the
// other descriptor: a tick is then one message to the page, not two.
mergeInto(LibraryManager.library, {
  $talkbellConsole: {
    lines: [],          // typed lines that no read has taken yet
    waitingRead: null,  // the suspended read, waiting for a line
    descriptor: -1,     // of the writes not yet sent
    pending: [],
    bells: [],          // named since the last tone: they ring with the next
    flush: function () {
      if (this.pending.length === 0) return;
      var count = 0, at = 0;
      this.pending.forEach(function (bytes) { count += bytes.length; });
      var bytes = new Uint8Array(count);
      this.pending.forEach(function (part) { bytes.set(part, at); at += part.length; });
      postMessage({write: this.descriptor, bytes: bytes});
      this.pending = [];
    }
  },
  $talkbellConsole__postset:
    'self.onmessage = function (event) {' +
    '  if (!("line" in event.data)) return;' +
    '  talkbellConsole.lines.push(event.data.line);' +
    '  var read = talkbellConsole.waitingRead;' +
    '  talkbellConsole.waitingRead = null;' +
    '  if (read) read();' +
    '};',

  talkbell_web_read_line__deps: ['$talkbellConsole'],
  talkbell_web_read_line: function (buffer, capacity) {
    talkbellConsole.flush();
    return Asyncify.handleSleep(function (wakeUp) {
      // Once a read (this function runs again as the program resumes): the
      // page echoes the keys that the read takes.
      postMessage({read: true});
      function take() {
        var line = talkbellConsole.lines.shift();
        if (line === null) {  // the end of input, once and for good
          talkbellConsole.lines.unshift(null);
          wakeUp(0);
          return;
        }
        var count = Math.min(line.length, capacity);
        HEAPU8.set(line.subarray(0, count), buffer);
        wakeUp(count);
      }
      if (talkbellConsole.lines.length > 0) take();
      else talkbellConsole.waitingRead = take;
    });
  },

  talkbell_web_pause__deps: ['$talkbellConsole'],
  talkbell_web_pause: function (milliseconds) {
    talkbellConsole.flush();
    return Asyncify.handleSleep(function (wakeUp) {
      setTimeout(wakeUp, milliseconds);
    });
  },

  talkbell_web_exit__deps: ['$talkbellConsole'],
  talkbell_web_exit: function (status) {
    talkbellConsole.flush();
    postMessage({exit: status});
    return Asyncify.handleSleep(function () {});
  },

  talkbell_web_write__deps: ['$talkbellConsole'],
  talkbell_web_write: function (descriptor, bytes, count) {
    if (descriptor !== talkbellConsole.descriptor) talkbellConsole.flush();
    talkbellConsole.descriptor = descriptor;
    talkbellConsole.pending.push(HEAPU8.slice(bytes, bytes + count));
  },

  talkbell_web_tone__deps: ['$talkbellConsole'],
  talkbell_web_tone: function (frequency, duration) {
    talkbellConsole.flush();
    postMessage({tone: frequency, duration: duration, bells: talkbellConsole.bells});
    talkbellConsole.bells = [];
  },

  talkbell_web_bell__deps: ['$talkbellConsole'],
  talkbell_web_bell: function (bell) {
    talkbellConsole.bells.push(bell);
  },

  // Not a write: nothing waits to be flushed before it, and the console's
  // messages stay as they are.
  talkbell_web_bell_times: function (first, second, third) {
    postMessage({bellTimes: [first, second, third]});
  },

  talkbell_web_utc_milliseconds: function () {
    return Date.now();
  },

  talkbell_web_monotonic_milliseconds: function () {
    return performance.now();
  }
});
