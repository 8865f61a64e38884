'use strict';
// The list of series, live ones first; asked again every few seconds.
(function () {
  const body = document.querySelector('#series tbody');
  const empty = document.getElementById('empty');
  const status = document.getElementById('status');

  function render(list) {
    const rows = [];
    for (const series of list.series || []) {
      const row = document.createElement('tr');
      if (series.live) row.className = 'live';
      const idCell = document.createElement('td');
      const link = Live.el('a', series.id, 'series-id');
      link.href = '/series/' + encodeURIComponent(series.id);
      idCell.append(link);
      if (series.live) idCell.append(' ', Live.el('span', 'Live', 'badge'));
      const names = document.createElement('td');
      names.className = 'names';
      (series.names || []).forEach((name, i) => {
        names.append(Live.el('span', Live.playerName(series.names, i), 'chip p' + (i + 1) + (name ? '' : ' unnamed')));
      });
      row.append(idCell, names, Live.el('td', series.scores || '–', 'score-text'),
                 Live.el('td', series.games, 'num'), Live.el('td', Live.ago(series.updated)));
      rows.push(row);
    }
    body.replaceChildren(...rows);
    empty.hidden = rows.length > 0;
    status.textContent = rows.length + ' series' +
                         ' · updated ' + new Date().toLocaleTimeString();
  }

  async function refresh() {
    try {
      const answer = await fetch('/api/series', {cache: 'no-store'});
      if (answer.ok) render(await answer.json());
      else status.textContent = 'The service answered ' + answer.status;
    } catch (e) {
      status.textContent = 'The service cannot be reached; trying again';
    }
  }

  refresh();
  setInterval(refresh, 3000);
})();
