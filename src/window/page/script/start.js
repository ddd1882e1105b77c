// Start: the first drawing, and asking the launcher for its state.

// ---- Start ----------------------------------------------------------------------------------------

// The words the document itself holds, in the player's language.
function drawStaticWords() {
  const words = {
    wordmark: t('Tessaron Launcher'),
    'library-heading': t('Library'),
    'download-limit-words': t('Download speed'),
    'subscribe-title': t('Subscribe to Morvale'),
    'forget-playtime-title': t('Forget the playtime of every game?'),
    'forget-playtime-words': t('The launcher stops counting the time you play, and forgets what it has counted for every game on this computer. This can’t be undone.'),
    'forget-playtime-cancel': t('Keep counting'),
    'forget-playtime-go': t('Forget playtime'),
    'downloads-title': t('Downloads and updates'),
    'checkout-browser': t('Open in your browser'),
    'checkout-close': t('Close'),
  };
  for (const [id, text] of Object.entries(words)) if ($(id) && $(id).textContent !== text) $(id).textContent = text;
  document.title = t('Tessaron Launcher');
  const refresh = t('Refresh the list of games');
  $('refresh').title = refresh;
  $('refresh').setAttribute('aria-label', refresh);
  $('hero').setAttribute('aria-label', t('Selected game'));
  for (const [id, words] of [['window-minimize', t('Minimize')], ['window-close', t('Close')]]) {
    const b = $(id);
    if (b) (b.title = words), b.setAttribute('aria-label', words);
  }
  if ($('window-maximize')) takeWindowState(mem.windowState);
}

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
