'use strict';
// The players' pages: the list, a player, two players, the leaderboard. Every name is put in
// as text and every link spells the name percent-encoded; each page asks again every few
// seconds, so that it follows the games as they end.
(function () {
  const page = document.body.dataset.page;
  const status = document.getElementById('status');
  const svgNs = 'http://www.w3.org/2000/svg';
  const RefreshMs = 5000;

  const playerLink = (name) => '/players/' + encodeURIComponent(name);
  const versusLink = (a, b) => '/versus/' + encodeURIComponent(a) + '/' + encodeURIComponent(b);
  const fixed = (value, digits) => (Number(value) || 0).toFixed(digits);

  // The names in the path, as typed.
  function pathNames(prefix) {
    return location.pathname.slice(prefix.length).split('/').map((part) => decodeURIComponent(part));
  }

  function link(text, href, className) {
    const a = Live.el('a', text, className);
    a.href = href;
    return a;
  }

  function cell(text, className) {
    return Live.el('td', text, className);
  }

  function stamp() {
    status.textContent = 'updated ' + new Date().toLocaleTimeString();
  }

  async function load(url, render) {
    try {
      const answer = await fetch(url, {cache: 'no-store'});
      if (answer.ok) {
        render(await answer.json());
        stamp();
        document.body.dataset.ready = 'yes';
      } else if (answer.status === 404) {
        location.reload(); // the service's page says who is missing
      } else {
        status.textContent = 'The service answered ' + answer.status + '; trying again';
      }
    } catch (e) {
      status.textContent = 'The service cannot be reached; trying again';
    }
  }

  function every(url, render) {
    load(url, render);
    setInterval(() => load(url, render), RefreshMs);
  }

  // ----- /players -----
  function playersPage() {
    const body = document.querySelector('#players tbody');
    const search = document.getElementById('search');
    let players = [];
    let sortKey = 'games', descending = true;

    const value = (p, key) => key === 'name' ? p.name.toLowerCase()
                            : key === 'rating' ? (p.rating ? p.rating.ordinal : -Infinity)
                            : Number(p[key]) || 0;

    function render() {
      const wanted = search.value.normalize('NFC').trim().toLowerCase();
      const shown = players.filter((p) => !wanted || p.name.normalize('NFC').toLowerCase().includes(wanted) ||
                                          p.key.includes(wanted));
      shown.sort((a, b) => {
        const x = value(a, sortKey), y = value(b, sortKey);
        const order = x < y ? -1 : x > y ? 1 : 0;
        return descending ? -order : order;
      });
      body.replaceChildren(...shown.map((p) => {
        const row = document.createElement('tr');
        const name = document.createElement('td');
        name.append(link(p.name, playerLink(p.name), 'player-name'));
        row.append(name, cell(p.series, 'num'), cell(p.games, 'num'), cell(p.wins, 'num'),
                   cell(Live.whole(p.kills), 'num'), cell(Live.whole(p.deaths), 'num'),
                   cell(Live.whole(p.suicides), 'num'), cell(fixed(p.killsPerGame, 2), 'num'),
                   cell(fixed(p.deathsPerGame, 2), 'num'), cell(fixed(p.damagePerGame, 1), 'num'),
                   cell(Live.whole(p.apm), 'num'),
                   cell(p.rating ? fixed(p.rating.ordinal, 2) : '–', 'num'));
        return row;
      }));
      document.getElementById('empty').hidden = players.length > 0;
    }

    for (const th of document.querySelectorAll('th[data-sort]')) {
      th.tabIndex = 0;
      const sortBy = () => {
        const key = th.dataset.sort;
        descending = key === sortKey ? !descending : key !== 'name';
        sortKey = key;
        for (const other of document.querySelectorAll('th[data-sort]'))
          other.removeAttribute('aria-sort');
        th.setAttribute('aria-sort', descending ? 'descending' : 'ascending');
        render();
      };
      th.addEventListener('click', sortBy);
      th.addEventListener('keydown', (e) => { if (e.key === 'Enter') sortBy(); });
    }
    search.addEventListener('input', render);
    every('/api/players', (answer) => { players = answer.players || []; render(); });
  }

  // ----- plots: one line per figure, a point per game -----
  function svg(tag, attributes, text) {
    const node = document.createElementNS(svgNs, tag);
    for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
    if (text !== undefined) node.textContent = String(text);
    return node;
  }

  function plot(element, lines) {
    const width = 560, height = 220, left = 40, right = 22, top = 10, bottom = 28;
    const count = Math.max(0, ...lines.map((l) => l.values.length));
    let max = 0;
    for (const line of lines) for (const v of line.values) max = Math.max(max, v);
    max = max > 0 ? Math.ceil(max / 4) * 4 : 4;
    const x = (i) => left + (width - left - right) * (count > 1 ? i / (count - 1) : 0.5);
    const y = (v) => top + (height - top - bottom) * (1 - v / max);
    const nodes = [];
    for (let i = 0; i <= 4; ++i) {
      const v = max * i / 4;
      nodes.push(svg('line', {x1: left, x2: width - right, y1: y(v), y2: y(v), class: 'grid'}));
      nodes.push(svg('text', {x: left - 6, y: y(v) + 4, class: 'axis', 'text-anchor': 'end'}, Math.round(v)));
    }
    if (count)
      nodes.push(svg('text', {x: width / 2, y: height - 8, class: 'axis', 'text-anchor': 'middle'},
                     count + (count === 1 ? ' game' : ' games') + ', oldest first'));
    for (const line of lines) {
      if (!line.values.length) continue;
      const points = line.values.map((v, i) => x(i).toFixed(1) + ',' + y(v).toFixed(1)).join(' ');
      const path = svg('polyline', {points, class: 'line ' + line.className});
      path.append(svg('title', {}, line.label));
      nodes.push(path);
      nodes.push(svg('text', {x: width - right, y: Math.max(top + 12, y(line.values[line.values.length - 1]) - 6),
                              class: 'axis', 'text-anchor': 'end'}, line.label));
    }
    if (!count)
      nodes.push(svg('text', {x: width / 2, y: height / 2, class: 'axis', 'text-anchor': 'middle'}, 'No games yet'));
    element.replaceChildren(...nodes);
  }

  function figureBox(label, text) {
    const box = Live.el('div', undefined, 'total');
    box.append(Live.el('span', text, 'value'), Live.el('span', label, 'label'));
    return box;
  }

  // ----- /players/NAME -----
  function playerPage() {
    const [typed] = pathNames('/players/');
    let shown = typed;

    function render(p) {
      shown = p.name;
      document.title = p.name + ' · Ringside';
      document.getElementById('title').textContent = p.name;
      const aliases = document.getElementById('aliases');
      aliases.hidden = !(p.aliases || []).length;
      aliases.replaceChildren();
      if (!aliases.hidden) {
        aliases.append('Also played as ');
        p.aliases.forEach((alias, i) => {
          if (i) aliases.append(', ');
          aliases.append(Live.el('span', alias.name, 'alias'), ' ');
          const undo = Live.el('button', 'Undo', 'undo');
          undo.type = 'button';
          undo.addEventListener('click', () => change('undo', alias.name));
          aliases.append(undo);
        });
      }
      const t = p.totals || {};
      const r = p.rating;
      document.getElementById('totals').replaceChildren(
          figureBox('series', t.series || 0), figureBox('games', t.games || 0),
          figureBox('wins', t.wins || 0), figureBox('KOs / game', fixed(t.killsPerGame, 2)),
          figureBox('deaths / game', fixed(t.deathsPerGame, 2)),
          figureBox('damage / game', fixed(t.damagePerGame, 1)),
          figureBox('SDs', Live.whole(t.suicides)), figureBox('APM', Live.whole(t.apm)),
          figureBox('rating (μ − 3σ)', r ? fixed(r.ordinal, 2) : '–'),
          figureBox('skill μ ± σ', r ? fixed(r.mu, 1) + ' ± ' + fixed(r.sigma, 1) : '–'));

      const games = p.games || [];
      plot(document.getElementById('plot-kos'), [
        {label: 'KOs', className: 'p4', values: games.map((g) => g.kills)},
        {label: 'Deaths', className: 'p1', values: games.map((g) => g.deaths)}]);
      plot(document.getElementById('plot-damage'), [
        {label: 'Damage', className: 'p2', values: games.map((g) => g.damage)},
        {label: 'APM', className: 'p3', values: games.map((g) => g.apm)}]);

      document.querySelector('#opponents tbody').replaceChildren(...(p.opponents || []).map((o) => {
        const row = document.createElement('tr');
        const who = Live.el('td', undefined, 'who');
        who.append(link(o.name, playerLink(o.name)));
        const vs = document.createElement('td');
        vs.append(link('side by side', versusLink(p.name, o.name)));
        row.append(who, cell(o.games, 'num'), cell(o.higher, 'num'), cell(o.lower, 'num'),
                   cell(o.equal, 'num'), cell(Live.whole(o.kosGiven), 'num'),
                   cell(Live.whole(o.kosTaken), 'num'), vs);
        return row;
      }));
      document.querySelector('#games tbody').replaceChildren(...games.slice().reverse().map((g) => {
        const row = document.createElement('tr');
        row.className = 'p' + g.port;
        const series = Live.el('td', undefined, 'who');
        series.append(link(g.series, '/series/' + encodeURIComponent(g.series), 'series-id'));
        row.append(series, cell(g.number, 'num'), cell(g.stage || '–'), cell(g.name),
                   cell(g.character || '–', 'character'),
                   cell(g.ended === null ? 'unfinished' : g.placing || '–', 'num'),
                   cell(Live.whole(g.kills), 'num'), cell(Live.whole(g.deaths), 'num'),
                   cell(Live.whole(g.damage), 'num'), cell(Live.whole(g.apm), 'num'),
                   cell(Live.whole(g.suicides), 'num'));
        return row;
      }));
    }

    const url = () => '/api/players/' + encodeURIComponent(typed);
    const mergeStatus = document.getElementById('merge-status');
    async function change(action, name) {
      const key = document.getElementById('merge-key').value;
      if (!key) {
        mergeStatus.textContent = 'Give the operator key first';
        return;
      }
      try {
        const answer = await fetch(url() + '/aliases', {
          method: 'POST',
          headers: {'Content-Type': 'application/json'},
          body: JSON.stringify({action, name, key}),
        });
        const result = await answer.json();
        mergeStatus.textContent = answer.ok
            ? (action === 'merge' ? 'Merged: ' : 'Undone: ') + result.games + ' games moved'
            : result.error || 'Refused (' + answer.status + ')';
        if (answer.ok) load(url(), render);
      } catch (e) {
        mergeStatus.textContent = 'The service cannot be reached';
      }
    }
    document.getElementById('merge').addEventListener('submit', (e) => {
      e.preventDefault();
      change('merge', document.getElementById('merge-name').value);
    });
    every(url(), render);
  }

  // ----- /versus/A/B -----
  function versusPage() {
    const [a, b] = pathNames('/versus/');
    function render(v) {
      document.title = v.a.name + ' vs ' + v.b.name + ' · Ringside';
      const title = document.getElementById('title');
      title.replaceChildren(link(v.a.name, playerLink(v.a.name)), ' vs ', link(v.b.name, playerLink(v.b.name)));
      for (const [id, side] of [['place-a', v.a], ['place-b', v.b], ['kos-a', v.a], ['kos-b', v.b],
                                ['damage-a', v.a], ['damage-b', v.b]])
        document.getElementById(id).replaceChildren(Live.el('span', side.name, 'as-typed'),
                                                    {place: 'Place', kos: 'KOs of the other', damage: 'Damage'}[id.split('-')[0]]);
      const rows = [['Finished games together', v.finishedTogether, v.finishedTogether],
                    ['Placed higher', v.a.higher, v.b.higher],
                    ['KOs of the other', Live.whole(v.a.kosOfOther), Live.whole(v.b.kosOfOther)],
                    ['KOs / game', fixed(v.a.averages.kills, 2), fixed(v.b.averages.kills, 2)],
                    ['Deaths / game', fixed(v.a.averages.deaths, 2), fixed(v.b.averages.deaths, 2)],
                    ['Damage / game', fixed(v.a.averages.damage, 1), fixed(v.b.averages.damage, 1)],
                    ['Damage / minute', fixed(v.a.averages.dpm, 1), fixed(v.b.averages.dpm, 1)],
                    ['APM', fixed(v.a.averages.apm, 1), fixed(v.b.averages.apm, 1)],
                    ['SDs / game', fixed(v.a.averages.suicides, 2), fixed(v.b.averages.suicides, 2)]];
      const table = document.createElement('table');
      table.className = 'figures compare';
      const head = document.createElement('tr');
      head.append(Live.el('th', ''), Live.el('th', v.a.name, 'num side-a'), Live.el('th', v.b.name, 'num side-b'));
      table.append(head);
      for (const [label, x, y] of rows) {
        const row = document.createElement('tr');
        row.append(cell(label), cell(x, 'num'), cell(y, 'num'));
        table.append(row);
      }
      const equal = Live.el('p', v.equal + ' finished ' + (v.equal === 1 ? 'game' : 'games') + ' placed them equal.', 'hint');
      document.getElementById('summary').replaceChildren(table, equal);
      document.querySelector('#games tbody').replaceChildren(...v.games.map((g) => {
        const row = document.createElement('tr');
        const series = document.createElement('td');
        series.append(link(g.series, '/series/' + encodeURIComponent(g.series), 'series-id'));
        const place = (side) => g.ended === null ? 'unfinished' : side.placing || '–';
        row.append(series, cell(g.number, 'num'), cell(g.stage || '–'), cell(place(g.a), 'num'),
                   cell(place(g.b), 'num'), cell(Live.whole(g.a.kosOfOther), 'num'),
                   cell(Live.whole(g.b.kosOfOther), 'num'), cell(Live.whole(g.a.damage), 'num'),
                   cell(Live.whole(g.b.damage), 'num'));
        return row;
      }));
    }
    every('/api/versus/' + encodeURIComponent(a) + '/' + encodeURIComponent(b), render);
  }

  // ----- /leaderboard -----
  function leaderboardPage() {
    const query = new URLSearchParams(location.search);
    for (const id of ['day', 'from', 'to']) {
      if (query.get(id)) document.getElementById(id).value = query.get(id);
    }
    document.getElementById('range-text').textContent =
        query.get('day') ? 'Games of ' + query.get('day') + ' (UTC) only'
      : query.get('from') || query.get('to') ? 'Games from ' + (query.get('from') || 'the start') + ' to ' + (query.get('to') || 'now') + ' (UTC) only'
      : 'All time';
    document.getElementById('range').addEventListener('submit', (e) => {
      e.preventDefault();
      const next = new URLSearchParams();
      const day = document.getElementById('day').value;
      if (day) next.set('day', day);
      else for (const id of ['from', 'to']) {
        const v = document.getElementById(id).value;
        if (v) next.set(id, v);
      }
      location.search = next.toString();
    });
    function render(board) {
      const rows = (board.players || []).map((p) => {
        const row = document.createElement('tr');
        const who = document.createElement('td');
        who.append(link(p.name, playerLink(p.name), 'player-name'));
        row.append(cell(p.rank, 'num'), who, cell(fixed(p.ordinal, 2), 'num rating'),
                   cell(fixed(p.mu, 2) + ' ± ' + fixed(p.sigma, 2), 'num'), cell(p.games, 'num'));
        return row;
      });
      document.querySelector('#board tbody').replaceChildren(...rows);
      document.getElementById('empty').hidden = rows.length > 0;
    }
    every('/api/leaderboard' + location.search, render);
  }

  ({players: playersPage, player: playerPage, versus: versusPage, leaderboard: leaderboardPage})[page]();
})();
