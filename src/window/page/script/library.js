// The library: the banners, the backdrop, the selected game with its
// actions and download panel, and the rail of games.

// ---- Drawing ------------------------------------------------------------------------------

function render() {
  clearTimeout(mem.renderTimer);
  mem.renderTimer = 0;
  mem.lastRender = performance.now();
  const s = mem.state;
  if (mem.wordsFor !== language + '/' + root.dir) {
    mem.wordsFor = language + '/' + root.dir;
    drawStaticWords();
    redrawAll();
  }
  $('build').textContent = s && s.build ? t('Launcher version {build}', { build: s.build }) : t('Launcher');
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

function banner(kind, text, dismiss) {
  return h('div.banner.' + kind, { 'data-key': kind + ':' + text },
    icon(kind === 'warn' ? 'warn' : 'info'),
    h('p.banner-text', {}, text),
    dismiss && h('button.icon-button.small', { type: 'button', 'data-do': 'dismiss', title: 'Dismiss', 'aria-label': 'Dismiss' }, icon('cancel')));
}

// A new language: what is drawn only when it changes is drawn again.
function redrawAll() {
  mem.accountKey = '';
  mem.subKey = '';
  delete $('download-limit').dataset.speeds;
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
  if (s.offline) add('warn', t('Offline: showing the list kept on this computer. Installed games still play.'));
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
  const tpl = document.createElement('template');
  tpl.innerHTML =
    '<svg class="backdrop-cube" viewBox="0 0 64 64" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="0.35" stroke-linejoin="round">' +
    '<path d="M32 3 57.1 17.5v29L32 61 6.9 46.5v-29zM6.9 17.5 32 32l25.1-14.5M32 32v29"/>' +
    '<path d="M32 19l11.3 6.5v13L32 45l-11.3-6.5v-13zM20.7 25.5 32 32l11.3-6.5M32 32v13"/></svg>';
  return tpl.content.firstChild;
}

// A paid game's price, when it has one.
const priceWords = (g) => (g.price ? t('Buy once, {price}', { price: g.price }) : t('Buy once'));
const percent = (share) => num(share / 100, { style: 'percent' });

// The room an installed game takes and where, and apart what is kept to go
// back to the version before.
function roomWords(g, kept) {
  const size = bytesWords(g.size - kept);
  const room = g.place ? t('{size} on {folder}', { size, folder: g.place }) : size;
  if (!kept) return room;
  if (g.previous) return t('{room}, and {kept} kept to go back to {version}', { room, kept: bytesWords(kept), version: g.previous });
  return t('{room}, and {kept} kept to go back to the version before', { room, kept: bytesWords(kept) });
}

function chips(g) {
  const out = [];
  if (g.access === 'paid') {
    if (g.owned) out.push(h('li.chip', {}, t('Owned')));
    else out.push(h('li.chip', {}, icon('tag'), priceWords(g)));
  } else {
    out.push(h('li.chip.free', {}, h('span.dot', { 'aria-hidden': 'true' }), t('Free')));
  }
  if (g.installed) out.push(h('li.chip', { title: t('Installed {version}', { version: g.installed }) }, g.installed));
  else if (!(g.access === 'paid' && !g.owned)) out.push(h('li.chip.dim', {}, t('Not installed')));
  if (g.place_gone) out.push(h('li.chip.dim', {}, t('Disk not connected')));
  if (g.update && !g.busy) out.push(h('li.chip.gold', {}, t('Update {version} available', { version: g.update })));
  return h('ul.chips', { 'aria-label': t('About {game}', { game: g.name }) }, out);
}

// A game waiting in the download queue: its place, what is already here,
// and taking it out or putting it first.
function queuePanel(g) {
  const mine = !g.queue_by;
  return h('div.panel.queued', { 'data-key': 'queue' },
    h('div.panel-head', {}, h('p.panel-words', { id: 'panel-words', role: 'status' }, queueWords(g))),
    g.resuming && h('p.panel-line', { 'data-key': 'resuming' }, g.resuming),
    !g.resuming && g.automatic && h('p.panel-line', { 'data-key': 'automatic' }, t('Found by the launcher: it downloads by itself in its turn.')),
    mine && h('div.panel-buttons', {},
      h('button.secondary.small', { type: 'button', 'data-do': 'cancel', 'data-game': g.id }, icon('cancel'), t('Cancel')),
      waitsBehind(g) && h('button.secondary.small', { type: 'button', 'data-do': 'queueFront', 'data-game': g.id }, icon('up'), t('Move to the front'))));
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
    line.push(t('{done} of {total}', { done: bytesWords(p.done), total: bytesWords(p.total) }));
    if (p.speed > 0) line.push(speedWords(Math.round(p.speed)));
    const left = timeLeftWords((p.total - p.done) / p.speed);
    if (left) line.push(left);
  }
  return h('div.panel', { 'data-key': 'panel' },
    h('div.panel-head', {},
      // The stage is said when it changes; the share is the bar's.
      h('p.panel-words', { id: 'panel-words', role: 'status' }, words),
      known && h('p.panel-share', {}, percent(share))),
    !playing && (known
      ? h('div.bar', { 'data-key': 'share', role: 'progressbar', 'aria-labelledby': 'panel-words', 'aria-valuemin': '0', 'aria-valuemax': '100', 'aria-valuenow': String(share), 'aria-valuetext': percent(share) },
          h('div.bar-fill', { style: 'width: ' + share + '%' }))
      : h('div.bar.moving', { 'data-key': 'moving', role: 'progressbar', 'aria-labelledby': 'panel-words' }, h('div.bar-fill'))),
    line.length > 0 && h('p.panel-line', {}, line.join(' · ')),
    g.resuming && !known && h('p.panel-line', { 'data-key': 'resuming' }, g.resuming),
    !playing && h('button.secondary.small.panel-cancel', { type: 'button', 'data-do': 'cancel', 'data-game': g.id }, icon('cancel'), t('Cancel')));
}

