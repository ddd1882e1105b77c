// Every screen of the page in the pseudo-language at the smallest window,
// 720×520: a text that isn't bracketed came from no catalogue, and a text
// its box cuts off is longer than the layout allows. What the launcher
// sends (names, notes, prices) is bracketed here as its own pseudo-language
// would send it. PAGE_SHOTS names a folder for the screenshots.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { card, downloads, open, startBrowser, state, stopBrowser } from './harness.mjs';

before(startBrowser);
after(stopBrowser);

const MB = 2 ** 20;
const shots = process.env.PAGE_SHOTS || '';
const size = { width: 720, height: 520 };

// The texts on screen that aren't bracketed, and the elements that cut their text.
function walk() {
  const outside = [];
  const cut = [];
  const rootLang = document.documentElement.lang;
  const visible = (el) => {
    if (el.closest('[hidden], [inert] .veil[hidden]')) return false;
    const r = el.getBoundingClientRect();
    const style = getComputedStyle(el);
    return r.width > 0 && r.height > 0 && style.visibility !== 'hidden' && style.display !== 'none' && Number(style.opacity) > 0;
  };
  // Brackets nest: a catalogue's words with a launcher's words inside them.
  const unbracketed = (text) => {
    let rest = text;
    for (let before = ''; before !== rest; ) (before = rest), (rest = rest.replace(/\[[^[\]]*\]/g, ''));
    return rest.replace(/[\s\d.,:;·%/()\-–—+$…]/g, '');
  };
  const where = (el) => (el.id ? '#' + el.id : el.className && typeof el.className === 'string' ? '.' + el.className.split(' ')[0] : el.tagName.toLowerCase());
  // An element's own texts together: one message may hold fields between its words.
  for (const el of document.querySelectorAll('body *')) {
    const own = Array.from(el.childNodes).filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.data).join('');
    if (!own.trim() || el.closest('script, style, #first-state, iframe')) continue;
    // A language named in itself is marked as that language; a game's
    // initial on its tile is the game's name.
    const lang = el.closest('[lang]');
    if (lang && lang !== document.documentElement && lang.lang !== rootLang) continue;
    if (el.matches('.cover.letter') || !visible(el)) continue;
    if (unbracketed(own)) outside.push(where(el) + ': ' + own.trim());
  }
  for (const el of document.querySelectorAll('[placeholder], [aria-label], [title]')) {
    if (!visible(el) && !el.closest('#window-controls')) continue;
    for (const a of ['placeholder', 'aria-label', 'title']) {
      const v = el.getAttribute(a);
      if (v && unbracketed(v)) outside.push(where(el) + ' ' + a + ': ' + v);
    }
  }
  for (const el of document.querySelectorAll('body *')) {
    if (!visible(el) || !el.textContent.trim() || el.closest('svg, select')) continue;
    const style = getComputedStyle(el);
    // Words only a screen reader reads sit in a box of a pixel on purpose.
    const box = el.getBoundingClientRect();
    if (box.width <= 1 || box.height <= 1 || style.clip === 'rect(0px, 0px, 0px, 0px)') continue;
    const clips = (o) => o === 'hidden' || o === 'clip';
    const wide = el.scrollWidth > el.clientWidth + 1 && (clips(style.overflowX) || style.textOverflow === 'ellipsis');
    // Text a line taller than its box runs over what is below it, cut or
    // not (a glyph's own overhang in a tight line is not).
    const ownText = Array.from(el.childNodes).some((n) => n.nodeType === Node.TEXT_NODE && n.data.trim());
    const over = el.scrollHeight - el.clientHeight;
    const tall = (over > 1 && (clips(style.overflowY) || style.webkitLineClamp !== 'none')) ||
      (ownText && style.display !== 'inline' && over > parseFloat(style.fontSize) * 0.6);
    const r = el.getBoundingClientRect();
    // Below the window counts only where nothing scrolls to it.
    const scrolls = (e) => e && e !== document.body && (['auto', 'scroll'].includes(getComputedStyle(e).overflowY) ? e.scrollHeight > e.clientHeight : scrolls(e.parentElement));
    const off = r.right > innerWidth + 1 || r.left < -1 || (r.bottom > innerHeight + 1 && !scrolls(el.parentElement));
    if (wide || tall || (off && el.children.length === 0)) cut.push(where(el) + ': ' + el.textContent.trim().slice(0, 60) + (off ? ' (off the window)' : ''));
  }
  return { outside, cut };
}

// The launcher's words as its pseudo-language sends them.
const said = (text) => '[' + text + ' ··]';
const offer = { price: said("Morvale's subscription is $10 a month, billed monthly."), reset: said('Before you pay: the alpha may be reset.') };
const morvale = (fields) => card({ name: said('Morvale'), summary: said('Sail a drowned archipelago with friends.'), news: { title: said('Patch 1.5') }, log_option: true, ...fields });
const ember = (fields) => card({ id: 'ember', name: said('Emberfall'), access: 'paid', price: said('$19.99'), actions: ['signin'], note: said('Already yours? Sign in to install it.'), ...fields });
const lantern = (fields) => card({ id: 'lantern', name: said('Lantern Keep'), access: 'free', actions: ['install'], ...fields });
const base = (fields) => state({ downloads: downloads(), offer, places: [{ path: '', shown: said('/home/player/.local/share'), free: 80 * 2 ** 30, disk: 0 }], ...fields });
const library = (first, fields) => base({ games: [morvale(first), ember(), lantern()], ...fields });

