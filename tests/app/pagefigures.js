'use strict';
// Opens a series page in headless Chromium, waits until the page has drawn the series, prints
// the current game's figures as JSON and saves a screenshot of the page:
//   node pagefigures.js URL SCREENSHOT.png
// Chromium is driven through its DevTools protocol (chromium.js).
const fs = require('fs');
const {launch} = require('./chromium.js');

const [url, screenshot] = process.argv.slice(2);
const browser = launch('pagefigures', 1280, 1400);
const send = browser.send;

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
  browser.close();
}

browser.onError((error) => {
  process.stderr.write('pagefigures: cannot start Chromium: ' + error.message + '\n');
  finish(1);
});
main().then(() => finish(0), (error) => {
  process.stderr.write('pagefigures: ' + error.message + '\n');
  finish(1);
});
