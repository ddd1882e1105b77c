// The footer's settings and the dialog of the downloads' and updates' settings.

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
    s && s.downloads && h('button.menu-item', { type: 'button', 'data-do': 'openDownloads' }, icon('install'), t('Downloads and updates…')),
    h('label.menu-check', {},
      h('input', { type: 'checkbox', 'data-do': 'keepPlaytime', checked: !(s && s.playtime_off) }),
      h('span', {}, t('Keep my playtime'))),
    h('p.menu-note', {}, t('How long you play each game and when you last did, shown on its card.')),
    mem.playtimeRefusal && h('p.error.menu-note', {}, mem.playtimeRefusal),
    languageChoice(s),
  ];
  if (s && s.usage_offered) {
    items.push(h('label.menu-check', {},
      h('input', { type: 'checkbox', 'data-do': 'usageData', checked: Boolean(s.usage_data) }),
      h('span', {}, t('Send usage data'))));
    items.push(h('p.menu-note', {}, t('Crashes, the games you play and how downloads go, so we can fix what breaks. Never your files or anything you type.')));
    if (mem.usageRefusal) items.push(h('p.error.menu-note', {}, mem.usageRefusal));
  }
  morph($('settings'), [
    h('button.settings-button', { type: 'button', 'data-do': 'settingsMenu', disabled: !s, 'aria-expanded': String(mem.settingsOpen), 'aria-haspopup': 'true', 'aria-controls': 'settings-menu' },
      icon('gear'), t('Settings')),
    mem.settingsOpen && h('div.menu.settings-menu', { id: 'settings-menu', role: 'group', 'aria-label': t('The launcher’s settings') }, items),
  ]);
}

// The languages the page has words for, each named in itself (and marked
// as that language for a screen reader); "" follows the system's.
function languageChoice(s) {
  const setting = (s && s.language_setting) || '';
  const own = (tag) => {
    try {
      const name = new Intl.DisplayNames([tag], { type: 'language' }).of(tag);
      return name.charAt(0).toLocaleUpperCase(tag) + name.slice(1);
    } catch (e) {
      return tag;
    }
  };
  const tags = ['en', ...Object.keys(CATALOGUES).filter((tag) => tag !== 'en')];
  return [
    h('label.menu-select', { 'data-key': 'language' },
      h('span', {}, t('Language')),
      h('select', { id: 'language', 'data-do': 'language', disabled: !s },
        h('option', { value: '', selected: setting === '' }, t('The system’s')),
        tags.map((tag) => h('option', { value: tag, lang: tag, selected: setting === tag }, tag === 'qps-ploc' ? '[Ƥśéúđó]' : own(tag))))),
    mem.languageRefusal && h('p.error.menu-note', { 'data-key': 'language-refusal' }, mem.languageRefusal),
  ];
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
  const from = h('input.time', { id: 'update-from', type: 'time', step: '60', value: d.update_from, 'data-do': 'updateHours', 'aria-label': t('From') });
  const until = h('input.time', { id: 'update-until', type: 'time', step: '60', value: d.update_until, 'data-do': 'updateHours', 'aria-label': t('Until') });
  // TRANSLATORS: {from} and {until} are the two time fields.
  const closed = h('span.hours', {}, pieces(t('Also when it’s closed, between {from} and {until}'), { from, until }));
  const problem = d.scheduler_problem || '';
  morph($('downloads-body'), [
    h('section.setting-group', { 'data-key': 'downloads' },
      h('h3.setting-heading', {}, t('Downloads')),
      h('label.setting-row', { 'data-key': 'at-once' }, t('Downloads at once'),
        h('select', { id: 'queue-max', 'data-do': 'queueMax' },
          [1, 2, 3].map((n) => h('option', { value: String(n), selected: d.at_once === n }, String(n))))),
      h('p.setting-note.flush', {}, t('The others wait their turn. All share the download speed at the foot of the window.')),
      check('resumeDownloads', d.resume, t('Go on with stopped downloads when the window opens'), t('Stopped by a close, a crash or a restart.')),
      check('pauseWhilePlaying', d.pause_while_playing, t('Pause downloads while a game plays'))),
    h('section.setting-group', { 'data-key': 'updates' },
      h('h3.setting-heading', {}, t('Update games automatically')),
      h('fieldset.place-list', {},
        mode('open', t('While the launcher is open')),
        mode('closed', closed, null, !d.closed_offered),
        mode('never', t('Never'))),
      problem && h('p.error', { 'data-key': 'scheduler' }, problem),
      h('p.setting-note.flush', { 'data-key': 'scheduled' },
        !problem && d.auto_update === 'closed'
          ? t('Your system starts the launcher in those hours, without its window; a night the computer was off is caught up when it next starts. Each game’s own switch is in its More menu.')
          : t('Each game’s own switch is in its More menu.'))),
    h('section.setting-group', { 'data-key': 'desktop' },
      h('h3.setting-heading', {}, t('On this computer')),
      d.notifications_offered && check('notifications', d.notifications, t('Tell me when a download ends while the window isn’t in front')),
      d.autostart_offered && check('startWithComputer', d.start_with_computer, t('Start the launcher with the computer, its window minimised')),
      d.autostart_problem && h('p.error', { 'data-key': 'autostart' }, d.autostart_problem)),
    mem.downloadsRefusal && !problem && h('p.error', { 'data-key': 'refusal' }, mem.downloadsRefusal),
    h('div.dialog-buttons', { 'data-key': 'buttons' },
      h('button.main', { id: 'downloads-done', type: 'button', 'data-do': 'closeDownloads' }, t('Done'))),
  ]);
  show(dialog, true);
  if (!wasOpen) $('downloads-done').focus();
}
