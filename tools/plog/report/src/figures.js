// The page's plain rules, kept apart from drawing: reading times as the
// command line reads them, bucketing records, filtering them, and the
// texts of sizes, rates and durations as plog stats writes them.
//
// Times are seconds on the calendar the page shows (the device's wall
// clock, or UTC under --utc), read as if UTC: "2026-03-01 10:00:00" is
// Date.UTC(2026, 2, 1, 10) / 1000 whatever zone the browser is in.

const DAY = 86400;
const FORMS = 'a time is YYYY-MM-DD, "YYYY-MM-DD HH:MM[:SS]", YYYY-MM-DDTHH:MM[:SS][Z|+HH:MM], '
  + 'HH:MM[:SS], today, yesterday, tomorrow, now, -2h, -1h30m, "2h ago" or @EPOCH';
const UNITS = {
  s: 1, sec: 1, secs: 1, second: 1, seconds: 1,
  m: 60, min: 60, mins: 60, minute: 60, minutes: 60,
  h: 3600, hr: 3600, hour: 3600, hours: 3600,
  d: DAY, day: DAY, days: DAY, w: 7 * DAY, week: 7 * DAY, weeks: 7 * DAY,
};

function daysInMonth(y, m) {
  return new Date(Date.UTC(y, m, 0)).getUTCDate();
}

// "2h", "1h30m", "1h 30m", "5 minutes": seconds, or null.
function readSpan(text) {
  const parts = [...text.matchAll(/\s*(\d+)\s*([a-z]+)/gy)];
  if (parts.length === 0 || parts.map((p) => p[0]).join('') !== text) return null;
  let total = 0;
  for (const [, count, unit] of parts) {
    if (!(unit in UNITS)) return null;
    total += Number(count) * UNITS[unit];
  }
  return total;
}

// A time as plog's --since and --until read it: { seconds } or { error }.
// `now` is when the page was written, on the page's calendar; `utcOffset`
// the offset of that calendar from UTC in seconds (null when the store's
// zone is unknown: times with a zone or @EPOCH cannot be placed then).
export function parseTimeValue(input, { now, utcOffset }) {
  const text = (input ?? '').trim();
  if (text === '') return { seconds: null };
  const word = text.toLowerCase();
  const midnight = Math.floor(now / DAY) * DAY;
  const words = { now, today: midnight, yesterday: midnight - DAY, tomorrow: midnight + DAY };
  if (word in words) return { seconds: words[word] };
  const needZone = { error: `"${text}" names an instant, and this store's zone is unknown` };
  let m = /^@(-?\d+)(?:\.\d*)?$/.exec(word);
  if (m) return utcOffset == null ? needZone : { seconds: Number(m[1]) + utcOffset };
  m = /^([+-])\s*(.+)$/.exec(word);
  if (m && readSpan(m[2]) != null) return { seconds: now + (m[1] === '-' ? -1 : 1) * readSpan(m[2]) };
  m = /^(.+?)\s+ago$/.exec(word);
  if (m && readSpan(m[1]) != null) return { seconds: now - readSpan(m[1]) };
  const clock = '(\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,]\\d+)?)?';
  m = new RegExp(`^${clock}$`).exec(word);
  if (m) {
    const [, h, mi, s = '0'] = m;
    if (+h > 23 || +mi > 59 || +s > 59) return { error: `no such time of day: "${text}"` };
    return { seconds: midnight + (+h) * 3600 + (+mi) * 60 + (+s) };
  }
  m = new RegExp(`^(\\d{4})-(\\d{2})-(\\d{2})(?:[ t]${clock}(z|[+-]\\d{2}(?::?\\d{2})?)?)?$`).exec(word);
  if (!m) return { error: `${FORMS}, not "${text}"` };
  const [, y, mo, d, h = '0', mi = '0', s = '0', zone] = m;
  if (+mo < 1 || +mo > 12 || +d < 1 || +d > daysInMonth(+y, +mo)) return { error: `no such date: "${text}"` };
  if (+h > 23 || +mi > 59 || +s > 59) return { error: `no such time of day: "${text}"` };
  const fields = Date.UTC(+y, +mo - 1, +d, +h, +mi, +s) / 1000;
  if (!zone) return { seconds: fields };
  if (utcOffset == null) return needZone;
  let offset = 0;
  if (zone !== 'z') {
    const z = /^([+-])(\d{2}):?(\d{2})?$/.exec(zone);
    if (+z[2] > 23 || +(z[3] ?? 0) > 59) return { error: `no such zone offset: "${text}"` };
    offset = (z[1] === '-' ? -1 : 1) * ((+z[2]) * 3600 + (+(z[3] ?? 0)) * 60);
  }
  return { seconds: fields - offset + utcOffset };
}

// "YYYY-MM-DD HH:MM:SS" (as plog writes times) as seconds, or null.
export function parseWallClock(text) {
  const m = /^\s*(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2}))?)?\s*$/.exec(text ?? '');
  if (!m) return null;
  const [, y, mo, d, h = '0', mi = '0', s = '0'] = m;
  return Date.UTC(+y, +mo - 1, +d, +h, +mi, +s) / 1000;
}

// Seconds as "YYYY-MM-DD HH:MM:SS" (`minutes`: without the seconds).
export function formatTime(seconds, minutes = false) {
  const text = new Date(seconds * 1000).toISOString().slice(0, 19).replace('T', ' ');
  return minutes ? text.slice(0, 16) : text;
}

