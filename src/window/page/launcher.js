// The launcher's page. It draws only what the launcher pushes (window.morvale.receive)
// and acts only through the launcher's bound calls, whose names begin with "morvale".
'use strict';
(() => {
  const LOGO = '/*MORVALE-LOGO*/';
  const root = document.documentElement;
  const $ = (id) => document.getElementById(id);

  // ---- Words -------------------------------------------------------------------------

  const BUTTON = { install: 'Install', update: 'Update', play: 'Play', repair: 'Repair', buy: 'Buy', signin: 'Sign in to buy' };
  const BUSY = { install: 'Installing', update: 'Updating', play: 'Playing', repair: 'Repairing', uninstall: 'Uninstalling', move: 'Moving', buy: 'Waiting for the purchase in your browser', queued: 'Queued', adopt: 'Taking the copy', 'adopt-keep': 'Taking the copy', verify: 'Checking the files' };
  // Who queued a game in another launcher, in words.
  const QUEUED_BY = { command: 'from the command line', schedule: 'for the scheduled updates' };
  const ordinal = (n) => n + (n % 100 >= 11 && n % 100 <= 13 ? 'th' : ['th', 'st', 'nd', 'rd'][n % 10] || 'th');
  const STAGE = {
    checking: 'Checking', downloading: 'Downloading', unpacking: 'Unpacking', switching: 'Finishing', moving: 'Moving', verifying: 'Checking the copy',
    starting: 'Starting', running: 'Playing', done: 'Done', failed: 'Failed',
  };
  const OFFLINE = 'Offline: showing the list kept on this computer. Installed games still play.';
  const CHECKOUT_NOTE = "Tebex handles the payment. If a step doesn't show here, open the checkout in your browser instead.";
  const USAGE_NOTE = 'Crashes, the games you play and how downloads go, so we can fix what breaks. Never your files or anything you type.';
  const FRAME_SANDBOX = 'allow-scripts allow-same-origin allow-forms allow-popups allow-popups-to-escape-sandbox';

  // Sizes in the launcher's one system, units of 1024 and named so, as the
  // launcher's own lines and the terminal write them.
  function bytesWords(n) {
    if (n >= 2 ** 30) return (n / 2 ** 30).toFixed(1) + ' GiB';
    if (n >= 2 ** 20) return (n / 2 ** 20).toFixed(1) + ' MiB';
    if (n >= 2 ** 10) return (n / 2 ** 10).toFixed(1) + ' KiB';
    return n + ' bytes';
  }

  // The download speeds the footer offers, in bytes per second (0: no limit).
  const LIMITS = [0, 512 * 1024, 2 ** 20, 2 * 2 ** 20, 5 * 2 ** 20, 10 * 2 ** 20, 20 * 2 ** 20];
  const limitWords = (n) => (n > 0 ? bytesWords(n).replace('.0 ', ' ') + '/s' : 'No limit');

  function timeLeftWords(seconds) {
    if (!(seconds > 0) || !Number.isFinite(seconds)) return '';
    if (seconds < 50) return 'Less than a minute left';
    if (seconds < 90) return 'About a minute left';
    if (seconds < 3300) return 'About ' + Math.round(seconds / 60) + ' minutes left';
    const hours = Math.round(seconds / 3600);
    return hours <= 1 ? 'About an hour left' : 'About ' + hours + ' hours left';
  }

  // Icons: line drawings on a 24-unit grid in the text colour.
  const ICONS = {
    install: '<path d="M12 4v11M7 10.5l5 5 5-5M5 20h14"/>',
    play: '<path d="M8 5.5v13l10.5-6.5z" fill="currentColor" stroke="none"/>',
    repair: '<path d="M14.5 5.5a4.5 4.5 0 0 0 4.6 6L12 18.6a2 2 0 0 1-2.8-2.8l7.1-7.1a4.5 4.5 0 0 0-1.8-3.2zM14.5 5.5 17 8"/>',
    buy: '<path d="M5.5 8h13l-1 12h-11zM9 8V6.5a3 3 0 0 1 6 0V8"/>',
    lock: '<rect x="5.5" y="10.5" width="13" height="9.5" rx="2"/><path d="M8.5 10.5V8a3.5 3.5 0 0 1 7 0v2.5"/>',
    cancel: '<path d="M6.5 6.5l11 11M17.5 6.5l-11 11"/>',
    refresh: '<path d="M19 12a7 7 0 1 1-2.05-4.95M19 4.5V8h-3.5"/>',
    info: '<circle cx="12" cy="12" r="8.5"/><path d="M12 11v5.5M12 7.6v.4"/>',
    warn: '<path d="M12 4 21 19.5H3zM12 10v4.5M12 17v.4"/>',
    user: '<circle cx="12" cy="8.5" r="3.5"/><path d="M5 19.5a7 7 0 0 1 14 0"/>',
    mail: '<rect x="3.5" y="6" width="17" height="12" rx="2"/><path d="m4 7 8 6 8-6"/>',
    chevron: '<path d="m7 10 5 5 5-5"/>',
    right: '<path d="m10 7 5 5-5 5"/>',
    arrow: '<path d="M5 12h13M13 7l5 5-5 5"/>',
    folder: '<path d="M3.5 7V18.5h17V8.5H11.5L9.5 6h-6z"/>',
    verify: '<path d="M12 3.5 19 6v5.5c0 4.2-3 7.6-7 9-4-1.4-7-4.8-7-9V6zM8.8 12l2.3 2.3 4.3-4.6"/>',
    tag: '<path d="M4 12.5V5h7.5l8.5 8.5-7.5 7.5zM8.2 8.2v.1"/>',
    gear:
      '<circle cx="12" cy="12" r="3"/><path d="M18.69 9.93 L21.07 10.44 L21.07 13.56 L18.69 14.07 L18.19 15.27 L19.51 17.31 L17.31 19.51 L15.27 18.19 L14.07 18.69 L13.56 21.07 L10.44 21.07 L9.93 18.69 L8.73 18.19 L6.69 19.51 L4.49 17.31 L5.81 15.27 L5.31 14.07 L2.93 13.56 L2.93 10.44 L5.31 9.93 L5.81 8.73 L4.49 6.69 L6.69 4.49 L8.73 5.81 L9.93 5.31 L10.44 2.93 L13.56 2.93 L14.07 5.31 L15.27 5.81 L17.31 4.49 L19.51 6.69 L18.19 8.73Z"/>',
    minimize: '<path d="M6 12h12"/>',
    up: '<path d="M12 19V6M7 11l5-5 5 5"/>',
    maximize: '<rect x="6.5" y="6.5" width="11" height="11" rx="1"/>',
    restore: '<rect x="6.5" y="9" width="8.5" height="8.5" rx="1"/><path d="M9.5 9V6.5h8v8H15"/>',
    close: '<path d="M7 7l10 10M17 7 7 17"/>',
  };
  ICONS.update = ICONS.install;
  ICONS.signin = ICONS.lock;
  const iconCache = new Map();
  function icon(name) {
    if (!iconCache.has(name)) {
      const t = document.createElement('template');
      t.innerHTML =
        '<svg class="icon" viewBox="0 0 24 24" width="24" height="24" aria-hidden="true" focusable="false" fill="none" ' +
        'stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">' + (ICONS[name] || '') + '</svg>';
      iconCache.set(name, t.content.firstChild);
    }
    return iconCache.get(name).cloneNode(true);
  }

  // ---- Building and updating elements ----------------------------------------------

  // h('button.main', {attrs}, ...children): children are nodes, texts, or arrays of them.
  function h(selector, attrs, ...kids) {
    const [tag, ...classes] = selector.split('.');
    const el = document.createElement(tag);
    if (classes.length) el.className = classes.join(' ');
    for (const [k, v] of Object.entries(attrs || {})) {
      if (v === false || v === null || v === undefined) continue;
      if (k === 'checked') el.checked = Boolean(v);
      el.setAttribute(k, v === true ? '' : String(v));
    }
    append(el, kids);
    return el;
  }
  function append(el, kids) {
    for (const k of kids) {
      if (k === null || k === undefined || k === false || k === '') continue;
      if (Array.isArray(k)) append(el, k);
      else el.appendChild(typeof k === 'string' ? document.createTextNode(k) : k);
    }
  }

  // Brings the children of `parent` to those given, keeping every element that
  // stays in place: focus, typed text and pictures survive a redraw.
  function morph(parent, given) {
    const kids = given.filter((k) => k instanceof Node);
    const old = Array.from(parent.childNodes);
    kids.forEach((n, i) => {
      const o = old[i];
      if (!o) parent.appendChild(n);
      else if (sameKind(o, n)) patch(o, n);
      else parent.replaceChild(n, o);
    });
    for (let i = kids.length; i < old.length; i++) parent.removeChild(old[i]);
  }
  function sameKind(o, n) {
    if (o.nodeType !== n.nodeType || o.nodeName !== n.nodeName) return false;
    if (o.nodeType !== 1) return true;
    return o.getAttribute('data-key') === n.getAttribute('data-key') && o.getAttribute('type') === n.getAttribute('type');
  }
  function patch(o, n) {
    if (o.nodeType !== 1) {
      if (o.data !== n.data) o.data = n.data;
      return;
    }
    for (const a of Array.from(o.attributes)) if (!n.hasAttribute(a.name)) o.removeAttribute(a.name);
    for (const a of Array.from(n.attributes)) if (o.getAttribute(a.name) !== a.value) o.setAttribute(a.name, a.value);
    if (o.nodeName === 'INPUT' && o.type === 'checkbox') o.checked = n.hasAttribute('checked');
    morph(o, Array.from(n.childNodes));
  }
  function show(el, on) {
    if (el.hidden === on) el.hidden = !on;
  }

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
    adoptSeen: '', // the copy (game and folder) whose question was answered or closed
    placeChoice: null, // the folder picked in it ('' the launcher's own)
    chosenSeen: '', // the chooser's last folder, once picked for the player
    placeRefusal: '', // why the folder chooser couldn't open
    playtimeRefusal: '',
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
      const by = QUEUED_BY[g.queue_by] || 'in another launcher';
      return g.queue_running ? 'Downloading ' + by : 'Queued' + (g.queued ? ' (' + ordinal(g.queued) + ')' : '') + ', ' + by;
    }
    if (g.paused === 'playing') return 'Paused while you play';
    return 'Queued' + (g.queued ? ' (' + ordinal(g.queued) + ')' : '');
  }
  // Whether a queued game of this window's has another waiting ahead of it.
  const waitsBehind = (g) => games().some((x) => x.id !== g.id && x.busy === 'queued' && !x.queue_by && x.queued > 0 && x.queued < g.queued);

  function progressWords(g) {
    if (g.busy === 'queued') return queueWords(g);
    const p = mem.progress.get(g.id);
    // A move names the folder it goes to, whatever its stage.
    if (g.busy === 'move' && g.moving_to) {
      if (p && p.stage === 'verifying') return 'Checking the copy in ' + g.moving_to;
      if (p && p.stage === 'switching') return 'Finishing the move to ' + g.moving_to;
      return 'Moving to ' + g.moving_to;
    }
    if (p) return (STAGE[p.stage] || p.stage) + (p.version ? ' ' + p.version : '');
    // A purchase whose checkout is inside the window waits there, not in the browser.
    if (g.busy === 'buy' && checkoutShown()) return 'Finish paying in the checkout';
    return BUSY[g.busy] || g.busy;
  }

  // ---- Receiving --------------------------------------------------------------------------

  function takeState(s) {
    const before = mem.state;
    if (Boolean(before && before.signing_in) !== Boolean(s.signing_in)) mem.accountRefusal = '';
    if (s.signed_in) mem.formOpen = false;
    else mem.accountMenuOpen = false;
    if (s.signed_in || s.signing_in) mem.formCheck = '';
    mem.state = s;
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

  // ---- Drawing ------------------------------------------------------------------------------

  function render() {
    clearTimeout(mem.renderTimer);
    mem.renderTimer = 0;
    mem.lastRender = performance.now();
    const s = mem.state;
    $('build').textContent = s && s.build ? 'Launcher version ' + s.build : 'Launcher';
    $('refresh').disabled = !s || Boolean(s.loading);
    if (!$('refresh').firstChild) $('refresh').appendChild(icon('refresh'));
    renderLimit();
    renderSettings();
    renderAccount();
    renderNotices();
    renderBackdrop();
    renderHero();
    renderRail();
    renderSubscribe();
    renderUninstall();
    renderPlaytimeQuestion();
    renderDownloads();
    renderPlace();
    renderAdopt();
    renderCheckout();
    setInert();
    focusAfterRender();
  }

  // The footer's download speed: the limit in use, one of the offered
  // speeds or the one the player set another way (the flag, the file).
  function renderLimit() {
    const s = mem.state;
    const select = $('download-limit');
    const limit = s && Number(s.download_limit) > 0 ? Number(s.download_limit) : 0;
    const speeds = LIMITS.includes(limit) ? LIMITS : [...LIMITS, limit].sort((a, b) => a - b);
    const key = speeds.join(',');
    if (select.dataset.speeds !== key) {
      select.dataset.speeds = key;
      select.replaceChildren(...speeds.map((n) => h('option', { value: String(n) }, limitWords(n))));
    }
    select.value = String(limit);
    select.disabled = !s;
    const note = $('limit-note');
    note.textContent = mem.limitRefusal;
    note.hidden = !mem.limitRefusal;
  }

  // The launcher's own settings, for every game: a menu that opens upward
  // from the footer.
  function renderSettings() {
    const s = mem.state;
    const items = [
      s && s.downloads && h('button.menu-item', { type: 'button', 'data-do': 'openDownloads' }, icon('install'), 'Downloads and updates…'),
      h('label.menu-check', {},
        h('input', { type: 'checkbox', 'data-do': 'keepPlaytime', checked: !(s && s.playtime_off) }),
        h('span', {}, 'Keep my playtime')),
      h('p.menu-note', {}, 'How long you play each game and when you last did, shown on its card.'),
      mem.playtimeRefusal && h('p.error.menu-note', {}, mem.playtimeRefusal),
    ];
    if (s && s.usage_offered) {
      items.push(h('label.menu-check', {},
        h('input', { type: 'checkbox', 'data-do': 'usageData', checked: Boolean(s.usage_data) }),
        h('span', {}, 'Send usage data')));
      items.push(h('p.menu-note', {}, USAGE_NOTE));
      if (mem.usageRefusal) items.push(h('p.error.menu-note', {}, mem.usageRefusal));
    }
    morph($('settings'), [
      h('button.settings-button', { type: 'button', 'data-do': 'settingsMenu', disabled: !s, 'aria-expanded': String(mem.settingsOpen), 'aria-haspopup': 'true', 'aria-controls': 'settings-menu' },
        icon('gear'), 'Settings'),
      mem.settingsOpen && h('div.menu.settings-menu', { id: 'settings-menu', role: 'group', 'aria-label': 'The launcher’s settings' }, items),
    ]);
  }

  // The question before "Keep my playtime" goes off: off forgets what every game kept.
  function renderPlaytimeQuestion() {
    const dialog = $('forget-playtime');
    const wasOpen = !dialog.hidden;
    const open = mem.playtimeAsk && mem.state && !mem.state.playtime_off;
    if (!open) {
      mem.playtimeAsk = false;
      show(dialog, false);
      if (wasOpen) restoreFocus();
      return;
    }
    show(dialog, true);
    if (!wasOpen) $('forget-playtime-cancel').focus();
  }

  // The account area, rebuilt only when what it shows changes so typing keeps its focus.
  function renderAccount() {
    const s = mem.state;
    const mode = !hasAccount() ? 'none' : s.signing_in ? 'signing' : s.signed_in ? 'in' : 'out';
    const key = [mode, Boolean(s && s.unconfirmed), mem.accountMenuOpen].join('/');
    const area = $('account');
    area.classList.toggle('form-open', mem.formOpen);
    if (key !== mem.accountKey) {
      mem.accountKey = key;
      morph(area, accountKids(mode, Boolean(s && s.unconfirmed)));
    }
    if (mode === 'out') drawFormCheck();
  }

  function accountKids(mode, unconfirmed) {
    if (mode === 'none') return [];
    if (mode === 'signing') {
      return [
        h('div.signing', { title: 'Signing in to your Morvale account', role: 'status' }, h('span.spinner', { 'aria-hidden': 'true' }), 'Signing in…'),
        h('button.secondary.small', { type: 'button', 'data-do': 'cancelSignIn' }, 'Cancel'),
      ];
    }
    if (mode === 'in') {
      const tip = unconfirmed ? "Your email address isn't confirmed yet: open the email we sent you" : 'Signed in to your Morvale account';
      const menu = mem.accountMenuOpen
        ? h('div.account-menu.menu', { id: 'account-menu', role: 'group', 'aria-label': 'Your account' },
            unconfirmed && [
              h('p.menu-note', {}, icon('mail'), 'Confirm your email address: open the email we sent you.'),
              h('button.menu-item', { type: 'button', 'data-do': 'resend' }, 'Send it again'),
            ],
            h('button.menu-item', { type: 'button', 'data-do': 'signOut' }, 'Sign out'))
        : null;
      return [
        h('div.account-wrap', {},
          h('button.avatar-button', { type: 'button', 'data-do': 'accountMenu', title: tip, 'aria-expanded': String(mem.accountMenuOpen), 'aria-haspopup': 'true', 'aria-controls': 'account-menu' },
            h('span.avatar', {}, icon('user'), unconfirmed && h('span.avatar-dot', { 'aria-hidden': 'true' })),
            h('span.avatar-words', {}, 'Signed in'), icon('chevron')),
          menu),
      ];
    }
    return [
      h('div.signin-wrap', {},
        h('button.main.small.signin-toggle', { type: 'button', 'data-do': 'toggleForm', 'aria-expanded': String(mem.formOpen), 'aria-controls': 'signin-form' }, icon('lock'), 'Sign in'),
        h('form.signin-form', { id: 'signin-form', 'aria-label': 'Sign in to your Morvale account', novalidate: true, 'data-do': 'signIn' },
          // A refused sign-in draws the form anew: what the player typed as
          // the email stays (the password does not).
          h('input.field', { id: 'signin-email', type: 'email', name: 'email', placeholder: 'Email address', 'aria-label': 'Email address', autocomplete: 'username', spellcheck: 'false', value: mem.signinEmail || undefined }),
          h('input.field', { id: 'signin-password', type: 'password', name: 'password', placeholder: 'Password', 'aria-label': 'Password', autocomplete: 'current-password' }),
          h('button.main.small', { type: 'submit' }, 'Sign in'),
          h('div.signin-links', {},
            h('button.link', { type: 'button', 'data-do': 'page', 'data-page': 'signup' }, 'Create an account'),
            h('button.link', { type: 'button', 'data-do': 'page', 'data-page': 'reset' }, 'Forgot your password?')),
          h('p.form-check', { id: 'form-check', role: 'alert' }))),
    ];
  }

  function formFields() {
    return { email: $('signin-email'), password: $('signin-password') };
  }
  function checkWords(email, password) {
    const noEmail = email.trim() === '';
    const noPassword = password === '';
    if (noEmail && noPassword) return 'Enter your email address and your password.';
    if (noPassword) return 'Enter your password.';
    if (noEmail) return 'Enter your email address.';
    return '';
  }
  function drawFormCheck() {
    const { email, password } = formFields();
    const check = $('form-check');
    if (!email || !check) return;
    const on = mem.formCheck !== '';
    email.classList.toggle('invalid', on && email.value.trim() === '');
    password.classList.toggle('invalid', on && password.value === '');
    email.setAttribute('aria-invalid', String(on && email.value.trim() === ''));
    password.setAttribute('aria-invalid', String(on && password.value === ''));
    if (check.textContent !== mem.formCheck) check.textContent = mem.formCheck;
    show(check, on);
  }

  function banner(kind, text, dismiss) {
    return h('div.banner.' + kind, { 'data-key': kind + ':' + text },
      icon(kind === 'warn' ? 'warn' : 'info'),
      h('p.banner-text', {}, text),
      dismiss && h('button.icon-button.small', { type: 'button', 'data-do': 'dismiss', title: 'Dismiss', 'aria-label': 'Dismiss' }, icon('cancel')));
  }

  function renderNotices() {
    const s = mem.state || {};
    const seen = new Set();
    const out = [];
    const add = (kind, text, dismiss) => {
      if (!text || seen.has(text)) return;
      seen.add(text);
      out.push(banner(kind, text, dismiss));
    };
    const own = mem.selfLine || s.notice || '';
    if (own && own !== mem.dismissed) add('info', own, true);
    if (s.offline) add('warn', OFFLINE);
    add('warn', s.problem);
    add('info', s.list_note);
    add('warn', s.account_stale);
    add('warn', s.account_problem);
    add('warn', mem.accountRefusal);
    add('info', s.account_note);
    morph($('notices'), out);
  }

  function renderBackdrop() {
    const g = selectedGame();
    const key = g ? g.id + '|' + (g.art || '') : '';
    if (key === mem.backdropKey) return;
    mem.backdropKey = key;
    const b = $('backdrop');
    b.replaceChildren();
    b.classList.toggle('plain', !(g && g.art));
    if (g && g.art) {
      const img = h('img.backdrop-art', { src: g.art, alt: '' });
      img.addEventListener('load', () => img.classList.toggle('small-art', img.naturalWidth < 640));
      b.appendChild(img);
    }
    else b.appendChild(cubeOutline());
    b.appendChild(h('div.backdrop-shade'));
  }
  function cubeOutline() {
    const t = document.createElement('template');
    t.innerHTML =
      '<svg class="backdrop-cube" viewBox="0 0 64 64" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="0.35" stroke-linejoin="round">' +
      '<path d="M32 3 57.1 17.5v29L32 61 6.9 46.5v-29zM6.9 17.5 32 32l25.1-14.5M32 32v29"/>' +
      '<path d="M32 19l11.3 6.5v13L32 45l-11.3-6.5v-13zM20.7 25.5 32 32l11.3-6.5M32 32v13"/></svg>';
    return t.content.firstChild;
  }

  function chips(g) {
    const out = [];
    if (g.access === 'paid') {
      if (g.owned) out.push(h('li.chip', {}, 'Owned'));
      else out.push(h('li.chip', {}, icon('tag'), g.price ? 'Buy once, ' + g.price : 'Buy once'));
    } else {
      out.push(h('li.chip.free', {}, h('span.dot', { 'aria-hidden': 'true' }), 'Free'));
    }
    if (g.installed) out.push(h('li.chip', { title: 'Installed ' + g.installed }, g.installed));
    else if (!(g.access === 'paid' && !g.owned)) out.push(h('li.chip.dim', {}, 'Not installed'));
    if (g.place_gone) out.push(h('li.chip.dim', {}, 'Disk not connected'));
    if (g.update && !g.busy) out.push(h('li.chip.gold', {}, 'Update ' + g.update + ' available'));
    return h('ul.chips', { 'aria-label': 'About ' + g.name }, out);
  }

  // A game waiting in the download queue: its place, what is already here,
  // and taking it out or putting it first.
  function queuePanel(g) {
    const mine = !g.queue_by;
    return h('div.panel.queued', { 'data-key': 'queue' },
      h('div.panel-head', {}, h('p.panel-words', { id: 'panel-words' }, queueWords(g))),
      g.resuming && h('p.panel-line', { 'data-key': 'resuming' }, g.resuming),
      !g.resuming && g.automatic && h('p.panel-line', { 'data-key': 'automatic' }, 'Found by the launcher: it downloads by itself in its turn.'),
      mine && h('div.panel-buttons', {},
        h('button.secondary.small', { type: 'button', 'data-do': 'cancel', 'data-game': g.id }, icon('cancel'), 'Cancel'),
        waitsBehind(g) && h('button.secondary.small', { type: 'button', 'data-do': 'queueFront', 'data-game': g.id }, icon('up'), 'Move to the front')));
  }

  function downloadPanel(g) {
    if (g.busy === 'queued') return queuePanel(g);
    const p = mem.progress.get(g.id);
    const words = progressWords(g);
    const known = p && p.total > 0;
    const share = known ? Math.min(100, Math.floor((p.done * 100) / p.total)) : 0;
    const playing = g.busy === 'play';
    const line = [];
    if (known) {
      line.push(bytesWords(p.done) + ' of ' + bytesWords(p.total));
      if (p.speed > 0) line.push(bytesWords(Math.round(p.speed)) + '/s');
      const left = timeLeftWords((p.total - p.done) / p.speed);
      if (left) line.push(left);
    }
    return h('div.panel', { 'data-key': 'panel' },
      h('div.panel-head', {},
        h('p.panel-words', { id: 'panel-words' }, words),
        known && h('p.panel-share', {}, share + '%')),
      !playing && (known
        ? h('div.bar', { 'data-key': 'share', role: 'progressbar', 'aria-labelledby': 'panel-words', 'aria-valuemin': '0', 'aria-valuemax': '100', 'aria-valuenow': String(share) },
            h('div.bar-fill', { style: 'width: ' + share + '%' }))
        : h('div.bar.moving', { 'data-key': 'moving', role: 'progressbar', 'aria-labelledby': 'panel-words' }, h('div.bar-fill'))),
      line.length > 0 && h('p.panel-line', {}, line.join(' · ')),
      g.resuming && !known && h('p.panel-line', { 'data-key': 'resuming' }, g.resuming),
      !playing && h('button.secondary.small.panel-cancel', { type: 'button', 'data-do': 'cancel', 'data-game': g.id }, icon('cancel'), 'Cancel'));
  }

  // When a game was last played, in words: "today", "yesterday", "3 days ago", "on 12 March".
  function lastPlayedWords(at) {
    const then = new Date(at);
    if (Number.isNaN(then.getTime())) return '';
    const day = (d) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
    const days = Math.round((day(new Date()) - day(then)) / 86400000);
    if (days <= 0) return 'today';
    if (days === 1) return 'yesterday';
    if (days < 7) return days + ' days ago';
    return 'on ' + then.toLocaleDateString(undefined, { day: 'numeric', month: 'long' });
  }
  function playedWords(seconds) {
    if (seconds < 60) return 'less than a minute';
    if (seconds < 3600) return Math.floor(seconds / 60) + ' min';
    return Math.round(seconds / 3600) + ' h';
  }
  // Under the name: the room the game takes and where, and the time played.
  function facts(g) {
    const out = [];
    if (g.installed && g.size) {
      // The game's own size, and apart what is kept to go back to the version before.
      const kept = g.previous_size > 0 ? g.previous_size : 0;
      const back = kept ? ', and ' + bytesWords(kept) + ' kept to go back to ' + (g.previous || 'the version before') : '';
      out.push(h('span.fact', {}, bytesWords(g.size - kept) + (g.place ? ' on ' + g.place : '') + back));
    }
    if (g.last_played) out.push(h('span.fact', {}, 'Played ' + playedWords(g.played || 0) + ' · last played ' + lastPlayedWords(g.last_played)));
    return out.length ? h('p.facts', { 'data-key': 'facts' }, out) : null;
  }

  // A game on a disk that isn't connected: forgetting it is all there is to
  // do, and it says what stays.
  function forgetRow(g) {
    return [
      h('div.actions', { 'data-key': 'forget' },
        h('button.secondary', { type: 'button', 'data-do': 'askUninstall', 'data-game': g.id }, icon('cancel'), 'Forget this game'),
        gearMenu(g)),
      h('p.forget-words', {}, 'The files on ' + g.place + ' are left as they are.'),
    ];
  }

  function actionRow(g) {
    if (g.place_gone && actions(g).includes('uninstall')) return forgetRow(g);
    const list = actions(g).filter((a) => a !== 'uninstall' && a !== 'move' && a !== 'adopt' && a !== 'verify');
    const out = [];
    let mainTaken = false;
    if (list.length > 0) {
      out.push(actionButton(g, list[0], true));
      mainTaken = true;
    }
    if (g.get_launcher) {
      out.push(h(mainTaken ? 'button.secondary' : 'button.main', { type: 'button', 'data-do': 'page', 'data-page': 'download', 'data-game': g.id }, icon('arrow'), 'Get the newest launcher'));
    }
    for (const a of list.slice(1)) if (a !== 'repair') out.push(actionButton(g, a, false));
    const gear = gearMenu(g);
    if (gear) out.push(gear);
    return out.length ? h('div.actions', {}, out) : null;
  }

  function actionButton(g, action, main) {
    return h(main ? 'button.main' : 'button.secondary', { type: 'button', 'data-do': 'act', 'data-game': g.id, 'data-action': action, 'data-key': action },
      icon(ICONS[action] ? action : 'right'), BUTTON[action] || action);
  }

  function gearMenu(g) {
    const s = mem.state;
    const items = [];
    if (actions(g).includes('repair')) {
      items.push(h('button.menu-item', { type: 'button', 'data-do': 'act', 'data-game': g.id, 'data-action': 'repair' }, icon('repair'), 'Repair'));
    }
    if (actions(g).includes('verify')) {
      items.push(h('button.menu-item', { type: 'button', 'data-do': 'act', 'data-game': g.id, 'data-action': 'verify' }, icon('verify'), 'Verify files'));
    }
    if (actions(g).includes('move')) {
      items.push(h('button.menu-item', { type: 'button', 'data-do': 'askPlace', 'data-game': g.id, 'data-action': 'move' }, icon('arrow'), 'Move…'));
    }
    if (actions(g).includes('adopt')) {
      items.push(h('button.menu-item', { type: 'button', 'data-do': 'chooseCopy', 'data-game': g.id, disabled: Boolean(s.choosing_folder) }, icon('folder'), 'Locate an installed copy…'));
    }
    // A game on a disk that isn't connected has its own labelled Forget.
    if (actions(g).includes('uninstall') && !g.place_gone) {
      items.push(h('button.menu-item', { type: 'button', 'data-do': 'askUninstall', 'data-game': g.id }, icon('cancel'), 'Uninstall…'));
    }
    const d = s.downloads;
    if (g.installed && !g.place_gone && d && d.auto_update !== 'never') {
      items.push(h('label.menu-check', {},
        h('input', { type: 'checkbox', 'data-do': 'gameAutoUpdate', 'data-game': g.id, checked: !g.manual }),
        h('span', {}, 'Update this game automatically')));
      if (mem.gameAutoRefusal) items.push(h('p.error.menu-note', {}, mem.gameAutoRefusal));
    }
    if (g.log_option) {
      items.push(h('label.menu-check', {},
        h('input', { type: 'checkbox', 'data-do': 'fullerLog', checked: Boolean(s.fuller_log) }),
        h('span', {}, 'Write a fuller log for support')));
      if (s.fuller_log) {
        items.push(h('p.menu-note', {}, s.log_folder ? "Morvale's log is in " + s.log_folder : "Morvale writes its log in its logs folder."));
        items.push(h('button.link', { type: 'button', 'data-do': 'openLogs' }, 'Open the log folder'));
      }
      if (mem.fullerRefusal) items.push(h('p.error.menu-note', {}, mem.fullerRefusal));
    }
    if (items.length === 0) return null;
    const label = 'More for ' + g.name;
    return h('div.gear-wrap', { 'data-key': 'gear' },
      h('button.gear', { type: 'button', 'data-do': 'gear', title: label, 'aria-label': label, 'aria-expanded': String(mem.gearOpen), 'aria-haspopup': 'true', 'aria-controls': 'gear-menu' }, icon('gear')),
      mem.gearOpen && h('div.menu.gear-menu', { id: 'gear-menu', role: 'group', 'aria-label': label }, items));
  }

  function subscriptionLine() {
    const s = mem.state;
    let words = '';
    let action = null;
    if (s.subscribing) {
      words = checkoutShown() ? 'Finish paying in the checkout.' : 'Waiting for your payment in your browser…';
      action = h('button.link', { type: 'button', 'data-do': 'stopWaiting' }, 'Stop waiting');
    } else if (s.subscription && s.subscription.subscribed) {
      words = s.subscription.words;
      action = h('button.link', { type: 'button', 'data-do': 'page', 'data-page': 'account' }, 'Manage or cancel');
    } else if (s.offer) {
      words = s.subscription ? s.subscription.words : s.offer.price;
      action = h('button.link', { type: 'button', 'data-do': 'openSubscribe' }, signedIn() ? 'Subscribe' : 'Sign in to subscribe');
    } else if (s.subscription) {
      words = s.subscription.words;
      action = h('button.link', { type: 'button', 'data-do': 'page', 'data-page': 'account' }, 'Your account page');
    }
    // A problem shows in the dialog while it is open, here otherwise.
    const problem = mem.subOpen ? '' : mem.subRefusal || s.subscribe_problem || '';
    if (!words && !problem) return null;
    return h('div.sub-line', { 'data-key': 'sub' },
      words && h('p.sub-words', {}, words, ' ', action),
      problem && h('p.error', {}, problem));
  }

  function renderHero() {
    const s = mem.state;
    const g = selectedGame();
    const hero = $('hero');
    if (!g) {
      morph(hero, [h('p.hero-empty', {}, !s || s.loading ? 'Reading the list of games…' : 'No games to show.')]);
      return;
    }
    const title = g.id === 'morvale'
      ? h('h1.hero-title.hero-logo', { 'data-key': 'logo' }, h('img.logo', { src: LOGO, alt: '', 'aria-hidden': 'true' }), h('span.sr-only', {}, g.name))
      : h('h1.hero-title.hero-name', { 'data-key': 'name' }, g.name);
    const refused = mem.refusals.get(g.id);
    const note = refused || g.note || '';
    const noteIsError = Boolean(refused) || (note !== '' && errorNote(g) === note);
    const news = g.news && g.news.title
      ? h('aside.news', { 'aria-label': "What's new" },
          h('p.news-kicker', {}, "What's new"),
          h('p.news-title', {}, g.news.title),
          h('button.link', { type: 'button', 'data-do': 'page', 'data-page': 'news:' + g.id, 'data-game': g.id }, 'Read the patch notes', icon('right')))
      : null;
    morph(hero, [
      h('div.hero-body', { 'data-key': 'body:' + g.id },
        title,
        g.summary && h('p.summary', {}, g.summary),
        chips(g),
        facts(g),
        // Where the disk is gone, the card says why before offering to forget it.
        g.place_gone && note && h('p.note.gone', { 'data-key': 'note' }, note),
        g.busy ? downloadPanel(g) : actionRow(g),
        !g.place_gone && note && h(noteIsError ? 'p.note.error' : 'p.note', { 'data-key': 'note' }, note),
        g.resume && !g.busy && h('p.note', { 'data-key': 'resume' }, g.resume),
        g.done_note && !g.busy && h('p.note', { 'data-key': 'done' }, g.done_note),
        g.check && !g.busy && filesCheck(g),
        g.queue_note && h('p.note', { 'data-key': 'queue-note' }, g.queue_note),
        g.id === 'morvale' && hasAccount() && subscriptionLine()),
      news,
    ]);
    hero.classList.toggle('gear-open', mem.gearOpen);
    placeGearMenu();
  }

  // What "Verify files" found: the summary, the files, and Repair when
  // something is wrong.
  function filesCheck(g) {
    const c = g.check;
    const shown = (c.problems || []).slice(0, 6);
    const more = (c.problems || []).length - shown.length;
    return h('div.files-check', { 'data-key': 'check', role: 'status' },
      h(c.intact ? 'p.note' : 'p.note.error', {}, c.summary),
      shown.length > 0 && h('ul.check-list', {}, shown.map((line) => h('li', {}, line)), more > 0 && h('li', {}, 'and ' + more + ' more')),
      !c.intact && actions(g).includes('repair') &&
        h('button.secondary.small', { type: 'button', 'data-do': 'act', 'data-game': g.id, 'data-action': 'repair' }, icon('repair'), 'Repair'));
  }

  // The gear's menu opens upward from the actions row, over the banners if it
  // must, and is never cut by the hero's scrolling box.
  function placeGearMenu() {
    const menu = $('gear-menu');
    if (!menu) return;
    const gear = menu.previousElementSibling.getBoundingClientRect();
    const top = $('topbar').getBoundingClientRect().bottom;
    menu.style.cssText =
      `position: fixed; left: ${Math.round(gear.left)}px; bottom: ${Math.round(window.innerHeight - gear.top + 8)}px; ` +
      `max-height: ${Math.max(120, Math.round(gear.top - top - 16))}px; overflow-y: auto;`;
  }
  window.addEventListener('resize', () => placeGearMenu());

  // The rail's cards. Folded (a narrow window) only the tiles show, so each
  // tile carries the card's state too: a bar while it works, a dot for an
  // update or a note, and every word of it in its tooltip and its name.
  function renderRail() {
    const sel = selectedGame();
    const cards = games().map((g) => {
      const selected = sel && sel.id === g.id;
      let line;
      if (g.place_gone) line = 'Disk not connected';
      else if (g.access === 'paid' && !g.owned) line = g.installed ? 'Installed ' + g.installed : g.price ? 'Buy once, ' + g.price : 'Buy once';
      else if (g.installed && g.update) line = 'Update available';
      else if (g.installed) line = 'Installed ' + g.installed;
      else line = g.access === 'paid' ? 'Owned' : 'Not installed';
      const p = mem.progress.get(g.id);
      const known = p && p.total > 0;
      const share = known ? Math.min(100, Math.floor((p.done * 100) / p.total)) : 0;
      const working = Boolean(g.busy) && g.busy !== 'play' && g.busy !== 'queued';
      const note = errorNote(g);
      const err = !selected ? note : '';
      const shown = g.busy ? progressWords(g) : line;
      const full = [g.name, shown + (working && known ? ', ' + share + '%' : ''), note].filter(Boolean).join('. ');
      const dot = g.busy === 'queued' ? 'queued' : g.busy ? '' : note ? 'note' : g.place_gone ? 'gone' : g.update ? 'update' : '';
      const bar = (kind) =>
        h('span.' + kind + (known ? '' : '.moving'), { 'aria-hidden': 'true', 'data-key': known ? 'share' : 'moving' },
          h('span.bar-fill', { style: known ? 'width: ' + share + '%' : null }));
      return h('div.card-item', { role: 'listitem', 'data-key': g.id },
        h('button.card' + (selected ? '.selected' : ''), { type: 'button', 'data-do': 'select', 'data-game': g.id, 'aria-current': selected ? 'true' : null, title: full, 'aria-label': full },
          h('span.tile', {},
            g.art
              ? h('img.cover', { src: g.art, alt: '', 'data-key': g.art.length + ':' + g.art.slice(-24) })
              : h('span.cover.letter', { 'aria-hidden': 'true' }, (g.name || '?').slice(0, 1).toUpperCase()),
            working && bar('tile-bar'),
            dot && h('span.tile-dot.dot-' + dot, { 'aria-hidden': 'true', 'data-key': dot })),
          h('span.card-text', {},
            h('span.card-name', {}, g.name),
            h('span.card-line', {}, shown),
            working && bar('card-bar'),
            err && h('span.card-note', {}, err))));
    });
    morph($('games'), cards);
  }

  function renderSubscribe() {
    const s = mem.state;
    if (mem.subWaiting && s && !s.subscribing) {
      mem.subWaiting = false;
      if (s.subscribe_problem) {
        mem.subRefusal = s.subscribe_problem;
      } else {
        mem.subOpen = false;
        mem.subTicked = false;
      }
    }
    const open = Boolean(mem.subOpen && s && s.offer && !s.subscribing);
    const dialog = $('subscribe');
    const wasOpen = !dialog.hidden;
    show(dialog, open);
    if (!open) {
      mem.subKey = '';
      if (wasOpen) restoreFocus();
      return;
    }
    const key = JSON.stringify([s.offer, signedIn(), mem.subTicked, mem.subRefusal]);
    if (key !== mem.subKey) {
      mem.subKey = key;
      const signed = signedIn();
      morph($('subscribe-body'), [
        h('p.offer-price', {}, s.offer.price),
        h('p.offer-reset', {}, s.offer.reset),
        h('label.check', {},
          h('input', { id: 'subscribe-tick', type: 'checkbox', 'data-do': 'tick', checked: mem.subTicked }),
          h('span', {}, "I've read this, and I accept the Terms of Service.")),
        h('button.link', { type: 'button', 'data-do': 'page', 'data-page': 'terms' }, 'Read the Terms of Service'),
        !signed && h('div.subscribe-signin', { 'data-key': 'signin' },
          h('p', {}, 'Sign in to your Morvale account to subscribe.'),
          h('input.field', { id: 'subscribe-email', type: 'email', placeholder: 'Email address', 'aria-label': 'Email address', autocomplete: 'username', spellcheck: 'false' }),
          h('input.field', { id: 'subscribe-password', type: 'password', placeholder: 'Password', 'aria-label': 'Password', autocomplete: 'current-password' })),
        mem.subRefusal && h('p.error', { role: 'alert', 'data-key': 'refusal' }, mem.subRefusal),
        h('div.dialog-buttons', {},
          h('button.secondary', { type: 'button', 'data-do': 'closeSubscribe' }, 'Not now'),
          h('button.main', { id: 'subscribe-go', type: 'button', 'data-do': 'subscribe', disabled: !mem.subTicked }, signed ? 'Subscribe' : 'Sign in and subscribe')),
      ]);
      // A refusal sits just above the buttons: in a dialog that scrolls, it is brought into sight.
      if (mem.subRefusal) dialog.querySelector('.dialog').scrollTop = dialog.querySelector('.dialog').scrollHeight;
    }
    if (!wasOpen) $('subscribe-tick').focus();
  }

  // The question once a copy of a game is located: on the disk of the
  // game's place its files would move (or, asked, be copied); elsewhere
  // they are copied. Nothing the game doesn't hold is touched either way.
  function renderAdopt() {
    const s = mem.state;
    const g = s && (s.games || []).find((x) => x.copy_found && !x.busy && !x.installed && mem.adoptSeen !== x.id + '\n' + x.copy_found);
    const dialog = $('adopt');
    const wasOpen = !dialog.hidden;
    if (!g) {
      show(dialog, false);
      if (wasOpen) restoreFocus();
      return;
    }
    if (!wasOpen) {
      mem.lastFocus = document.activeElement;
      mem.gearOpen = false;
    }
    $('adopt-title').textContent = 'Take ' + g.name + ' from this folder?';
    morph($('adopt-body'), [
      h('p.adopt-folder', { 'data-key': 'folder' }, g.copy_found),
      h('p', { 'data-key': 'how' }, g.copy_same_disk
        ? 'The files that match the game are moved into the game’s folder: they are on the same disk, so nothing is copied. Only what is missing or damaged is downloaded.'
        : 'The files that match the game are copied into the game’s folder, and this folder stays as it is. Only what is missing or damaged is downloaded.'),
      h('p.dim', { 'data-key': 'left' }, 'Files the game doesn’t hold, such as saved games, are left where they are.'),
      h('div.dialog-buttons', { 'data-key': 'buttons' },
        h('button.secondary', { id: 'adopt-cancel', type: 'button', 'data-do': 'closeAdopt', 'data-game': g.id }, 'Cancel'),
        g.copy_same_disk && h('button.secondary', { id: 'adopt-copy', type: 'button', 'data-do': 'confirmAdopt', 'data-game': g.id, 'data-keep': 'true' }, 'Copy instead'),
        h('button.main', { id: 'adopt-go', type: 'button', 'data-do': 'confirmAdopt', 'data-game': g.id, 'data-keep': 'false' }, g.copy_same_disk ? 'Move the files' : 'Take the copy')),
    ]);
    show(dialog, true);
    if (!wasOpen) $('adopt-go').focus();
  }

  // The question before an uninstall: the game, the room it frees, and what
  // becomes of saved games.
  function renderUninstall() {
    const s = mem.state;
    const g = mem.uninstallFor && s && (s.games || []).find((x) => x.id === mem.uninstallFor && x.installed && !x.busy);
    const dialog = $('uninstall');
    const wasOpen = !dialog.hidden;
    if (!g) {
      mem.uninstallFor = '';
      show(dialog, false);
      if (wasOpen) restoreFocus();
      return;
    }
    const forget = Boolean(g.place_gone);
    $('uninstall-title').textContent = (forget ? 'Forget ' : 'Uninstall ') + g.name + '?';
    morph($('uninstall-body'), [
      forget
        ? h('p', { 'data-key': 'forget' }, 'The launcher forgets that ' + g.name + ' is installed. The files on ' + g.place + ' are left as they are.')
        : h('p', {}, (g.size ? 'This frees ' + bytesWords(g.size) + '. ' : '') + 'Your saved games are kept only if the game keeps them outside its folder.'),
      h('div.dialog-buttons', {},
        h('button.secondary', { id: 'uninstall-cancel', type: 'button', 'data-do': 'closeUninstall' }, 'Cancel'),
        h('button.main', { type: 'button', 'data-do': 'confirmUninstall' }, forget ? 'Forget' : 'Uninstall')),
    ]);
    show(dialog, true);
    if (!wasOpen) $('uninstall-cancel').focus();
  }

  // The downloads' and updates' settings: how many at once, going on after a
  // close, pausing while a game plays, when games update by themselves (the
  // hours with the window closed go to the system's scheduler), the desktop's
  // notices and starting with the computer.
  function renderDownloads() {
    const s = mem.state;
    const d = s && s.downloads;
    const dialog = $('downloads');
    const wasOpen = !dialog.hidden;
    if (!mem.downloadsOpen || !d) {
      mem.downloadsOpen = false;
      show(dialog, false);
      if (wasOpen) restoreFocus();
      return;
    }
    const check = (what, on, words, note, disabled) => [
      h('label.check', { 'data-key': what },
        h('input', { type: 'checkbox', 'data-do': what, checked: Boolean(on), disabled: Boolean(disabled) }),
        h('span', {}, words)),
      note && h('p.setting-note', { 'data-key': what + ':note' }, note),
    ];
    const mode = (value, words, extra, disabled) =>
      h('label.place-option' + (d.auto_update === value ? '.chosen' : '') + (disabled ? '.off' : ''), { 'data-key': 'mode:' + value },
        h('input', { type: 'radio', name: 'auto-update', 'data-do': 'autoUpdate', 'data-mode': value, checked: d.auto_update === value, disabled: Boolean(disabled) }),
        h('span.place-text', {}, h('span.place-path', {}, words), extra));
    const hours = h('span.hours', {},
      'between ',
      h('input.time', { id: 'update-from', type: 'time', step: '60', value: d.update_from, 'data-do': 'updateHours', 'aria-label': 'From' }),
      ' and ',
      h('input.time', { id: 'update-until', type: 'time', step: '60', value: d.update_until, 'data-do': 'updateHours', 'aria-label': 'Until' }));
    const problem = d.scheduler_problem || '';
    morph($('downloads-body'), [
      h('section.setting-group', { 'data-key': 'downloads' },
        h('h3.setting-heading', {}, 'Downloads'),
        h('label.setting-row', { 'data-key': 'at-once' }, 'Downloads at once',
          h('select', { id: 'queue-max', 'data-do': 'queueMax' },
            [1, 2, 3].map((n) => h('option', { value: String(n), selected: d.at_once === n }, String(n))))),
        h('p.setting-note.flush', {}, 'The others wait their turn. All share the download speed at the foot of the window.'),
        check('resumeDownloads', d.resume, 'Go on with stopped downloads when the window opens', 'Stopped by a close, a crash or a restart.'),
        check('pauseWhilePlaying', d.pause_while_playing, 'Pause downloads while a game plays')),
      h('section.setting-group', { 'data-key': 'updates' },
        h('h3.setting-heading', {}, 'Update games automatically'),
        h('fieldset.place-list', {},
          mode('open', 'While the launcher is open'),
          mode('closed', h('span', {}, 'Also when it’s closed, ', hours), null, !d.closed_offered),
          mode('never', 'Never')),
        problem && h('p.error', { 'data-key': 'scheduler' }, problem),
        h('p.setting-note.flush', { 'data-key': 'scheduled' },
          !problem && d.auto_update === 'closed'
            ? 'Your system starts the launcher in those hours, without its window; a night the computer was off is caught up when it next starts. Each game’s own switch is in its More menu.'
            : 'Each game’s own switch is in its More menu.')),
      h('section.setting-group', { 'data-key': 'desktop' },
        h('h3.setting-heading', {}, 'On this computer'),
        d.notifications_offered && check('notifications', d.notifications, 'Tell me when a download ends while the window isn’t in front'),
        d.autostart_offered && check('startWithComputer', d.start_with_computer, 'Start the launcher with the computer, its window minimised'),
        d.autostart_problem && h('p.error', { 'data-key': 'autostart' }, d.autostart_problem)),
      mem.downloadsRefusal && !problem && h('p.error', { 'data-key': 'refusal' }, mem.downloadsRefusal),
      h('div.dialog-buttons', { 'data-key': 'buttons' },
        h('button.main', { id: 'downloads-done', type: 'button', 'data-do': 'closeDownloads' }, 'Done')),
    ]);
    show(dialog, true);
    if (!wasOpen) $('downloads-done').focus();
  }

  // Where a game goes: asked at its first install, and for a move. The
  // launcher's own folder, the folders other games are in and any the
  // player chose, each with its free space. A folder without room for the
  // game (and the room the launcher keeps free) says so, is never picked for
  // the player, and can't be confirmed.
  function renderPlace() {
    const s = mem.state;
    const want = mem.placeFor;
    const g = want && s && (s.games || []).find((x) => x.id === want.id && !x.busy && (want.action === 'move' ? x.installed : !x.installed));
    const dialog = $('place');
    const wasOpen = !dialog.hidden;
    if (!g) {
      mem.placeFor = null;
      show(dialog, false);
      if (wasOpen) restoreFocus();
      return;
    }
    const moving = want.action === 'move';
    // The launcher's own folder is always there to pick, its free space
    // shown when the launcher could read it.
    const known = Array.isArray(s.places) && s.places.length ? s.places : [{ path: '', shown: 'The launcher’s folder', free: -1 }];
    const places = known.filter((p) => !moving || p.shown !== g.place);
    const reserve = Number(s.reserve) > 0 ? Number(s.reserve) : 0;
    // What the folder must hold: an install's download and files, or the
    // game's copy (nothing when it stays on its disk: a move there renames).
    const need = (p) => {
      if (!moving) return g.need > 0 ? g.need + reserve : 0;
      if (g.disk !== undefined && p.disk === g.disk) return 0;
      return (g.size || 0) + reserve;
    };
    const fits = (p) => !(p.free >= 0) || p.free >= need(p);
    // A folder just chosen in the system's chooser is the one picked, room or not:
    // it is the player's own pick, and says why it can't be taken.
    if (s.chosen_folder && s.chosen_folder !== mem.chosenSeen) {
      mem.chosenSeen = s.chosen_folder;
      mem.placeChoice = s.chosen_folder;
    }
    if (mem.placeChoice === null || !places.some((p) => p.path === mem.placeChoice)) {
      const roomy = places.find(fits);
      mem.placeChoice = roomy ? roomy.path : null;
    }
    const picked = places.find((p) => p.path === mem.placeChoice) || null;
    const tooSmall = picked && !fits(picked);
    $('place-title').textContent = moving ? 'Move ' + g.name + ' to another folder' : 'Where should ' + g.name + ' go?';
    const options = places.map((p) => {
      const chosen = p === picked;
      const tight = !fits(p);
      return h('label.place-option' + (chosen ? '.chosen' : ''), { 'data-key': 'place:' + p.shown },
        h('input', { type: 'radio', name: 'place', 'data-do': 'pickPlace', 'data-path': p.path, checked: chosen }),
        h('span.place-text', {},
          h('span.place-path', {}, p.path === '' && p.free >= 0 ? p.shown + ' (the launcher’s folder)' : p.shown),
          p.free >= 0 ? h('span.place-free' + (tight ? '.error' : ''), {}, bytesWords(p.free) + ' free' + (tight ? ', not enough' : '')) : null));
    });
    const keeps = reserve > 0 ? ', and the launcher keeps ' + bytesWords(reserve) + ' free besides' : '';
    const about = moving
      ? g.name + ' takes ' + bytesWords(g.size || 0) + ' in ' + g.place + keeps + '. It is copied, checked, and then removed from there.'
      : g.need > 0 ? 'Installing ' + g.name + ' takes ' + bytesWords(g.need) + keeps + '.' : '';
    morph($('place-body'), [
      about ? h('p', { 'data-key': 'about' }, about) : null,
      places.length ? h('fieldset.place-list', {}, options) : h('p', {}, 'Choose a folder for ' + g.name + '.'),
      h('button.link', { id: 'place-choose', type: 'button', 'data-do': 'chooseFolder', disabled: Boolean(s.choosing_folder) },
        s.choosing_folder ? 'Choosing a folder…' : 'Choose another folder…'),
      tooSmall ? h('p.error', { id: 'place-room', 'data-key': 'room' }, 'There isn’t enough free space in ' + picked.shown + ' for ' + g.name + '. Choose another folder, or free some space.') : null,
      !picked && places.length ? h('p.error', { id: 'place-room', 'data-key': 'room' }, 'None of these folders has room for ' + g.name + '. Choose another folder, or free some space.') : null,
      mem.placeRefusal ? h('p.error', {}, mem.placeRefusal) : null,
      h('div.dialog-buttons', {},
        h('button.secondary', { id: 'place-cancel', type: 'button', 'data-do': 'closePlace' }, 'Cancel'),
        h('button.main', { id: 'place-go', type: 'button', 'data-do': 'confirmPlace', disabled: !picked || tooSmall }, moving ? 'Move' : 'Install')),
    ].filter(Boolean));
    show(dialog, true);
    if (!wasOpen) (picked && !tooSmall ? $('place-go') : $('place-cancel')).focus();
  }

  function renderCheckout() {
    const s = mem.state;
    const c = s && s.checkout;
    const dialog = $('checkout');
    const holder = $('checkout-frame');
    const wasOpen = !dialog.hidden;
    if (!c || !c.url) {
      if (holder.firstChild) holder.replaceChildren();
      mem.frameURL = '';
      mem.checkoutRefusal = '';
      show(dialog, false);
      if (wasOpen) restoreFocus();
      return;
    }
    const title = c.title || 'Checkout';
    $('checkout-title').textContent = title;
    if (mem.frameURL !== c.url) {
      mem.frameURL = c.url;
      const frame = document.createElement('iframe');
      frame.title = title;
      frame.setAttribute('sandbox', FRAME_SANDBOX);
      frame.setAttribute('allow', 'payment');
      frame.setAttribute('referrerpolicy', 'no-referrer');
      frame.src = c.url;
      holder.replaceChildren(frame);
    } else if (holder.firstChild && holder.firstChild.title !== title) {
      holder.firstChild.title = title;
    }
    const note = $('checkout-note');
    note.textContent = mem.checkoutRefusal || CHECKOUT_NOTE;
    note.classList.toggle('error', Boolean(mem.checkoutRefusal));
    show(dialog, true);
    if (!wasOpen) {
      if (!mem.lastFocus) mem.lastFocus = document.activeElement;
      $('checkout-close').focus();
    }
  }

  // While a dialog is up, the rest of the page takes no focus and no clicks.
  function setInert() {
    const modal = !$('subscribe').hidden || !$('checkout').hidden || !$('uninstall').hidden || !$('place').hidden || !$('forget-playtime').hidden || !$('downloads').hidden || !$('adopt').hidden;
    for (const id of ['topbar', 'rail', 'main', 'footer']) {
      const el = $(id);
      if (el.inert !== modal) el.inert = modal;
    }
    if (modal && !$('checkout').hidden && !$('subscribe').hidden) $('subscribe').inert = true;
    else if ($('subscribe').inert) $('subscribe').inert = false;
  }
  // Focus goes back to where it was once the dialog is gone and the page is live again.
  function restoreFocus() {
    mem.focusAfter = mem.lastFocus;
    mem.lastFocus = null;
  }
  function focusAfterRender() {
    const el = mem.focusAfter;
    mem.focusAfter = null;
    if (el && el.isConnected && typeof el.focus === 'function') el.focus();
  }

  // Tab and Shift+Tab go round inside an open dialog.
  function trapTab(event) {
    const dialog = ['checkout', 'subscribe', 'uninstall', 'place', 'forget-playtime', 'downloads', 'adopt'].map($).find((d) => !d.hidden) || null;
    if (!dialog) return;
    const stops = Array.from(dialog.querySelectorAll('button, input, select, iframe, [tabindex]')).filter((el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0);
    if (stops.length === 0) return;
    const first = stops[0];
    const last = stops[stops.length - 1];
    const at = document.activeElement;
    if (event.shiftKey ? at === first || !dialog.contains(at) : at === last || !dialog.contains(at)) {
      event.preventDefault();
      (event.shiftKey ? last : first).focus();
    }
  }

  // ---- What the player does -----------------------------------------------------------------

  function openPlace(id, action) {
    mem.lastFocus = document.activeElement;
    mem.gearOpen = false;
    mem.placeFor = { id, action };
    mem.placeChoice = null;
    mem.placeRefusal = '';
    render();
  }

  async function act(id, action) {
    mem.refusals.delete(id);
    mem.gearOpen = false;
    render();
    const words = await ask('morvaleAct', [id, action]);
    if (words) mem.refusals.set(id, words);
    render();
  }

  // A page asked from the account area or the subscribe dialog answers there;
  // from anywhere else, on the game in view.
  async function openPage(page, el) {
    const inDialog = Boolean(el.closest('#subscribe'));
    const inAccount = Boolean(el.closest('#account'));
    const game = el.getAttribute('data-game') || (selectedGame() || {}).id;
    if (inAccount) mem.accountRefusal = '';
    else if (inDialog) mem.subRefusal = '';
    else if (game) mem.refusals.delete(game);
    const words = await ask('morvaleOpenPage', [page], inAccount);
    if (inAccount) mem.accountRefusal = words;
    else if (inDialog) mem.subRefusal = words;
    else if (game && words) mem.refusals.set(game, words);
    render();
  }

  // A setting of the downloads' dialog: its refusal shows there.
  async function setting(name, args) {
    mem.downloadsRefusal = '';
    mem.downloadsRefusal = await ask(name, args);
    render();
  }

  async function accountCall(name, args = []) {
    mem.accountRefusal = '';
    render();
    mem.accountRefusal = await ask(name, args);
    render();
  }

  function signIn() {
    const { email, password } = formFields();
    const words = checkWords(email.value, password.value);
    if (words) {
      mem.formCheck = words;
      drawFormCheck();
      (email.value.trim() === '' ? email : password).focus();
      return;
    }
    const e = email.value;
    const p = password.value;
    mem.signinEmail = e;
    password.value = '';
    mem.formCheck = '';
    drawFormCheck();
    accountCall('morvaleSignIn', [e, p]);
  }

  function openSignInForm() {
    mem.formOpen = true;
    render();
    const { email, password } = formFields();
    if (!email) return;
    const form = $('signin-form');
    (email.value.trim() === '' || password.value !== '' ? email : password).focus();
    form.classList.add('marked');
    clearTimeout(mem.formMarkTimer);
    mem.formMarkTimer = setTimeout(() => form.classList.remove('marked'), 1600);
  }

  async function subscribe() {
    if (!mem.subTicked) return;
    let args = [true];
    if (!signedIn()) {
      const email = $('subscribe-email');
      const password = $('subscribe-password');
      args = [true, email.value, password.value];
      password.value = '';
    }
    mem.subRefusal = '';
    const words = await ask('morvaleSubscribe', args);
    if (words) mem.subRefusal = words;
    // Started: the dialog waits hidden while the sign-in and the checkout
    // run, and comes back as it was if they end with a problem.
    else mem.subWaiting = true;
    render();
  }

  const doers = {
    refresh: () => ask('morvaleRefresh', [], false),
    select: (el) => {
      const id = el.getAttribute('data-game');
      if (id !== mem.selected) mem.gearOpen = false;
      mem.selected = id;
      render();
    },
    act: (el) => {
      const action = el.getAttribute('data-action');
      const id = el.getAttribute('data-game');
      const g = ((mem.state && mem.state.games) || []).find((x) => x.id === id);
      if (action === 'signin') openSignInForm();
      // The first install asks where the game goes.
      else if (action === 'install' && g && !g.installed) openPlace(id, 'install');
      else act(id, action);
    },
    askPlace: (el) => openPlace(el.getAttribute('data-game'), el.getAttribute('data-action')),
    pickPlace: (el) => {
      mem.placeChoice = el.getAttribute('data-path');
      render();
    },
    chooseFolder: async () => {
      mem.placeRefusal = await ask('morvaleChooseFolder', []);
      render();
    },
    chooseCopy: async (el) => {
      const id = el.getAttribute('data-game');
      mem.gearOpen = false;
      mem.refusals.delete(id);
      render();
      const words = await ask('morvaleChooseCopy', [id]);
      if (words) mem.refusals.set(id, words);
      render();
    },
    closeAdopt: (el) => {
      const g = ((mem.state && mem.state.games) || []).find((x) => x.id === el.getAttribute('data-game'));
      if (g) mem.adoptSeen = g.id + '\n' + g.copy_found;
      render();
    },
    confirmAdopt: async (el) => {
      const g = ((mem.state && mem.state.games) || []).find((x) => x.id === el.getAttribute('data-game'));
      if (!g || !g.copy_found) return;
      mem.adoptSeen = g.id + '\n' + g.copy_found;
      mem.refusals.delete(g.id);
      render();
      const words = await ask('morvaleAct', [g.id, el.getAttribute('data-keep') === 'true' ? 'adopt-keep' : 'adopt', g.copy_found]);
      if (words) mem.refusals.set(g.id, words);
      render();
    },
    closePlace: () => {
      mem.placeFor = null;
      render();
    },
    confirmPlace: async () => {
      const want = mem.placeFor;
      const place = mem.placeChoice;
      mem.placeFor = null;
      render();
      if (!want || place === null) return;
      mem.refusals.delete(want.id);
      const words = await ask('morvaleAct', [want.id, want.action, place]);
      if (words) mem.refusals.set(want.id, words);
      render();
    },
    cancel: async (el) => {
      const id = el.getAttribute('data-game');
      const words = await ask('morvaleCancel', [id], false);
      if (words) {
        mem.refusals.set(id, words);
        render();
      }
    },
    page: (el) => openPage(el.getAttribute('data-page'), el),
    gear: () => {
      mem.gearOpen = !mem.gearOpen;
      render();
    },
    fullerLog: async (el) => {
      mem.fullerRefusal = '';
      mem.fullerRefusal = await ask('morvaleSetFullerLog', [el.checked]);
      render();
    },
    downloadLimit: async (el) => {
      mem.limitRefusal = await ask('morvaleSetDownloadLimit', [el.value]);
      render();
    },
    settingsMenu: () => {
      mem.settingsOpen = !mem.settingsOpen;
      render();
    },
    openDownloads: () => {
      mem.lastFocus = $('settings').querySelector('.settings-button');
      mem.settingsOpen = false;
      mem.downloadsOpen = true;
      mem.downloadsRefusal = '';
      render();
    },
    closeDownloads: () => {
      mem.downloadsOpen = false;
      render();
    },
    queueMax: (el) => setting('morvaleSetQueueMax', [el.value]),
    resumeDownloads: (el) => setting('morvaleSetResume', [el.checked]),
    pauseWhilePlaying: (el) => setting('morvaleSetPauseWhilePlaying', [el.checked]),
    notifications: (el) => setting('morvaleSetNotifications', [el.checked]),
    startWithComputer: (el) => setting('morvaleSetStartWithComputer', [el.checked]),
    autoUpdate: (el) => setting('morvaleSetAutoUpdate', [el.getAttribute('data-mode'), $('update-from').value, $('update-until').value]),
    // The hours count only for updates with the window closed; kept for when that is chosen.
    updateHours: () => {
      const d = mem.state && mem.state.downloads;
      const mode = d ? d.auto_update : 'open';
      setting('morvaleSetAutoUpdate', [mode, $('update-from').value, $('update-until').value]);
    },
    gameAutoUpdate: async (el) => {
      mem.gameAutoRefusal = await ask('morvaleSetGameAutoUpdate', [el.getAttribute('data-game'), el.checked]);
      render();
    },
    queueFront: async (el) => {
      const id = el.getAttribute('data-game');
      const words = await ask('morvaleQueueFront', [id], false);
      if (words) mem.refusals.set(id, words);
      render();
    },
    // On again at once; off asks first, as it forgets every game's playtime.
    keepPlaytime: async (el) => {
      mem.playtimeRefusal = '';
      if (!el.checked) {
        mem.lastFocus = el;
        mem.playtimeAsk = true;
        render();
        return;
      }
      mem.playtimeRefusal = await ask('morvaleSetKeepPlaytime', [true]);
      render();
    },
    keepCounting: () => {
      mem.playtimeAsk = false;
      render();
    },
    forgetPlaytime: async () => {
      mem.playtimeAsk = false;
      render();
      mem.playtimeRefusal = await ask('morvaleSetKeepPlaytime', [false]);
      render();
    },
    askUninstall: (el) => {
      mem.lastFocus = document.activeElement;
      mem.gearOpen = false;
      mem.uninstallFor = el.getAttribute('data-game');
      render();
    },
    closeUninstall: () => {
      mem.uninstallFor = '';
      render();
    },
    confirmUninstall: () => {
      const id = mem.uninstallFor;
      mem.uninstallFor = '';
      render();
      if (id) act(id, 'uninstall');
    },
    usageData: async (el) => {
      mem.usageRefusal = '';
      mem.usageRefusal = await ask('morvaleSetUsageData', [el.checked]);
      render();
    },
    openLogs: async () => {
      mem.fullerRefusal = await ask('morvaleOpenLogs', []);
      render();
    },
    dismiss: () => {
      mem.dismissed = mem.selfLine || (mem.state && mem.state.notice) || '';
      render();
    },
    accountMenu: () => {
      mem.accountMenuOpen = !mem.accountMenuOpen;
      render();
    },
    toggleForm: () => {
      if (mem.formOpen) {
        mem.formOpen = false;
        render();
      } else {
        openSignInForm();
      }
    },
    cancelSignIn: () => accountCall('morvaleCancelSignIn'),
    signOut: () => {
      mem.accountMenuOpen = false;
      accountCall('morvaleSignOut');
    },
    resend: () => accountCall('morvaleResendConfirmation'),
    signIn,
    stopWaiting: async () => {
      mem.subRefusal = await ask('morvaleCancelCheckout', []);
      render();
    },
    openSubscribe: () => {
      mem.lastFocus = document.activeElement;
      mem.subOpen = true;
      mem.subTicked = false;
      mem.subRefusal = '';
      render();
    },
    closeSubscribe: () => {
      mem.subOpen = false;
      mem.subTicked = false;
      render();
    },
    tick: (el) => {
      mem.subTicked = el.checked;
      render();
    },
    subscribe,
    checkoutBrowser: async () => {
      mem.checkoutRefusal = await ask('morvaleCheckoutInBrowser', []);
      render();
    },
    checkoutClose: async () => {
      mem.checkoutRefusal = await ask('morvaleCancelCheckout', []);
      render();
    },
  };

  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (target && target.closest('a')) event.preventDefault();
    let changed = false;
    const outside = (selector) => !target || !target.closest(selector);
    if (mem.gearOpen && outside('.gear-wrap')) (mem.gearOpen = false), (changed = true);
    if (mem.settingsOpen && outside('#settings') && outside('#forget-playtime')) (mem.settingsOpen = false), (changed = true);
    if (mem.accountMenuOpen && outside('.account-wrap')) (mem.accountMenuOpen = false), (changed = true);
    if (mem.formOpen && outside('.signin-wrap')) (mem.formOpen = false), (changed = true);
    if (changed) render();
    const el = target && target.closest('[data-do]');
    if (!el || el.tagName === 'INPUT' || el.tagName === 'FORM' || el.disabled) return;
    const fn = doers[el.getAttribute('data-do')];
    if (fn) fn(el, event);
  });
  document.addEventListener('change', (event) => {
    const el = event.target;
    if (!(el instanceof HTMLInputElement || el instanceof HTMLSelectElement) || !el.hasAttribute('data-do')) return;
    const fn = doers[el.getAttribute('data-do')];
    if (fn) fn(el, event);
  });
  document.addEventListener('submit', (event) => {
    event.preventDefault();
    if (event.target.id === 'signin-form') signIn();
  });
  document.addEventListener('input', (event) => {
    if (mem.formCheck && (event.target.id === 'signin-email' || event.target.id === 'signin-password')) {
      const { email, password } = formFields();
      mem.formCheck = checkWords(email.value, password.value);
      drawFormCheck();
    }
  });
  document.addEventListener('contextmenu', (event) => event.preventDefault());
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      let changed = false;
      if (mem.playtimeAsk) {
        // The question goes first; the menu it came from stays.
        mem.playtimeAsk = false;
        event.preventDefault();
        render();
        return;
      }
      if (mem.gearOpen || mem.accountMenuOpen || mem.formOpen || mem.settingsOpen) changed = true;
      mem.gearOpen = mem.accountMenuOpen = mem.formOpen = mem.settingsOpen = false;
      if (mem.subOpen && !$('subscribe').hidden) {
        mem.subOpen = false;
        mem.subTicked = false;
        changed = true;
      }
      if (mem.uninstallFor) {
        mem.uninstallFor = '';
        changed = true;
      }
      if (!$('adopt').hidden) {
        const g = ((mem.state && mem.state.games) || []).find((x) => x.copy_found && !x.busy && !x.installed);
        if (g) mem.adoptSeen = g.id + '\n' + g.copy_found;
        changed = true;
      }
      if (mem.placeFor) {
        mem.placeFor = null;
        changed = true;
      }
      if (mem.downloadsOpen) {
        mem.downloadsOpen = false;
        changed = true;
      }
      if (changed) {
        event.preventDefault();
        render();
      }
    } else if (event.key === 'Tab') {
      trapTab(event);
    } else if (event.key === 'Enter') {
      const id = event.target && event.target.id;
      if ((id === 'subscribe-email' || id === 'subscribe-password') && mem.subTicked) {
        event.preventDefault();
        subscribe();
      }
    }
  });

  // ---- The page's own title bar ------------------------------------------------------------------

  const frame = () => root.getAttribute('data-frame') || '';
  let lastRegions = '';
  let regionsQueued = false;

  function takeWindowState(w) {
    root.classList.toggle('maximized', Boolean(w.maximized));
    root.classList.toggle('fullscreen', Boolean(w.fullscreen));
    root.classList.toggle('inactive', !w.active);
    const max = $('window-maximize');
    if (max) {
      const words = w.maximized ? 'Restore' : 'Maximize';
      max.title = words;
      max.setAttribute('aria-label', words);
      max.replaceChildren(icon(w.maximized ? 'restore' : 'maximize'));
    }
  }

  async function windowCall(...args) {
    try {
      const answer = await call('morvaleWindow', ...args);
      if (answer && typeof answer === 'object') takeWindowState(answer);
    } catch (e) {
      // The window keeps its state; nothing to show the player.
    }
  }

  const HOLES = 'button, input, select, textarea, a, [tabindex], .account-menu, .signin-form, .form-check, .dialog, #window-controls, .edge';

  function titleRegions() {
    const bar = Math.round($('topbar').getBoundingClientRect().height);
    const holes = [];
    for (const el of document.querySelectorAll(HOLES)) {
      const r = el.getBoundingClientRect();
      if (r.width <= 0 || r.height <= 0 || r.bottom <= 0 || r.top >= bar) continue;
      const style = getComputedStyle(el);
      if (style.visibility === 'hidden' || style.display === 'none' || el.closest('[hidden]')) continue;
      holes.push([Math.floor(r.left), Math.floor(r.top), Math.ceil(r.width) + 1, Math.ceil(r.height) + 1]);
    }
    return { bar, holes };
  }

  const OVER_THE_BAR = '#topbar, .veil, .menu, .form-check, .signin-form, #window-controls, .edge';
  function overTheBar(record) {
    const el = record.target.nodeType === 1 ? record.target : record.target.parentElement;
    return !el || el === document.body || Boolean(el.closest(OVER_THE_BAR));
  }

  function queueRegions() {
    if (regionsQueued) return;
    regionsQueued = true;
    requestAnimationFrame(() => {
      regionsQueued = false;
      const report = titleRegions();
      const text = JSON.stringify(report);
      if (text === lastRegions) return;
      lastRegions = text;
      call('morvaleWindow', 'regions', report).catch(() => {
        if (lastRegions === text) lastRegions = '';
      });
    });
  }

  function startTitleBar() {
    const f = frame();
    if (!f) return;
    if (f === 'windows' || f === 'linux') {
      const controls = $('window-controls');
      const button = (id, action, words, name) =>
        h('button.window-button' + (action === 'close' ? '.window-close' : ''), { id, type: 'button', tabindex: '-1', title: words, 'aria-label': words, 'data-window': action }, icon(name));
      controls.replaceChildren(
        button('window-minimize', 'minimize', 'Minimize', 'minimize'),
        button('window-maximize', 'maximize', 'Maximize', 'maximize'),
        button('window-close', 'close', 'Close', 'close'));
      controls.hidden = false;
      controls.addEventListener('click', (event) => {
        const b = event.target instanceof Element && event.target.closest('[data-window]');
        if (b) windowCall(b.getAttribute('data-window'));
      });
      const edges = f === 'windows' ? ['top', 'top-left', 'top-right'] : ['top', 'bottom', 'left', 'right', 'top-left', 'top-right', 'bottom-left', 'bottom-right'];
      for (const edge of edges) {
        const el = h('div.edge.edge-' + edge, { 'aria-hidden': 'true' });
        if (f === 'windows') {
          el.addEventListener('mousedown', (event) => {
            if (event.button === 0) {
              event.preventDefault();
              windowCall('resize-' + edge);
            }
          });
        }
        document.body.appendChild(el);
      }
    }
    if (f === 'mac' || f === 'linux') {
      // Only what can lie over the bar moves its holes: a progress line
      // changing below it measures nothing.
      new MutationObserver((records) => {
        if (records.some(overTheBar)) queueRegions();
      }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
      window.addEventListener('resize', queueRegions);
      document.addEventListener('transitionend', queueRegions);
      // The page's fonts change the bar's layout without changing the
      // document: the controls' holes are measured again once they are in.
      document.fonts.addEventListener('loadingdone', queueRegions);
      document.fonts.ready.then(queueRegions);
      queueRegions();
    }
    windowCall('state');
  }

  // ---- Start ----------------------------------------------------------------------------------------

  // The state written into the page as the window loaded it: the library is
  // drawn from it at once. The launcher is still asked, as a push that came
  // before the page could take it is lost.
  function firstState() {
    const el = $('first-state');
    try {
      const s = el ? JSON.parse(el.textContent) : null;
      return s && typeof s === 'object' ? s : null;
    } catch (e) {
      return null;
    }
  }

  window.morvale = { receive, titleRegions };
  startTitleBar();
  const first = firstState();
  if (first) takeState(first);
  render();
  call('morvaleState')
    .then((state) => {
      if (mem.pushed || !state || typeof state !== 'object') return;
      takeState(state);
      render();
    })
    .catch(() => {});
})();
