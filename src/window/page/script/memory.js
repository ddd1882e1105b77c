// What the page keeps between drawings, the calls to the launcher, reading
// the state, and taking what the launcher pushes.

// ---- The page's own memory ---------------------------------------------------------

const mem = {
  state: null,
  pushed: false, // a state came by push: the answer to our own request is then stale
  progress: new Map(), // game id → {stage, version, done, total, mark, markBytes, speed}
  renderTimer: 0, // a drawing of a download's numbers, waiting
  lastRender: -Infinity,
  refusals: new Map(), // game id → words of the last refused call
  selfLine: '',
  selected: '',
  dismissed: '',
  accountRefusal: '',
  fullerRefusal: '',
  usageRefusal: '',
  limitRefusal: '',
  subRefusal: '',
  checkoutRefusal: '',
  subOpen: false,
  subTicked: false,
  subWaiting: false, // a subscription started from the dialog, not yet ended
  uninstallFor: '', // the game whose uninstall question is open
  placeFor: null, // {id, action}: the game whose place question is open, for 'install' or 'move'
  placeChoice: null, // the folder picked in it ('' the launcher's own)
  chosenSeen: '', // the chooser's last folder, once picked for the player
  placeRefusal: '', // why the folder chooser couldn't open
  adoptSeen: '', // the copy (game and folder) whose question was answered or closed
  playtimeRefusal: '',
  languageRefusal: '',
  playtimeAsk: false, // the question before the playtime of every game is forgotten is open
  settingsOpen: false, // the launcher's settings menu in the footer
  downloadsOpen: false, // the downloads' and updates' settings
  downloadsRefusal: '',
  gameAutoRefusal: '',
  frameURL: '',
  accountKey: '',
  subKey: '',
  backdropKey: null,
  gearOpen: false,
  accountMenuOpen: false,
  formOpen: false,
  formCheck: '',
  formMarkTimer: 0,
  lastFocus: null,
  focusAfter: null,
  zoom: 100,
  windowState: { maximized: false, fullscreen: false, active: true },
  wordsFor: '', // the language and direction the document's own words were drawn in
};

// ---- Calls to the launcher -----------------------------------------------------------

async function call(name, ...args) {
  const fn = window[name];
  if (typeof fn !== 'function') throw new Error('not bound: ' + name);
  return fn(...args);
}
const errorText = (e) => (typeof e === 'string' ? e : e && e.message ? e.message : String(e));

// Runs a call and answers the words to show: its refusal, or its error text
// when `failed` is true; '' when it was done.
async function ask(name, args, failed = true) {
  try {
    const answer = await call(name, ...args);
    return (answer && typeof answer.refused === 'string' && answer.refused) || '';
  } catch (e) {
    return failed ? errorText(e) : '';
  }
}

// ---- Reading the state ------------------------------------------------------------------

const games = () => (mem.state && Array.isArray(mem.state.games) ? mem.state.games : []);
const gameById = (id) => games().find((g) => g.id === id);
function selectedGame() {
  const list = games();
  return list.find((g) => g.id === mem.selected) || list[0] || null;
}
const signedIn = () => Boolean(mem.state && mem.state.signed_in);
const hasAccount = () => Boolean(mem.state && mem.state.has_account);
const checkoutShown = () => Boolean(mem.state && mem.state.checkout && mem.state.checkout.url);
const actions = (g) => (Array.isArray(g.actions) ? g.actions : []);

// The note a game shows as an error (the refusal, or the card's note unless it is advice).
function errorNote(g) {
  const refused = mem.refusals.get(g.id);
  if (refused) return refused;
  // A disk that isn't connected is the game's state, said on the card, not a failure.
  if (g.note && !g.busy && !g.get_launcher && !g.place_gone && !actions(g).includes('signin')) return g.note;
  return '';
}

// A queued game's place in words: "Queued (2nd)", "Paused while you play".
function queueWords(g) {
  if (g.queue_by) {
    // Who queued a game in another launcher.
    if (g.queue_running) {
      if (g.queue_by === 'command') return t('Downloading from the command line');
      if (g.queue_by === 'schedule') return t('Downloading for the scheduled updates');
      return t('Downloading in another launcher');
    }
    const queued = queuedWords(g.queued);
    if (g.queue_by === 'command') return t('{queued}, from the command line', { queued });
    if (g.queue_by === 'schedule') return t('{queued}, for the scheduled updates', { queued });
    return t('{queued}, in another launcher', { queued });
  }
  if (g.paused === 'playing') return t('Paused while you play');
  return queuedWords(g.queued);
}
// Whether a queued game of this window's has another waiting ahead of it.
const waitsBehind = (g) => games().some((x) => x.id !== g.id && x.busy === 'queued' && !x.queue_by && x.queued > 0 && x.queued < g.queued);

