'use strict';
// One series, live: the service streams the whole series again whenever it changes.
(function () {
  const id = decodeURIComponent(location.pathname.split('/')[2] || '');
  const svgNs = 'http://www.w3.org/2000/svg';
  const columns = [
    ['kills', 'Kills', Live.whole],
    ['deaths', 'Deaths', Live.whole],
    ['apm', 'APM', Live.whole],
    ['damage', 'Damage', Live.whole],
    ['dpm', 'Damage/min', Live.whole],
    ['suicides', 'Self-destructs', Live.whole],
    ['rolls', 'Rolls', Live.whole],
    ['spotDodges', 'Spot dodges', Live.whole],
    ['airDodges', 'Air dodges', Live.whole],
    ['shieldPercentage', 'Shield', (v) => Live.whole(v) + '%'],
  ];

  function svg(tag, attributes, text) {
    const node = document.createElementNS(svgNs, tag);
    for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, String(value));
    if (text !== undefined) node.textContent = String(text);
    return node;
  }

  function renderPlayers(series) {
    const section = document.getElementById('players');
    const cards = series.names.map((name, i) => {
      const card = Live.el('div', null, 'player p' + (i + 1));
      card.append(Live.el('span', 'P' + (i + 1), 'port'),
                  Live.el('span', Live.playerName(series.names, i), name ? 'name' : 'name unnamed'));
      return card;
    });
    section.replaceChildren(...cards);
  }

  // Who took whose stocks: a row for each player who took them, a column for each player
  // who lost them, and each row's total.
  function renderKos(series, matrix, caption) {
    const table = Live.el('table', null, 'kos');
    table.append(Live.el('caption', caption));
    const head = document.createElement('tr');
    head.append(Live.el('th', 'KOs of → by ↓', 'corner'));
    for (let v = 0; v < 4; ++v)
      head.append(Live.el('th', Live.playerName(series.names, v), 'num victim p' + (v + 1)));
    head.append(Live.el('th', 'Total', 'num'));
    const thead = document.createElement('thead');
    thead.append(head);
    const tbody = document.createElement('tbody');
    for (let p = 0; p < 4; ++p) {
      const row = document.createElement('tr');
      row.className = 'p' + (p + 1);
      row.append(Live.el('th', Live.playerName(series.names, p), 'who'));
      const counts = (matrix && matrix[p]) || [0, 0, 0, 0];
      let total = 0;
      for (let v = 0; v < 4; ++v) {
        const count = counts[v] || 0;
        total += count;
        const cell = Live.el('td', Live.whole(count),
                             'num' + (p === v ? ' self' : '') + (count ? '' : ' zero'));
        cell.dataset.by = p + 1;
        cell.dataset.of = v + 1;
        row.append(cell);
      }
      row.append(Live.el('td', Live.whole(total), 'num total'));
      tbody.append(row);
    }
    table.append(thead, tbody);
    return table;
  }

  function renderGame(series, game, current) {
    const block = Live.el('section', null, 'game' + (current ? ' current' : ''));
    block.dataset.game = game.number;
    const title = Live.el('h2', 'Game ' + game.number);
    title.append(' ', Live.el('span', game.stage || 'stage not known yet', 'stage'),
                 ' ', Live.el('span', Live.clock(game.seconds), 'clock'));
    if (current && series.live) title.append(' ', Live.el('span', 'now playing', 'badge'));
    const table = Live.el('table', null, 'figures');
    const head = document.createElement('tr');
    head.append(Live.el('th', 'Player'), Live.el('th', 'Character'));
    for (const [, label] of columns) head.append(Live.el('th', label, 'num'));
    const thead = document.createElement('thead');
    thead.append(head);
    const tbody = document.createElement('tbody');
    for (const player of game.players) {
      const row = document.createElement('tr');
      row.className = 'p' + player.player;
      row.append(Live.el('td', Live.playerName(series.names, player.player - 1), 'who'),
                 Live.el('td', player.character || '–', 'character'));
      for (const [key, , format] of columns) {
        const cell = Live.el('td', format(player[key]), 'num');
        cell.dataset.key = key;
        cell.dataset.player = player.player;
        row.append(cell);
      }
      tbody.append(row);
    }
    table.append(thead, tbody);
    block.append(title, table, renderKos(series, game.kos, 'KOs in game ' + game.number));
    return block;
  }

  function renderPlot(element, series, values, seconds) {
    const width = 560, height = 220, left = 40, right = 22, top = 10, bottom = 28;
    const nodes = [];
    let max = 0;
    for (const line of values) for (const v of line) max = Math.max(max, v);
    max = max > 0 ? niceCeiling(max) : 10;
    const first = seconds.length ? seconds[0] : 0;
    const last = seconds.length > 1 ? seconds[seconds.length - 1] : first + 60;
    const x = (s) => left + (width - left - right) * (s - first) / Math.max(1, last - first);
    const y = (v) => top + (height - top - bottom) * (1 - v / max);
    for (let i = 0; i <= 4; ++i) {
      const value = max * i / 4;
      nodes.push(svg('line', {x1: left, x2: width - right, y1: y(value), y2: y(value), class: 'grid'}));
      nodes.push(svg('text', {x: left - 6, y: y(value) + 4, class: 'axis', 'text-anchor': 'end'}, Math.round(value)));
    }
    for (let i = 0; i <= 4; ++i) {
      const s = first + (last - first) * i / 4;
      nodes.push(svg('text', {x: x(s), y: height - 8, class: 'axis', 'text-anchor': 'middle'}, Live.clock(s)));
    }
    values.forEach((line, p) => {
      if (!line.length) return;
      const points = line.map((v, i) => x(seconds[i]).toFixed(1) + ',' + y(v).toFixed(1)).join(' ');
      const path = svg('polyline', {points, class: 'line p' + (p + 1)});
      path.append(svg('title', {}, Live.playerName(series.names, p)));
      nodes.push(path);
    });
    if (!seconds.length)
      nodes.push(svg('text', {x: width / 2, y: height / 2, class: 'axis', 'text-anchor': 'middle'}, 'No figures yet'));
    element.replaceChildren(...nodes);
  }

  function niceCeiling(value) {
    const step = Math.pow(10, Math.floor(Math.log10(value)));
    for (const m of [1, 2, 2.5, 5, 10]) if (m * step >= value) return m * step;
    return 10 * step;
  }

  // A setup that came back while its old connection still looked open went on in a new
  // series: each page links to the other.
  function renderLinks(series) {
    const links = document.getElementById('links');
    const parts = [];
    const link = (text, other, className) => {
      const a = Live.el('a', 'series ' + other, 'series-id');
      a.href = '/series/' + encodeURIComponent(other);
      const span = Live.el('span', text + ' ', className);
      span.append(a);
      return span;
    };
    if (series.continues) parts.push(link('continues', series.continues, 'continues'));
    if (series.continuedBy) parts.push(link('continued in', series.continuedBy, 'continued-by'));
    links.replaceChildren(...parts);
    links.hidden = parts.length === 0;
  }

  function render(series) {
    document.title = 'Series ' + series.id + ' · Ringside';
    document.getElementById('title').textContent = 'Series ' + series.id;
    document.getElementById('live').hidden = !series.live;
    document.getElementById('score').textContent = series.scores ? series.scores.trim() : '–';
    document.getElementById('status').textContent =
        (series.live ? 'updating live' : 'finished') + ' · last activity ' + Live.ago(series.updated);
    renderLinks(series);
    renderPlayers(series);
    document.getElementById('kos').replaceChildren(
        renderKos(series, series.kos, 'KOs over the series'));
    const games = series.games.slice().reverse();
    document.getElementById('games').replaceChildren(
        ...games.map((game, i) => renderGame(series, game, i === 0)));
    const plot = series.plot || {};
    const seconds = plot.seconds || [];
    for (const label of document.querySelectorAll('.plot-game'))
      label.textContent = plot.game ? 'Game ' + plot.game : '';
    renderPlot(document.getElementById('plot-damage'), series, plot.damage || [[], [], [], []], seconds);
    renderPlot(document.getElementById('plot-apm'), series, plot.apm || [[], [], [], []], seconds);
    document.body.dataset.ready = 'yes';
  }

  // The stream, and when it is refused (every place taken, 503) or lost, polling with
  // back-off until a stream can be opened again: the page never stays blank.
  const status = (text) => { document.getElementById('status').textContent = text; };
  const url = '/api/series/' + encodeURIComponent(id);
  let stream = null;
  let retryMs = 2000;
  let pollTimer = null;
  let streamTimer = null;
  let streaming = false;

  async function poll() {
    pollTimer = null;
    if (streaming) return;
    try {
      const answer = await fetch(url, {cache: 'no-store'});
      if (answer.ok) {
        const series = await answer.json();
        render(series);
        if (!series.live) return; // finished: nothing more will come
      } else if (answer.status === 503) {
        status('The service is busy or its database is away; trying again');
      } else if (answer.status === 404) {
        status('There is no such series on this service');
        return;
      }
    } catch (e) {
      status('The service cannot be reached; trying again');
    }
    if (!streaming) pollTimer = setTimeout(poll, 3000);
  }

  function openStream() {
    streamTimer = null;
    stream = new EventSource(url + '/events');
    stream.onmessage = (event) => {
      streaming = true;
      retryMs = 2000;
      if (pollTimer) clearTimeout(pollTimer);
      pollTimer = null;
      const series = JSON.parse(event.data);
      render(series);
      if (!series.live) stream.close(); // finished: its place goes to another viewer
    };
    stream.onerror = () => {
      if (stream.readyState !== EventSource.CLOSED) {
        status('connection lost; reconnecting');
        return; // the browser tries again by itself
      }
      // Refused or failed for good: poll meanwhile, and try the stream again later.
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
