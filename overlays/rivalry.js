'use strict';
// The rivalry page: for each of the four players, how many stocks they took from each of the
// others, in this game and over the series (the feed's `kos`).
(function () {
  const View = window.RingsideView;
  const panel = document.querySelector('.rivalry');
  const grid = document.getElementById('grid');
  const Tables = ['game', 'series'];

  function fromTemplate(id) {
    return document.getElementById(id).content.firstElementChild.cloneNode(true);
  }

  // The column heads: the victims, once over each table, with a spacer between the two.
  const victims = [];
  for (const table of Tables) {
    // The corner before the first table, the gap between the two.
    grid.appendChild(document.createElement('span'));
    for (let port = 1; port <= 4; ++port) {
      const head = fromTemplate('victim');
      head.dataset.victim = port;
      grid.appendChild(head);
      victims.push({element: head, port});
    }
  }
  // The rows: the KO-ing player, then a cell per victim and table.
  const rows = [1, 2, 3, 4].map((port) => {
    const taker = fromTemplate('taker');
    grid.appendChild(taker);
    const cells = {};
    for (const table of Tables) {
      if (table === 'series') grid.appendChild(document.createElement('span'));
      cells[table] = [1, 2, 3, 4].map((victim) => {
        const cell = document.createElement('span');
        cell.className = 'count';
        cell.dataset.port = port;
        cell.dataset.matrix = table;
        cell.dataset.by = port;
        cell.dataset.of = victim;
        cell.classList.toggle('self', victim === port);
        grid.appendChild(cell);
        return cell;
      });
    }
    return {taker, cells};
  });

  View.startPage((state) => {
    View.showGame(panel, state);
    for (const {element, port} of victims) {
      const player = state.players[port - 1];
      View.showPlayer(element, player, 0);
    }
    rows.forEach(({taker, cells}, index) => {
      View.showPlayer(taker, state.players[index], state.wins[index]);
      for (const table of Tables) {
        cells[table].forEach((cell, victim) => {
          const count = state.kos[table][index][victim];
          View.setText(cell, count);
          cell.classList.toggle('none', count === 0);
          cell.classList.toggle('taken', count > 0 && victim !== index);
        });
      }
    });
  });
})();