function progressWords(g) {
  if (g.busy === 'queued') return queueWords(g);
  const p = mem.progress.get(g.id);
  // A move names the folder it goes to, whatever its stage.
  if (g.busy === 'move' && g.moving_to) {
    const folder = g.moving_to;
    if (p && p.stage === 'verifying') return t('Checking the copy in {folder}', { folder });
    if (p && p.stage === 'switching') return t('Finishing the move to {folder}', { folder });
    return t('Moving to {folder}', { folder });
  }
  if (p) return p.version ? t('{stage} {version}', { stage: stageWords(p.stage), version: p.version }) : stageWords(p.stage);
  // A purchase whose checkout is inside the window waits there, not in the browser.
  if (g.busy === 'buy' && checkoutShown()) return t('Finish paying in the checkout');
  return busyWords(g.busy);
}

// ---- Receiving --------------------------------------------------------------------------

function takeState(s) {
  const before = mem.state;
  if (Boolean(before && before.signing_in) !== Boolean(s.signing_in)) mem.accountRefusal = '';
  if (s.signed_in) mem.formOpen = false;
  else mem.accountMenuOpen = false;
  if (s.signed_in || s.signing_in) mem.formCheck = '';
  mem.state = s;
  useLanguage(s.language, s.dir);
  useZoom(Number(s.zoom) || 100);
}

// The text size, in percent: every font size is scaled, the boxes make room.
function useZoom(percent) {
  mem.zoom = percent;
  const value = String(percent / 100);
  if (root.style.getPropertyValue('--zoom') !== value) root.style.setProperty('--zoom', value);
  root.classList.toggle('zoomed', percent > 100);
}

// Takes an engine event; true when only a download's numbers moved, which
// can wait for the next drawing.
function takeEvent(e) {
  if (!e) return false;
  if (e.op === 'launcher-update') {
    if (e.message) mem.selfLine = e.message;
    return false;
  }
  if (e.op === 'catalogue') return false;
  const id = e.game || 'morvale';
  if (e.stage === 'done' || e.stage === 'failed') {
    mem.progress.delete(id);
    return false;
  }
  const before = mem.progress.get(id);
  // Bytes that move with a speed and a time left: a download, or a move's copy.
  const downloading = e.stage === 'downloading' || e.stage === 'moving';
  const p = {
    stage: e.stage,
    version: e.version || (before ? before.version : ''),
    done: downloading ? Number(e.done) || 0 : 0,
    total: downloading ? Number(e.total) || 0 : 0,
    mark: 0,
    markBytes: 0,
    speed: 0,
  };
  const now = performance.now();
  // The stage's first event counts what a resumed download already had, so
  // the speed counts only what arrives after it.
  if (!downloading || !before || before.stage !== e.stage) {
    p.mark = now;
    p.markBytes = p.done;
  } else {
    const seconds = (now - before.mark) / 1000;
    p.mark = before.mark;
    p.markBytes = before.markBytes;
    p.speed = before.speed;
    if (seconds >= 0.25) {
      const rate = (p.done - before.markBytes) / seconds;
      p.speed = before.speed === 0 ? rate : 0.7 * before.speed + 0.3 * rate;
      p.mark = now;
      p.markBytes = p.done;
    }
  }
  mem.progress.set(id, p);
  return downloading && Boolean(before) && before.stage === e.stage && before.total === p.total && p.total > 0 && !e.message;
}

// A download's numbers are drawn at most once a second: each drawing costs
// the CPU (the page is drawn without the GPU) while a game downloads or
// plays beside the window, and a fast download sends many.
const PROGRESS_EVERY = 1000;
function renderSoon() {
  if (mem.renderTimer) return;
  const wait = mem.lastRender + PROGRESS_EVERY - performance.now();
  if (wait <= 0) render();
  else mem.renderTimer = setTimeout(render, wait);
}

function receive(message) {
  if (!message || typeof message !== 'object') return;
  if (message.type === 'state' && message.state) {
    takeState(message.state);
    mem.pushed = true;
    render();
  } else if (message.type === 'event') {
    if (takeEvent(message.event)) renderSoon();
    else render();
  } else if (message.type === 'window' && message.window) {
    takeWindowState(message.window);
  } else if (message.type === 'show' && typeof message.game === 'string') {
    // A notice about the game was clicked: its card is the one shown.
    if (gameById(message.game)) {
      mem.selected = message.game;
      mem.gearOpen = false;
      render();
    }
  }
}
