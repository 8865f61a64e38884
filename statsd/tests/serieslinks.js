'use strict';
// Opens a series page in headless Chromium once it has drawn the series, prints what its
// links to other series say and where they lead, and saves a screenshot:
//   node serieslinks.js URL SCREENSHOT.png
const fs = require('fs');
const path = require('path');
const {launch} = require(path.join(__dirname, '..', '..', 'tests', 'app', 'chromium.js'));

const [url, screenshot] = process.argv.slice(2);
const browser = launch('serieslinks', 1280, 700);
const send = browser.send;
const read = `(() => {
  if (document.body.dataset.ready !== 'yes') return null;
  const links = document.getElementById('links');
  const shown = {hidden: links.hidden, text: links.textContent};
  for (const span of links.children) {
    const a = span.querySelector('a');
    shown[span.className] = {text: span.textContent, href: a ? a.getAttribute('href') : null};
  }
  return shown;
})()`;

async function main() {
  const {targetId} = await send('Target.createTarget', {url});
  const {sessionId} = await send('Target.attachToTarget', {targetId, flatten: true});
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
  process.stderr.write('serieslinks: ' + error.message + '\n');
  process.exit(2);
});
main().then(() => { browser.close(); process.exit(0); },
            (error) => { process.stderr.write('serieslinks: ' + error.message + '\n'); browser.close(); process.exit(1); });
