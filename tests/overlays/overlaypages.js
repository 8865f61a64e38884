'use strict';
// Keeps overlay pages open in headless Chromium for a test, which drives it one command per
// line on standard input and gets one JSON line back for each:
//   open URL          -> {"page": N}            opens a page in a tab of its own
//   read N            -> what page N shows (below)
//   shot N FILE.png   -> {"saved": FILE.png}     a screenshot, transparent where the page is
//   size N W H        -> {"size": [W, H]}        shows page N as on a W x H screen
//   quit              ends Chromium and this script
// A command that fails answers {"error": "..."}.
// Or, for scripts/demo: node overlaypages.js --shot URL FILE.png [W H]
// saves one screenshot once the page shows the feed's figures (or after 20 s without them),
// as on a W x H screen when given.
const fs = require('fs');
const path = require('path');
const readline = require('readline');
const {launch} = require(path.join(__dirname, '..', 'app', 'chromium.js'));

const browser = launch('overlaypages', 1100, 420);
const sessions = [];

// What a page shows ({"feed": "loading"} until it has loaded): the feed's status, the number of snapshots it received, the game's
// texts, and per port the name, character, figures and rival line as the page's text (from
// the last block of the port that shows a name); `matrix` the KO counts shown, by "TABLE BY
// OF" ("series 1 2"); `markup` counts elements inside the names (there must be none: a name
// is text).
const read = `(() => {
  if (document.readyState !== 'complete') return {feed: 'loading'};
  const body = document.body;
  const players = {};
  for (const block of document.querySelectorAll('[data-port]')) {
    if (block.hidden || !block.querySelector('[data-field="name"]')) continue;
    const figures = {};
    for (const cell of block.querySelectorAll('[data-key]')) figures[cell.dataset.key] = cell.textContent;
    const field = (name) => { const f = block.querySelector('[data-field="' + name + '"]'); return f ? f.textContent : null; };
    players[block.dataset.port] = {name: field('name'), character: field('character'), wins: field('wins'),
                                   rival: field('rival'), figures};
  }
  const matrix = {};
  for (const cell of document.querySelectorAll('[data-matrix]'))
    matrix[cell.dataset.matrix + ' ' + cell.dataset.by + ' ' + cell.dataset.of] = cell.textContent;
  const game = {};
  for (const field of document.querySelectorAll('[data-game]')) game[field.dataset.game] = field.textContent;
  return {
    feed: body.dataset.feed || '',
    snapshots: Number(body.dataset.snapshots || 0),
    attached: body.dataset.attached || '',
    status: document.getElementById('status').textContent,
    game,
    players,
    matrix,
    markup: document.querySelectorAll('[data-field="name"] *').length,
    text: body.innerText,
  };
})()`;

async function open(url) {
  const {targetId} = await browser.send('Target.createTarget', {url: 'about:blank'});
  const {sessionId} = await browser.send('Target.attachToTarget', {targetId, flatten: true});
  // A transparent page stays transparent in the screenshot.
  await browser.send('Emulation.setDefaultBackgroundColorOverride',
                     {color: {r: 0, g: 0, b: 0, a: 0}}, sessionId);
  await browser.send('Page.navigate', {url}, sessionId);
  sessions.push(sessionId);
  return {page: sessions.length - 1};
}

function session(index) {
  const sessionId = sessions[Number(index)];
  if (!sessionId) throw new Error('no page ' + index);
  return sessionId;
}

async function run(line) {
  const [command, ...rest] = line.trim().split(' ');
  switch (command) {
    case 'open':
      return open(rest.join(' '));
    case 'read': {
      const {result, exceptionDetails} = await browser.send(
          'Runtime.evaluate', {expression: read, returnByValue: true}, session(rest[0]));
      if (exceptionDetails)
        throw new Error(exceptionDetails.exception ? exceptionDetails.exception.description : exceptionDetails.text);
      return result.value;
    }
    case 'size': {
      const [page, width, height] = rest.map(Number);
      await browser.send('Emulation.setDeviceMetricsOverride',
                         {width, height, deviceScaleFactor: 1, mobile: false}, session(page));
      return {size: [width, height]};
    }
    case 'shot': {
      const file = rest.slice(1).join(' ');
      // A tab behind another draws no frame, and its screenshot would wait for one.
      await browser.send('Page.bringToFront', {}, session(rest[0]));
      const {data} = await browser.send('Page.captureScreenshot', {format: 'png'}, session(rest[0]));
      fs.writeFileSync(file, Buffer.from(data, 'base64'));
      return {saved: file};
    }
    default:
      throw new Error('unknown command ' + command);
  }
}

function answer(value) {
  process.stdout.write(JSON.stringify(value) + '\n');
}

browser.onError((error) => {
  answer({error: 'cannot start Chromium: ' + error.message});
  process.exit(1);
});

async function shotWhenLive(url, file, width, height) {
  const {page} = await open(url);
  if (width && height) await run(['size', page, width, height].join(' '));
  let shown = {};
  for (let tries = 0; tries < 100 && shown.feed !== 'live'; ++tries) {
    await new Promise((resolve) => setTimeout(resolve, 200));
    shown = await run('read ' + page);
  }
  await run('shot ' + page + ' ' + file);
  return shown.feed === 'live';
}

function shoot(url, file, width, height) {
  shotWhenLive(url, file, width, height).then(
      (live) => {
        if (!live) process.stderr.write('overlaypages: the page got no figures in 20 s\n');
        process.exitCode = live ? 0 : 1;
      },
      (error) => {
        process.stderr.write('overlaypages: ' + error.message + '\n');
        process.exitCode = 1;
      }).finally(() => browser.close());
}

// One command at a time, in order.
function serve() {
  let queue = Promise.resolve();
  const input = readline.createInterface({input: process.stdin});
  input.on('line', (line) => {
    if (line.trim() === 'quit') {
      input.close();
      return;
    }
    queue = queue.then(() => run(line)).then(answer, (error) => answer({error: error.message}));
  });
  input.on('close', () => queue.then(() => browser.close()));
}

if (process.argv[2] === '--shot') shoot(process.argv[3], process.argv[4], Number(process.argv[5]), Number(process.argv[6]));
else serve();