// Under the name: the room the game takes and where, and the time played.
function facts(g) {
  const out = [];
  if (g.installed && g.size) {
    // The game's own size, and apart what is kept to go back to the version before.
    const kept = g.previous_size > 0 ? g.previous_size : 0;
    out.push(h('span.fact', {}, roomWords(g, kept)));
  }
  if (g.last_played) out.push(h('span.fact', {}, t('Played {time} · last played {when}', { time: playedWords(g.played || 0), when: lastPlayedWords(g.last_played) })));
  return out.length ? h('p.facts', { 'data-key': 'facts' }, out) : null;
}

// A game on a disk that isn't connected: forgetting it is all there is to
// do, and it says what stays.
function forgetRow(g) {
  return [
    h('div.actions', { 'data-key': 'forget' },
      h('button.secondary', { type: 'button', 'data-do': 'askUninstall', 'data-game': g.id }, icon('cancel'), t('Forget this game')),
      gearMenu(g)),
    h('p.forget-words', {}, t('The files on {folder} are left as they are.', { folder: g.place })),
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
    out.push(h(mainTaken ? 'button.secondary' : 'button.main', { type: 'button', 'data-do': 'page', 'data-page': 'download', 'data-game': g.id }, icon('arrow'), t('Get the newest launcher')));
  }
  for (const a of list.slice(1)) if (a !== 'repair') out.push(actionButton(g, a, false));
  const gear = gearMenu(g);
  if (gear) out.push(gear);
  return out.length ? h('div.actions', {}, out) : null;
}

function actionButton(g, action, main) {
  return h(main ? 'button.main' : 'button.secondary', { type: 'button', 'data-do': 'act', 'data-game': g.id, 'data-action': action, 'data-key': action },
    icon(ICONS[action] ? action : 'right'), buttonWords(action));
}

