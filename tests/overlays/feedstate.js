'use strict';
// overlays/feed.js without a browser: the state a snapshot and the frames after it build,
// a missed frame, what a page takes from ?feed=, and the clock's form.
//   node feedstate.js
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const Feed = require(path.join(__dirname, '..', '..', 'overlays', 'feed.js'));

function figures(stocks, kills, damage, apm) {
  return {stocks, kills, damage, suicides: 0, actions: apm * 2, apm, dpm: damage, rolls: 0,
          spotDodges: 0, airDodges: 0, shieldPercentage: 0, closestPercentage: 0,
          abovePercentage: 0, distanceFromCenter: '0.000'};
}

function snapshot(seq, overrides) {
  return Object.assign({
    type: 'snapshot', version: 1, seq, attached: true, id: 'AB12', link: 'http://h/series/AB12',
    game: {number: 2, stage: 'Battlefield', seconds: 75, secondsLeft: 405, menu: 2},
    score: '1 - 0 - 0 - 0', wins: [1, 0, 0, 0],
    players: [1, 2, 3, 4].map((port) => ({port, name: 'P' + port, character: 'Fox',
                                           figures: figures(4, 0, 10 * port, 60)})),
  }, overrides || {});
}

// The part of the state that a new snapshot would give again.
function shown(state) {
  const {lastEvent, seq, ...rest} = state;
  return JSON.parse(JSON.stringify(rest));
}

function fromSnapshot(message) {
  const state = Feed.createState();
  Feed.applySnapshot(state, message);
  return state;
}

test('the frames after a snapshot give the state of a later snapshot', () => {
  const state = fromSnapshot(snapshot(0));
  const frames = [
    {type: 'tick', seq: 1, changes: [{port: 2, key: 'damage', value: 47},
                                     {key: 'seconds', value: 76}, {key: 'secondsLeft', value: 404}]},
    {type: 'tick', seq: 2, changes: [{port: 1, key: 'name', value: '<b>Ann'}]},
    {type: 'tick', seq: 3, changes: [{port: 3, key: 'stocks', value: 3},
                                     {port: 1, key: 'kills', value: 1},
                                     {port: 1, key: 'distanceFromCenter', value: '12.34'}]},
    {type: 'tick', seq: 4, changes: [{event: 'gameEnd', game: 2, winner: 1},
                                     {key: 'score', value: '2 - 0 - 0 - 0', wins: [2, 0, 0, 0]},
                                     {event: 'newRound'}, {port: 4, key: 'character', value: 'Marth'},
                                     {key: 'number', value: 3}, {event: 'gameStart', game: 3},
                                     {key: 'stage', value: 'Dream Land'}]},
    {type: 'tick', seq: 5, changes: [{key: 'id', value: 'CD34'}, {key: 'link', value: 'http://h/series/CD34'},
                                     {event: 'detach'}]},
  ];
  for (const frame of frames) assert.equal(Feed.applyFrame(state, frame), true);

  const later = snapshot(9, {attached: false, id: 'CD34', link: 'http://h/series/CD34',
                             game: {number: 3, stage: 'Dream Land', seconds: 76, secondsLeft: 404, menu: 2},
                             score: '2 - 0 - 0 - 0', wins: [2, 0, 0, 0]});
  later.players[0].name = '<b>Ann';
  later.players[0].figures.kills = 1;
  later.players[0].figures.distanceFromCenter = '12.34';
  later.players[1].figures.damage = 47;
  later.players[2].figures.stocks = 3;
  later.players[3].character = 'Marth';
  assert.deepEqual(shown(state), shown(fromSnapshot(later)));
  assert.deepEqual(state.lastEvent, {event: 'detach'});
  assert.equal(state.seq, 5);
});

test('a missed frame is noticed and leaves the state as it was', () => {
  const state = fromSnapshot(snapshot(7));
  const before = shown(state);
  for (const seq of [7, 9, 0]) {
    assert.equal(Feed.applyFrame(state, {type: 'tick', seq, changes: [{port: 1, key: 'kills', value: 5}]}),
                 false, 'seq ' + seq);
  }
  assert.deepEqual(shown(state), before);
  assert.equal(Feed.applyFrame(state, {type: 'tick', seq: 8, changes: []}), true);
});

test('changes it does not know are passed over', () => {
  const state = fromSnapshot(snapshot(0));
  const before = shown(state);
  const strange = [null, 5, 'text', {}, {key: 7}, {port: 0, key: 'kills', value: 1},
                   {port: 5, key: 'kills', value: 1}, {port: '1', key: 'kills', value: 1},
                   {key: 'unknown', value: 1}, {event: 'unknown'}];
  assert.equal(Feed.applyFrame(state, {type: 'tick', seq: 1, changes: strange}), true);
  assert.equal(Feed.applyFrame(state, {type: 'tick', seq: 2}), true);
  assert.deepEqual(shown(state), before);
});

test('a snapshot replaces everything before it', () => {
  const state = fromSnapshot(snapshot(0));
  Feed.applyFrame(state, {type: 'tick', seq: 1, changes: [{port: 1, key: 'name', value: 'Old'}]});
  Feed.applySnapshot(state, snapshot(0, {players: [], attached: false, wins: 'bad'}));
  assert.deepEqual(state.players.map((p) => p.name), ['', '', '', '']);
  assert.deepEqual(state.wins, [0, 0, 0, 0]);
  assert.equal(state.attached, false);
  assert.equal(state.seq, 0);
});

const noKos = [[0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]];

