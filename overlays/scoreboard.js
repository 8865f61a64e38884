'use strict';
// The scoreboard: the game, the series score and the four players side by side, each with
// whose stocks they took most over the series.
(function () {
  const Feed = window.RingsideFeed;
  const View = window.RingsideView;
  const board = document.querySelector('.board');
  const list = document.getElementById('players');
  const template = document.getElementById('player');
  const blocks = [1, 2, 3, 4].map(() => {
    list.appendChild(template.content.cloneNode(true));
    return list.lastElementChild;
  });

  // Whose stocks the player took most over the series: "took 3 of Bea's stocks", or nothing.
  function rivalLine(state, port) {
    const most = Feed.mostTaken(state.kos.series, port);
    if (!most) return '';
    const victim = state.players[most.victim - 1];
    return 'took ' + most.count + ' of ' + View.shownName(victim) + "'s stocks";
  }

  View.startPage((state) => {
    View.showGame(board, state);
    state.players.forEach((player, i) => {
      View.showPlayer(blocks[i], player, state.wins[i]);
      View.setText(blocks[i].querySelector('[data-field="rival"]'), rivalLine(state, player.port));
    });
  });
})();