function gearMenu(g) {
  const s = mem.state;
  const items = [];
  if (actions(g).includes('repair')) {
    items.push(h('button.menu-item', { type: 'button', 'data-do': 'act', 'data-game': g.id, 'data-action': 'repair' }, icon('repair'), t('Repair')));
  }
  if (actions(g).includes('verify')) {
    items.push(h('button.menu-item', { type: 'button', 'data-do': 'act', 'data-game': g.id, 'data-action': 'verify' }, icon('verify'), t('Verify files')));
  }
  if (actions(g).includes('move')) {
    items.push(h('button.menu-item', { type: 'button', 'data-do': 'askPlace', 'data-game': g.id, 'data-action': 'move' }, icon('arrow'), t('Move…')));
  }
  if (actions(g).includes('adopt')) {
    items.push(h('button.menu-item', { type: 'button', 'data-do': 'chooseCopy', 'data-game': g.id, disabled: Boolean(s.choosing_folder) }, icon('folder'), t('Locate an installed copy…')));
  }
  // A game on a disk that isn't connected has its own labelled Forget.
  if (actions(g).includes('uninstall') && !g.place_gone) {
    items.push(h('button.menu-item', { type: 'button', 'data-do': 'askUninstall', 'data-game': g.id }, icon('cancel'), t('Uninstall…')));
  }
  const d = s.downloads;
  if (g.installed && !g.place_gone && d && d.auto_update !== 'never') {
    items.push(h('label.menu-check', {},
      h('input', { type: 'checkbox', 'data-do': 'gameAutoUpdate', 'data-game': g.id, checked: !g.manual }),
      h('span', {}, t('Update this game automatically'))));
    if (mem.gameAutoRefusal) items.push(h('p.error.menu-note', {}, mem.gameAutoRefusal));
  }
  if (g.log_option) {
    items.push(h('label.menu-check', {},
      h('input', { type: 'checkbox', 'data-do': 'fullerLog', checked: Boolean(s.fuller_log) }),
      h('span', {}, t('Write a fuller log for support'))));
    if (s.fuller_log) {
      items.push(h('p.menu-note', {}, s.log_folder ? t("Morvale's log is in {folder}", { folder: s.log_folder }) : t('Morvale writes its log in its logs folder.')));
      items.push(h('button.link', { type: 'button', 'data-do': 'openLogs' }, t('Open the log folder')));
    }
    if (mem.fullerRefusal) items.push(h('p.error.menu-note', {}, mem.fullerRefusal));
  }
  if (items.length === 0) return null;
  const label = t('More for {game}', { game: g.name });
  return h('div.gear-wrap', { 'data-key': 'gear' },
    h('button.gear', { type: 'button', 'data-do': 'gear', title: label, 'aria-label': label, 'aria-expanded': String(mem.gearOpen), 'aria-haspopup': 'true', 'aria-controls': 'gear-menu' }, icon('gear')),
    mem.gearOpen && h('div.menu.gear-menu', { id: 'gear-menu', role: 'group', 'aria-label': label }, items));
}

function subscriptionLine() {
  const s = mem.state;
  let words = '';
  let action = null;
  if (s.subscribing) {
    words = checkoutShown() ? t('Finish paying in the checkout.') : t('Waiting for your payment in your browser…');
    action = h('button.link', { type: 'button', 'data-do': 'stopWaiting' }, t('Stop waiting'));
  } else if (s.subscription && s.subscription.subscribed) {
    words = s.subscription.words;
    action = h('button.link', { type: 'button', 'data-do': 'page', 'data-page': 'account' }, t('Manage or cancel'));
  } else if (s.offer) {
    words = s.subscription ? s.subscription.words : s.offer.price;
    action = h('button.link', { type: 'button', 'data-do': 'openSubscribe' }, signedIn() ? t('Subscribe') : t('Sign in to subscribe'));
  } else if (s.subscription) {
    words = s.subscription.words;
    action = h('button.link', { type: 'button', 'data-do': 'page', 'data-page': 'account' }, t('Your account page'));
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
    morph(hero, [h('p.hero-empty', {}, !s || s.loading ? t('Reading the list of games…') : t('No games to show.'))]);
    return;
  }
  const title = g.id === 'morvale'
    ? h('h1.hero-title.hero-logo', { 'data-key': 'logo' }, h('img.logo', { src: LOGO, alt: '', 'aria-hidden': 'true' }), h('span.sr-only', {}, g.name))
    : h('h1.hero-title.hero-name', { 'data-key': 'name' }, g.name);
  const refused = mem.refusals.get(g.id);
  const note = refused || g.note || '';
  const noteIsError = Boolean(refused) || (note !== '' && errorNote(g) === note);
  const news = g.news && g.news.title
    ? h('aside.news', { 'aria-label': t("What's new") },
        h('p.news-kicker', {}, t("What's new")),
        h('p.news-title', {}, g.news.title),
        h('button.link', { type: 'button', 'data-do': 'page', 'data-page': 'news:' + g.id, 'data-game': g.id }, t('Read the patch notes'), icon('right')))
    : null;
  morph(hero, [
    h('div.hero-body', { 'data-key': 'body:' + g.id },
      title,
      g.summary && h('p.summary', { dir: 'auto' }, g.summary),
      chips(g),
      facts(g),
      // Where the disk is gone, the card says why before offering to forget it.
      g.place_gone && note && h('p.note.gone', { 'data-key': 'note' }, note),
      g.busy ? downloadPanel(g) : actionRow(g),
      // A refusal or failure is said at once, a note when it is a moment.
      !g.place_gone && note && h(noteIsError ? 'p.note.error' : 'p.note', { 'data-key': 'note', role: noteIsError ? 'alert' : 'status' }, note),
      g.resume && !g.busy && h('p.note', { 'data-key': 'resume' }, g.resume),
      g.done_note && !g.busy && h('p.note', { 'data-key': 'done', role: 'status' }, g.done_note),
      g.check && !g.busy && filesCheck(g),
      g.queue_note && h('p.note', { 'data-key': 'queue-note' }, g.queue_note),
      g.id === 'morvale' && hasAccount() && subscriptionLine()),
    news,
  ]);
  hero.classList.toggle('gear-open', mem.gearOpen);
  placeGearMenu();
}

