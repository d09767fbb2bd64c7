// The JavaScript side of the web platform seam, in the program's Worker.
// Messages to the page: {write: descriptor, bytes}, {tone: frequency,
// duration}, {exit: status}. Messages from the page: {line: bytes} for a
// typed line, {line: null} for the end of input.
mergeInto(LibraryManager.library, {
  $talkbellConsole: {
    lines: [],        // typed lines that no read has taken yet
    waitingRead: null // the suspended read, waiting for a line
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
    return Asyncify.handleSleep(function (wakeUp) {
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

  talkbell_web_pause: function (milliseconds) {
    return Asyncify.handleSleep(function (wakeUp) {
      setTimeout(wakeUp, milliseconds);
    });
  },

  talkbell_web_exit: function (status) {
    postMessage({exit: status});
    return Asyncify.handleSleep(function () {});
  },

  talkbell_web_write: function (descriptor, bytes, count) {
    postMessage({write: descriptor, bytes: HEAPU8.slice(bytes, bytes + count)});
  },

  talkbell_web_tone: function (frequency, duration) {
    postMessage({tone: frequency, duration: duration});
  },

  talkbell_web_utc_milliseconds: function () {
    return Date.now();
  },

  talkbell_web_monotonic_milliseconds: function () {
    return performance.now();
  }
});
