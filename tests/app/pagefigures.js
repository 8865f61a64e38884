'use strict';
// Opens a series page in headless Chromium, waits until the page has drawn the series, prints
// the current game's figures as JSON and saves a screenshot of the page:
//   node pagefigures.js URL SCREENSHOT.png
// Chromium is driven through its DevTools protocol over a pipe (--remote-debugging-pipe):
// messages are JSON texts ended by a NUL byte, so nothing but Node itself is needed.
const {spawn} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const [url, screenshot] = process.argv.slice(2);
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'ringside-page-'));
const args = ['--headless', '--disable-gpu', '--no-first-run', '--hide-scrollbars',
              '--remote-debugging-pipe', '--user-data-dir=' + profile,
              '--window-size=1280,1400', 'about:blank'];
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

// What the page shows of the current game, once it has drawn the series.
const read = `(() => {
  if (document.body.dataset.ready !== 'yes') return null;
  const game = document.querySelector('#games .game');
  const figures = {};
  for (const cell of game.querySelectorAll('td[data-key]'))
    (figures[cell.dataset.player] = figures[cell.dataset.player] || {})[cell.dataset.key] = cell.textContent;
  return {
    game: Number(game.dataset.game),
    stage: game.querySelector('.stage').textContent,
    names: [...document.querySelectorAll('#players .name')].map((n) => n.textContent),
    markup: document.querySelectorAll('#players .name *').length,
    figures,
  };
})()`;

async function main() {
  const {targetId} = await send('Target.createTarget', {url});
  const {sessionId} = await send('Target.attachToTarget', {targetId, flatten: true});
  let page = null;
  for (let tries = 0; tries < 100 && !page; ++tries) {
    const {result} = await send('Runtime.evaluate', {expression: read, returnByValue: true}, sessionId);
    page = result.value;
    if (!page) await new Promise((resolve) => setTimeout(resolve, 200));
  }
  if (!page) throw new Error('the page did not draw the series in 20 s');
  const {data} = await send('Page.captureScreenshot', {format: 'png'}, sessionId);
  fs.writeFileSync(screenshot, Buffer.from(data, 'base64'));
  process.stdout.write(JSON.stringify(page) + '\n');
}

const timer = setTimeout(() => {
  process.stderr.write('pagefigures: no answer from Chromium in 60 s\n');
  finish(1);
}, 60000);

function finish(status) {
  clearTimeout(timer);
  process.exitCode = status;
  // Chromium's helper processes may still write into the profile for a moment after the
  // browser itself has gone: retry, and never let the tidying change the result.
  browser.once('exit', () => {
    try {
      fs.rmSync(profile, {recursive: true, force: true, maxRetries: 20, retryDelay: 100});
    } catch (error) {
      process.stderr.write('pagefigures: profile left behind: ' + error.message + '\n');
    }
  });
  browser.kill();
}

browser.on('error', (error) => {
  process.stderr.write('pagefigures: cannot start Chromium: ' + error.message + '\n');
  finish(1);
});
main().then(() => finish(0), (error) => {
  process.stderr.write('pagefigures: ' + error.message + '\n');
  finish(1);
});
