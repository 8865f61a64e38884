'use strict';
// What the overlay pages do with the feed's state: every text goes in with textContent, so a
// name such as "<b>Ann" shows as those very characters and never becomes markup.
(function (root) {
  const Feed = root.RingsideFeed;

  function setText(element, text) {
    const value = String(text);
    if (element.textContent !== value) element.textContent = value;
  }

  // A player's name as the pages show it: as typed, or "Player N" when none was.
  function shownName(player) {
    return player.name || 'Player ' + player.port;
  }

  // Fills one player's block: elements marked data-field="name|character|wins" and
  // data-key="<figure key>" inside `element`.
  function showPlayer(element, player, wins) {
    element.dataset.port = player.port;
    for (const field of element.querySelectorAll('[data-field]')) {
      switch (field.dataset.field) {
        case 'name':
          setText(field, shownName(player));
          field.classList.toggle('unnamed', !player.name);
          break;
        case 'character':
          setText(field, player.character && player.character !== 'Empty' ? player.character : '');
          break;
        case 'port':
          setText(field, 'P' + player.port);
          break;
        case 'wins':
          setText(field, wins > 0 ? wins : '0');
          break;
      }
    }
    for (const cell of element.querySelectorAll('[data-key]')) {
      const value = player.figures[cell.dataset.key];
      setText(cell, value === undefined ? '–' : value);
    }
    // A port without a character is not in the game: the page shows it faded.
    element.classList.toggle('absent', !player.character || player.character === 'Empty');
  }

  // Fills the game's fields: data-field="score|game|stage|clock" anywhere in `element`.
  function showGame(element, state) {
    for (const field of element.querySelectorAll('[data-game]')) {
      switch (field.dataset.game) {
        case 'score':
          setText(field, state.score);
          break;
        case 'number':
          setText(field, state.game.number > 0 ? 'Game ' + state.game.number : '');
          break;
        case 'stage':
          setText(field, state.game.stage && state.game.stage !== 'Unknown' ? state.game.stage : '');
          break;
        case 'clock':
          setText(field, state.game.number > 0 ? Feed.clock(state.game.secondsLeft) : '');
          break;
      }
    }
  }

  // Starts a page: reads ?feed= (or ?service= and ?station=), connects, and calls `render(state)` on every change. The
  // body carries the feed's status (data-feed="live|waiting|error") and the number of
  // snapshots received (data-snapshots) for the styles and for the tests.
  function startPage(render) {
    const body = document.body;
    const status = document.getElementById('status');
    const address = Feed.feedAddress(root.location.search);
    if (address.error) {
      body.dataset.feed = 'error';
      setText(status, address.error);
      return;
    }
    Feed.connect(address.url, (state, feedStatus, snapshots) => {
      body.dataset.feed = feedStatus;
      body.dataset.snapshots = snapshots;
      body.dataset.attached = state.attached ? 'yes' : 'no';
      if (feedStatus !== 'live') setText(status, 'Waiting for ' + address.source);
      else if (!state.attached) setText(status, 'Ringside is waiting for the emulator');
      else setText(status, '');
      render(state);
    });
  }

  root.RingsideView = {setText, shownName, showPlayer, showGame, startPage};
})(window);
