// Opens the assembled page (PAGE_HTML, written by write_page) in Debian's
// Chromium with a stand-in for the launcher: the page-side call object the
// host puts in every document, with the launcher's bindings bound through it,
// answering from a table the test sets. Nothing leaves the page: every request
// other than the page file itself is refused and recorded.
import { chromium } from 'playwright-core';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

export const BINDINGS = [
  'morvaleState', 'morvaleRefresh', 'morvaleAct', 'morvaleCancel', 'morvaleSignIn', 'morvaleCancelSignIn',
  'morvaleSignOut', 'morvaleResendConfirmation', 'morvaleSetFullerLog', 'morvaleOpenLogs', 'morvaleSetUsageData',
  'morvaleSetKeepPlaytime', 'morvaleSetLanguage', 'morvaleSetZoom', 'morvaleSetDownloadLimit', 'morvaleSubscribe', 'morvaleCancelCheckout', 'morvaleCheckoutInBrowser', 'morvaleOpenPage',
  'morvaleChooseFolder', 'morvaleChooseCopy', 'morvaleQueueFront', 'morvaleSetQueueMax', 'morvaleSetResume', 'morvaleSetAutoUpdate',
  'morvaleSetGameAutoUpdate', 'morvaleSetPauseWhilePlaying', 'morvaleSetNotifications', 'morvaleSetStartWithComputer',
];

const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
];

// The call object of the host's page-side script, and a host behind it that
// answers from window.__host.answers: a value, a function of the arguments,
// {fail: text} for a failed call, or {hold: true} to keep the answer until
// __host.release(method).
function hostScript(config) {
  const pending = new Map();
  const host = { calls: [], answers: config.answers || {}, held: [] };
  window.__host = host;
  const hex = () => Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');
  window.__webview__ = {
    post(message) {
      host.take(message);
    },
    call(method, ...params) {
      const id = hex();
      const promise = new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
      window.__webview__.post(JSON.stringify({ id, method, params }));
      return promise;
    },
    onReply(id, status, result) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      let value;
      if (result !== undefined) {
        try {
          value = JSON.parse(result);
        } catch (e) {
          p.reject(new Error('Failed to parse binding result as JSON'));
          return;
        }
      }
      if (status === 0) p.resolve(value);
      else p.reject(value);
    },
    onBind(name) {
      if (Object.prototype.hasOwnProperty.call(window, name)) throw new Error('Property "' + name + '" already exists');
      window[name] = (...args) => window.__webview__.call(name, ...args);
    },
    onUnbind(name) {
      if (!Object.prototype.hasOwnProperty.call(window, name)) throw new Error('Property "' + name + '" does not exist');
      delete window[name];
    },
  };
  const standard = (method, params) => {
    if (method === 'morvaleState') return host.state;
    if (method === 'morvaleWindow') return params[0] === 'regions' ? true : { maximized: false, fullscreen: false, active: true };
    return { started: true };
  };
  host.state = config.state;
  host.take = (text) => {
    const { id, method, params } = JSON.parse(text);
    host.calls.push({ method, params });
    const answer = Object.prototype.hasOwnProperty.call(host.answers, method) ? host.answers[method] : undefined;
    const reply = () => {
      let a = answer === undefined || (answer && answer.hold) ? standard(method, params) : answer;
      if (typeof a === 'function') a = a(...params);
      if (a && a.fail !== undefined) window.__webview__.onReply(id, 1, JSON.stringify(a.fail));
      else window.__webview__.onReply(id, 0, a === undefined ? undefined : JSON.stringify(a));
    };
    if (answer && answer.hold) host.held.push({ method, reply });
    else queueMicrotask(reply);
  };
  host.release = (method) => {
    const keep = [];
    for (const h of host.held) (h.method === method ? h.reply() : keep.push(h));
    host.held = keep;
  };
  for (const name of config.bound) window.__webview__.onBind(name);
}