// The gear's menu opens upward from the actions row, over the banners if it
// must, and is never cut by the hero's scrolling box.
// What "Verify files" found: the summary, the files, and Repair when
// something is wrong.
function filesCheck(g) {
  const c = g.check;
  const problems = c.problems || [];
  const shown = problems.slice(0, 6);
  const more = problems.length - shown.length;
  return h('div.files-check', { 'data-key': 'check', role: 'status' },
    h(c.intact ? 'p.note' : 'p.note.error', {}, c.summary),
    shown.length > 0 && h('ul.check-list', {}, shown.map((line) => h('li', { dir: 'auto' }, line)), more > 0 && h('li', {}, n('and {count} more', 'and {count} more', more))),
    !c.intact && actions(g).includes('repair') &&
      h('button.secondary.small', { type: 'button', 'data-do': 'act', 'data-game': g.id, 'data-action': 'repair' }, icon('repair'), t('Repair')));
}

// The gear's menu opens upward from the actions row, over the banners if it
// must, and is never cut by the hero's scrolling box.
function placeGearMenu() {
  const menu = $('gear-menu');
  if (!menu) return;
  const gear = menu.previousElementSibling.getBoundingClientRect();
  const top = $('topbar').getBoundingClientRect().bottom;
  const side = root.dir === 'rtl' ? `right: ${Math.round(window.innerWidth - gear.right)}px` : `left: ${Math.round(gear.left)}px`;
  menu.style.cssText =
    `position: fixed; ${side}; bottom: ${Math.round(window.innerHeight - gear.top + 8)}px; ` +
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
    if (g.place_gone) line = t('Disk not connected');
    else if (g.access === 'paid' && !g.owned) line = g.installed ? t('Installed {version}', { version: g.installed }) : priceWords(g);
    else if (g.installed && g.update) line = t('Update available');
    else if (g.installed) line = t('Installed {version}', { version: g.installed });
    else line = g.access === 'paid' ? t('Owned') : t('Not installed');
    const p = mem.progress.get(g.id);
    const known = p && p.total > 0;
    const share = known ? Math.min(100, Math.floor((p.done * 100) / p.total)) : 0;
    const working = Boolean(g.busy) && g.busy !== 'play' && g.busy !== 'queued';
    const note = errorNote(g);
    const err = !selected ? note : '';
    const shown = g.busy ? progressWords(g) : line;
    const state = working && known ? t('{state}, {percent}', { state: shown, percent: percent(share) }) : shown;
    // TRANSLATORS: a folded rail tile's name: the game, what it is doing, its note.
    const full = [g.name, state, note].filter(Boolean).reduce((said, part) => t('{said}. {part}', { said, part }));
    const dot = g.busy === 'queued' ? 'queued' : g.busy ? '' : note ? 'note' : g.place_gone ? 'gone' : g.update ? 'update' : '';
    const bar = (kind) =>
      h('span.' + kind + (known ? '' : '.moving'), { 'aria-hidden': 'true', 'data-key': known ? 'share' : 'moving' },
        h('span.bar-fill', { style: known ? 'width: ' + share + '%' : null }));
    return h('div.card-item', { role: 'listitem', 'data-key': g.id },
      h('button.card' + (selected ? '.selected' : ''), { type: 'button', 'data-do': 'select', 'data-game': g.id, 'aria-current': selected ? 'true' : null, title: full, 'aria-label': full },
        h('span.tile', {},
          g.art
            ? h('img.cover', { src: g.art, alt: '', 'data-key': g.art.length + ':' + g.art.slice(-24) })
            : h('span.cover.letter', { 'aria-hidden': 'true' }, ((g.name || '').match(/\p{L}|\p{N}/u) || ['?'])[0].toUpperCase()),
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
