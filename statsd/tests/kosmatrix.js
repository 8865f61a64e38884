'use strict';
// Opens a series page in headless Chromium once it has drawn the series, prints the KO
// tables as the page shows them (the series' and each game's, each cell's text) and what its
// links say, and saves a screenshot of the page:
//   node kosmatrix.js URL SCREENSHOT.png
// Any dialog the page opens (a name's markup run as script) is counted, never shown.
const fs = require('fs');
const path = require('path');
const {launch} = require(path.join(__dirname, '..', '..', 'tests', 'app', 'chromium.js'));

const [url, screenshot] = process.argv.slice(2);
const browser = launch('kosmatrix', 1200, 1250);
const send = browser.send;
const read = `(() => {
  if (document.body.dataset.ready !== 'yes') return null;
  const table = (node) => ({
    caption: node.querySelector('caption').textContent,
    head: [...node.querySelectorAll('thead th')].map((th) => th.textContent),
    rows: [...node.querySelectorAll('tbody tr')].map(
        (tr) => [...tr.children].map((cell) => cell.textContent)),
  });
  return {
    series: table(document.querySelector('#kos table.kos')),
    games: [...document.querySelectorAll('section.game')].map(
        (game) => ({number: game.dataset.game, kos: table(game.querySelector('table.kos'))})),
    links: document.getElementById('links').textContent,
    images: document.images.length,
    alerted: window.alerted || 0,
  };
})()`;

async function main() {
  const {targetId} = await send('Target.createTarget', {url: 'about:blank'});
  const {sessionId} = await send('Target.attachToTarget', {targetId, flatten: true});
  await send('Page.enable', {}, sessionId);
  await send('Page.addScriptToEvaluateOnNewDocument',
             {source: 'window.alert = () => { window.alerted = (window.alerted || 0) + 1; };'},
             sessionId);
  await send('Page.navigate', {url}, sessionId);
  let shown = null;
  for (let tries = 0; tries < 150 && !shown; ++tries) {
    const {result} = await send('Runtime.evaluate', {expression: read, returnByValue: true}, sessionId);
    shown = result.value;
    if (!shown) await new Promise((resolve) => setTimeout(resolve, 200));
  }
  if (!shown) throw new Error('the page did not draw the series');
  const {data} = await send('Page.captureScreenshot', {format: 'png'}, sessionId);
  fs.writeFileSync(screenshot, Buffer.from(data, 'base64'));
  process.stdout.write(JSON.stringify(shown) + '\n');
}

browser.onError((error) => {
  process.stderr.write('kosmatrix: ' + error.message + '\n');
  process.exit(2);
});
main().then(() => { browser.close(); process.exit(0); },
            (error) => { process.stderr.write('kosmatrix: ' + error.message + '\n'); browser.close(); process.exit(1); });
