// The page's own words: every one comes from the catalogue of the player's
// language (CATALOGUES, made at build from po/page), and sizes, speeds,
// numbers, times and dates are written with that language's conventions.

// ---- The catalogues ------------------------------------------------------------------

// English is the source language: its words are the message ids themselves.
let language = 'en';
let catalogue = null;

// The catalogue for a language tag: the tag itself, else its language alone
// ("de-AT" reads German); English, or a language without one, has none.
function catalogueFor(tag) {
  if (typeof tag !== 'string' || tag === '') return null;
  if (CATALOGUES[tag]) return CATALOGUES[tag];
  return CATALOGUES[tag.split(/[-_]/)[0].toLowerCase()] || null;
}

// Takes the player's language; true when it changed. The root element gets
// its tag and the writing direction, so the layout mirrors for Arabic.
function useLanguage(tag, dir) {
  const next = catalogueFor(tag);
  const name = next ? next.language : 'en';
  const direction = dir === 'rtl' || dir === 'ltr' ? dir : next ? next.dir : 'ltr';
  const changed = name !== language || root.dir !== direction;
  language = name;
  catalogue = next;
  formats.clear();
  if (root.lang !== name) root.lang = name;
  if (root.dir !== direction) root.dir = direction;
  return changed;
}

// "{name}" in a message stands for a value given with it. Right to left, a
// value in Latin letters (a path, a name, a version) is set apart as text of
// its own direction, so its slashes and dots stay where they belong.
function fill(text, values) {
  if (!values) return text;
  const isolate = root.dir === 'rtl';
  return text.replace(/\{(\w+)\}/g, (whole, key) => {
    if (!Object.prototype.hasOwnProperty.call(values, key)) return whole;
    const value = String(values[key]);
    return isolate && /[A-Za-z]/.test(value) ? '\u2068' + value + '\u2069' : value;
  });
}

// A message in the player's language: t('Install'), t('Update {version} available', { version }).
function t(id, values) {
  const forms = catalogue && catalogue.messages[id];
  return fill((forms && forms[0]) || id, values);
}

// The same words said of different things: pt('stage', 'Moving').
function pt(context, id, values) {
  const forms = catalogue && catalogue.messages[context + '\u0004' + id];
  return fill((forms && forms[0]) || id, values);
}

// A message with plural forms, chosen by the language's own rule for
// `count`: n('{count} minute left', '{count} minutes left', 5). `{count}`
// is the count written in the language's digits unless given.
function n(one, other, count, values) {
  const all = { count: num(count), ...(values || {}) };
  const forms = catalogue && catalogue.messages[one];
  if (forms) {
    const form = forms[catalogue.plural(count)];
    if (form) return fill(form, all);
  }
  return fill(count === 1 ? one : other, all);
}

// ---- Numbers, sizes, speeds, times and dates ----------------------------------------

// The pseudo-language of the tests writes numbers as English does.
const locale = () => (language === 'qps-ploc' ? 'en' : language);
const formats = new Map();
function format(kind, options, make) {
  const key = kind + JSON.stringify(options);
  if (!formats.has(key)) formats.set(key, make(locale(), options));
  return formats.get(key);
}
const num = (x, options = {}) => format('number', options, (l, o) => new Intl.NumberFormat(l, o)).format(x);
// Sizes are written without grouping, as the launcher's lines write them.
const decimal = (x) => num(x, { minimumFractionDigits: 1, maximumFractionDigits: 1, useGrouping: false });

// Sizes in the launcher's one system, units of 1024 and named so, as the
// launcher's own lines and the terminal write them.
function bytesWords(bytes) {
  if (bytes >= 2 ** 30) return t('{size} GiB', { size: decimal(bytes / 2 ** 30) });
  if (bytes >= 2 ** 20) return t('{size} MiB', { size: decimal(bytes / 2 ** 20) });
  if (bytes >= 2 ** 10) return t('{size} KiB', { size: decimal(bytes / 2 ** 10) });
  return n('{count} byte', '{count} bytes', bytes, { count: num(bytes, { useGrouping: false }) });
}
const speedWords = (bytesPerSecond) => t('{size}/s', { size: bytesWords(bytesPerSecond) });

