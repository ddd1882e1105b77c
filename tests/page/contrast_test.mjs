// The page asked for more contrast, and under the system's forced colours:
// every control keeps a border and the focus a wide ring; and the text size
// that Ctrl + and Ctrl − set. PAGE_SHOTS names a folder for the screenshots.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { card, open, startBrowser, state, stopBrowser } from './harness.mjs';

before(startBrowser);
after(stopBrowser);

const shots = process.env.PAGE_SHOTS || '';
const library = state({
  signed_in: true,
  games: [card({ installed: '1.4.2', update: '1.5.0', actions: ['update', 'play', 'repair'] }), card({ id: 'ember', name: 'Emberfall', access: 'paid', price: '$19.99', actions: ['signin'] })],
});

for (const [name, media] of [['more contrast', { contrast: 'more' }], ['forced colours', { forcedColors: 'active' }]]) {
  test(`${name}: the controls have borders and the focus a ring of at least 3 pixels`, async () => {
    // Nothing eases from one look to the other while it is measured.
    const t = await open({ state: library, reducedMotion: true });
    const { page } = t;
    const plain = await page.$eval('#hero .secondary', (el) => getComputedStyle(el).borderTopColor);
    await page.emulateMedia(media);
    const borders = await page.$$eval('#hero .secondary, #hero .gear, .card, .chip', (els) =>
      els.map((el) => [el.className, parseFloat(getComputedStyle(el).borderTopWidth), getComputedStyle(el).borderTopStyle]));
    for (const [what, width, style] of borders) assert.ok(width >= 1 && style !== 'none', `${what}: ${width}px ${style}`);
    if (name === 'more contrast') assert.notEqual(await page.$eval('#hero .secondary', (el) => getComputedStyle(el).borderTopColor), plain);
    await page.focus('#hero .main');
    await page.keyboard.press('Tab');
    const ring = await page.evaluate(() => {
      const s = getComputedStyle(document.activeElement);
      return { width: parseFloat(s.outlineWidth), style: s.outlineStyle, what: document.activeElement.className };
    });
    assert.ok(ring.width >= 3 && ring.style !== 'none', `the focus ring on ${ring.what}: ${ring.width}px ${ring.style}`);
    if (shots) {
      mkdirSync(shots, { recursive: true });
      await page.screenshot({ path: join(shots, name.replace(/ /g, '-') + '.png') });
    }
    await t.close();
  });
}

test("Ctrl + and Ctrl − step the text size and ask the launcher to keep it; Ctrl 0 goes back; the state's size wins", async () => {
  const t = await open({ state: library });
  const { page } = t;
  const size = () => page.evaluate(() => [getComputedStyle(document.documentElement).getPropertyValue('--zoom').trim(),
    parseFloat(getComputedStyle(document.querySelector('#hero .main')).fontSize)]);
  const [, plain] = await size();
  for (const key of ['Control+Equal', 'Control+Equal', 'Control+Minus', 'Control+Equal', 'Control+Equal']) await page.keyboard.press(key);
  assert.deepEqual((await t.calls('morvaleSetZoom')).map((c) => c.params[0]), ['110', '125', '110', '125', '150']);
  const [zoom, big] = await size();
  assert.equal(zoom, '1.5');
  assert.equal(big, plain * 1.5);
  assert.ok(await page.evaluate(() => document.documentElement.classList.contains('zoomed')));
  await page.keyboard.press('Control+Digit0');
  assert.equal((await t.calls('morvaleSetZoom')).pop().params[0], '100');
  assert.equal((await size())[0], '1');
  await t.state({ ...library, zoom: 200 });
  assert.equal((await size())[1], plain * 2);
  await t.close();
});
