// What the player does: clicks, changes, keys, and the calls they make.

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
  language: async (el) => {
    mem.languageRefusal = await ask('morvaleSetLanguage', [el.value]);
    render();
  },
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
  } else if ((event.ctrlKey || event.metaKey) && !event.altKey && ['+', '=', '-', '_', '0'].includes(event.key)) {
    // Ctrl + and Ctrl −: the text size, one step at a time; Ctrl 0 back to 100 %.
    event.preventDefault();
    const steps = [50, 67, 80, 90, 100, 110, 125, 150, 175, 200];
    const at = steps.indexOf(mem.zoom) < 0 ? steps.indexOf(100) : steps.indexOf(mem.zoom);
    const next = event.key === '0' ? 100 : steps[Math.max(0, Math.min(steps.length - 1, at + (event.key === '-' || event.key === '_' ? -1 : 1)))];
    if (next === mem.zoom) return;
    useZoom(next);
    render();
    ask('morvaleSetZoom', [String(next)], false);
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
