'use strict';
// Signs the operator in on the venue board in headless Chromium, as a user would (typing
// the key, clicking), sets four names on one station's tile and clicks its button, then
// prints what the board shows and saves two screenshots (signed out after the wrong key, and
// signed in; the first beside the second, named -signed-out.png):
//   node operatorboard.js URL KEY-FILE STATION SCREENSHOT
// The key is read from its file, never given on a command line. One JSON object on stdout.
const fs = require('fs');
const path = require('path');
const {launch} = require(path.join(__dirname, '..', '..', 'tests', 'app', 'chromium.js'));

const [url, keyFile, station, screenshot] = process.argv.slice(2);
const key = fs.readFileSync(keyFile, 'utf8').trim();
const browser = launch('operatorboard', 1280, 900);
const send = browser.send;
const names = ['Ann', 'Bo', 'Zoë', '<b>Di</b>'];

const watch = `
  window.__violations = [];
  document.addEventListener('securitypolicyviolation',
                            (e) => window.__violations.push(e.violatedDirective));`;

async function main() {
  const {targetId} = await send('Target.createTarget', {url: 'about:blank'});
  const {sessionId} = await send('Target.attachToTarget', {targetId, flatten: true});
  const evaluate = async (expression) => {
    const {result, exceptionDetails} = await send(
        'Runtime.evaluate', {expression, returnByValue: true, awaitPromise: true}, sessionId);
    return exceptionDetails ? null : result.value;
  };
  const until = async (expression, what) => {
    for (let tries = 0; tries < 150; ++tries) {
      const value = await evaluate(expression);
      if (value) return value;
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    throw new Error('the board never showed ' + what);
  };
  const type = async (selector, text) => {
    await evaluate(`document.querySelector(${JSON.stringify(selector)}).focus()`);
    await send('Input.insertText', {text}, sessionId);
  };
  await send('Page.enable', {}, sessionId);
  await send('Page.addScriptToEvaluateOnNewDocument', {source: watch}, sessionId);
  await send('Page.navigate', {url}, sessionId);

  await until(`document.querySelector('#operator input[type=password]') !== null`, 'the sign-in form');
  // A wrong key first: the board says so and stays signed out.
  await type('#operator input[type=password]', 'not the key');
  await evaluate(`document.querySelector('#operator button[type=submit]').click()`);
  const wrong = await until(`(() => { const s = document.querySelector('#operator .said');
    return s && s.textContent !== 'Signing in…' && s.textContent !== '' ? s.textContent : null; })()`,
                            'the wrong key refused');
  // The board signed out, as the wrong key left it: a second picture beside the first.
  const before = await send('Page.captureScreenshot', {format: 'png'}, sessionId);
  fs.writeFileSync(screenshot.replace(/\.png$/, '-signed-out.png'), Buffer.from(before.data, 'base64'));
  await evaluate(`document.querySelector('#operator input[type=password]').value = ''`);
  await type('#operator input[type=password]', key);
  await evaluate(`document.querySelector('#operator button[type=submit]').click()`);
  const tile = `document.querySelector('.station-operator[data-station=' + ${JSON.stringify(JSON.stringify(station))} + ']')`;
  await until(`${tile} !== null && ${tile}.querySelector('form').offsetParent !== null`, 'the station\'s controls');
  for (let i = 0; i < 4; ++i) {
    await evaluate(`${tile}.querySelectorAll('input')[${i}].value = ''`);
    await type(`.station-operator[data-station=${JSON.stringify(station)}] input:nth-of-type(${i + 1})`, names[i]);
  }
  await evaluate(`${tile}.querySelector('button[type=submit]').click()`);
  const said = await until(`(() => { const s = ${tile}.querySelector('.said');
    return s.textContent && s.textContent !== 'Sending…' ? s.textContent : null; })()`, 'the answer');
  const shown = await evaluate(`({
    wrong: ${JSON.stringify(wrong)},
    said: ${JSON.stringify(said)},
    signedIn: document.body.dataset.operator,
    operator: document.querySelector('#operator').innerText,
    controlled: [...document.querySelectorAll('.station-operator .controlled')]
        .filter((p) => !p.hidden).map((p) => p.closest('.station-operator').dataset.station),
    forms: [...document.querySelectorAll('.station-operator form')]
        .filter((f) => f.offsetParent !== null).map((f) => f.closest('.station-operator').dataset.station),
    fields: [...${tile}.querySelectorAll('input')].map((f) => f.value),
    bold: document.querySelectorAll('.station-operator b').length,
    violations: window.__violations,
  })`);
  const {data} = await send('Page.captureScreenshot', {format: 'png'}, sessionId);
  fs.writeFileSync(screenshot, Buffer.from(data, 'base64'));
  process.stdout.write(JSON.stringify(shown) + '\n');
}

browser.onError((error) => {
  process.stderr.write('operatorboard: ' + error.message + '\n');
  process.exit(2);
});
main().then(() => { browser.close(); process.exit(0); },
            (error) => { process.stderr.write('operatorboard: ' + error.message + '\n'); browser.close(); process.exit(1); });
