// The assembled launcher page in headless Chromium, driven through the same
// page-side call object the launcher's window gives it (see harness.mjs).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { card, downloads, open, settle, startBrowser, state, stopBrowser } from './harness.mjs';

before(startBrowser);
after(stopBrowser);

const text = (page, selector) => page.locator(selector).allInnerTexts();
const MB = 2 ** 20;

async function heroButtons(page) {
  return page.$$eval('#hero .actions > button, #hero .actions .gear', (els) =>
    els.map((b) => `${b.classList.contains('main') ? 'main' : b.classList.contains('gear') ? 'gear' : 'secondary'}:${b.getAttribute('aria-label') || b.textContent.trim()}`));
}

describe('game cards', () => {
  const cases = [
    {
      name: 'a free game not installed offers Install',
      card: { actions: ['install'] },
      buttons: ['main:Install'], chips: ['Free', 'Not installed'], rail: 'Not installed',
    },
    {
      name: 'an installed game with an update offers Update, Play and Repair under the gear',
      card: { installed: '1.4.2', update: '1.5.0', actions: ['update', 'play', 'repair'] },
      buttons: ['main:Update', 'secondary:Play', 'gear:More for Morvale'], gear: ['Repair'],
      chips: ['Free', '1.4.2', 'Update 1.5.0 available'], rail: 'Update available',
    },
    {
      name: 'a paid game not owned, signed out, offers Sign in to buy with advice',
      card: { id: 'ember', name: 'Emberfall', access: 'paid', price: '$19.99', actions: ['signin'], note: 'Already yours? Sign in to install it.' },
      buttons: ['main:Sign in to buy'], chips: ['Buy once, $19.99'], note: 'Already yours? Sign in to install it.', noteError: false,
      rail: 'Buy once, $19.99',
    },
    {
      name: 'a paid game owned and installed reads Owned',
      card: { id: 'ember', name: 'Emberfall', access: 'paid', owned: true, installed: '2.0', actions: ['play', 'repair'] },
      buttons: ['main:Play', 'gear:More for Emberfall'], gear: ['Repair'], chips: ['Owned', '2.0'], rail: 'Installed 2.0',
    },
    {
      name: 'offline, a paid game not installed has no action and its note is an error',
      card: { id: 'ember', name: 'Emberfall', access: 'paid', price: '$5', actions: [], note: 'Bought once. Buying needs the network.' },
      extra: { offline: true }, buttons: [], chips: ['Buy once, $5'], note: 'Bought once. Buying needs the network.', noteError: true,
      rail: 'Buy once, $5',
    },
    {
      name: 'a game this launcher cannot download offers the newest launcher',
      card: { get_launcher: true, note: "This launcher can't download Morvale yet. Get the newest launcher from the download page." },
      buttons: ['main:Get the newest launcher'], chips: ['Free', 'Not installed'], noteError: false,
      note: "This launcher can't download Morvale yet. Get the newest launcher from the download page.",
    },
    {
      name: 'the fuller log makes a gear without repair; usage data is the launcher\'s setting, not the game\'s',
      card: { installed: '1.0', actions: ['play'], log_option: true }, extra: { usage_offered: true, usage_data: true },
      buttons: ['main:Play', 'gear:More for Morvale'], gear: ['Write a fuller log for support'],
    },
    {
      name: 'a stopped download says what is kept and that Install goes on from there',
      card: { actions: ['install'], resume: '232.0 MiB downloaded: Install goes on from there.' },
      buttons: ['main:Install'], note: '232.0 MiB downloaded: Install goes on from there.', noteError: false,
    },
    {
      name: 'an installing game shows the panel with Cancel and no actions',
      card: { actions: [], busy: 'install' }, buttons: [], panel: 'Installing', cancel: true, bar: true,
    },
    {
      name: 'a playing game shows no bar and no Cancel',
      card: { installed: '1.0', actions: [], busy: 'play' }, buttons: [], panel: 'Playing', cancel: false, bar: false,
      chips: ['Free', '1.0'],
    },
    {
      name: 'a buying game shows its waiting words',
      card: { id: 'ember', name: 'Emberfall', access: 'paid', actions: [], busy: 'buy', update: '3.0' }, buttons: [],
      panel: 'Waiting for the purchase in your browser', cancel: true, chips: ['Buy once'],
    },
    {
      name: 'a buying game whose checkout is in the window says to finish there',
      card: { id: 'ember', name: 'Emberfall', access: 'paid', actions: [], busy: 'buy' }, buttons: [],
      extra: { checkout: { url: 'https://pay.tebex.io/e', for: 'ember', title: 'Emberfall' } },
      panel: 'Finish paying in the checkout', cancel: true, chips: ['Buy once'],
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const t = await open({ state: state({ games: [card(c.card)], ...c.extra }) });
      const { page } = t;
      assert.deepEqual(await heroButtons(page), c.buttons);
      if (c.chips) assert.deepEqual(await text(page, '#hero .chip'), c.chips);
      if (c.rail) assert.equal(await page.locator('.card-line').first().innerText(), c.rail);
      if (c.note !== undefined) {
        assert.equal(await page.locator('#hero .note').innerText(), c.note);
        assert.equal(await page.locator('#hero .note.error').count(), c.noteError ? 1 : 0);
      }
      if (c.gear) {
        await page.click('.gear');
        assert.deepEqual(await text(page, '.gear-menu .menu-item, .gear-menu .menu-check'), c.gear);
      }
      if (c.panel) {
        assert.equal(await page.locator('.panel-words').innerText(), c.panel);
        assert.equal(await page.locator('.panel-cancel').count(), c.cancel ? 1 : 0);
        if (c.bar !== undefined) assert.equal(await page.locator('.panel .bar').count(), c.bar ? 1 : 0);
      }
      assert.deepEqual(t.errors, []);
      await t.close();
    });
  }

  test('an action button calls morvaleAct; a refusal is shown on the game and on its rail card once another is chosen', async () => {
    const ember = card({ id: 'ember', name: 'Emberfall', actions: ['install'], news: { title: 'Embers' } });
    const t = await open({ state: state({ games: [card({ actions: ['install'] }), ember] }), answers: { morvaleAct: { refused: 'Morvale is being updated: wait for it, or stop it.' } } });
    // A first install asks where the game goes; Enter takes the launcher's folder.
    await t.page.click('#hero .main');
    assert.equal(await t.page.locator('#place-title').innerText(), 'Where should Morvale go?');
    await t.page.keyboard.press('Enter');
    await settle(t.page);
    assert.deepEqual((await t.calls('morvaleAct')).map((c) => c.params), [['morvale', 'install', '']]);
    assert.equal(await t.page.locator('#hero .note.error').innerText(), 'Morvale is being updated: wait for it, or stop it.');
    await t.page.click('.card >> text=Emberfall');
    assert.equal(await t.page.locator('.card-note').innerText(), 'Morvale is being updated: wait for it, or stop it.');
    await t.answer('morvaleAct', { fail: 'morvaleAct takes a game and an action' });
    await t.page.click('#hero .main');
    await t.page.click('#place-go');
    await settle(t.page);
    assert.equal(await t.page.locator('#hero .note.error').innerText(), 'morvaleAct takes a game and an action');
    await t.answer('morvaleOpenPage', { refused: 'The launcher doesn\'t know that page.' });
    await t.page.click('#hero .main');
    await t.page.click('#place-cancel');
    await t.page.click('#hero .link:text("Read the patch notes")');
    await settle(t.page);
    assert.deepEqual((await t.calls('morvaleOpenPage')).map((c) => c.params), [['news:ember']]);
    assert.equal(await t.page.locator('#hero .note.error').innerText(), 'The launcher doesn\'t know that page.');
    await t.close();
  });

  test('an installed game: its room, the previous version\'s share, place and playtime under its name; Uninstall asks first, and Escape or Cancel asks nothing', async () => {
    const lastWeek = new Date(Date.now() - 3 * 86400000).toISOString();
    const g = card({ installed: '2.0', actions: ['play', 'repair', 'uninstall'], size: 13314398618, place: '/media/games/morvale', played: 50400, last_played: lastWeek });
    const t = await open({ state: state({ games: [g] }) });
    const { page } = t;
    assert.deepEqual(await heroButtons(page), ['main:Play', 'gear:More for Morvale'], 'Uninstall is never a button of its own');
    assert.deepEqual(await text(page, '#hero .fact'), ['12.4 GiB on /media/games/morvale', 'Played 14 h · last played 3 days ago']);
    await t.state(state({ games: [{ ...g, size: 638 * MB, previous_size: 38 * MB, previous: '1.9' }] }));
    assert.equal(await page.locator('#hero .fact').first().innerText(),
      '600.0 MiB on /media/games/morvale, and 38.0 MiB kept to go back to 1.9');
    await t.state(state({ games: [g] }));
    for (const close of ['Escape', 'Cancel']) {
      await page.click('.gear');
      assert.deepEqual(await text(page, '.gear-menu .menu-item, .gear-menu .menu-check'), ['Repair', 'Uninstall…']);
      await page.click('.gear-menu >> text=Uninstall…');
      assert.equal(await page.locator('#uninstall-title').innerText(), 'Uninstall Morvale?');
      assert.equal(await page.locator('#uninstall-body p').innerText(),
        'This frees 12.4 GiB. Your saved games are kept only if the game keeps them outside its folder.');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'uninstall-cancel');
      if (close === 'Escape') await page.keyboard.press('Escape');
      else await page.click('#uninstall-cancel');
      assert.equal(await page.locator('#uninstall').isHidden(), true);
    }
    assert.deepEqual(await t.calls('morvaleAct'), []);
    await page.click('.gear');
    await page.click('.gear-menu >> text=Uninstall…');
    await page.click('#uninstall .main');
    await settle(page);
    assert.deepEqual((await t.calls('morvaleAct')).map((c) => c.params), [['morvale', 'uninstall']]);
    assert.equal(await page.locator('#uninstall').isHidden(), true);
    assert.deepEqual(t.errors, []);
    await t.close();
  });

  test('Locate an installed copy… asks the chooser, then asks before its files move (Copy instead keeps them) and never asks twice for one copy', async () => {
    const g = card({ actions: ['install', 'adopt'] });
    const t = await open({ state: state({ games: [g] }) });
    const { page } = t;
    assert.deepEqual(await heroButtons(page), ['main:Install', 'gear:More for Morvale'], 'taking a copy is no button of its own');
    await page.click('.gear');
    assert.deepEqual(await text(page, '.gear-menu .menu-item'), ['Locate an installed copy…']);
    await page.click('.gear-menu >> text=Locate an installed copy…');
    await settle(page);
    assert.deepEqual((await t.calls('morvaleChooseCopy')).map((c) => c.params), [['morvale']]);
    assert.equal(await page.locator('#adopt').isHidden(), true, 'nothing is asked before a folder is chosen');
    const found = { ...g, copy_found: '/media/old/Morvale', copy_same_disk: true };
    await t.state(state({ games: [found] }));
    assert.equal(await page.locator('#adopt-title').innerText(), 'Take Morvale from this folder?');
    assert.equal(await page.locator('#adopt .adopt-folder').innerText(), '/media/old/Morvale');
    assert.deepEqual(await text(page, '#adopt button'), ['Cancel', 'Copy instead', 'Move the files']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'adopt-go');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#adopt').isHidden(), true);
    await t.state(state({ games: [found] }));
    assert.equal(await page.locator('#adopt').isHidden(), true, 'a copy answered is not asked about again');
    assert.deepEqual(await t.calls('morvaleAct'), []);
    // Another copy chosen: asked again, and Copy instead takes it without moving anything.
    await t.state(state({ games: [{ ...found, copy_found: '/media/old/Games' }] }));
    await page.click('#adopt-copy');
    await settle(page);
    assert.deepEqual((await t.calls('morvaleAct')).map((c) => c.params), [['morvale', 'adopt-keep', '/media/old/Games']]);
    // On another disk the files are copied: one way to take it.
    await t.state(state({ games: [{ ...found, copy_found: '/mnt/usb/Morvale', copy_same_disk: false }] }));
    assert.deepEqual(await text(page, '#adopt button'), ['Cancel', 'Take the copy']);
    await page.click('#adopt-go');
    await settle(page);
    assert.deepEqual((await t.calls('morvaleAct')).map((c) => c.params).at(-1), ['morvale', 'adopt', '/mnt/usb/Morvale']);
    // Taking it shows its progress; the closing words stay as a note.
    await t.state(state({ games: [{ ...g, busy: 'adopt', actions: [] }] }));
    assert.match(await page.locator('#hero .panel').innerText(), /Taking the copy/);
    const words = 'Morvale 1.0 is installed from /mnt/usb/Morvale: 3.1 GiB taken from it, 12.0 MiB fetched.';
    await t.state(state({ games: [card({ installed: '1.0', actions: ['play', 'repair', 'verify', 'move', 'uninstall'], done_note: words })] }));
    assert.equal(await page.locator('#hero p.note').innerText(), words);
    assert.deepEqual(t.errors, []);
    await t.close();
  });

  test('Verify files asks the launcher; what it found is listed, with Repair when something is wrong', async () => {
    const g = card({ installed: '2.0', actions: ['play', 'repair', 'verify', 'move', 'uninstall'] });
    const t = await open({ state: state({ games: [g] }) });
    const { page } = t;
    await page.click('.gear');
    assert.deepEqual(await text(page, '.gear-menu .menu-item'), ['Repair', 'Verify files', 'Move…', 'Uninstall…']);
    await page.click('.gear-menu >> text=Verify files');
    await settle(page);
    assert.deepEqual((await t.calls('morvaleAct')).map((c) => c.params), [['morvale', 'verify']]);
    const problems = ['data/level3.pak: damaged', 'bin/game: missing', ...Array.from({ length: 6 }, (_, i) => `data/s${i}.bin: damaged`)];
    await t.state(state({ games: [{ ...g, check: { intact: false, problems, summary: '8 files of Morvale 2.0 are damaged or missing. Repair mends them, fetching about 3.2 MiB.' } }] }));
    assert.equal(await page.locator('#hero .files-check .note.error').innerText(), '8 files of Morvale 2.0 are damaged or missing. Repair mends them, fetching about 3.2 MiB.');
    assert.deepEqual(await text(page, '#hero .check-list li'), [...problems.slice(0, 6), 'and 2 more']);
    await page.click('#hero .files-check button');
    await settle(page);
    assert.deepEqual((await t.calls('morvaleAct')).map((c) => c.params).at(-1), ['morvale', 'repair']);
    await t.state(state({ games: [{ ...g, check: { intact: true, problems: [], summary: "Morvale 2.0's files are intact." } }] }));
    assert.equal(await page.locator('#hero .files-check .note').innerText(), "Morvale 2.0's files are intact.");
    assert.equal(await page.locator('#hero .files-check button').count(), 0);
    assert.deepEqual(t.errors, []);
    await t.close();
  });

  test('a game on a disk that isn\'t connected: the rail says so, and Forget this game says what stays and asks first', async () => {
    const gone = card({ installed: '1.1', actions: ['uninstall'], place: '/media/games', place_gone: true,
      note: 'Morvale is installed on a disk that isn\'t connected: /media/games' });
    const t = await open({ state: state({ games: [gone, card({ id: 'ember', name: 'Emberfall', actions: ['install'] })] }) });
    const { page } = t;
    assert.equal(await page.locator('.card-line').first().innerText(), 'Disk not connected');
    assert.deepEqual(await text(page, '#hero .chip'), ['Free', '1.1', 'Disk not connected']);
    assert.deepEqual(await heroButtons(page), ['secondary:Forget this game']);
    assert.equal(await page.locator('#hero .forget-words').innerText(), 'The files on /media/games are left as they are.');
    assert.equal(await page.locator('#hero .note').innerText(), 'Morvale is installed on a disk that isn\'t connected: /media/games');
    assert.equal(await page.locator('#hero .note.error').count(), 0, 'the game\'s state, not a failure');
    await page.click('#hero >> text=Forget this game');
    assert.equal(await page.locator('#uninstall-title').innerText(), 'Forget Morvale?');
    assert.equal(await page.locator('#uninstall-body p').innerText(),
      'The launcher forgets that Morvale is installed. The files on /media/games are left as they are.');
    await page.click('#uninstall-cancel');
    assert.deepEqual(await t.calls('morvaleAct'), []);
    await page.click('#hero >> text=Forget this game');
    await page.click('#uninstall .main');
    await settle(page);
    assert.deepEqual((await t.calls('morvaleAct')).map((c) => c.params), [['morvale', 'uninstall']]);
    assert.deepEqual(t.errors, []);
    await t.close();
  });

  test('where a game goes: each folder with its free space against the room the game needs; one too small is never picked for the player and can\'t be confirmed', async () => {
    const GB = 1024 ** 3;
    const reserve = 64 * MB;
    const home = { path: '', shown: '/home/p/.local/share/morvale', free: 40 * GB, disk: 0 };
    const media = { path: '/media/games', shown: '/media/games', free: 3 * GB, disk: 1 };
    const places = [home, media];
    const ember = card({ id: 'ember', name: 'Emberfall', actions: ['install'], need: 2 * GB });
    const installed = card({ installed: '2.0', actions: ['play', 'repair', 'verify', 'move', 'uninstall'], size: 5 * GB, place: home.shown, disk: 0 });
    const t = await open({ state: state({ games: [installed, ember], places, reserve }) });
    const { page } = t;
    assert.deepEqual(await heroButtons(page), ['main:Play', 'gear:More for Morvale'], 'Move is in the More menu only');
    const go = () => page.locator('#place-go').isDisabled();

    // A move counts the game and the reserve on another disk: none fits, so
    // none is picked and Move can't be pressed; the chooser's folder is.
    await page.click('.gear');
    await page.click('.gear-menu >> text=Move…');
    assert.equal(await page.locator('#place-title').innerText(), 'Move Morvale to another folder');
    assert.equal(await page.locator('#place-body p').first().innerText(),
      'Morvale takes 5.0 GiB in /home/p/.local/share/morvale, and the launcher keeps 64.0 MiB free besides. It is copied, checked, and then removed from there.');
    assert.deepEqual(await text(page, '#place .place-option'), ['/media/games\n3.0 GiB free, not enough']);
    assert.equal(await page.locator('#place .place-option.chosen').count(), 0);
    assert.equal(await go(), true);
    assert.equal(await page.locator('#place-room').innerText(), 'None of these folders has room for Morvale. Choose another folder, or free some space.');
    await page.click('#place-choose');
    await settle(page);
    assert.deepEqual((await t.calls('morvaleChooseFolder')).length, 1);
    // Exactly the game and the reserve fit; a folder on the game's own disk needs no room at all.
    const big = { path: '/mnt/big', shown: '/mnt/big', free: 5 * GB + reserve, disk: 2 };
    const beside = { path: '/home/p/games', shown: '/home/p/games', free: 1 * GB, disk: 0 };
    await t.state(state({ games: [installed, ember], places: [...places, beside, big], chosen_folder: '/mnt/big', reserve }));
    assert.equal(await page.locator('#place .place-option.chosen').innerText(), '/mnt/big\n5.1 GiB free');
    assert.equal(await page.locator('#place .place-option >> text="/home/p/games"').locator('..').innerText(), '/home/p/games\n1.0 GiB free');
    assert.equal(await go(), false);
    await page.click('#place .place-option >> text="/media/games"');
    assert.equal(await go(), true, 'a folder too small, picked by hand, can\'t be confirmed');
    assert.equal(await page.locator('#place-room').innerText(), 'There isn’t enough free space in /media/games for Morvale. Choose another folder, or free some space.');
    await page.click('#place-go', { force: true });
    await settle(page);
    assert.deepEqual(await t.calls('morvaleAct'), []);
    await page.click('#place .place-option >> text="/mnt/big"');
    await page.click('#place-go');
    await settle(page);
    assert.deepEqual((await t.calls('morvaleAct')).map((c) => c.params), [['morvale', 'move', '/mnt/big']]);
    assert.equal(await page.locator('#place').isHidden(), true);

    // The copy's bytes, speed and time left show as a download's do, under where it goes.
    await t.state(state({ games: [{ ...installed, busy: 'move', moving_to: '/mnt/big' }, ember], places, reserve }));
    await t.event({ game: 'morvale', op: 'move', stage: 'moving', done: 0, total: 5 * GB, version: '2.0' });
    await t.event({ game: 'morvale', op: 'move', stage: 'moving', done: GB, total: 5 * GB });
    assert.equal(await page.locator('#panel-words').innerText(), 'Moving to /mnt/big');
    await page.waitForFunction(() => document.getElementById('hero').innerText.includes('1.0 GiB of 5.0 GiB'), null, { timeout: 3000 });
    await t.event({ game: 'morvale', op: 'move', stage: 'verifying' });
    assert.equal(await page.locator('#panel-words').innerText(), 'Checking the copy in /mnt/big');

    // A first install counts its download, its files and the reserve: the
    // folder too small says so and is not the one picked, even listed first.
    await page.click('.card >> text=Emberfall');
    await page.click('#hero .main');
    assert.equal(await page.locator('#place-title').innerText(), 'Where should Emberfall go?');
    assert.equal(await page.locator('#place-body p').first().innerText(), 'Installing Emberfall takes 2.0 GiB, and the launcher keeps 64.0 MiB free besides.');
    assert.deepEqual(await text(page, '#place .place-option'),
      ['/home/p/.local/share/morvale (the launcher’s folder)\n40.0 GiB free', '/media/games\n3.0 GiB free']);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#place').isHidden(), true);
    const full = { ...home, free: 2 * GB };
    await t.state(state({ games: [installed, { ...ember, busy: '' }], places: [full, media], reserve }));
    await page.click('#hero .main');
    assert.deepEqual(await text(page, '#place .place-option'),
      ['/home/p/.local/share/morvale (the launcher’s folder)\n2.0 GiB free, not enough', '/media/games\n3.0 GiB free']);
    assert.equal(await page.locator('#place .place-option.chosen').innerText(), '/media/games\n3.0 GiB free');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'place-go');
    await page.click('#place-go');
    await settle(page);
    assert.deepEqual((await t.calls('morvaleAct')).map((c) => c.params).slice(-1), [['ember', 'install', '/media/games']]);
    assert.deepEqual(t.errors, []);
    await t.close();
  });

  test('Cancel calls morvaleCancel; Sign in to buy opens the form on its first empty field', async () => {
    const t = await open({ state: state({ games: [card({ busy: 'update' }), card({ id: 'ember', name: 'Emberfall', access: 'paid', actions: ['signin'] })] }) });
    await t.page.click('.panel-cancel');
    await settle(t.page);
    assert.deepEqual((await t.calls('morvaleCancel')).map((c) => c.params), [['morvale']]);
    await t.page.click('.card >> text=Emberfall');
    await t.page.click('#hero .main');
    assert.equal(await t.page.evaluate(() => document.activeElement.id), 'signin-email');
    assert.equal(await t.page.locator('#signin-form.marked').count(), 1);
    assert.equal((await t.calls('morvaleAct')).length, 0);
    await t.close();
  });

  test('the first state: a push before the answer to morvaleState wins', async () => {
    const t = await open({ state: null, answers: { morvaleState: { hold: true } } });
    assert.equal(await t.page.locator('.hero-empty').innerText(), 'Reading the list of games…');
    assert.equal(await t.page.locator('#build').innerText(), 'Launcher');
    await t.state(state({ build: 7, games: [card({ name: 'Pushed' })] }));
    await t.page.evaluate(() => {
      window.__host.state = { build: 6, games: [{ id: 'old', name: 'Answered', access: 'free', actions: [] }] };
      window.__host.release('morvaleState');
    });
    await settle(t.page);
    assert.equal(await t.page.locator('.card-name').innerText(), 'Pushed');
    assert.equal(await t.page.locator('#build').innerText(), 'Launcher version 7');
    await t.state(state({ games: [] }));
    assert.equal(await t.page.locator('.hero-empty').innerText(), 'No games to show.');
    await t.close();
  });
});

