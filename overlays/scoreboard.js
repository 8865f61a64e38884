'use strict';
// The scoreboard: the game, the series score and the four players side by side.
(function () {
  const View = window.RingsideView;
  const board = document.querySelector('.board');
  const list = document.getElementById('players');
  const template = document.getElementById('player');
  const blocks = [1, 2, 3, 4].map(() => {
    list.appendChild(template.content.cloneNode(true));
    return list.lastElementChild;
  });

  View.startPage((state) => {
    View.showGame(board, state);
    state.players.forEach((player, i) => View.showPlayer(blocks[i], player, state.wins[i]));
  });
})();