const screens = {
  library: { state: library({ installed: '1.4.2', update: '1.5.0', actions: ['update', 'play', 'repair', 'uninstall', 'move'], size: 3 * 2 ** 30, previous_size: 2 ** 30, previous: '1.4.1', place: said('/games'), played: 7200, last_played: '2026-12-01T10:00:00Z' }, { signed_in: true }) },
  gear: { state: library({ installed: '1.4.2', actions: ['play', 'repair', 'uninstall', 'move'] }, { signed_in: true, fuller_log: true, log_folder: said('/logs') }), then: (t) => t.page.click('#hero .gear') },
  download: {
    state: library({ installed: '1.4.2', busy: 'update' }),
    async then(t) {
      await t.event({ game: 'morvale', op: 'update', stage: 'downloading', version: '1.5.0', done: 310 * MB, total: 1288 * MB });
      await t.page.clock.runFor(2000);
      await t.event({ game: 'morvale', op: 'update', stage: 'downloading', version: '1.5.0', done: 352 * MB, total: 1288 * MB });
    },
  },
  queue: { state: base({ games: [morvale({ busy: 'queued', queued: 2, actions: ['install'] }), ember({ owned: true, busy: 'install', actions: [] }), lantern({ busy: 'queued', queue_by: 'schedule', queued: 3 })] }) },
  'paid game': { state: library({ installed: '1.4.2', actions: ['play'] }), then: (t) => t.page.click('.card >> nth=1') },
  'sign-in form': { state: library({ installed: '1.4.2', actions: ['play'] }), async then(t) {
    // Folded under its toggle in a narrow window.
    if (await t.page.locator('.signin-toggle').isVisible()) await t.page.click('.signin-toggle');
    await t.page.click('#signin-form button[type=submit]');
  } },
  'account menu': { state: library({ installed: '1.4.2', actions: ['play'] }, { signed_in: true, unconfirmed: true }), then: (t) => t.page.click('.avatar-button') },
  settings: { state: library({ installed: '1.4.2', actions: ['play'] }, { usage_offered: true }), then: (t) => t.page.click('.settings-button') },
  'downloads dialog': { state: library({ installed: '1.4.2', actions: ['play'] }, { downloads: downloads({ auto_update: 'closed' }) }), async then(t) {
    await t.page.click('.settings-button');
    await t.page.click('[data-do=openDownloads]');
  } },
  'forget playtime': { state: library({ installed: '1.4.2', actions: ['play'] }), async then(t) {
    await t.page.click('.settings-button');
    await t.page.click('[data-do=keepPlaytime]');
  } },
  subscribe: { state: library({ installed: '1.4.2', actions: ['play'] }), then: (t) => t.page.click('.sub-line .link') },
  uninstall: { state: library({ installed: '1.4.2', actions: ['play', 'uninstall'], size: 3 * 2 ** 30 }), async then(t) {
    await t.page.click('#hero .gear');
    await t.page.click('[data-do=askUninstall]');
  } },
  'where it goes': { state: library({ actions: ['install'], need: 4 * 2 ** 30 }, { reserve: 2 ** 30 }), then: (t) => t.page.click('#hero .main') },
  checkout: { state: library({ installed: '1.4.2', actions: ['play'] }, { checkout: { url: 'https://pay.tebex.io/x', for: 'ember' } }) },
  'a copy located': { state: library({ actions: ['install', 'adopt'], copy_found: said('/media/old/Morvale'), copy_same_disk: true }) },
  'files verified': { state: library({ installed: '1.4.2', actions: ['play', 'repair', 'verify'],
    check: { intact: false, summary: said('2 files of Morvale 1.4.2 are damaged or missing.'), problems: [said('data/level3.pak: damaged'), said('bin/game: missing')] } }) },
  'nothing yet': { state: base({ games: [], loading: true }) },
};

// The pseudo-language, the translations read back with nothing of theirs
// cut off either, and text at 200 % in the usual window.
const walks = [
  ...['qps-ploc', 'de', 'pl', 'ar'].map((tag) => ({ tag, size, zoom: 100, name: `${tag} at 720×520` })),
  ...['en', 'de'].map((tag) => ({ tag, size: { width: 1040, height: 720 }, zoom: 200, name: `${tag} at 200 % in 1040×720` })),
];
for (const { tag, size, zoom, name: walkName } of walks) describe(walkName, () => {
  for (const [name, screen] of Object.entries(screens)) {
    test(name, async () => {
      screen.state.language = tag;
      screen.state.dir = tag === 'ar' ? 'rtl' : 'ltr';
      screen.state.zoom = zoom;
      const t = await open({ state: screen.state, size, clock: true, frame: 'linux', serve: (route) => (route.fulfill({ body: '<p>checkout</p>', contentType: 'text/html' }), true) });
      if (screen.then) await screen.then(t);
      await t.page.evaluate(() => document.fonts.ready);
      await t.page.clock.runFor(100);
      if (shots) {
        mkdirSync(shots, { recursive: true });
        await t.page.screenshot({ path: join(shots, tag + (zoom !== 100 ? '-' + zoom : '') + '-' + name.replace(/ /g, '-') + '.png') });
      }
      const { outside, cut } = await t.page.evaluate(walk);
      if (tag === 'qps-ploc') assert.deepEqual(outside, [], 'texts from no catalogue');
      assert.deepEqual(cut, [], 'texts cut off');
      assert.deepEqual(t.errors.map(String), []);
      await t.close();
    });
  }
});
