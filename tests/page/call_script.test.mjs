// The page side of the call protocol in Debian's Chromium: promises settle
// with the host's replies, failures reject with the protocol's texts, and
// binding a name twice throws.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { chromium } from "playwright-core";

const script = readFileSync(process.env.PAGE_SCRIPT ?? new URL("../../src/webview/page_script.js", import.meta.url), "utf8");

let browser;
before(async () => {
  // launch() gives every run a fresh profile of its own.
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
});
after(async () => browser?.close());

// A page with the protocol script, whose host channel keeps what is posted.
async function open({ channel = true } = {}) {
  const page = await browser.newPage();
  if (channel) await page.addInitScript(() => {
    window.posted = [];
    window.chrome = { webview: { postMessage: (m) => window.posted.push(m) } };
  });
  await page.addInitScript(script);
  await page.goto("data:text/html,<!doctype html><title>t</title>");
  return page;
}

// Starts a call in the page and answers the message it posted.
async function callAndReply(page, reply) {
  return page.evaluate(async (reply) => {
    const p = window.__webview__.call("echo", 1, "two");
    const message = JSON.parse(window.posted.at(-1));
    window.__webview__.onReply(message.id, reply.status, reply.result === null ? undefined : reply.result);
    try {
      return { message, resolved: await p };
    } catch (e) {
      return { message, rejected: e instanceof Error ? { error: e.message } : e };
    }
  }, reply);
}

test("a call posts its id, method and arguments and settles with the reply", async () => {
  const page = await open();
  const cases = [
    { reply: { status: 0, result: '{"a":[1,2]}' }, want: { resolved: { a: [1, 2] } } },
    { reply: { status: 0, result: null }, want: { resolved: undefined } },
    { reply: { status: 1, result: '"it failed on purpose"' }, want: { rejected: "it failed on purpose" } },
    { reply: { status: 0, result: "{not json" }, want: { rejected: { error: "Failed to parse binding result as JSON" } } },
    { reply: { status: 1, result: "{not json" }, want: { rejected: { error: "Failed to parse binding result as JSON" } } },
  ];
  for (const c of cases) {
    const { message, ...settled } = await callAndReply(page, c.reply);
    assert.match(message.id, /^[0-9a-f]{32}$/);
    assert.equal(message.method, "echo");
    assert.deepEqual(message.params, [1, "two"]);
    assert.deepEqual(settled, c.want, JSON.stringify(c.reply));
  }
  await page.close();
});

test("a hundred calls at once settle with their own replies in any order", async () => {
  const page = await open();
  const values = await page.evaluate(async () => {
    const promises = [];
    for (let i = 0; i < 100; i++) promises.push(window.__webview__.call("n", i));
    const messages = window.posted.map((m) => JSON.parse(m));
    for (const m of messages.reverse()) window.__webview__.onReply(m.id, 0, JSON.stringify(m.params[0] * 2));
    // A reply for no call, and a second reply for a settled one, change nothing.
    window.__webview__.onReply("0".repeat(32), 0, "1");
    window.__webview__.onReply(messages[0].id, 1, '"late"');
    return Promise.all(promises);
  });
  assert.deepEqual(values, Array.from({ length: 100 }, (_, i) => i * 2));
  const ids = await page.evaluate(() => new Set(window.posted.map((m) => JSON.parse(m).id)).size);
  assert.equal(ids, 100);
  await page.close();
});

test("a bound name calls the host; binding it twice or unbinding a missing name throws", async () => {
  const page = await open();
  const got = await page.evaluate(() => {
    const out = {};
    window.__webview__.onBind("morvaleState");
    window.morvaleState("x");
    out.method = JSON.parse(window.posted.at(-1)).method;
    out.params = JSON.parse(window.posted.at(-1)).params;
    try { window.__webview__.onBind("morvaleState"); } catch (e) { out.twice = e.message; }
    window.__webview__.onUnbind("morvaleState");
    out.gone = !Object.prototype.hasOwnProperty.call(window, "morvaleState");
    try { window.__webview__.onUnbind("morvaleState"); } catch (e) { out.missing = e.message; }
    return out;
  });
  assert.deepEqual(got, {
    method: "morvaleState",
    params: ["x"],
    twice: 'Property "morvaleState" already exists',
    gone: true,
    missing: 'Property "morvaleState" does not exist',
  });
  await page.close();
});

test("without WebView2's channel a call is handed over as an event on the document", async () => {
  const page = await open({ channel: false });
  const detail = await page.evaluate(() => {
    let seen;
    document.addEventListener("__webview__", (e) => { seen = e.detail; });
    window.__webview__.call("echo", true);
    return seen;
  });
  assert.equal(typeof detail, "string");
  assert.equal(JSON.parse(detail).method, "echo");
  await page.close();
});