describe('the first state', () => {
  test('the state written into the page draws the library before the launcher answers, and the answer replaces it', async () => {
    const first = state({ build: 8, games: [card({ name: 'Written in', actions: ['install'] })] });
    const t = await open({ state: null, first, answers: { morvaleState: { hold: true } } });
    assert.equal(await t.page.locator('.card-name').innerText(), 'Written in');
    assert.equal(await t.page.locator('#hero .main').innerText(), 'Install');
    assert.equal(await t.page.locator('#build').innerText(), 'Launcher version 8');
    await t.page.evaluate(() => {
      window.__host.state = { build: 8, games: [{ id: 'morvale', name: 'Answered', access: 'free', actions: ['play'] }] };
      window.__host.release('morvaleState');
    });
    await settle(t.page);
    assert.equal(await t.page.locator('.card-name').innerText(), 'Answered', 'the answer is newer than the page');
    assert.deepEqual(t.errors, []);
    await t.close();
  });
});

describe('download progress', () => {
  const busy = state({ games: [card({ busy: 'install' })] });
  const ev = (stage, done, total, version) => ({ game: 'morvale', op: 'install', stage, done, total, version });

  test('bar, bytes, smoothed speed and time left follow the events and the clock, drawn once a second', async () => {
    const t = await open({ state: busy, clock: true });
    const { page } = t;
    const line = () => page.locator('.panel-line').innerText();
    await t.event(ev('checking', 0, 0, '1.5.0'));
    assert.equal(await page.locator('.panel-words').innerText(), 'Checking 1.5.0');
    await t.event(ev('downloading', 0, 100 * MB));
    assert.equal(await page.locator('.panel-words').innerText(), 'Downloading 1.5.0');
    assert.equal(await line(), '0 bytes of 100.0 MiB');
    await page.clock.runFor(1000);
    await t.event(ev('downloading', 10 * MB, 100 * MB));
    assert.equal(await page.locator('.panel-share').innerText(), '10%');
    assert.equal(await page.locator('.panel .bar-fill').getAttribute('style'), 'width: 10%');
    assert.equal(await line(), '10.0 MiB of 100.0 MiB · 10.0 MiB/s · Less than a minute left');
    await page.clock.runFor(100); // under a quarter second: the speed waits
    await t.event(ev('downloading', 11 * MB, 100 * MB));
    // Numbers that only moved wait for the second since the last drawing.
    assert.equal(await line(), '10.0 MiB of 100.0 MiB · 10.0 MiB/s · Less than a minute left');
    await page.clock.runFor(900);
    assert.equal(await line(), '11.0 MiB of 100.0 MiB · 10.0 MiB/s · Less than a minute left');
    await t.event(ev('downloading', 15 * MB, 100 * MB)); // 5 MB in 1 s: 0.7 × 10 + 0.3 × 5
    await page.clock.runFor(1000);
    assert.equal(await line(), '15.0 MiB of 100.0 MiB · 8.5 MiB/s · Less than a minute left');
    await t.event(ev('unpacking', 0, 0));
    assert.equal(await page.locator('.panel-words').innerText(), 'Unpacking 1.5.0');
    assert.equal(await page.locator('.panel .bar.moving').count(), 1);
    assert.equal(await page.locator('.panel-line').count(), 0);
    await t.event(ev('done', 0, 0));
    assert.equal(await page.locator('.panel-words').innerText(), 'Installing');
    await t.close();
  });

  test('time left and byte words', async () => {
    const t = await open({ state: busy, clock: true });
    const { page } = t;
    // After one second at 1 MB/s the speed is 1 MB/s exactly, so the rest is the seconds left.
    const rows = [
      [49, 'Less than a minute left'], [50, 'About a minute left'], [89, 'About a minute left'],
      [90, 'About 2 minutes left'], [3299, 'About 55 minutes left'], [3300, 'About an hour left'],
      [5399, 'About an hour left'], [5400, 'About 2 hours left'], [36000, 'About 10 hours left'],
    ];
    for (const [seconds, words] of rows) {
      await t.event(ev('checking', 0, 0));
      await t.event(ev('downloading', 0, (seconds + 1) * MB));
      await page.clock.runFor(1000);
      await t.event(ev('downloading', MB, (seconds + 1) * MB));
      const got = await page.locator('.panel-line').innerText();
      assert.ok(got.endsWith('· 1.0 MiB/s · ' + words), `${seconds} s: ${got}`);
    }
    const bytes = [[1023, '1023 bytes'], [1024, '1.0 KiB'], [1536, '1.5 KiB'], [MB, '1.0 MiB'], [2 ** 30 * 1.25, '1.3 GiB']];
    for (const [n, words] of bytes) {
      await t.event(ev('checking', 0, 0));
      await t.event(ev('downloading', n, 2 ** 40));
      assert.equal(await page.locator('.panel-line').innerText(), `${words} of 1024.0 GiB`);
    }
    await t.event(ev('downloading', 0, 0));
    assert.equal(await page.locator('.panel .bar.moving').count(), 1, 'no total: moving stripes');
    assert.equal(await page.locator('.panel-share').count(), 0);
    await t.close();
  });

  test('progress of a game not yet busy shows once the state marks it busy; other ops are not progress', async () => {
    const idle = state({ games: [card({ actions: ['install'] })] });
    const t = await open({ state: idle });
    await t.event(ev('downloading', 3 * MB, 6 * MB, '2.0'));
    await t.event({ op: 'catalogue', stage: 'checking', game: 'morvale' });
    assert.equal(await t.page.locator('.panel').count(), 0);
    await t.state(busy);
    assert.equal(await t.page.locator('.panel-words').innerText(), 'Downloading 2.0');
    assert.equal(await t.page.locator('.panel-share').innerText(), '50%');
    assert.equal(await t.page.locator('.card-line').innerText(), 'Downloading 2.0');
    assert.equal(await t.page.locator('.card-bar .bar-fill').getAttribute('style'), 'width: 50%');
    await t.close();
  });
});

