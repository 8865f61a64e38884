'use strict';
// The venue board: a tile per station, naturally sorted by the service, live through the
// board's event stream (polling while no stream can be had). Every name is text.
//
// window.RingsideVenue.onTiles(callback) runs callback(stations, tiles) after each render:
// `stations` is /api/venue's list, `tiles` a Map from a station's name to its tile element.
// A tile stays the same element while its station is listed; its `.tile-extra` element is
// left to the callbacks (venue.js never touches what is in it).
(function () {
  const grid = document.getElementById('stations');
  const empty = document.getElementById('empty');
  const statusLine = document.getElementById('status');
  const tiles = new Map(); // station name -> tile element
  const callbacks = [];
  let lastStations = null;

  window.RingsideVenue = {
    onTiles(callback) {
      callbacks.push(callback);
      if (lastStations) callback(lastStations, tiles);
    },
  };

  function status(text) {
    statusLine.textContent = text;
  }

  function stocksText(value) {
    return value === null || value === undefined ? '–' : Live.whole(value);
  }

  // A tile's parts, made once; render() fills them.
  function makeTile(name) {
    const tile = Live.el('article', null, 'tile');
    const head = Live.el('header', null, 'tile-head');
    const title = Live.el('h2', name, 'station-name');
    const state = Live.el('span', '', 'state');
    head.append(title, state);
    const players = Live.el('ol', null, 'tile-players');
    for (let p = 0; p < 4; ++p) {
      const row = Live.el('li', null, 'tile-player p' + (p + 1));
      row.append(Live.el('span', '', 'who'), Live.el('span', '', 'character'),
                 Live.el('span', '', 'stocks'));
      players.append(row);
    }
    const foot = Live.el('footer', null, 'tile-foot');
    const game = Live.el('span', '', 'tile-game');
    const score = Live.el('span', '', 'tile-score');
    const link = Live.el('a', 'Series', 'series-link');
    foot.append(game, score, link);
    tile.append(head, players, foot, Live.el('div', null, 'tile-extra'));
    return tile;
  }

  function fill(tile, station) {
    tile.classList.toggle('live', !!station.live);
    tile.classList.toggle('idle', !station.live);
    tile.dataset.series = station.series || '';
    const state = tile.querySelector('.state');
    state.textContent = station.live ? 'Live' : 'Idle';
    state.className = 'state ' + (station.live ? 'badge' : 'idle-badge');
    const rows = tile.querySelectorAll('.tile-player');
    for (let p = 0; p < 4; ++p) {
      const name = (station.names || [])[p];
      const who = rows[p].querySelector('.who');
      who.textContent = Live.playerName(station.names, p);
      who.classList.toggle('unnamed', !name);
      rows[p].querySelector('.character').textContent = (station.characters || [])[p] || '';
      const stocks = (station.stocks || [])[p];
      const cell = rows[p].querySelector('.stocks');
      cell.textContent = stocksText(stocks);
      cell.title = stocks === null || stocks === undefined ? 'no stocks reported yet' : 'stocks left';
      rows[p].classList.toggle('out', stocks === 0);
    }
    const game = 'Game ' + (station.game || 1) + (station.stage ? ' · ' + station.stage : '');
    tile.querySelector('.tile-game').textContent = game;
    tile.querySelector('.tile-score').textContent = station.score || '';
    const link = tile.querySelector('.series-link');
    link.href = '/series/' + encodeURIComponent(station.series || '');
  }

  function render(board) {
    const stations = board.stations || [];
    const seen = new Set();
    const order = [];
    for (const station of stations) {
      if (seen.has(station.name)) continue; // the service lists each once
      seen.add(station.name);
      let tile = tiles.get(station.name);
      if (!tile) {
        tile = makeTile(station.name);
        tiles.set(station.name, tile);
      }
      fill(tile, station);
      order.push(tile);
    }
    for (const name of [...tiles.keys()]) {
      if (!seen.has(name)) tiles.delete(name);
    }
    // Moves only what is out of place, so that a control in a tile keeps its focus.
    order.forEach((tile, i) => {
      if (grid.children[i] !== tile) grid.insertBefore(tile, grid.children[i] || null);
    });
    while (grid.children.length > order.length) grid.lastElementChild.remove();
    empty.hidden = order.length > 0;
    const live = stations.filter((s) => s.live).length;
    status(stations.length + (stations.length === 1 ? ' station' : ' stations') + ' · ' + live +
           ' live · updated ' + new Date().toLocaleTimeString());
    document.body.dataset.ready = 'yes';
    lastStations = stations;
    for (const callback of callbacks) {
      try {
        callback(stations, tiles);
      } catch (e) {
        console.error(e);
      }
    }
  }

  // The stream, and when it is refused (every place taken, 503) or lost, polling with
  // back-off until a stream can be opened again: the board never stays blank.
  let stream = null;
  let streaming = false;
  let retryMs = 2000;
  let pollTimer = null;
  let streamTimer = null;

  async function poll() {
    pollTimer = null;
    if (streaming) return;
    try {
      const answer = await fetch('/api/venue', {cache: 'no-store'});
      if (answer.ok) render(await answer.json());
      else status('The service answered ' + answer.status + '; trying again');
    } catch (e) {
      status('The service cannot be reached; trying again');
    }
    if (!streaming) pollTimer = setTimeout(poll, 3000);
  }

  function openStream() {
    streamTimer = null;
    stream = new EventSource('/api/venue/events');
    stream.onmessage = (event) => {
      streaming = true;
      retryMs = 2000;
      if (pollTimer) clearTimeout(pollTimer);
      pollTimer = null;
      render(JSON.parse(event.data));
    };
    stream.onerror = () => {
      if (stream.readyState !== EventSource.CLOSED) {
        status('connection lost; reconnecting');
        return; // the browser tries again by itself
      }
      streaming = false;
      status('live updates paused; refreshing every few seconds');
      if (!pollTimer) poll();
      if (!streamTimer) {
        streamTimer = setTimeout(openStream, retryMs * (0.75 + Math.random() / 2));
        retryMs = Math.min(retryMs * 2, 60000);
      }
    };
  }

  openStream();
})();
