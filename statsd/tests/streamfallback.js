'use strict';
// Opens a series page in headless Chromium and follows what it shows:
//   node streamfallback.js URL NAME SCREENSHOT.png
// Prints "rendered" once the page has drawn the series, then waits (up to 90 s) until the
// first player's name is NAME, saves a screenshot and prints the page's status line.
const fs = require('fs');
const path = require('path');
const {launch} = require(path.join(__dirname, '..', '..', 'tests', 'app', 'chromium.js'));

const [url, name, screenshot] = process.argv.slice(2);
const browser = launch('streamfallback', 1280, 900);
const send = browser.send;
const read = `(() => document.body.dataset.ready === 'yes' ? {
  name: document.querySelector('#players .name').textContent,
  status: document.getElementById('status').textContent,
} : null)()`;

async function main() {
  const {targetId} = await send('Target.createTarget', {url});
  const {sessionId} = await send('Target.attachToTarget', {targetId, flatten: true});
  let shown = null;
  let rendered = false;
  for (let tries = 0; tries < 450; ++tries) {
    const {result} = await send('Runtime.evaluate', {expression: read, returnByValue: true}, sessionId);
    shown = result.value;
    if (shown && !rendered) {
      rendered = true;
      process.stdout.write('rendered\n');
    }
    if (shown && shown.name === name) break;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  if (!shown || shown.name !== name) throw new Error('the page did not show ' + name + ': ' + JSON.stringify(shown));
  const {data} = await send('Page.captureScreenshot', {format: 'png'}, sessionId);
  fs.writeFileSync(screenshot, Buffer.from(data, 'base64'));
  process.stdout.write(JSON.stringify(shown) + '\n');
}

browser.onError((error) => {
  process.stderr.write('streamfallback: ' + error.message + '\n');
  process.exit(2);
});
main().then(() => { browser.close(); process.exit(0); },
            (error) => { process.stderr.write('streamfallback: ' + error.message + '\n'); browser.close(); process.exit(1); });