describe('the rail', () => {
  const games = [
    card({ installed: '1.4', busy: 'update' }),
    card({ id: 'ember', name: 'Emberfall', installed: '2.0', update: '2.1', actions: ['update', 'play'] }),
    card({ id: 'lantern', name: 'Lantern Keep', installed: '1.0', actions: ['play'], note: 'Lantern Keep closed with an error (code 3).' }),
    card({ id: 'sky', name: 'Sky Isles', actions: ['install'] }),
  ];
  const tiles = (page) => page.$$eval('.card', (cards) => cards.map((c) => {
    const shown = (sel) => { const el = c.querySelector(sel); return el && getComputedStyle(el).display !== 'none' ? el : null; };
    const bar = shown('.tile-bar');
    const dot = shown('.tile-dot');
    return { label: c.getAttribute('aria-label'), title: c.title, bar: bar ? bar.querySelector('.bar-fill').style.width || 'moving' : '',
      dot: dot ? dot.className.replace('tile-dot ', '') : '', words: c.querySelector('.card-text').getBoundingClientRect().width > 2 };
  }));

  test('folded below 880 pixels, each tile keeps its card\'s state: a bar while it works, a dot for an update or a note, the words in its tooltip and name', async () => {
    const t = await open({ state: state({ games }), size: { width: 720, height: 520 } });
    const { page } = t;
    await t.event({ game: 'morvale', op: 'update', stage: 'downloading', version: '1.5', done: 27 * MB, total: 100 * MB });
    await page.click('.card >> nth=3');
    const folded = await tiles(page);
    assert.deepEqual(folded.map((c) => [c.label, c.bar, c.dot, c.words]), [
      ['Morvale. Downloading 1.5, 27%', '27%', '', false],
      ['Emberfall. Update available', '', 'dot-update', false],
      ['Lantern Keep. Installed 1.0. Lantern Keep closed with an error (code 3).', '', 'dot-note', false],
      ['Sky Isles. Not installed', '', '', false],
    ]);
    assert.ok(folded.every((c) => c.title === c.label), 'the tooltip says what the name does');
    // Stages without a total move their bar; the tile's words follow the stage.
    await t.event({ game: 'morvale', op: 'update', stage: 'unpacking' });
    assert.deepEqual((await tiles(page))[0].bar, 'moving');
    assert.equal((await tiles(page))[0].label, 'Morvale. Unpacking 1.5');
    // Wide, the card's own words and bar say it, and the tile stays plain.
    await page.setViewportSize({ width: 1040, height: 720 });
    const wide = await tiles(page);
    assert.deepEqual(wide.map((c) => [c.bar, c.dot, c.words]), [['', '', true], ['', '', true], ['', '', true], ['', '', true]]);
    assert.deepEqual(t.errors, []);
    await t.close();
  });
});