test('the KO matrix comes whole with the snapshot and with the frames that changed it', () => {
  const first = {game: [[0, 1, 0, 0], [0, 0, 0, 0], [2, 0, 0, 0], [0, 0, 0, 0]],
                 series: [[0, 3, 1, 0], [1, 0, 0, 0], [2, 1, 0, 0], [0, 0, 0, 0]]};
  const state = fromSnapshot(snapshot(0, {kos: first}));
  assert.deepEqual(state.kos, first);
  // A frame without it leaves it as it was.
  assert.equal(Feed.applyFrame(state, {type: 'tick', seq: 1, changes: [{key: 'seconds', value: 9}]}), true);
  assert.deepEqual(state.kos, first);
  const next = {game: noKos, series: [[0, 3, 1, 0], [1, 0, 0, 0], [2, 1, 0, 0], [0, 0, 0, 0]]};
  assert.equal(Feed.applyFrame(state, {type: 'tick', seq: 2, changes: [], kos: next}), true);
  assert.deepEqual(state.kos, next);
  // A Ringside from before the matrix sends none: the page shows zeros.
  assert.deepEqual(fromSnapshot(snapshot(0)).kos, {game: noKos, series: noKos});
});

test('a KO matrix that is not two 4 x 4 tables of counts is passed over', () => {
  const good = {game: [[0, 1, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]], series: noKos};
  const bad = [null, 5, 'text', {}, {game: good.game}, {game: good.game, series: [[0, 0, 0, 0]]},
               {game: [[0, 1, 0], [0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]], series: noKos},
               {game: [[0, -1, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]], series: noKos},
               {game: [[0, 1.5, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]], series: noKos},
               {game: [[0, '<b>', 0, 0], [0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]], series: noKos}];
  const state = fromSnapshot(snapshot(0, {kos: good}));
  bad.forEach((kos, k) => {
    assert.equal(Feed.applyFrame(state, {type: 'tick', seq: k + 1, changes: [], kos}), true);
    assert.deepEqual(state.kos, good, JSON.stringify(kos));
  });
});

test('the port whose stocks a player took most', () => {
  const series = [[5, 2, 3, 0], [1, 0, 1, 0], [0, 0, 0, 0], [0, 4, 0, 4]];
  // Its own column never counts; the lower port wins a tie; none taken, none named.
  assert.deepEqual(Feed.mostTaken(series, 1), {victim: 3, count: 3});
  assert.deepEqual(Feed.mostTaken(series, 2), {victim: 1, count: 1});
  assert.equal(Feed.mostTaken(series, 3), null);
  assert.deepEqual(Feed.mostTaken(series, 4), {victim: 2, count: 4});
  assert.equal(Feed.mostTaken(undefined, 1), null);
});

const addresses = [
  // [?search, url or null, error text or null]
  ['', Feed.DefaultFeed, null],
  ['?port=2', Feed.DefaultFeed, null],
  ['?feed=', Feed.DefaultFeed, null],
  ['?feed=ws://127.0.0.1:5000', 'ws://127.0.0.1:5000', null],
  ['?feed=wss%3A%2F%2Fhost.example%3A443%2Ffeed', 'wss://host.example:443/feed', null],
  ['?feed=http://127.0.0.1:4668', null, '?feed= takes ws://HOST:PORT'],
  ['?feed=javascript:alert(1)', null, '?feed= takes ws://HOST:PORT'],
  ['?feed=nonsense', null, '?feed= is no address'],
  // A station through the service: the name encoded whole, whatever it holds.
  ['?service=127.0.0.1:4669&station=Setup%203', 'ws://127.0.0.1:4669/stations/Setup%203', null],
  ['?service=venue.example:4669&station=Setup+3%2FA%3F%23', 'ws://venue.example:4669/stations/Setup%203%2FA%3F%23', null],
  ['?service=[::1]:4669&station=%C3%89cran', 'ws://[::1]:4669/stations/%C3%89cran', null],
  ['?station=Setup%203&service=10.0.0.5:4669&feed=ws://127.0.0.1:1', 'ws://10.0.0.5:4669/stations/Setup%203', null],
  ['?service=127.0.0.1:4669', null, '?service= needs ?station='],
  ['?station=Setup%203', null, '?station= needs ?service='],
  ['?service=127.0.0.1&station=S', null, '?service= takes HOST:PORT'],
  ['?service=ws://127.0.0.1:4669&station=S', null, '?service= takes HOST:PORT'],
  ['?service=127.0.0.1:4669/x&station=S', null, '?service= takes HOST:PORT'],
  ['?service=u@127.0.0.1:4669&station=S', null, '?service= takes HOST:PORT'],
  ['?service=127.0.0.1:4669&station=' + 'x'.repeat(65), null, '?station= is no station name'],
  ['?service=127.0.0.1:4669&station=a%0Ab', null, '?station= is no station name'],
];
for (const [search, url, error] of addresses) {
  test('the feed address of "' + search + '"', () => {
    const address = Feed.feedAddress(search);
    if (error === null) {
      assert.equal(address.url, url);
      assert.equal(address.error, undefined);
    } else {
      assert.equal(address.url, undefined);
      assert.ok(address.error.startsWith(error), address.error);
    }
  });
}

test('the clock shows minutes and seconds', () => {
  const cases = [[0, '0:00'], [5, '0:05'], [60, '1:00'], [405, '6:45'], [-3, '0:00'], ['x', '0:00'],
                 [3599.9, '59:59']];
  for (const [seconds, text] of cases) assert.equal(Feed.clock(seconds), text, String(seconds));
});