const dir = mkdtempSync(join(tmpdir(), 'page-test-'));
const pageText = readFileSync(process.env.PAGE_HTML || join(process.cwd(), 'page.html'), 'utf8');
const pageFiles = new Map();
let firstPages = 0;
function pageFor(frame, first) {
  if (first) {
    // As the window start-up does: the state it draws first, written into the page.
    const tag = '<script id="first-state" type="application/json">null</script>';
    if (!pageText.includes(tag)) throw new Error('the page has no ' + tag);
    const file = join(dir, `page-first-${++firstPages}.html`);
    const json = JSON.stringify(first).replace(/</g, '\\u003c');
    writeFileSync(file, pageText.replace(tag, tag.replace('null', json)));
    return pathToFileURL(file).href;
  }
  if (!pageFiles.has(frame)) {
    const file = join(dir, `page-${frame || 'none'}.html`);
    // As the window start-up does: the first root tag takes the frame.
    const tag = '<html lang="en" data-frame="">';
    if (!pageText.includes(tag)) throw new Error('the page has no ' + tag);
    writeFileSync(file, pageText.replace(tag, `<html lang="en" data-frame="${frame}">`));
    pageFiles.set(frame, pathToFileURL(file).href);
  }
  return pageFiles.get(frame);
}

let browser;
export async function startBrowser() {
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
  return browser;
}
export async function stopBrowser() {
  await browser?.close();
}

// Opens the page. options: state (the answer to morvaleState), first (the
// state written into the page), answers, frame (data-frame), size {width,
// height}, clock (install the fake clock), reducedMotion, serve (a route
// handler that answers a request itself).
export async function open(options = {}) {
  const context = await browser.newContext({
    viewport: options.size || { width: 1040, height: 720 },
    reducedMotion: options.reducedMotion ? 'reduce' : 'no-preference',
  });
  context.setDefaultTimeout(5000);
  const page = await context.newPage();
  const url = pageFor(options.frame || '', options.first);
  const requests = [];
  await context.route('**/*', (route) => {
    const u = route.request().url();
    if (u === url) return route.continue();
    requests.push(u);
    if (options.serve && options.serve(route)) return undefined;
    return route.abort();
  });
  const bound = options.frame ? [...BINDINGS, 'morvaleWindow'] : BINDINGS;
  await page.addInitScript(hostScript, { state: options.state ?? null, answers: options.answers || {}, bound });
  if (options.clock) {
    // Time stands still unless the test moves it.
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(1000);
  }
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(url);
  if (options.state !== undefined && options.state !== null) await page.waitForFunction(() => window.__host.calls.some((c) => c.method === 'morvaleState'));
  await settle(page);
  return {
    page,
    context,
    requests,
    errors,
    push: (message) => page.evaluate((m) => window.morvale.receive(m), message).then(() => settle(page)),
    state: (s) => page.evaluate((m) => window.morvale.receive(m), { type: 'state', state: s }).then(() => settle(page)),
    event: (e) => page.evaluate((m) => window.morvale.receive(m), { type: 'event', event: e }).then(() => settle(page)),
    calls: (method) => page.evaluate((m) => window.__host.calls.filter((c) => !m || c.method === m), method),
    answer: (method, value) => page.evaluate(([m, v]) => { window.__host.answers[m] = v; }, [method, value]),
    close: () => context.close(),
  };
}

// Lets pending calls answer and the page draw.
export async function settle(page) {
  // A message-channel turn: not one of the timers the fake clock holds back.
  for (let i = 0; i < 2; i++) {
    await page.evaluate(() => new Promise((resolve) => {
      const c = new MessageChannel();
      c.port1.onmessage = resolve;
      c.port2.postMessage(0);
    }));
  }
}

// Sample states.
export function card(fields) {
  return { id: 'morvale', name: 'Morvale', access: 'free', actions: [], ...fields };
}
// The downloads' and updates' settings as a launcher sends them.
export function downloads(fields = {}) {
  return {
    at_once: 1, resume: true, auto_update: 'open', update_from: '02:00', update_until: '06:00', pause_while_playing: true,
    notifications: true, notifications_offered: true, start_with_computer: false, autostart_offered: true, closed_offered: true, ...fields,
  };
}
export function state(fields = {}) {
  return { build: 5, games: [card({ actions: ['install'] })], has_account: true, ...fields };
}