describe('signing in', () => {
  const out = state();

  test('the form checks its fields, asks nothing while one is empty, and keeps no password', async () => {
    const t = await open({ state: out, answers: { morvaleSignIn: { refused: 'That email address and password don\u2019t match.' } } });
    const { page } = t;
    const checks = [
      ['', '', 'Enter your email address and your password.', 'signin-email', [true, true]],
      ['player@example.com', '', 'Enter your password.', 'signin-password', [false, true]],
      ['   ', 'secret', 'Enter your email address.', 'signin-email', [true, false]],
    ];
    for (const [email, password, words, focus, invalid] of checks) {
      await page.fill('#signin-email', email);
      await page.fill('#signin-password', password);
      await page.click('#signin-form button[type=submit]');
      assert.equal(await page.locator('#form-check').innerText(), words);
      assert.equal(await page.evaluate(() => document.activeElement.id), focus);
      assert.deepEqual(await page.$$eval('#signin-form .field', (f) => f.map((x) => x.classList.contains('invalid'))), invalid);
    }
    assert.equal((await t.calls('morvaleSignIn')).length, 0);
    await page.fill('#signin-email', 'player@example.com');
    assert.equal(await page.locator('#form-check').isVisible(), false, 'the words go once both are filled');
    await page.focus('#signin-password');
    await page.keyboard.press('Enter');
    await settle(page);
    assert.deepEqual((await t.calls('morvaleSignIn')).map((c) => c.params), [['player@example.com', 'secret']]);
    assert.equal(await page.inputValue('#signin-password'), '');
    assert.deepEqual(await text(page, '.banner.warn'), ['That email address and password don\u2019t match.']);
    await t.answer('morvaleSignIn', { fail: 'morvaleSignIn takes an email and a password' });
    await page.fill('#signin-password', 'again');
    await page.click('#signin-form button[type=submit]');
    await settle(page);
    assert.equal(await page.inputValue('#signin-password'), '');
    assert.deepEqual(await text(page, '.banner.warn'), ['morvaleSignIn takes an email and a password']);
    await t.close();
  });

  test('a refused sign-in keeps the email typed and empties the password', async () => {
    const t = await open({ state: out });
    const { page } = t;
    await page.fill('#signin-email', 'player@example.com');
    await page.fill('#signin-password', 'wrong');
    await page.click('#signin-form button[type=submit]');
    await settle(page);
    // The bridge's pushes while it signs in, then its refusal, redraw the form.
    await t.state(state({ signing_in: true }));
    await t.state(state({ account_problem: 'That email and password don\u2019t match an account.' }));
    assert.equal(await page.inputValue('#signin-email'), 'player@example.com');
    assert.equal(await page.inputValue('#signin-password'), '');
    await t.close();
  });

  test('typing keeps its focus and text while progress redraws the page', async () => {
    const t = await open({ state: state({ games: [card({ busy: 'install' })] }) });
    const { page } = t;
    await page.click('#signin-email');
    for (let i = 0; i < 30; i++) {
      await page.keyboard.type('ab'[i % 2]);
      await t.event({ game: 'morvale', op: 'install', stage: 'downloading', done: i * MB, total: 100 * MB });
    }
    assert.equal(await page.evaluate(() => document.activeElement.id), 'signin-email');
    assert.equal(await page.inputValue('#signin-email'), 'ab'.repeat(15));
    await t.close();
  });

  test('the account area by mode', async () => {
    const t = await open({ state: state({ signing_in: true }) });
    const { page } = t;
    assert.equal(await page.locator('.signing').innerText(), 'Signing in…');
    assert.equal(await page.locator('.signing').getAttribute('title'), 'Signing in to your Morvale account');
    await page.click('#account button:text("Cancel")');
    await settle(page);
    assert.equal((await t.calls('morvaleCancelSignIn')).length, 1);
    await t.state(state({ signed_in: true, unconfirmed: true }));
    const avatar = page.locator('.avatar-button');
    assert.equal(await avatar.getAttribute('title'), "Your email address isn't confirmed yet: open the email we sent you");
    assert.equal(await page.locator('.avatar-dot').count(), 1);
    await avatar.click();
    assert.deepEqual(await text(page, '.account-menu .menu-item'), ['Send it again', 'Sign out']);
    await page.click('.account-menu >> text=Send it again');
    await settle(page);
    assert.equal((await t.calls('morvaleResendConfirmation')).length, 1);
    await t.state(state({ signed_in: true }));
    assert.equal(await avatar.getAttribute('title'), 'Signed in to your Morvale account');
    await page.click('#hero'); // any click closes the menu
    assert.equal(await page.locator('.account-menu').count(), 0);
    await t.state(state());
    assert.equal(await page.locator('#signin-form').count(), 1);
    await t.state(state({ has_account: false }));
    assert.equal(await page.locator('#account').innerHTML(), '');
    await t.close();
  });
});