// The download speeds the footer offers, in bytes per second (0: no limit).
const LIMITS = [0, 512 * 1024, 2 ** 20, 2 * 2 ** 20, 5 * 2 ** 20, 10 * 2 ** 20, 20 * 2 ** 20];
// A limit of whole units reads without its ".0".
function limitWords(limit) {
  if (!(limit > 0)) return t('No limit');
  for (const [unit, size] of [['{size} GiB', 2 ** 30], ['{size} MiB', 2 ** 20], ['{size} KiB', 2 ** 10]]) {
    if (limit >= size) {
      const whole = Number.isInteger(Math.round((limit / size) * 10) / 10);
      return t('{size}/s', { size: t(unit, { size: whole ? num(Math.round(limit / size)) : decimal(limit / size) }) });
    }
  }
  return speedWords(limit);
}

function timeLeftWords(seconds) {
  if (!(seconds > 0) || !Number.isFinite(seconds)) return '';
  if (seconds < 50) return t('Less than a minute left');
  if (seconds < 90) return t('About a minute left');
  if (seconds < 3300) {
    const minutes = Math.round(seconds / 60);
    return n('About {count} minute left', 'About {count} minutes left', minutes);
  }
  const hours = Math.round(seconds / 3600);
  return hours <= 1 ? t('About an hour left') : n('About {count} hour left', 'About {count} hours left', hours);
}

// When a game was last played, in words: "today", "yesterday", "3 days ago", "on 12 March".
function lastPlayedWords(at) {
  const then = new Date(at);
  if (Number.isNaN(then.getTime())) return '';
  const day = (d) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const days = Math.round((day(new Date()) - day(then)) / 86400000);
  if (days <= 0) return t('today');
  if (days === 1) return t('yesterday');
  if (days < 7) return n('{count} day ago', '{count} days ago', days);
  const date = format('date', { day: 'numeric', month: 'long' }, (l, o) => new Intl.DateTimeFormat(l, o)).format(then);
  return t('on {date}', { date });
}
function playedWords(seconds) {
  if (seconds < 60) return t('less than a minute');
  if (seconds < 3600) {
    const minutes = Math.floor(seconds / 60);
    return n('{count} min', '{count} min', minutes);
  }
  const hours = Math.round(seconds / 3600);
  return n('{count} h', '{count} h', hours);
}

// ---- The tables of words ---------------------------------------------------------------

function buttonWords(action) {
  switch (action) {
    case 'install': return t('Install');
    case 'update': return t('Update');
    case 'play': return t('Play');
    case 'repair': return t('Repair');
    case 'buy': return t('Buy');
    case 'signin': return t('Sign in to buy');
    default: return action;
  }
}
function busyWords(busy) {
  switch (busy) {
    case 'install': return t('Installing');
    case 'update': return t('Updating');
    case 'play': return t('Playing');
    case 'repair': return t('Repairing');
    case 'uninstall': return t('Uninstalling');
    case 'move': return t('Moving');
    case 'buy': return t('Waiting for the purchase in your browser');
    case 'queued': return t('Queued');
    case 'adopt':
    case 'adopt-keep': return t('Taking the copy');
    case 'verify': return t('Checking the files');
    default: return busy;
  }
}
function stageWords(stage) {
  switch (stage) {
    case 'checking': return pt('stage', 'Checking');
    case 'downloading': return pt('stage', 'Downloading');
    case 'unpacking': return pt('stage', 'Unpacking');
    case 'switching': return pt('stage', 'Finishing');
    case 'moving': return pt('stage', 'Moving');
    case 'verifying': return pt('stage', 'Checking the copy');
    case 'starting': return pt('stage', 'Starting');
    case 'running': return pt('stage', 'Playing');
    case 'done': return pt('stage', 'Done');
    case 'failed': return pt('stage', 'Failed');
    default: return stage;
  }
}
// A place in the download queue: "Queued (2nd)". English says it as an
// ordinal; other languages say it with the number.
function queuedWords(place) {
  if (!place) return t('Queued');
  const english = place + (place % 100 >= 11 && place % 100 <= 13 ? 'th' : ['th', 'st', 'nd', 'rd'][place % 10] || 'th');
  // TRANSLATORS: {place} is the English ordinal ("2nd"); write {number} instead ("Platz {number}").
  return t('Queued ({place})', { place: english, number: num(place) });
}

const FRAME_SANDBOX = 'allow-scripts allow-same-origin allow-forms allow-popups allow-popups-to-escape-sandbox';
