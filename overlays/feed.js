'use strict';
// Ringside's live feed for the overlay pages: one state object that the feed's snapshot fills
// and its tick frames keep up to date, and a connection that comes back by itself whenever
// Ringside restarts. Plain script, no build step: the pages load it with <script src>, and
// Node loads it with require() for the tests.
(function (root) {
  const DefaultFeed = 'ws://127.0.0.1:4668';
  const Ports = [1, 2, 3, 4];
  const GameKeys = ['number', 'stage', 'seconds', 'secondsLeft', 'menu'];
  // The first retry comes soon after Ringside went away; a Ringside that stays away is
  // asked less and less often, never less than every few seconds.
  const FirstRetryMs = 1000;
  const LongestRetryMs = 4000;

  function emptyPlayer(port) {
    return {port, name: '', character: '', figures: {}};
  }

  function zeros() {
    return Ports.map(() => [0, 0, 0, 0]);
  }

  // A 4 x 4 table of counts as the feed sends it, or null when it is anything else.
  function matrixOf(value) {
    if (!Array.isArray(value) || value.length !== 4) return null;
    const rows = value.map((row) => (Array.isArray(row) && row.length === 4 ? row.map(Number) : null));
    if (rows.some((row) => row === null || row.some((n) => !Number.isInteger(n) || n < 0))) return null;
    return rows;
  }

  // The feed's `kos` member, kept only when both tables are whole.
  function applyKos(state, kos) {
    if (!kos || typeof kos !== 'object') return;
    const game = matrixOf(kos.game);
    const series = matrixOf(kos.series);
    if (game && series) state.kos = {game, series};
  }

  // The state before any snapshot: nothing known yet.
  function createState() {
    return {
      attached: false,
      id: '',
      link: '',
      game: {number: 0, stage: '', seconds: 0, secondsLeft: 0, menu: 0},
      score: '',
      wins: [0, 0, 0, 0],
      players: Ports.map(emptyPlayer),
      // Who took whose stocks: kos.game[N-1][M-1] = port M's stocks taken by port N.
      kos: {game: zeros(), series: zeros()},
      lastEvent: null,
      seq: -1,
    };
  }

  function playerOf(state, port) {
    return Number.isInteger(port) && port >= 1 && port <= 4 ? state.players[port - 1] : null;
  }

  function copyWins(wins) {
    return Array.isArray(wins) && wins.length === 4 ? wins.map(Number) : [0, 0, 0, 0];
  }

  // Replaces the whole state with a snapshot's.
  function applySnapshot(state, snapshot) {
    const fresh = createState();
    Object.assign(state, fresh);
    state.attached = snapshot.attached === true;
    state.id = String(snapshot.id || '');
    state.link = String(snapshot.link || '');
    const game = snapshot.game || {};
    for (const key of GameKeys) {
      if (key in game) state.game[key] = key === 'stage' ? String(game[key]) : game[key];
    }
    state.score = String(snapshot.score || '');
    state.wins = copyWins(snapshot.wins);
    for (const entry of Array.isArray(snapshot.players) ? snapshot.players : []) {
      const player = playerOf(state, entry && entry.port);
      if (!player) continue;
      player.name = String(entry.name || '');
      player.character = String(entry.character || '');
      player.figures = Object.assign({}, entry.figures || {});
    }
    applyKos(state, snapshot.kos);
    state.seq = Number(snapshot.seq);
  }

  // Applies one change entry of a tick frame; entries it does not know are passed over, so
  // that a newer Ringside can add some without breaking older pages.
  function applyChange(state, change) {
    if (!change || typeof change !== 'object') return;
    if (typeof change.event === 'string') {
      applyEvent(state, change);
      return;
    }
    const key = change.key;
    if (typeof key !== 'string') return;
    if ('port' in change) {
      const player = playerOf(state, change.port);
      if (!player) return;
      if (key === 'name' || key === 'character') player[key] = String(change.value);
      else player.figures[key] = change.value;
      return;
    }
    if (GameKeys.includes(key)) state.game[key] = key === 'stage' ? String(change.value) : change.value;
    else if (key === 'id' || key === 'link') state[key] = String(change.value);
    else if (key === 'score') {
      state.score = String(change.value);
      if ('wins' in change) state.wins = copyWins(change.wins);
    }
  }

  // Besides attach and detach an event changes nothing by itself: what it brings along comes
  // as entries of their own. The page may still show the last one.
  function applyEvent(state, change) {
    switch (change.event) {
      case 'attach':
        state.attached = true;
        break;
      case 'detach':
        state.attached = false;
        break;
      default:
        break;
    }
    state.lastEvent = Object.assign({}, change);
  }

  // Applies a tick frame. False when the frame does not follow the last one: a frame was
  // missed and the state can no longer be trusted; the caller asks for a new snapshot.
  function applyFrame(state, frame) {
    if (Number(frame.seq) !== state.seq + 1) return false;
    state.seq = Number(frame.seq);
    for (const change of Array.isArray(frame.changes) ? frame.changes : []) applyChange(state, change);
    // The KO matrix comes whole, and only in frames in which it changed.
    applyKos(state, frame.kos);
    return true;
  }

  // The longest station name a service takes, in bytes of UTF-8.
  const MaxStationBytes = 64;

  // The feed's address from the page's ?feed= (a Ringside's own feed), or from ?service=
  // and ?station= (a station followed through the statistics service), checked to be a
  // WebSocket URL. `source` says whom the page waits for.
  function feedAddress(search) {
    const query = new URLSearchParams(search);
    const service = query.get('service');
    const station = query.get('station');
    if ((service !== null && service !== '') || (station !== null && station !== ''))
      return serviceAddress(service || '', station || '');
    const given = query.get('feed');
    if (given === null || given === '') return {url: DefaultFeed, source: 'Ringside at ' + DefaultFeed};
    let url;
    try {
      url = new URL(given);
    } catch (error) {
      return {error: '?feed= is no address: ' + given};
    }
    if (url.protocol !== 'ws:' && url.protocol !== 'wss:')
      return {error: '?feed= takes ws://HOST:PORT, not ' + given};
    return {url: given, source: 'Ringside at ' + given};
  }

  // ws://HOST:PORT/stations/NAME for ?service=HOST:PORT&station=NAME.
  function serviceAddress(service, station) {
    if (station === '') return {error: '?service= needs ?station=NAME: the station to follow'};
    if (service === '') return {error: '?station= needs ?service=HOST:PORT: the service\'s feed'};
    if (new TextEncoder().encode(station).length > MaxStationBytes || /[\u0000-\u001f\u007f-\u009f]/.test(station))
      return {error: '?station= is no station name: ' + station};
    let url;
    try {
      url = new URL('ws://' + service);
    } catch (error) {
      url = null;
    }
    if (!url || !url.port || url.username || url.password || url.pathname !== '/' || url.search || url.hash)
      return {error: '?service= takes HOST:PORT, not ' + service};
    return {
      url: 'ws://' + url.host + '/stations/' + encodeURIComponent(station),
      source: 'the service at ' + url.host + ' for ' + station,
    };
  }

  // Keeps a connection to the feed at `url`, forever: whenever it closes, for whatever
  // reason, it opens again after a short wait. `onUpdate(state, status)` runs after every
  // snapshot and frame and whenever the status changes; status is 'live' (a snapshot has
  // come) or 'waiting'. The state keeps its last figures while waiting.
  function connect(url, onUpdate, options) {
    const makeSocket = (options && options.WebSocket) || root.WebSocket;
    const state = createState();
    let status = 'waiting';
    let socket = null;
    let retryMs = FirstRetryMs;
    let snapshots = 0;

    function report() {
      onUpdate(state, status, snapshots);
    }

    function open() {
      try {
        socket = new makeSocket(url);
      } catch (error) {
        retryLater();
        return;
      }
      socket.onmessage = (message) => {
        let frame;
        try {
          frame = JSON.parse(message.data);
        } catch (error) {
          return;
        }
        if (!frame || typeof frame !== 'object') return;
        if (frame.type === 'snapshot') {
          applySnapshot(state, frame);
          status = 'live';
          retryMs = FirstRetryMs;
          ++snapshots;
        } else if (frame.type === 'tick' && status === 'live') {
          // A gap in the frames: start over from a new snapshot.
          if (!applyFrame(state, frame)) {
            socket.close();
            return;
          }
        } else {
          return;
        }
        report();
      };
      socket.onclose = () => {
        socket = null;
        if (status !== 'waiting') {
          status = 'waiting';
          report();
        }
        retryLater();
      };
    }

    function retryLater() {
      setTimeout(open, retryMs);
      retryMs = Math.min(Math.round(retryMs * 1.5), LongestRetryMs);
    }

    report();
    open();
  }

  // The other port whose stocks `port` took most in `table` (a kos table), and how many:
  // {victim, count}, the lower port on a tie; null while it took none.
  function mostTaken(table, port) {
    const row = Array.isArray(table) ? table[port - 1] : null;
    if (!Array.isArray(row)) return null;
    let best = null;
    row.forEach((count, column) => {
      if (column !== port - 1 && count > 0 && (!best || count > best.count))
        best = {victim: column + 1, count};
    });
    return best;
  }

  // "6:05" for 365 seconds.
  function clock(seconds) {
    const whole = Math.max(0, Math.floor(Number(seconds) || 0));
    return Math.floor(whole / 60) + ':' + String(whole % 60).padStart(2, '0');
  }

  const api = {
    DefaultFeed,
    createState,
    applySnapshot,
    applyFrame,
    feedAddress,
    connect,
    mostTaken,
    clock,
  };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.RingsideFeed = api;
})(typeof window !== 'undefined' ? window : globalThis);