describe('subscription', () => {
  const offer = { price: "Morvale's subscription is $10 a month.", reset: 'Before you pay: the alpha may be reset.' };

  test('the subscription line by case', async () => {
    const rows = [
      [{ subscribing: true }, 'Waiting for your payment in your browser… Stop waiting'],
      [{ subscribing: true, checkout: { url: 'https://pay.tebex.io/x', for: 'subscription', title: 'Morvale subscription' } }, 'Finish paying in the checkout. Stop waiting'],
      [{ subscription: { subscribed: true, renewing: true, words: 'Subscribed until 3 March.' } }, 'Subscribed until 3 March. Manage or cancel'],
      [{ offer, signed_in: true }, "Morvale's subscription is $10 a month. Subscribe"],
      [{ offer, subscription: { words: 'Not subscribed.' } }, 'Not subscribed. Sign in to subscribe'],
      [{ subscription: { words: 'Ended on 1 May.' } }, 'Ended on 1 May. Your account page'],
    ];
    const t = await open({ state: state() });
    for (const [fields, words] of rows) {
      await t.state(state(fields));
      assert.equal(await t.page.locator('.sub-words').innerText(), words);
    }
    await t.state(state({ subscription: { words: 'Ended.' }, subscribe_problem: 'Your card was declined.' }));
    assert.equal(await t.page.locator('.sub-line .error').innerText(), 'Your card was declined.');
    await t.close();
  });

  test('the dialog: tick to subscribe, sign in inside it, refusals stay, Escape closes', async () => {
    const t = await open({ state: state({ offer }), answers: { morvaleSubscribe: { refused: 'Sign in first: enter your email address and your password.' } } });
    const { page } = t;
    await page.click('.sub-words .link');
    assert.equal(await page.locator('#subscribe').isVisible(), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'subscribe-tick');
    const go = page.locator('#subscribe-go');
    assert.equal(await go.innerText(), 'Sign in and subscribe');
    assert.equal(await go.isDisabled(), true);
    await page.check('#subscribe-tick');
    assert.equal(await go.isDisabled(), false);
    await page.fill('#subscribe-email', 'p@example.com');
    await page.fill('#subscribe-password', 'pw');
    await page.focus('#subscribe-password');
    await page.keyboard.press('Enter');
    await settle(page);
    assert.deepEqual((await t.calls('morvaleSubscribe')).map((c) => c.params), [[true, 'p@example.com', 'pw']]);
    assert.equal(await page.inputValue('#subscribe-password'), '');
    assert.equal(await page.inputValue('#subscribe-email'), 'p@example.com');
    assert.equal(await page.locator('#subscribe-body .error').innerText(), 'Sign in first: enter your email address and your password.');
    assert.equal(await page.locator('.sub-line .error').count(), 0, 'the refusal shows in the open dialog only');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#subscribe').isVisible(), false);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Sign in to subscribe');
    // Signed in: the tick alone; an answer that is not a refusal closes the dialog.
    await t.state(state({ offer, signed_in: true }));
    await t.answer('morvaleSubscribe', { started: true });
    await page.click('.sub-words .link');
    assert.equal(await page.isChecked('#subscribe-tick'), false, 'the box starts unticked');
    await page.check('#subscribe-tick');
    await go.click();
    await settle(page);
    assert.deepEqual((await t.calls('morvaleSubscribe')).at(-1).params, [true]);
    assert.equal(await page.locator('#subscribe').isVisible(), false);
    await page.click('.sub-words .link');
    await page.click('text=Not now');
    assert.equal(await page.locator('#subscribe').isVisible(), false);
    await t.close();
  });

  test('a sign-in the dialog started that fails brings the dialog back with its tick, the email and the words', async () => {
    const t = await open({ state: state({ offer }), answers: { morvaleSubscribe: { hold: true } } });
    const { page } = t;
    await page.click('.sub-words .link');
    await page.check('#subscribe-tick');
    await page.fill('#subscribe-email', 'p@example.com');
    await page.fill('#subscribe-password', 'wrong');
    await page.click('#subscribe-go');
    // As the launcher does: the state says it is subscribing before the call is answered.
    await t.state(state({ offer, subscribing: true }));
    await page.evaluate(() => window.__host.release('morvaleSubscribe'));
    await settle(page);
    assert.equal(await page.locator('#subscribe').isVisible(), false, 'hidden while the sign-in runs');
    await t.state(state({ offer, subscribe_problem: 'That email and password don’t match an account.' }));
    assert.equal(await page.locator('#subscribe').isVisible(), true);
    assert.equal(await page.isChecked('#subscribe-tick'), true);
    assert.equal(await page.inputValue('#subscribe-email'), 'p@example.com');
    assert.equal(await page.inputValue('#subscribe-password'), '');
    assert.equal(await page.locator('#subscribe-body .error').innerText(), 'That email and password don’t match an account.');
    assert.equal(await page.locator('.sub-line .error').count(), 0, 'said once, in the dialog');
    // A subscription that ends without a problem closes it.
    await page.fill('#subscribe-password', 'right');
    await page.click('#subscribe-go');
    await t.state(state({ offer, subscribing: true }));
    await page.evaluate(() => window.__host.release('morvaleSubscribe'));
    await settle(page);
    await t.state(state({ offer, signed_in: true }));
    assert.equal(await page.locator('#subscribe').isVisible(), false);
    await t.close();
  });

  test('the checkout frame: sandboxed, made once per address, with its note and buttons', async () => {
    const checkout = { url: 'https://pay.tebex.io/checkout/abc', for: 'ember', title: 'Emberfall' };
    const t = await open({ state: state({ checkout }), answers: { morvaleCheckoutInBrowser: { refused: "Your browser didn't open. Try again, or finish paying here." } } });
    const { page } = t;
    const frame = page.locator('#checkout-frame iframe');
    assert.equal(await page.locator('#checkout-title').innerText(), 'Emberfall');
    assert.deepEqual(await frame.evaluate((f) => [f.title, f.getAttribute('sandbox'), f.getAttribute('allow'), f.getAttribute('referrerpolicy'), f.src]), [
      'Emberfall', 'allow-scripts allow-same-origin allow-forms allow-popups allow-popups-to-escape-sandbox', 'payment', 'no-referrer', checkout.url,
    ]);
    assert.equal(await page.locator('#checkout-note').innerText(), "Tebex handles the payment. If a step doesn't show here, open the checkout in your browser instead.");
    await frame.evaluate((f) => { f.dataset.seen = 'yes'; });
    await t.state(state({ checkout, build: 6 }));
    assert.equal(await frame.getAttribute('data-seen'), 'yes', 'the same address keeps the frame');
    await page.click('#checkout-browser');
    await settle(page);
    assert.equal(await page.locator('#checkout-note.error').innerText(), "Your browser didn't open. Try again, or finish paying here.");
    await page.click('#checkout-close');
    await settle(page);
    assert.equal((await t.calls('morvaleCancelCheckout')).length, 1);
    await t.state(state({ checkout: { ...checkout, url: 'https://checkout.tebex.io/other', title: '' } }));
    assert.equal(await frame.getAttribute('data-seen'), null, 'a new address replaces the frame');
    assert.equal(await page.locator('#checkout-title').innerText(), 'Checkout');
    await t.state(state());
    assert.equal(await page.locator('#checkout').isVisible(), false);
    assert.equal(await page.locator('#checkout-frame iframe').count(), 0);
    assert.ok(t.requests.every((u) => u.startsWith('https://pay.tebex.io/') || u.startsWith('https://checkout.tebex.io/')), t.requests.join(' '));
    await t.close();
  });
});

