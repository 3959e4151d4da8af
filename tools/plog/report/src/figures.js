// The page's plain rules, kept apart from drawing.

// "YYYY-MM-DD HH:MM:SS" (a wall-clock time of the device) as seconds on
// the same scale plog counts them, or null for a text that is none.
// A shorter text counts from its start: "2026-03-01" is that midnight.
export function parseWallClock(text) {
  const m = /^\s*(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2}))?)?\s*$/.exec(text ?? '');
  if (!m) return null;
  const [, y, mo, d, h = '0', mi = '0', s = '0'] = m;
  return Date.UTC(+y, +mo - 1, +d, +h, +mi, +s) / 1000;
}

// Dense series per module over every bucket from the first to the last:
// the x values (bucket starts) and one array per module (`field` of its
// buckets, 0 where it has none).
export function bucketSeries(stats, field) {
  const width = stats.bucket_seconds;
  let first = Infinity;
  let last = -Infinity;
  for (const m of stats.modules) {
    for (const b of m.buckets) {
      const t = parseWallClock(b.start);
      first = Math.min(first, t);
      last = Math.max(last, t);
    }
  }
  if (first > last) return { times: [], values: stats.modules.map(() => []) };
  // One point more, at the end of the last bucket, so that a step
  // chart draws the last bucket as wide as the others.
  const times = [];
  for (let t = first; t <= last + width; t += width) times.push(t);
  const values = stats.modules.map((m) => {
    const column = new Array(times.length).fill(0);
    for (const b of m.buckets) column[(parseWallClock(b.start) - first) / width] = b[field];
    column[times.length - 1] = column[times.length - 2];
    return column;
  });
  return { times, values };
}

// Whether a table row passes the filters: its module, its time within
// since..until (either may be null), and its text holding `text`
// (case-insensitive).
export function recordMatches(row, filter) {
  if (filter.module && row.module !== filter.module) return false;
  const t = parseWallClock(row.time);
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

// When a forecast deletion comes: "at the next record", "in 3 h 20 min".
export function formatWhen(seconds) {
  return seconds < 1 ? 'at the next record' : `in ${formatDuration(seconds)}`;
}
