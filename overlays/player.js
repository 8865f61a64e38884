'use strict';
// The card of one player, chosen by ?port=1..4.
(function () {
  const View = window.RingsideView;
  const card = document.getElementById('card');
  const port = new URLSearchParams(window.location.search).get('port') || '1';

  if (!/^[1-4]$/.test(port)) {
    document.body.dataset.feed = 'error';
    card.hidden = true;
    View.setText(document.getElementById('status'), '?port= takes 1, 2, 3 or 4, not ' + port);
    return;
  }
  const index = Number(port) - 1;
  View.startPage((state) => View.showPlayer(card, state.players[index], state.wins[index]));
})();
