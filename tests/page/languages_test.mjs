// The page in the player's language: the catalogues' plural forms, the
// language's numbers, right-to-left for Arabic, and the setting that picks it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { card, open, startBrowser, state, stopBrowser } from './harness.mjs';

before(startBrowser);
after(stopBrowser);

const MB = 2 ** 20;
const shots = process.env.PAGE_SHOTS || '';
const busy = (language) => state({ language, games: [card({ busy: 'install' })] });
const ev = (stage, done, total) => ({ game: 'morvale', op: 'install', stage, done, total });

describe('plural forms and numbers', () => {
  // Counts of 1, 2, 5 and 22 bytes done, and 2, 5 and 22 minutes left: each
  // language's forms (Polish three, Arabic six).
  const cases = {
    en: { bytes: ['1 byte', '2 bytes', '5 bytes', '22 bytes'], minutes: ['About 2 minutes left', 'About 5 minutes left', 'About 22 minutes left'] },
    de: { bytes: ['1 Byte', '2 Byte', '5 Byte', '22 Byte'], minutes: ['Etwa 2 Minuten übrig', 'Etwa 5 Minuten übrig', 'Etwa 22 Minuten übrig'] },
    pl: { bytes: ['1 bajt', '2 bajty', '5 bajtów', '22 bajty'], minutes: ['Zostały około 2 minuty', 'Zostało około 5 minut', 'Zostały około 22 minuty'] },
    ar: { bytes: ['بايت واحد', 'بايتان', '5 بايتات', '22 بايت'], minutes: ['تبقّت دقيقتان تقريبًا', 'تبقّى نحو 5 دقائق', 'تبقّى نحو 22 دقيقة'] },
  };
  for (const [language, want] of Object.entries(cases)) {
    test(language, async () => {
      const t = await open({ state: busy(language), clock: true });
      const { page } = t;
      const line = () => page.locator('.panel-line').innerText();
      const got = [];
      for (const n of [1, 2, 5, 22]) {
        await t.event(ev('checking', 0, 0));
        await t.event(ev('downloading', n, 2 ** 40));
        got.push((await line()).split(/ (of|von|z|من) /)[0]);
      }
      assert.deepEqual(got, want.bytes);
      const left = [];
      // After one second at 1 MiB/s the rest is the seconds left.
      for (const minutes of [2, 5, 22]) {
        await t.event(ev('checking', 0, 0));
        await t.event(ev('downloading', 0, (minutes * 60 + 1) * MB));
        await page.clock.runFor(1000);
        await t.event(ev('downloading', MB, (minutes * 60 + 1) * MB));
        left.push((await line()).split(' · ').pop());
      }
      assert.deepEqual(left, want.minutes);
      await t.close();
    });
  }
});

describe('right to left', () => {
  test('Arabic mirrors the page: the rail at the right, the actions from the right, the words in Arabic', async () => {
    const games = [card({ installed: '1.4.2', update: '1.5.0', actions: ['update', 'play', 'repair'], summary: 'Sail a drowned archipelago.' }),
      card({ id: 'ember', name: 'Emberfall', access: 'paid', price: '$19.99', actions: ['signin'] })];
    const t = await open({ state: state({ language: 'ar', dir: 'rtl', games }) });
    const { page } = t;
    assert.equal(await page.evaluate(() => document.documentElement.dir), 'rtl');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'ar');
    const box = (selector) => page.locator(selector).first().boundingBox();
    const rail = await box('#rail');
    const hero = await box('#hero .hero-body');
    assert.ok(rail.x > hero.x, `the rail (${rail.x}) is right of the hero (${hero.x})`);
    const main = await box('#hero .actions .main');
    const second = await box('#hero .actions .secondary');
    assert.ok(main.x > second.x, 'the main action comes first from the right');
    assert.equal(await page.locator('#hero .actions .main').innerText(), 'تحديث');
    assert.equal(await page.locator('#library-heading').innerText(), 'المكتبة');
    if (shots) {
      mkdirSync(shots, { recursive: true });
      await page.screenshot({ path: join(shots, 'arabic.png') });
    }
    await t.close();
  });
});

describe('the language setting', () => {
  test('the menu offers each language in its own name; a choice is asked of the launcher and its state redraws every word', async () => {
    const t = await open({ state: state({ language: 'en' }) });
    const { page } = t;
    await page.click('.settings-button');
    const names = await page.locator('#language option').allInnerTexts();
    assert.deepEqual(names.slice(0, 5), ["The system’s", 'English', 'العربية', 'Deutsch', 'Polski']);
    await page.selectOption('#language', 'de');
    assert.deepEqual((await t.calls('morvaleSetLanguage')).map((c) => c.params), [['de']]);
    await t.state(state({ language: 'de', language_setting: 'de' }));
    assert.equal(await page.locator('#library-heading').innerText(), 'BIBLIOTHEK');
    assert.equal(await page.locator('#hero .actions .main').innerText(), 'Installieren');
    assert.equal(await page.locator('.settings-button').innerText(), 'Einstellungen');
    assert.equal(await page.evaluate(() => document.title), 'Tessaron Launcher');
    assert.equal(await page.locator('#language').inputValue(), 'de');
    await t.close();
  });
});
