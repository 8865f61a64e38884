'use strict';
// The operator on the venue board: a sign-in form in #operator and, once signed in, on each
// station's tile its four names and a "New series" button (or "controlled at the setup"
// where the setup does not allow it). The key goes only in a POST body; every change carries
// the session's token. Every name is put in as text.
(function () {
  const section = document.getElementById('operator');
  if (!section) return;
  let session = {operator: false, signedIn: false, csrf: ''};
  const controls = new Map(); // station name -> its controls, kept across renders
  let lastStations = [], lastTiles = null;

  function el(tag, text, className) {
    const node = document.createElement(tag);
    if (text !== undefined && text !== null) node.textContent = text;
    if (className) node.className = className;
    return node;
  }

  // The page's Referrer-Policy is no-referrer, under which a browser sends "Origin: null"
  // with a POST: same-origin keeps the page's origin in the request.
  function post(url, body) {
    const headers = {'Content-Type': 'application/json'};
    if (session.csrf) headers['X-CSRF-Token'] = session.csrf;
    return fetch(url, {method: 'POST', headers, body: JSON.stringify(body), cache: 'no-store',
                       credentials: 'same-origin', referrerPolicy: 'same-origin'});
  }

  async function errorOf(answer) {
    try {
      const body = await answer.json();
      if (body && typeof body.error === 'string') return body.error;
    } catch (e) { /* not JSON */ }
    return 'refused (' + answer.status + ')';
  }

  function drawSection() {
    document.body.dataset.operator = session.signedIn ? 'signed-in' : 'signed-out';
    section.replaceChildren();
    section.classList.add('operator');
    if (!session.operator) return;
    if (session.signedIn) {
      const row = el('form');
      row.append(el('span', 'Signed in as the operator.'));
      const out = el('button', 'Sign out');
      out.type = 'submit';
      row.append(out);
      row.addEventListener('submit', async (event) => {
        event.preventDefault();
        await post('/venue/sign-out', {});
        session = {operator: true, signedIn: false, csrf: ''};
        drawSection();
        drawTiles();
      });
      section.append(row);
      return;
    }
    const form = el('form');
    const label = el('label', 'Operator key ');
    const key = el('input');
    key.type = 'password';
    key.name = 'key';
    key.autocomplete = 'current-password';
    key.required = true;
    label.append(key);
    const button = el('button', 'Sign in');
    button.type = 'submit';
    const said = el('span', '', 'said');
    said.setAttribute('role', 'status');
    form.append(label, button, said);
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      button.disabled = true;
      said.textContent = 'Signing in…';
      try {
        const answer = await post('/venue/sign-in', {key: key.value});
        if (answer.ok) {
          const body = await answer.json();
          session = {operator: true, signedIn: true, csrf: body.csrf || ''};
          key.value = '';
          drawSection();
          drawTiles();
          return;
        }
        said.textContent = answer.status === 403 ? 'Wrong key.' : await errorOf(answer);
      } catch (e) {
        said.textContent = 'The service cannot be reached.';
      }
      button.disabled = false;
    });
    section.append(form);
  }

  // The controls of one station, made once and kept while the board redraws its tiles, so
  // that a name being typed is not lost.
  function controlsOf(station) {
    let c = controls.get(station.name);
    if (c) return c;
    c = {root: el('div', null, 'station-operator'), fields: [], edited: false};
    c.root.dataset.station = station.name;
    const form = el('form');
    // Laid out here: the board's style sheet is the board's own.
    Object.assign(form.style, {display: 'flex', flexWrap: 'wrap', gap: '6px', marginTop: '8px'});
    for (let i = 0; i < 4; i++) {
      const field = el('input');
      field.type = 'text';
      field.placeholder = 'Port ' + (i + 1);
      field.style.flex = '1 1 40%';
      field.style.minWidth = '0';
      field.setAttribute('aria-label', 'Name of port ' + (i + 1));
      field.addEventListener('input', () => { c.edited = true; });
      c.fields.push(field);
      form.append(field);
    }
    const setNames = el('button', 'Set names');
    setNames.type = 'submit';
    const newSeries = el('button', 'New series');
    newSeries.type = 'button';
    const said = el('span', '', 'said');
    said.setAttribute('role', 'status');
    form.append(setNames, newSeries, said);
    c.said = said;
    c.locked = el('p', 'controlled at the setup', 'controlled');
    const send = async (path, body, done) => {
      said.textContent = 'Sending…';
      try {
        const answer = await post('/api/stations/' + encodeURIComponent(station.name) + path, body);
        if (answer.ok) {
          said.textContent = done;
          // The typed names stay until the board shows the station's names change.
          c.boardAtSend = c.board;
        } else if (answer.status === 403) {
          said.textContent = await errorOf(answer);
          refreshSession();
        } else {
          said.textContent = await errorOf(answer);
        }
      } catch (e) {
        said.textContent = 'The service cannot be reached.';
      }
    };
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      send('/names', {names: c.fields.map((f) => f.value)}, 'Names set.');
    });
    newSeries.addEventListener('click', () => send('/new-series', {}, 'New series started.'));
    c.form = form;
    c.root.append(form, c.locked);
    controls.set(station.name, c);
    return c;
  }

  function drawTiles() {
    if (!lastTiles) return;
    const tileOf = (name) => (lastTiles instanceof Map ? lastTiles.get(name) : lastTiles[name]);
    for (const station of lastStations) {
      const tile = tileOf(station.name);
      if (!tile) continue;
      const existing = controls.get(station.name);
      if (!session.signedIn) {
        if (existing) existing.root.remove();
        continue;
      }
      const c = controlsOf(station);
      // The form's own display is set here (flex): hiding it means setting it.
      c.form.style.display = station.remoteControl ? 'flex' : 'none';
      c.locked.hidden = !!station.remoteControl;
      const names = Array.isArray(station.names) ? station.names : [];
      c.board = JSON.stringify(names);
      if (c.boardAtSend !== undefined && c.board !== c.boardAtSend) {
        c.edited = false;
        c.boardAtSend = undefined;
      }
      if (!c.edited && !c.fields.includes(document.activeElement)) {
        c.fields.forEach((field, i) => { field.value = typeof names[i] === 'string' ? names[i] : ''; });
      }
      // The board leaves a tile's `.tile-extra` to its callbacks.
      const place = tile.querySelector('.tile-extra') || tile;
      if (c.root.parentNode !== place) {
        // Moved to a tile drawn afresh: whoever is typing in a field goes on typing there.
        const focused = c.fields.indexOf(document.activeElement);
        const at = focused >= 0 ? [c.fields[focused].selectionStart, c.fields[focused].selectionEnd] : null;
        place.append(c.root);
        if (at) {
          c.fields[focused].focus();
          c.fields[focused].setSelectionRange(at[0], at[1]);
        }
      }
    }
  }

  async function refreshSession() {
    try {
      const answer = await fetch('/api/venue/session', {cache: 'no-store', credentials: 'same-origin'});
      if (answer.ok) {
        const body = await answer.json();
        session = {operator: !!body.operator, signedIn: !!body.signedIn,
                   csrf: typeof body.csrf === 'string' ? body.csrf : ''};
      }
    } catch (e) { /* the board says the service is away */ }
    drawSection();
    drawTiles();
  }

  if (window.RingsideVenue && typeof window.RingsideVenue.onTiles === 'function') {
    window.RingsideVenue.onTiles((stations, tiles) => {
      lastStations = Array.isArray(stations) ? stations : [];
      lastTiles = tiles;
      drawTiles();
    });
  }
  refreshSession();
})();