describe('banners', () => {
  test('each text once, the launcher line dismissable until it changes', async () => {
    const t = await open({
      state: state({ notice: 'A newer launcher is ready.', offline: true, problem: 'The list could not be read.', account_problem: 'The list could not be read.', account_note: 'We sent the email again.' }),
    });
    const { page } = t;
    const banners = () => page.$$eval('.banner', (b) => b.map((x) => `${x.classList.contains('warn') ? 'warn' : 'info'}:${x.innerText.trim()}`));
    assert.deepEqual(await banners(), [
      'info:A newer launcher is ready.',
      'warn:Offline: showing the list kept on this computer. Installed games still play.',
      'warn:The list could not be read.',
      'info:We sent the email again.',
    ]);
    await page.click('.banner [title=Dismiss]');
    assert.equal((await banners()).length, 3);
    await t.event({ op: 'launcher-update', stage: 'downloading', message: 'Downloading the newest launcher.' });
    assert.deepEqual((await banners())[0], 'info:Downloading the newest launcher.');
    await t.close();
  });
});

describe('the download queue', () => {
  const three = (fields = {}) => state({
    downloads: downloads(fields.downloads),
    games: [
      card({ installed: '1.4.2', busy: 'update', queued: 1, actions: ['update', 'play', 'repair'] }),
      card({ id: 'ember', name: 'Emberfall', busy: 'queued', queued: 2, actions: ['install'], ...fields.ember }),
      card({ id: 'lantern', name: 'Lantern Keep', busy: 'queued', queued: 3, actions: ['install'], resuming: 'Resuming: 1.2 GiB of 3.4 GiB already here', ...fields.lantern }),
    ],
  });

  test('a queued game says its place, what is already here, and offers Cancel and Move to the front while another waits ahead', async () => {
    const t = await open({ state: three() });
    const { page } = t;
    assert.deepEqual(await text(page, '.card-line'), ['Updating', 'Queued (2nd)', 'Queued (3rd)']);
    await page.click('.card >> nth=2');
    assert.equal(await page.locator('#hero .panel-words').innerText(), 'Queued (3rd)');
    assert.equal(await page.locator('#hero .panel-line').innerText(), 'Resuming: 1.2 GiB of 3.4 GiB already here');
    assert.deepEqual(await text(page, '#hero .panel-buttons button'), ['Cancel', 'Move to the front']);
    assert.equal(await page.locator('#hero .bar').count(), 0, 'no bar while it waits');
    await page.click('#hero [data-do=queueFront]');
    await page.click('#hero [data-do=cancel]');
    await settle(page);
    assert.deepEqual((await t.calls('morvaleQueueFront')).map((c) => c.params), [['lantern']]);
    assert.deepEqual((await t.calls('morvaleCancel')).map((c) => c.params), [['lantern']]);
    // First among those waiting: nothing to move in front of.
    await page.click('.card >> nth=1');
    assert.deepEqual(await text(page, '#hero .panel-buttons button'), ['Cancel']);
    await t.close();
  });

  test('paused while a game plays, found by the launcher, and queued by another launcher', async () => {
    const t = await open({
      state: three({
        downloads: { paused: 'playing' },
        ember: { paused: 'playing', automatic: true, installed: '1.0' },
        lantern: { queue_by: 'command', resuming: '' },
      }),
    });
    const { page } = t;
    assert.deepEqual(await text(page, '.card-line'), ['Updating', 'Paused while you play', 'Queued (3rd), from the command line']);
    await page.click('.card >> nth=1');
    assert.equal(await page.locator('#hero .panel-line').innerText(), 'Found by the launcher: it downloads by itself in its turn.');
    await page.click('.card >> nth=2');
    assert.equal(await page.locator('#hero .panel-buttons').count(), 0, "another launcher's item is stopped there");
    await t.state(three({ lantern: { queue_by: 'schedule', queue_running: true, resuming: '' } }));
    assert.equal(await page.locator('#hero .panel-words').innerText(), 'Downloading for the scheduled updates');
    await t.close();
  });

  test('a game taken out of the queue says so; a clicked notice shows its game', async () => {
    const t = await open({ state: state({ games: [card({ installed: '1.0', actions: ['play'] }), card({ id: 'ember', name: 'Emberfall', installed: '2.0', actions: ['play'], queue_note: 'Taken out of the download queue to uninstall it.' })] }) });
    const { page } = t;
    await t.push({ type: 'show', game: 'ember' });
    assert.equal(await page.locator('.card.selected .card-name').innerText(), 'Emberfall');
    assert.equal(await page.locator('#hero .note').innerText(), 'Taken out of the download queue to uninstall it.');
    await t.push({ type: 'show', game: 'nothing' });
    assert.equal(await page.locator('.card.selected .card-name').innerText(), 'Emberfall');
    assert.deepEqual(t.errors, []);
    await t.close();
  });

  test('folded, a queued tile shows its dot and no bar, and its place in its name', async () => {
    const t = await open({ state: three(), size: { width: 720, height: 520 } });
    const { page } = t;
    assert.equal(await page.locator('.card >> nth=1').getAttribute('aria-label'), 'Emberfall. Queued (2nd)');
    assert.equal(await page.locator('.card >> nth=1').locator('.tile-dot.dot-queued').isVisible(), true);
    assert.equal(await page.locator('.card >> nth=1').locator('.tile-bar').count(), 0);
    await t.close();
  });
});

