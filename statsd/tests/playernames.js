'use strict';
// Opens players' pages in headless Chromium once each has drawn, and prints what a user
// would see of the names on it, whether any script ran that the pages did not bring (an
// alert, a blocked inline script), and where each player link leads:
//   node playernames.js SCREENSHOT-FOLDER URL...
// One JSON object per page on one line; a screenshot of each, numbered, in the folder.
const fs = require('fs');
const path = require('path');
const {launch} = require(path.join(__dirname, '..', '..', 'tests', 'app', 'chromium.js'));

const [folder, ...urls] = process.argv.slice(2);
const browser = launch('playernames', 1280, 900);
const send = browser.send;

// Runs before any script of the page: notes every dialog and every script the content
// security policy stopped, which is what an injected handler or inline script would cause.
const watch = `
  window.__alerts = [];
  for (const name of ['alert', 'confirm', 'prompt'])
    window[name] = (text) => { window.__alerts.push(name + ': ' + text); };
  window.__violations = [];
  document.addEventListener('securitypolicyviolation',
                            (e) => window.__violations.push(e.violatedDirective));`;

const read = (url) => `(async () => {
  if (location.href !== ${JSON.stringify(url)} || document.readyState !== 'complete') return null;
  const missing = document.querySelector('h1') && document.querySelector('h1').textContent === 'No such player';
  if (document.body.dataset.ready !== 'yes' && !missing) return null;
  const links = [];
  for (const a of document.querySelectorAll('a[href^="/players/"], a[href^="/versus/"]')) {
    const answer = await fetch(a.getAttribute('href'));
    links.push({text: a.textContent, href: a.getAttribute('href'), status: answer.status});
  }
  return {
    title: document.querySelector('h1').textContent,
    text: document.querySelector('main').innerText,
    alerts: window.__alerts, violations: window.__violations,
    images: document.images.length, scripts: document.scripts.length,
    frames: document.querySelectorAll('iframe, object, embed').length,
    rows: document.querySelectorAll('main tbody tr').length,
    links,
  };
})()`;

async function main() {
  const {targetId} = await send('Target.createTarget', {url: 'about:blank'});
  const {sessionId} = await send('Target.attachToTarget', {targetId, flatten: true});
  await send('Page.enable', {}, sessionId);
  await send('Page.addScriptToEvaluateOnNewDocument', {source: watch}, sessionId);
  let number = 0;
  for (const url of urls) {
    await send('Page.navigate', {url}, sessionId);
    let shown = null;
    for (let tries = 0; tries < 150 && !shown; ++tries) {
      await new Promise((resolve) => setTimeout(resolve, 200));
      // The page being left may still answer for a moment: only the new one counts.
      const {result, exceptionDetails} = await send(
          'Runtime.evaluate', {expression: read(url), returnByValue: true, awaitPromise: true}, sessionId);
      shown = exceptionDetails ? null : result.value;
    }
    if (!shown) throw new Error('the page did not draw: ' + url);
    const {data} = await send('Page.captureScreenshot', {format: 'png'}, sessionId);
    fs.writeFileSync(path.join(folder, 'playernames-' + ++number + '.png'), Buffer.from(data, 'base64'));
    shown.url = url;
    process.stdout.write(JSON.stringify(shown) + '\n');
  }
}

browser.onError((error) => {
  process.stderr.write('playernames: ' + error.message + '\n');
  process.exit(2);
});
main().then(() => { browser.close(); process.exit(0); },
            (error) => { process.stderr.write('playernames: ' + error.message + '\n'); browser.close(); process.exit(1); });
