// Building the page's elements and bringing them up to date without losing
// focus, typed text or pictures; the icons.

const LOGO = '/*MORVALE-LOGO*/';
const root = document.documentElement;
const $ = (id) => document.getElementById(id);

// Icons: line drawings on a 24-unit grid in the text colour.
const ICONS = {
  install: '<path d="M12 4v11M7 10.5l5 5 5-5M5 20h14"/>',
  play: '<path d="M8 5.5v13l10.5-6.5z" fill="currentColor" stroke="none"/>',
  repair: '<path d="M14.5 5.5a4.5 4.5 0 0 0 4.6 6L12 18.6a2 2 0 0 1-2.8-2.8l7.1-7.1a4.5 4.5 0 0 0-1.8-3.2zM14.5 5.5 17 8"/>',
  buy: '<path d="M5.5 8h13l-1 12h-11zM9 8V6.5a3 3 0 0 1 6 0V8"/>',
  lock: '<rect x="5.5" y="10.5" width="13" height="9.5" rx="2"/><path d="M8.5 10.5V8a3.5 3.5 0 0 1 7 0v2.5"/>',
  cancel: '<path d="M6.5 6.5l11 11M17.5 6.5l-11 11"/>',
  refresh: '<path d="M19 12a7 7 0 1 1-2.05-4.95M19 4.5V8h-3.5"/>',
  info: '<circle cx="12" cy="12" r="8.5"/><path d="M12 11v5.5M12 7.6v.4"/>',
  warn: '<path d="M12 4 21 19.5H3zM12 10v4.5M12 17v.4"/>',
  user: '<circle cx="12" cy="8.5" r="3.5"/><path d="M5 19.5a7 7 0 0 1 14 0"/>',
  mail: '<rect x="3.5" y="6" width="17" height="12" rx="2"/><path d="m4 7 8 6 8-6"/>',
  chevron: '<path d="m7 10 5 5 5-5"/>',
  right: '<path d="m10 7 5 5-5 5"/>',
  arrow: '<path d="M5 12h13M13 7l5 5-5 5"/>',
  folder: '<path d="M3.5 7V18.5h17V8.5H11.5L9.5 6h-6z"/>',
  verify: '<path d="M12 3.5 19 6v5.5c0 4.2-3 7.6-7 9-4-1.4-7-4.8-7-9V6zM8.8 12l2.3 2.3 4.3-4.6"/>',
  tag: '<path d="M4 12.5V5h7.5l8.5 8.5-7.5 7.5zM8.2 8.2v.1"/>',
  gear:
    '<circle cx="12" cy="12" r="3"/><path d="M18.69 9.93 L21.07 10.44 L21.07 13.56 L18.69 14.07 L18.19 15.27 L19.51 17.31 L17.31 19.51 L15.27 18.19 L14.07 18.69 L13.56 21.07 L10.44 21.07 L9.93 18.69 L8.73 18.19 L6.69 19.51 L4.49 17.31 L5.81 15.27 L5.31 14.07 L2.93 13.56 L2.93 10.44 L5.31 9.93 L5.81 8.73 L4.49 6.69 L6.69 4.49 L8.73 5.81 L9.93 5.31 L10.44 2.93 L13.56 2.93 L14.07 5.31 L15.27 5.81 L17.31 4.49 L19.51 6.69 L18.19 8.73Z"/>',
  minimize: '<path d="M6 12h12"/>',
  up: '<path d="M12 19V6M7 11l5-5 5 5"/>',
  maximize: '<rect x="6.5" y="6.5" width="11" height="11" rx="1"/>',
  restore: '<rect x="6.5" y="9" width="8.5" height="8.5" rx="1"/><path d="M9.5 9V6.5h8v8H15"/>',
  close: '<path d="M7 7l10 10M17 7 7 17"/>',
};
ICONS.update = ICONS.install;
ICONS.signin = ICONS.lock;
const FLIPS = new Set(['right', 'arrow']);
const iconCache = new Map();
function icon(name) {
  if (!iconCache.has(name)) {
    const tpl = document.createElement('template');
    tpl.innerHTML =
      '<svg class="icon" viewBox="0 0 24 24" width="24" height="24" aria-hidden="true" focusable="false" fill="none" ' +
      'stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">' + (ICONS[name] || '') + '</svg>';
    iconCache.set(name, tpl.content.firstChild);
    // Arrows that point the way a line reads turn with it, right to left.
    if (FLIPS.has(name)) tpl.content.firstChild.classList.add('flips');
  }
  return iconCache.get(name).cloneNode(true);
}

// ---- Building and updating elements ----------------------------------------------

// h('button.main', {attrs}, ...children): children are nodes, texts, or arrays of them.
function h(selector, attrs, ...kids) {
  const [tag, ...classes] = selector.split('.');
  const el = document.createElement(tag);
  if (classes.length) el.className = classes.join(' ');
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === false || v === null || v === undefined) continue;
    if (k === 'checked') el.checked = Boolean(v);
    el.setAttribute(k, v === true ? '' : String(v));
  }
  append(el, kids);
  return el;
}
function append(el, kids) {
  for (const k of kids) {
    if (k === null || k === undefined || k === false || k === '') continue;
    if (Array.isArray(k)) append(el, k);
    else el.appendChild(typeof k === 'string' ? document.createTextNode(k) : k);
  }
}

// Brings the children of `parent` to those given, keeping every element that
// stays in place: focus, typed text and pictures survive a redraw.
function morph(parent, given) {
  const kids = given.filter((k) => k instanceof Node);
  const old = Array.from(parent.childNodes);
  kids.forEach((n, i) => {
    const o = old[i];
    if (!o) parent.appendChild(n);
    else if (sameKind(o, n)) patch(o, n);
    else parent.replaceChild(n, o);
  });
  for (let i = kids.length; i < old.length; i++) parent.removeChild(old[i]);
}
function sameKind(o, n) {
  if (o.nodeType !== n.nodeType || o.nodeName !== n.nodeName) return false;
  if (o.nodeType !== 1) return true;
  return o.getAttribute('data-key') === n.getAttribute('data-key') && o.getAttribute('type') === n.getAttribute('type');
}
function patch(o, n) {
  if (o.nodeType !== 1) {
    if (o.data !== n.data) o.data = n.data;
    return;
  }
  for (const a of Array.from(o.attributes)) if (!n.hasAttribute(a.name)) o.removeAttribute(a.name);
  for (const a of Array.from(n.attributes)) if (o.getAttribute(a.name) !== a.value) o.setAttribute(a.name, a.value);
  if (o.nodeName === 'INPUT' && o.type === 'checkbox') o.checked = n.hasAttribute('checked');
  morph(o, Array.from(n.childNodes));
}
// A message with elements in it: the text around each "{name}" as text,
// the element given for it in its place.
function pieces(text, nodes) {
  return text.split(/(\{\w+\})/).map((part) => {
    const m = /^\{(\w+)\}$/.exec(part);
    return m && nodes[m[1]] ? nodes[m[1]] : part;
  });
}

function show(el, on) {
  if (el.hidden === on) el.hidden = !on;
}