describe('downloads and updates', () => {
  const settings = (fields = {}) => state({ games: [card({ installed: '1.0', actions: ['play', 'repair'] })], downloads: downloads(fields) });

  test('the dialog opens from the settings menu; each control asks the launcher, Escape closes it', async () => {
    const t = await open({ state: settings() });
    const { page } = t;
    await page.click('#settings .settings-button');
    await page.click('#settings-menu [data-do=openDownloads]');
    assert.equal(await page.locator('#downloads-title').innerText(), 'Downloads and updates');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'downloads-done');
    assert.equal(await page.locator('#main').evaluate((m) => m.inert), true);
    assert.equal(await page.inputValue('#queue-max'), '1');
    await page.selectOption('#queue-max', '2');
    await page.click('#downloads [data-do=resumeDownloads]');
    await page.click('#downloads [data-do=pauseWhilePlaying]');
    await page.click('#downloads [data-do=notifications]');
    await page.click('#downloads [data-do=startWithComputer]');
    await page.fill('#update-from', '23:30');
    await page.click('#downloads [data-mode=closed]');
    await page.click('#downloads [data-mode=never]');
    await settle(page);
    assert.deepEqual((await t.calls('morvaleSetQueueMax')).map((c) => c.params), [['2']]);
    assert.deepEqual((await t.calls('morvaleSetResume')).map((c) => c.params), [[false]]);
    assert.deepEqual((await t.calls('morvaleSetPauseWhilePlaying')).map((c) => c.params), [[false]]);
    assert.deepEqual((await t.calls('morvaleSetNotifications')).map((c) => c.params), [[false]]);
    assert.deepEqual((await t.calls('morvaleSetStartWithComputer')).map((c) => c.params), [[true]]);
    assert.deepEqual((await t.calls('morvaleSetAutoUpdate')).map((c) => c.params),
      [['open', '23:30', '06:00'], ['closed', '23:30', '06:00'], ['never', '23:30', '06:00']]);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#downloads').isHidden(), true);
    assert.deepEqual(t.errors, []);
    await t.close();
  });

  test('a scheduler that can not be reached says why; without one the choice is off; a game keeps its own switch', async () => {
    const why = "Updates with the window closed need the system's scheduler (a systemd user instance), and none can be reached on this computer: games update while the launcher is open.";
    const t = await open({ state: settings({ scheduler_problem: why }) });
    const { page } = t;
    await page.click('#settings .settings-button');
    await page.click('#settings-menu [data-do=openDownloads]');
    assert.equal(await page.locator('#downloads .error').innerText(), why);
    assert.equal(await page.isChecked('#downloads [data-mode=open]'), true);
    await t.state(settings({ closed_offered: false, notifications_offered: false, autostart_offered: false }));
    assert.equal(await page.isDisabled('#downloads [data-mode=closed]'), true);
    assert.equal(await page.locator('#downloads [data-do=notifications]').count(), 0);
    await page.click('#downloads-done');
    await page.click('#hero .gear');
    await page.click('#gear-menu [data-do=gameAutoUpdate]');
    await settle(page);
    assert.deepEqual((await t.calls('morvaleSetGameAutoUpdate')).map((c) => c.params), [['morvale', false]]);
    await t.close();
  });
});

describe('the footer', () => {
  test('the launcher\'s settings: Keep my playtime asks before forgetting every game\'s, and usage data is there', async () => {
    const t = await open({ state: state({ games: [card({ installed: '1.0', actions: ['play'] })], usage_offered: true, usage_data: true }) });
    const { page } = t;
    const box = '#settings-menu input[data-do=keepPlaytime]';
    await page.click('#settings .settings-button');
    assert.deepEqual(await text(page, '#settings-menu .menu-check'), ['Keep my playtime', 'Send usage data']);
    assert.equal(await page.isChecked(box), true);
    // Off asks first; Escape and Keep counting ask nothing, and the switch stays on.
    for (const keep of ['Escape', 'Keep counting']) {
      await page.click(box);
      assert.equal(await page.locator('#forget-playtime-title').innerText(), 'Forget the playtime of every game?');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'forget-playtime-cancel');
      assert.equal(await page.locator('#footer').evaluate((f) => f.inert), true, 'the question is modal');
      if (keep === 'Escape') await page.keyboard.press('Escape');
      else await page.click('#forget-playtime-cancel');
      assert.equal(await page.locator('#forget-playtime').isHidden(), true);
      assert.equal(await page.isChecked(box), true);
    }
    assert.deepEqual(await t.calls('morvaleSetKeepPlaytime'), []);
    await page.click(box);
    await page.click('#forget-playtime-go');
    await settle(page);
    assert.deepEqual((await t.calls('morvaleSetKeepPlaytime')).map((c) => c.params), [[false]]);
    // On again asks nothing.
    await t.state(state({ games: [card({ installed: '1.0', actions: ['play'] })], usage_offered: true, usage_data: true, playtime_off: true }));
    assert.equal(await page.isChecked(box), false);
    await page.click(box);
    await settle(page);
    assert.deepEqual((await t.calls('morvaleSetKeepPlaytime')).map((c) => c.params), [[false], [true]]);
    assert.equal(await page.locator('#forget-playtime').isHidden(), true);
    await page.click('#settings-menu input[data-do=usageData]');
    await settle(page);
    assert.deepEqual((await t.calls('morvaleSetUsageData')).map((c) => c.params), [[false]]);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#settings-menu').count(), 0);
    assert.deepEqual(t.errors, []);
    await t.close();
  });

  test('the download speed shows the limit in use, asks for the one chosen and shows a refusal', async () => {
    const t = await open({ state: state({ download_limit: 3 * MB }) });
    const { page } = t;
    assert.deepEqual(await page.$$eval('#download-limit option', (o) => o.map((x) => x.textContent)),
      ['No limit', '512 KiB/s', '1 MiB/s', '2 MiB/s', '3 MiB/s', '5 MiB/s', '10 MiB/s', '20 MiB/s']);
    assert.equal(await page.inputValue('#download-limit'), String(3 * MB));
    await page.selectOption('#download-limit', String(2 * MB));
    await settle(page);
    assert.deepEqual((await t.calls('morvaleSetDownloadLimit')).map((c) => c.params), [[String(2 * MB)]]);
    await t.answer('morvaleSetDownloadLimit', { refused: "The launcher couldn't save that setting." });
    await page.selectOption('#download-limit', '0');
    await settle(page);
    assert.equal(await page.locator('#limit-note').innerText(), "The launcher couldn't save that setting.");
    assert.deepEqual(t.errors, []);
    await t.close();
  });
});

