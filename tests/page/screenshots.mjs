// Screenshots of the launcher page as a player sees it, for docs/: the
// library with art, a download in progress, the sign-in form and the
// checkout, each at 1040×720 and at the smallest window, 720×520.
//   PAGE_HTML=build/tests/page/page.html node tests/page/screenshots.mjs docs
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { card, downloads, open, startBrowser, state, stopBrowser } from './harness.mjs';

const out = process.argv[2] || 'docs';
const here = new URL('.', import.meta.url).pathname;
const browser = await startBrowser();

// The sample art, drawn by Chromium into PNGs as the launcher would receive them.
async function picture(file, width, height) {
  const page = await browser.newPage({ viewport: { width, height } });
  await page.setContent(`<style>body{margin:0}</style>${readFileSync(join(here, 'sample', file), 'utf8')}`);
  const png = await page.screenshot({ type: 'png' });
  await page.close();
  return 'data:image/png;base64,' + png.toString('base64');
}
const art = await picture('morvale-art.svg', 1600, 900);
const ember = await picture('ember-art.svg', 256, 256);

const offer = {
  price: "Morvale's subscription is $10 a month, in US dollars, billed monthly. It opens the paid zones. Free zones need no subscription.",
  reset: 'Before you pay: the alpha may be reset.',
};
const morvale = {
  summary: 'Sail a drowned archipelago with friends, raise a harbour town and chart the islands the sea gave back.',
  art, news: { title: 'Patch 1.5: The Salt Marsh' }, log_option: true,
};
const games = (first) => [
  card({ ...morvale, ...first }),
  card({ id: 'emberfall', name: 'Emberfall', access: 'paid', price: '$19.99', art: ember, actions: ['signin'], note: 'Already yours? Sign in to install it.' }),
  card({ id: 'lantern', name: 'Lantern Keep', access: 'free', actions: ['install'] }),
];
const MB = 2 ** 20;

const shots = {
  library: { state: state({ games: games({ installed: '1.4.2', update: '1.5.0', actions: ['update', 'play', 'repair'] }), offer, signed_in: true }) },
  download: {
    state: state({ games: games({ installed: '1.4.2', busy: 'update' }), offer }),
    async then(t) {
      await t.event({ game: 'morvale', op: 'update', stage: 'downloading', version: '1.5.0', done: 310 * MB, total: 1288 * MB });
      await t.page.clock.runFor(2000);
      await t.event({ game: 'morvale', op: 'update', stage: 'downloading', version: '1.5.0', done: 352 * MB, total: 1288 * MB });
    },
  },
  signin: {
    state: state({ games: games({ installed: '1.4.2', actions: ['play', 'repair'] }), offer }),
    async then(t) {
      await t.page.click('.card >> nth=1');
      await t.page.click('#hero .main');
      await t.page.keyboard.type('player@example');
      await t.page.click('#signin-form button[type=submit]');
    },
  },
  queue: {
    state: state({
      downloads: downloads(),
      games: [
        card({ ...morvale, installed: '1.4.2', busy: 'update', queued: 1, actions: ['update', 'play', 'repair'] }),
        card({ id: 'emberfall', name: 'Emberfall', access: 'paid', owned: true, art: ember, busy: 'queued', queued: 2, actions: ['install'] }),
        card({ id: 'lantern', name: 'Lantern Keep', access: 'free', busy: 'queued', queued: 3, actions: ['install'],
          resuming: 'Resuming: 1.2 GiB of 3.4 GiB already here' }),
      ],
      offer,
    }),
    async then(t) {
      await t.event({ game: 'morvale', op: 'update', stage: 'downloading', version: '1.5.0', done: 310 * MB, total: 1288 * MB });
      await t.page.clock.runFor(2000);
      await t.event({ game: 'morvale', op: 'update', stage: 'downloading', version: '1.5.0', done: 352 * MB, total: 1288 * MB });
      await t.page.click('.card >> nth=2');
    },
  },
  settings: {
    state: state({ games: games({ installed: '1.4.2', actions: ['play', 'repair'] }), offer, signed_in: true,
      downloads: downloads({ auto_update: 'closed', update_from: '01:30', update_until: '05:30' }) }),
    async then(t) {
      await t.page.click('#settings .settings-button');
      await t.page.click('#settings-menu [data-do=openDownloads]');
    },
  },
  adopt: {
    state: state({ games: games({ actions: ['install', 'adopt'], copy_found: '/media/old-disk/Games/Morvale', copy_same_disk: true }), offer }),
  },
  verify: {
    state: state({
      games: games({
        installed: '1.4.2', actions: ['play', 'repair', 'verify', 'move', 'uninstall'],
        check: { intact: false, problems: ['data/level3.pak: damaged', 'bin/game: missing'],
          summary: '2 files of Morvale 1.4.2 are damaged or missing. Repair mends them, fetching about 3.2 MiB.' },
      }),
      offer,
    }),
  },
  checkout: {
    state: state({
      games: games({ installed: '1.4.2', actions: ['play', 'repair'] }), signed_in: true,
      checkout: { url: 'https://pay.tebex.io/checkout/sample', for: 'emberfall', title: 'Emberfall' },
    }),
    then: (t) => t.page.frameLocator('#checkout-frame iframe').locator('h2').waitFor(),
    serve(route) {
      route.fulfill({
        contentType: 'text/html',
        body: `<body style="font:16px sans-serif;color:#222;margin:40px"><h2>Stand-in checkout</h2><p>Emberfall: $19.99</p>
          <p><input placeholder="Card number" style="padding:10px;width:320px"></p><p><button style="padding:10px 24px">Pay</button></p></body>`,
      });
      return true;
    },
  },
};

for (const [name, shot] of Object.entries(shots)) {
  for (const [suffix, size] of [['', { width: 1040, height: 720 }], ['-small', { width: 720, height: 520 }]]) {
    const t = await open({ state: shot.state, size, clock: true, serve: shot.serve });
    if (shot.then) await shot.then(t);
    await t.page.evaluate(() => document.fonts.ready);
    await t.page.clock.runFor(100);
    await t.page.waitForTimeout(500); // transitions run on real time
    await t.page.screenshot({ path: join(out, `window-${name}${suffix}.png`) });
    if (t.errors.length) console.error(name, t.errors.map(String));
    await t.close();
  }
}
await stopBrowser();
