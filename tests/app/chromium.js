'use strict';
// Headless Chromium driven through its DevTools protocol over a pipe
// (--remote-debugging-pipe): messages are JSON texts ended by a NUL byte, so nothing but
// Node itself is needed. Used by pagefigures.js and tests/overlays/overlaypages.js.
const {spawn} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

// Starts Chromium with a fresh profile and a window of `width` x `height`; `name` prefixes
// the messages it writes. Returns {send, close, onError}:
//   send(method, params, sessionId) -> Promise of the result;
//   close() ends the browser and tidies its profile.
function launch(name, width, height) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'ringside-page-'));
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--hide-scrollbars',
                '--remote-debugging-pipe', '--user-data-dir=' + profile,
                '--window-size=' + width + ',' + height, 'about:blank'];
  // Chromium's sandbox refuses to run as root.
  if (process.getuid() === 0) args.unshift('--no-sandbox');
  const browser = spawn(process.env.CHROMIUM || 'chromium', args,
                        {stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe']});
  const toBrowser = browser.stdio[3];
  const fromBrowser = browser.stdio[4];

  let nextId = 1;
  const waiting = new Map();
  let received = '';
  fromBrowser.on('data', (chunk) => {
    received += chunk.toString();
    let end;
    while ((end = received.indexOf('\0')) >= 0) {
      const message = JSON.parse(received.slice(0, end));
      received = received.slice(end + 1);
      const answer = waiting.get(message.id);
      if (answer) {
        waiting.delete(message.id);
        answer(message);
      }
    }
  });

  function send(method, params, sessionId) {
    const id = nextId++;
    toBrowser.write(JSON.stringify({id, method, params: params || {}, sessionId}) + '\0');
    return new Promise((resolve, reject) => waiting.set(id, (message) => {
      if (message.error) reject(new Error(method + ': ' + message.error.message));
      else resolve(message.result);
    }));
  }

  function close() {
    // Chromium's helper processes may still write into the profile for a moment after the
    // browser itself has gone: retry, and never let the tidying change the result.
    browser.once('exit', () => {
      try {
        fs.rmSync(profile, {recursive: true, force: true, maxRetries: 20, retryDelay: 100});
      } catch (error) {
        process.stderr.write(name + ': profile left behind: ' + error.message + '\n');
      }
    });
    browser.kill();
  }

  function onError(handler) {
    browser.on('error', handler);
  }

  return {send, close, onError};
}

module.exports = {launch};