// The records of `view` (indices into the columns of `records`) counted
// into buckets of `width` seconds from `from` (a bucket start) to `to`
// (exclusive), per module: { times, values[module][bucket] } of `field`
// ("bytes" or "records"), with one point more at the end, so that a step
// chart draws the last bucket as wide as the others.
export function bucketRecords(records, view, moduleCount, from, to, width, field) {
  const count = Math.max(1, Math.ceil((to - from) / width));
  const values = Array.from({ length: moduleCount }, () => new Float64Array(count + 1));
  const { time, module, bytes } = records;
  for (let k = 0; k < view.length; k += 1) {
    const i = view[k];
    const b = Math.floor((time[i] - from) / width);
    if (b < 0 || b >= count) continue;
    values[module[i]][b] += field === 'bytes' ? bytes[i] : 1;
  }
  for (const column of values) column[count] = column[count - 1];
  const times = Array.from({ length: count + 1 }, (_, b) => from + b * width);
  return { times, values };
}

// The same records' `field` per hour of the day, averaged over the days
// from `from` to `to`: the profile of a day.
export function dailyProfile(records, view, moduleCount, from, to, field) {
  const days = Math.max(1, Math.ceil((to - from) / DAY));
  const values = Array.from({ length: moduleCount }, () => new Float64Array(25));
  const { time, module, bytes } = records;
  for (let k = 0; k < view.length; k += 1) {
    const i = view[k];
    if (time[i] < from || time[i] >= to) continue;
    const hour = Math.floor((((time[i] % DAY) + DAY) % DAY) / 3600);
    values[module[i]][hour] += (field === 'bytes' ? bytes[i] : 1) / days;
  }
  for (const column of values) column[24] = column[23];
  return { hours: Array.from({ length: 25 }, (_, h) => h), values };
}

// The values stacked: each module's on top of those before it.
export function stack(values) {
  const out = [];
  let below = null;
  for (const column of values) {
    const sum = Float64Array.from(column, (v, i) => v + (below ? below[i] : 0));
    out.push(sum);
    below = sum;
  }
  return out;
}

// Whether a record passes the filters: its module (a set of names, or
// empty for all), its time within since..until (either may be null), and
// its text holding `text` (case-insensitive).
export function recordMatches(row, filter) {
  if (filter.module && row.module !== filter.module) return false;
  const t = typeof row.time === 'number' ? row.time : parseWallClock(row.time);
  if (filter.since != null && t < filter.since) return false;
  if (filter.until != null && t > filter.until) return false;
  if (filter.text && !row.text.toLowerCase().includes(filter.text.toLowerCase())) return false;
  return true;
}

export function formatSize(bytes) {
  const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
  let v = bytes;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u += 1;
  }
  return u === 0 ? `${Math.round(v)} B` : `${v.toFixed(1)} ${units[u]}`;
}

// Round steps for a byte axis: 1, 2, 5, 10, 20, 50, 100, 200, 500 of B,
// KiB, MiB, GiB, so that every tick reads as a whole number of its unit.
export const BYTE_STEPS = [0, 1, 2, 3, 4].flatMap((k) => [1, 2, 5, 10, 20, 50, 100, 200, 500]
  .map((m) => m * 1024 ** k));

// A tick of a byte axis: "512 B", "1 KiB", "1.5 MiB", no digits it does not need.
export function formatTick(bytes) {
  const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
  let v = bytes;
  let u = 0;
  while (Math.abs(v) >= 1024 && u < units.length - 1) {
    v /= 1024;
    u += 1;
  }
  return `${Number.isInteger(v) ? v : +v.toFixed(1)} ${units[u]}`;
}

// A rate as plog stats writes it: "idle", "0.17 B/s", "1.2 KiB/s".
export function formatRate(bytesPerSecond) {
  if (!(bytesPerSecond > 0)) return 'idle';
  if (bytesPerSecond < 10) return `${bytesPerSecond.toFixed(2)} B/s`;
  return `${formatSize(bytesPerSecond)}/s`;
}

// "45 s", "12 min", "3 h 20 min", "2 d 4 h", as plog stats writes them.
export function formatDuration(seconds) {
  const s = Math.round(seconds);
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min`;
  if (s < 86400) return `${Math.floor(s / 3600)} h ${Math.floor((s % 3600) / 60)} min`;
  return `${Math.floor(s / 86400)} d ${Math.floor((s % 86400) / 3600)} h`;
}

// When a deletion comes: "at the next record", "in 3 h 20 min".
export function formatWhen(seconds) {
  return seconds < 1 ? 'at the next record' : `in ${formatDuration(seconds)}`;
}

// The deletions the forecast names, soonest first: each module's trim and
// the root's purge, with when (seconds from the forecast's start and the
// time), what goes, and its size. Those that do not come are left out.
export function deletions(stats) {
  const out = [];
  for (const m of stats.modules) {
    const q = m.quota;
    if (q.trim_in_seconds == null) continue;
    out.push({ kind: 'trim', module: m.module, file: q.trim_file, in: q.trim_in_seconds, at: q.trim_at,
      bytes: q.trim_file_bytes });
  }
  const r = stats.root;
  if (r.purge_in_seconds != null) {
    const m = stats.modules.find((x) => x.module === r.purge_module);
    out.push({ kind: 'purge', module: r.purge_module, in: r.purge_in_seconds, at: r.purge_at,
      bytes: r.purge_module_bytes ?? m?.quota.bytes ?? null });
  }
  return out.sort((a, b) => a.in - b.in);
}
