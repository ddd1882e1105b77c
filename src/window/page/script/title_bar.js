// The page's own title bar, when the window draws none.

// ---- The page's own title bar ------------------------------------------------------------------

const frame = () => root.getAttribute('data-frame') || '';
let lastRegions = '';
let regionsQueued = false;

function takeWindowState(w) {
  mem.windowState = w;
  root.classList.toggle('maximized', Boolean(w.maximized));
  root.classList.toggle('fullscreen', Boolean(w.fullscreen));
  root.classList.toggle('inactive', !w.active);
  const max = $('window-maximize');
  if (max) {
    const words = w.maximized ? t('Restore') : t('Maximize');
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
      button('window-minimize', 'minimize', t('Minimize'), 'minimize'),
      button('window-maximize', 'maximize', t('Maximize'), 'maximize'),
      button('window-close', 'close', t('Close'), 'close'));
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