describe('keyboard and screen readers', () => {
  const full = state({
    notice: 'Launcher 6 is ready.',
    games: [
      card({ installed: '1.0', update: '1.1', actions: ['update', 'play', 'repair'], log_option: true, news: { title: 'Patch 1.1' } }),
      card({ id: 'ember', name: 'Emberfall', access: 'paid', price: '$5', actions: ['signin'] }),
    ],
    offer: { price: 'Ten dollars a month.', reset: 'Resets may happen.' },
    usage_offered: true,
  });

  test('Tab goes through the top bar, the library, the banners and the game in order', async () => {
    const t = await open({ state: full });
    const names = [];
    for (let i = 0; i < 14; i++) {
      await t.page.keyboard.press('Tab');
      names.push(await t.page.evaluate(() => {
        const el = document.activeElement;
        return el.getAttribute('aria-label') || el.title || el.getAttribute('placeholder') || el.innerText.trim();
      }));
    }
    assert.deepEqual(names, [
      'Email address', 'Password', 'Sign in', 'Create an account', 'Forgot your password?',
      'Refresh the list of games', 'Morvale. Update available', 'Emberfall. Buy once, $5',
      'Dismiss', 'Update', 'Play', 'More for Morvale', 'Sign in to subscribe', 'Read the patch notes',
    ]);
    await t.close();
  });

  test('Enter and Space choose a game; Escape closes the gear menu', async () => {
    const t = await open({ state: full });
    const { page } = t;
    await page.focus('.card >> nth=1');
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('.card.selected .card-name').innerText(), 'Emberfall');
    await page.focus('.card >> nth=0');
    await page.keyboard.press('Space');
    assert.equal(await page.locator('.card.selected .card-name').innerText(), 'Morvale');
    await page.focus('.gear');
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('.gear-menu').count(), 1);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.gear-menu').count(), 0);
    await t.close();
  });

  test('a dialog keeps the focus inside it', async () => {
    const t = await open({ state: full });
    const { page } = t;
    await page.click('.sub-words .link');
    const inside = [];
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press('Tab');
      inside.push(await page.evaluate(() => Boolean(document.activeElement.closest('#subscribe'))));
    }
    assert.ok(inside.every(Boolean), String(inside));
    await t.close();
  });

  test('every control has a name in the accessibility tree', async () => {
    const views = [
      full,
      state({ ...full, signed_in: true, unconfirmed: true }),
      state({ games: [card({ busy: 'install' })], checkout: { url: 'https://pay.tebex.io/a', for: 'morvale', title: 'Morvale' } }),
    ];
    for (const s of views) {
      const t = await open({ state: s, frame: 'linux' });
      const { page } = t;
      if (s.signed_in) await page.click('.avatar-button');
      else if (!s.checkout) await page.click('.gear');
      const cdp = await t.context.newCDPSession(page);
      const { nodes } = await cdp.send('Accessibility.getFullAXTree');
      const controls = new Set(['button', 'checkbox', 'textbox', 'link', 'combobox', 'progressbar', 'listitem', 'dialog', 'Iframe']);
      const nameless = nodes.filter((n) => !n.ignored && controls.has(n.role?.value) && n.role.value !== 'listitem' && !(n.name?.value || '').trim());
      assert.deepEqual(nameless.map((n) => n.role.value), [], JSON.stringify(s).slice(0, 80));
      const buttons = nodes.filter((n) => !n.ignored && n.role?.value === 'button').map((n) => n.name.value);
      assert.ok(buttons.length >= 2, String(buttons));
      await t.close();
    }
  });
});

describe('the page\u2019s own title bar', () => {
  test('without a frame: no window buttons, no edges, no window calls', async () => {
    const t = await open({ state: state() });
    assert.equal(await t.page.locator('#window-controls').isVisible(), false);
    assert.equal(await t.page.locator('.edge').count(), 0);
    assert.equal(typeof (await t.page.evaluate(() => window.morvaleWindow)), 'undefined');
    await t.close();
  });

  test('mac: no window buttons or edges, the bar keeps room for the system buttons and reports its regions', async () => {
    const t = await open({ state: state(), frame: 'mac' });
    const { page } = t;
    await page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))));
    assert.equal(await page.locator('#window-controls').isVisible(), false);
    assert.equal(await page.locator('.edge').count(), 0);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('topbar')).paddingLeft), '92px');
    const methods = (await t.calls('morvaleWindow')).map((c) => c.params[0]);
    assert.equal(methods[0], 'state');
    assert.ok(methods.includes('regions'));
    await t.push({ type: 'window', window: { maximized: false, fullscreen: true, active: true } });
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('topbar')).paddingLeft), '24px');
    await t.close();
  });

  test('windows: buttons act, top edges resize, and the state sets the root classes', async () => {
    const t = await open({ state: state(), frame: 'windows' });
    const { page } = t;
    await settle(page);
    assert.deepEqual((await t.calls('morvaleWindow')).map((c) => c.params), [['state']]);
    assert.deepEqual(await page.$$eval('#window-controls button', (b) => b.map((x) => [x.title, x.tabIndex])), [['Minimize', -1], ['Maximize', -1], ['Close', -1]]);
    assert.deepEqual(await page.$$eval('.edge', (e) => e.map((x) => x.className)), ['edge edge-top', 'edge edge-top-left', 'edge edge-top-right']);
    await t.answer('morvaleWindow', { maximized: true, fullscreen: false, active: false });
    await page.click('#window-maximize');
    await settle(page);
    assert.equal(await page.getAttribute('#window-maximize', 'title'), 'Restore');
    assert.deepEqual(await page.evaluate(() => [...document.documentElement.classList]), ['maximized', 'inactive']);
    await t.push({ type: 'window', window: { maximized: false, fullscreen: false, active: true } });
    await page.mouse.move(500, 2);
    await page.mouse.down();
    await page.mouse.up();
    await settle(page);
    assert.deepEqual((await t.calls('morvaleWindow')).map((c) => c.params[0]), ['state', 'maximize', 'resize-top']);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('topbar')).getPropertyValue('app-region') || 'drag'), 'drag');
    await t.close();
  });

  test('linux: regions of the bar are reported when they change, once per change', async () => {
    const t = await open({ state: state(), frame: 'linux' });
    const { page } = t;
    const frames = () => page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))));
    await frames();
    const regions = async () => (await t.calls('morvaleWindow')).filter((c) => c.params[0] === 'regions').map((c) => c.params[1]);
    const signIn = await page.locator('#signin-form button[type=submit]').boundingBox();
    const holdsSignIn = (r) => r && r.holes.some(([x, y, w, h]) => x === Math.floor(signIn.x) && y === Math.floor(signIn.y) && w === Math.ceil(signIn.width) + 1 && h === Math.ceil(signIn.height) + 1);
    // On a busy machine the report of the settled layout can come a little
    // after the frames: it is waited for, not assumed.
    let sent = await regions();
    for (let i = 0; i < 60 && !holdsSignIn(sent.at(-1)); i++) {
      await page.waitForTimeout(50);
      sent = await regions();
    }
    const first = sent.length;
    assert.ok(first >= 1);
    assert.equal(sent.at(-1).bar, 64);
    assert.ok(holdsSignIn(sent.at(-1)), JSON.stringify({ signIn, holes: sent.at(-1).holes }));
    assert.equal(await page.locator('.edge').count(), 8);
    await t.event({ game: 'morvale', op: 'install', stage: 'checking' }); // nothing in the bar changes
    await frames();
    assert.equal((await regions()).length, first);
    await t.state(state({ signed_in: true }));
    await frames();
    sent = await regions();
    assert.equal(sent.length, first + 1);
    assert.deepEqual(await page.evaluate(() => window.morvale.titleRegions()), sent.at(-1));
    await t.close();
  });
});

test('the page asks for nothing outside itself and shows its marks and fonts', async () => {
  const t = await open({ state: state({ games: [card({ art: 'data:image/gif;base64,R0lGODlhAQABAAAAACw=', installed: '1.0', actions: ['play'] })] }) });
  const { page } = t;
  assert.deepEqual(t.requests, []);
  assert.deepEqual(t.errors, []);
  assert.equal(await page.evaluate(() => document.fonts.check('16px "Morvale Display"') && document.fonts.check('14px "Morvale UI"')), true);
  assert.equal(await page.evaluate(() => document.querySelector('.mark').naturalWidth), 40);
  assert.equal(await page.evaluate(() => document.querySelector('.hero-logo img').complete), true);
  const csp = await page.getAttribute('meta[http-equiv=Content-Security-Policy]', 'content');
  assert.equal(csp, "default-src 'none'; img-src data:; font-src data:; style-src 'unsafe-inline'; script-src 'unsafe-inline'; frame-src https:; base-uri 'none'; form-action 'none'");
  await t.close();
});
