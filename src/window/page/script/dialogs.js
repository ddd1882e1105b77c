// The dialogs: subscribing, uninstalling, where a game goes, the checkout;
// and keeping focus inside whichever is open.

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
        h('span', {}, t("I've read this, and I accept the Terms of Service."))),
      h('button.link', { type: 'button', 'data-do': 'page', 'data-page': 'terms' }, t('Read the Terms of Service')),
      !signed && h('div.subscribe-signin', { 'data-key': 'signin' },
        h('p', {}, t('Sign in to your Morvale account to subscribe.')),
        h('input.field', { id: 'subscribe-email', type: 'email', placeholder: t('Email address'), 'aria-label': t('Email address'), autocomplete: 'username', spellcheck: 'false' }),
        h('input.field', { id: 'subscribe-password', type: 'password', placeholder: t('Password'), 'aria-label': t('Password'), autocomplete: 'current-password' })),
      mem.subRefusal && h('p.error', { role: 'alert', 'data-key': 'refusal' }, mem.subRefusal),
      h('div.dialog-buttons', {},
        h('button.secondary', { type: 'button', 'data-do': 'closeSubscribe' }, t('Not now')),
        h('button.main', { id: 'subscribe-go', type: 'button', 'data-do': 'subscribe', disabled: !mem.subTicked }, signed ? t('Subscribe') : t('Sign in and subscribe'))),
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
  $('adopt-title').textContent = t('Take {game} from this folder?', { game: g.name });
  morph($('adopt-body'), [
    h('p.adopt-folder', { 'data-key': 'folder', dir: 'auto' }, g.copy_found),
    h('p', { 'data-key': 'how' }, g.copy_same_disk
      ? t('The files that match the game are moved into the game’s folder: they are on the same disk, so nothing is copied. Only what is missing or damaged is downloaded.')
      : t('The files that match the game are copied into the game’s folder, and this folder stays as it is. Only what is missing or damaged is downloaded.')),
    h('p.dim', { 'data-key': 'left' }, t('Files the game doesn’t hold, such as saved games, are left where they are.')),
    h('div.dialog-buttons', { 'data-key': 'buttons' },
      h('button.secondary', { id: 'adopt-cancel', type: 'button', 'data-do': 'closeAdopt', 'data-game': g.id }, t('Cancel')),
      g.copy_same_disk && h('button.secondary', { id: 'adopt-copy', type: 'button', 'data-do': 'confirmAdopt', 'data-game': g.id, 'data-keep': 'true' }, t('Copy instead')),
      h('button.main', { id: 'adopt-go', type: 'button', 'data-do': 'confirmAdopt', 'data-game': g.id, 'data-keep': 'false' }, g.copy_same_disk ? t('Move the files') : t('Take the copy'))),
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
  $('uninstall-title').textContent = forget ? t('Forget {game}?', { game: g.name }) : t('Uninstall {game}?', { game: g.name });
  morph($('uninstall-body'), [
    forget
      ? h('p', { 'data-key': 'forget' }, t('The launcher forgets that {game} is installed. The files on {folder} are left as they are.', { game: g.name, folder: g.place }))
      : h('p', {}, g.size ? t('This frees {size}. Your saved games are kept only if the game keeps them outside its folder.', { size: bytesWords(g.size) }) : t('Your saved games are kept only if the game keeps them outside its folder.')),
    h('div.dialog-buttons', {},
      h('button.secondary', { id: 'uninstall-cancel', type: 'button', 'data-do': 'closeUninstall' }, t('Cancel')),
      h('button.main', { type: 'button', 'data-do': 'confirmUninstall' }, forget ? t('Forget') : t('Uninstall'))),
  ]);
  show(dialog, true);
  if (!wasOpen) $('uninstall-cancel').focus();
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
  const known = Array.isArray(s.places) && s.places.length ? s.places : [{ path: '', shown: t('The launcher’s folder'), free: -1 }];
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
  $('place-title').textContent = moving ? t('Move {game} to another folder', { game: g.name }) : t('Where should {game} go?', { game: g.name });
  const options = places.map((p) => {
    const chosen = p === picked;
    const tight = !fits(p);
    return h('label.place-option' + (chosen ? '.chosen' : ''), { 'data-key': 'place:' + p.shown },
      h('input', { type: 'radio', name: 'place', 'data-do': 'pickPlace', 'data-path': p.path, checked: chosen }),
      h('span.place-text', {},
        h('span.place-path', { dir: 'auto' }, p.path === '' && p.free >= 0 ? t('{folder} (the launcher’s folder)', { folder: p.shown }) : p.shown),
        p.free >= 0 ? h('span.place-free' + (tight ? '.error' : ''), {}, tight ? t('{size} free, not enough', { size: bytesWords(p.free) }) : t('{size} free', { size: bytesWords(p.free) })) : null));
  });
  const room = { game: g.name, size: bytesWords(moving ? g.size || 0 : g.need), folder: g.place, reserve: bytesWords(reserve) };
  let about = '';
  if (moving && reserve > 0) about = t('{game} takes {size} in {folder}, and the launcher keeps {reserve} free besides. It is copied, checked, and then removed from there.', room);
  else if (moving) about = t('{game} takes {size} in {folder}. It is copied, checked, and then removed from there.', room);
  else if (g.need > 0 && reserve > 0) about = t('Installing {game} takes {size}, and the launcher keeps {reserve} free besides.', room);
  else if (g.need > 0) about = t('Installing {game} takes {size}.', room);
  morph($('place-body'), [
    about ? h('p', { 'data-key': 'about' }, about) : null,
    places.length ? h('fieldset.place-list', {}, options) : h('p', {}, t('Choose a folder for {game}.', { game: g.name })),
    h('button.link', { id: 'place-choose', type: 'button', 'data-do': 'chooseFolder', disabled: Boolean(s.choosing_folder) },
      s.choosing_folder ? t('Choosing a folder…') : t('Choose another folder…')),
    tooSmall ? h('p.error', { id: 'place-room', 'data-key': 'room' }, t('There isn’t enough free space in {folder} for {game}. Choose another folder, or free some space.', { folder: picked.shown, game: g.name })) : null,
    !picked && places.length ? h('p.error', { id: 'place-room', 'data-key': 'room' }, t('None of these folders has room for {game}. Choose another folder, or free some space.', { game: g.name })) : null,
    mem.placeRefusal ? h('p.error', {}, mem.placeRefusal) : null,
    h('div.dialog-buttons', {},
      h('button.secondary', { id: 'place-cancel', type: 'button', 'data-do': 'closePlace' }, t('Cancel')),
      h('button.main', { id: 'place-go', type: 'button', 'data-do': 'confirmPlace', disabled: !picked || tooSmall }, moving ? t('Move') : t('Install'))),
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
  const title = c.title || t('Checkout');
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
  note.textContent = mem.checkoutRefusal || t("Tebex handles the payment. If a step doesn't show here, open the checkout in your browser instead.");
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
