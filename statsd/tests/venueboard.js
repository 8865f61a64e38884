'use strict';
// Opens the venue board in headless Chromium and reports what a user would see:
//   node venueboard.js URL FOLDER TILES
// Once TILES tiles are drawn it prints one JSON line (the stations' names in order, each
// tile's text, any dialog or blocked script, pictures, what a script registered through
// RingsideVenue.onTiles was given), then reads one JSON line from stdin,
// {"station": NAME, "stocks": TEXT}, and prints a second line once that tile shows those
// stocks without the page being reloaded. Last, for each screen size it saves
// venue-WIDTHxHEIGHT.png in FOLDER and prints a line saying whether the page is wider than
// the screen.
const fs = require('fs');
const path = require('path');
const readline = require('readline');
const {launch} = require(path.join(__dirname, '..', '..', 'tests', 'app', 'chromium.js'));

const [url, folder, tiles] = process.argv.slice(2);
const browser = launch('venueboard', 1920, 1080);
const send = browser.send;
const sizes = [[1920, 1080], [768, 1024], [390, 844]];

// Runs before any script of the page: notes every dialog and every script the content
// security policy stopped, and registers with the board the way the operator's script does.
const watch = `
  window.__alerts = [];
  for (const name of ['alert', 'confirm', 'prompt'])
    window[name] = (text) => { window.__alerts.push(name + ': ' + text); };
  window.__violations = [];
  document.addEventListener('securitypolicyviolation',
                            (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));
  window.__hook = {calls: 0};
  document.addEventListener('DOMContentLoaded', () => {
    window.RingsideVenue.onTiles((stations, byName) => {
      window.__hook.calls++;
      window.__hook.stations = stations.length;
      window.__hook.elements = [...byName.values()].every((tile) => tile instanceof HTMLElement &&
                                                                tile.isConnected);
      window.__hook.names = [...byName.keys()];
      // A control of the operator's script in a tile stays across renders.
      for (const tile of byName.values()) {
        const extra = tile.querySelector('.tile-extra');
        if (!extra.querySelector('.marker')) {
          const marker = document.createElement('span');
          marker.className = 'marker';
          extra.append(marker);
        }
      }
    });
  });`;

const read = `(() => {
  if (document.body.dataset.ready !== 'yes') return null;
  const shown = [...document.querySelectorAll('#stations .tile')];
  if (shown.length !== ${Number(tiles)}) return null;
  return {
    names: shown.map((t) => t.querySelector('h2').textContent),
    tiles: shown.map((t) => ({
      text: t.innerText, live: t.classList.contains('live'),
      players: [...t.querySelectorAll('.tile-player')].map((r) => ({
        name: r.querySelector('.who').textContent,
        character: r.querySelector('.character').textContent,
        stocks: r.querySelector('.stocks').textContent})),
      link: t.querySelector('a.series-link').getAttribute('href'),
      markers: t.querySelectorAll('.tile-extra .marker').length})),
    status: document.getElementById('status').textContent,
    operator: document.getElementById('operator') !== null,
    alerts: window.__alerts, violations: window.__violations,
    images: document.images.length,
    hook: window.__hook,
  };
})()`;

const tileStocks = (station) => `(() => {
  for (const t of document.querySelectorAll('#stations .tile')) {
    if (t.querySelector('h2').textContent === ${JSON.stringify(station)})
      return {stocks: t.querySelector('.tile-player .stocks').textContent,
              markers: t.querySelectorAll('.tile-extra .marker').length,
              calls: window.__hook.calls};
  }
  return null;
})()`;

async function evaluate(expression, sessionId) {
  const {result, exceptionDetails} = await send('Runtime.evaluate',
                                                {expression, returnByValue: true}, sessionId);
  return exceptionDetails ? null : result.value;
}

async function waitFor(expression, sessionId, ready) {
  for (let tries = 0; tries < 300; ++tries) {
    const value = await evaluate(expression, sessionId);
    if (value && ready(value)) return value;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return null;
}

async function main() {
  const {targetId} = await send('Target.createTarget', {url: 'about:blank'});
  const {sessionId} = await send('Target.attachToTarget', {targetId, flatten: true});
  await send('Page.enable', {}, sessionId);
  await send('Page.addScriptToEvaluateOnNewDocument', {source: watch}, sessionId);
  await send('Page.navigate', {url}, sessionId);
  const shown = await waitFor(read, sessionId, () => true);
  if (!shown) throw new Error('the board did not draw ' + tiles + ' tiles');
  process.stdout.write(JSON.stringify(shown) + '\n');

  const lines = readline.createInterface({input: process.stdin});
  const wanted = JSON.parse(await new Promise((resolve) => lines.once('line', resolve)));
  const started = Date.now();
  const updated = await waitFor(tileStocks(wanted.station), sessionId,
                                (value) => value.stocks === wanted.stocks);
  if (!updated) throw new Error('the tile did not show the new stocks');
  updated.ms = Date.now() - started;
  process.stdout.write(JSON.stringify(updated) + '\n');

  for (const [width, height] of sizes) {
    await send('Emulation.setDeviceMetricsOverride',
               {width, height, deviceScaleFactor: 1, mobile: width < 800}, sessionId);
    await new Promise((resolve) => setTimeout(resolve, 300));
    const fit = await evaluate(`({width: window.innerWidth,
      scrollWidth: document.documentElement.scrollWidth,
      tileWidths: [...document.querySelectorAll('#stations .tile')].map((t) => Math.round(t.getBoundingClientRect().width))})`,
                               sessionId);
    const {data} = await send('Page.captureScreenshot', {format: 'png'}, sessionId);
    const file = path.join(folder, 'venue-' + width + 'x' + height + '.png');
    fs.writeFileSync(file, Buffer.from(data, 'base64'));
    fit.screenshot = file;
    process.stdout.write(JSON.stringify(fit) + '\n');
  }
  lines.close();
}

browser.onError((error) => {
  process.stderr.write('venueboard: ' + error.message + '\n');
  process.exit(2);
});
main().then(() => { browser.close(); process.exit(0); },
            (error) => { process.stderr.write('venueboard: ' + error.message + '\n'); browser.close(); process.exit(1); });
