// The report page: reads the store's data from the page itself (plog
// report put it there, gzip-compressed, in base64), decodes it with the
// browser's DecompressionStream and draws it. Charts are uPlot's; the
// record list is the page's own: the records stay in columns (a million
// records are a few arrays, not a million objects), a filter makes a list
// of indices, and only the rows in view are in the document.
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import './page.css';
import {
  BYTE_STEPS, bucketRecords, dailyProfile, deletions, formatDuration, formatRate, formatSize, formatTick,
  formatTime, formatWhen, parseTimeValue, parseWallClock, stack,
} from './figures.js';

// Kelly's colours of maximum contrast, without white and black: twenty
// modules each get a colour of their own.
const COLORS = ['#f3c300', '#875692', '#f38400', '#a1caf1', '#be0032', '#c2b280', '#848482', '#008856',
  '#e68fac', '#0067a5', '#f99379', '#604e97', '#f6a600', '#b3446c', '#dcd300', '#882d17', '#8db600',
  '#654522', '#e25822', '#2b3d26'];
const color = (i) => COLORS[i % COLORS.length];

function element(tag, attributes = {}, text = '') {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
  if (text !== '') e.textContent = text;
  return e;
}

async function readData() {
  const text = document.getElementById('plog-data').textContent.trim();
  if (text === '' || text.startsWith('/*')) return null;
  if (text.startsWith('{')) return JSON.parse(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'));
  return JSON.parse(await new Response(stream).text());
}

// The columns of the records, times made absolute again.
function columns(data) {
  const time = new Float64Array(data.time.length);
  let t = 0;
  for (let i = 0; i < time.length; i += 1) {
    t += data.time[i];
    time[i] = t;
  }
  // The page's module order is that of plog stats.
  const order = new Map(data.stats.modules.map((m, i) => [m.module, i]));
  const moduleOf = Int32Array.from(data.modules, (name) => order.get(name) ?? 0);
  return {
    time,
    module: Int32Array.from(data.module, (m) => moduleOf[m]),
    file: Int32Array.from(data.file),
    source: Uint8Array.from(data.source),
    bytes: Float64Array.from(data.bytes),
    text: data.text,
    count: time.length,
  };
}

// Case-insensitive "contains" over every text at once: the texts joined
// and lowered once, searched with indexOf, each match mapped back to its
// record. Lowering that changes a text's length (a few scripts) falls back
// to one text at a time.
class TextIndex {
  constructor(texts) { this.texts = texts; }

  build() {
    if (this.lowered !== undefined) return;
    const joined = this.texts.join('\u0000');
    const lowered = joined.toLowerCase();
    this.lowered = lowered.length === joined.length ? lowered : null;
    this.starts = new Float64Array(this.texts.length + 1);
    let at = 0;
    for (let i = 0; i < this.texts.length; i += 1) {
      this.starts[i] = at;
      at += this.texts[i].length + 1;
    }
    this.starts[this.texts.length] = at;
  }

  // A 0/1 mark per record holding `needle`.
  matches(needle) {
    this.build();
    const n = needle.toLowerCase();
    const marks = new Uint8Array(this.texts.length);
    if (this.lowered === null) {
      this.texts.forEach((t, i) => { marks[i] = t.toLowerCase().includes(n) ? 1 : 0; });
      return marks;
    }
    let record = 0;
    for (let p = this.lowered.indexOf(n); p !== -1; p = this.lowered.indexOf(n, p + 1)) {
      while (this.starts[record + 1] <= p) record += 1;
      if (p + n.length <= this.starts[record + 1] - 1) marks[record] = 1;
    }
    return marks;
  }
}

const state = {};

function zoneText(stats) {
  if (stats.time_zone === 'UTC') return 'UTC';
  if (stats.time_zone == null) return 'device clock';
  const mark = zoneMark();
  return mark ? `${stats.time_zone} (UTC${mark.trim()} when read)` : stats.time_zone;
}

// The zone a time is shown in: " UTC", " +09:00" (the offset when the
// page was written), or nothing when it is not known.
function zoneMark() {
  if (state.stats.time_zone === 'UTC') return ' UTC';
  const o = state.data.utc_offset;
  if (state.stats.time_zone == null || o == null) return '';
  const a = Math.abs(o);
  return ` ${o < 0 ? '-' : '+'}${String(Math.floor(a / 3600)).padStart(2, '0')}:${String(Math.floor((a % 3600) / 60)).padStart(2, '0')}`;
}

function drawHead(stats) {
  document.getElementById('store').textContent = stats.log_root ?? stats.bundle;
  document.getElementById('summary').textContent =
    `${stats.records} records, ${formatSize(stats.bytes)}, in buckets of ${stats.bucket}; limits` +
    `${stats.limits_source === 'manifest' ? ' (the device\'s, from the manifest)' : stats.limits_source === 'defaults' ? ' (the library\'s defaults: a copy holds no settings)' : ''}: file ${formatSize(stats.limits.file_size)}, ` +
    `module ${formatSize(stats.limits.module_size)}, root ${formatSize(stats.limits.root_size)}.`;
  document.getElementById('zone').textContent = stats.time_zone == null
    ? 'Times are the device\'s wall clock; its zone is not known here (plog --timezone names it).'
    : `Times are ${stats.time_zone === 'UTC' ? 'in UTC' : `the wall clock of ${zoneText(stats)}`}, as YYYY-MM-DD HH:MM:SS.`;
  for (const e of document.querySelectorAll('.bucket')) e.textContent = stats.bucket;
}

// How many of `module`'s records (of `file`, when given) the page holds.
function recordsOf(module, file) {
  const r = state.records;
  const m = state.stats.modules.findIndex((x) => x.module === module);
  const f = file == null ? -1 : state.data.files.indexOf(file);
  let n = 0;
  for (let i = 0; i < r.count; i += 1) {
    if (r.module[i] === m && (file == null || r.file[i] === f)) n += 1;
  }
  return n;
}

function drawDeletions(stats) {
  const list = document.getElementById('deletions');
  const coming = deletions(stats);
  if (coming.length === 0) {
    list.append(element('li', {}, stats.root.purge_blocked
      ? 'The root reaches its limit, but no module is old enough to go.' : 'None at these rates.'));
  }
  for (const d of coming) {
    const size = d.bytes == null ? 'its size unknown' : formatSize(d.bytes);
    const what = d.kind === 'trim'
      ? `${d.module} loses its oldest file ${d.file}: ${size}, ${recordsOf(d.module, d.file)} records`
      : d.module == null ? 'the root purges a module this bundle cannot tell (its manifest has no directory times)'
        : `the root purges module ${d.module}: ${size}, ${recordsOf(d.module, null)} records`;
    list.append(element('li', { 'data-in': String(d.in) }, `${formatWhen(d.in)}, at ${d.at}${zoneMark()}: ${what}`));
  }
}

// Makes a table's columns sort by their numbers when clicked.
function sortable(table, rows, render) {
  let key = null;
  let dir = 1;
  for (const th of table.querySelectorAll('th')) {
    th.addEventListener('click', () => {
      dir = key === th.dataset.key ? -dir : 1;
      key = th.dataset.key;
      for (const other of table.querySelectorAll('th')) other.removeAttribute('aria-sort');
      th.setAttribute('aria-sort', dir > 0 ? 'ascending' : 'descending');
      rows.sort((a, b) => {
        const x = a.sort[key];
        const y = b.sort[key];
        if (x === y) return 0;
        if (x == null) return 1;
        if (y == null) return -1;
        return (x < y ? -1 : 1) * dir;
      });
      render();
    });
  }
  render();
}

function drawModules(stats) {
  const body = document.querySelector('#modules tbody');
  const rows = stats.modules.map((m, i) => ({
    sort: { module: m.module, records: m.records, bytes: m.bytes, share: m.share_bytes,
      since: m.first_record, peak_bytes: m.peak ? m.peak.bytes : null },
    cells: () => {
      const row = element('tr', { 'data-module': m.module });
      const name = element('td', { class: 'module' });
      name.append(element('span', { class: 'swatch', style: `background:${color(i)}` }), document.createTextNode(m.module));
      row.append(name,
        element('td', { class: 'records num' }, String(m.records)),
        element('td', { class: 'bytes num', title: `${m.bytes} bytes` }, formatSize(m.bytes)),
        element('td', { class: 'share num' }, `${(m.share_bytes * 100).toFixed(1)} %`),
        element('td', { class: 'since' }, m.first_record ? m.first_record : '-'),
        element('td', { class: 'peak num' }, m.peak ? `${m.peak.start.slice(0, 16)}  ${formatSize(m.peak.bytes)}` : '-'));
      return row;
    },
  }));
  sortable(document.getElementById('modules'), rows, () => body.replaceChildren(...rows.map((r) => r.cells())));
  if (stats.outlying_records > 0) {
    const p = document.getElementById('outliers');
    const apart = stats.modules.flatMap((m) => m.outliers.map((b) => `${b.records} at ${b.start} (${m.module})`));
    p.textContent = `${stats.outlying_records} record${stats.outlying_records === 1 ? '' : 's'} dated far from the others, not charted: ${apart.join(', ')}.`;
    p.hidden = false;
  }
}

function drawQuota(stats) {
  const body = document.querySelector('#quota tbody');
  const bar = (share) => {
    const b = element('span', { class: 'bar' });
    const used = Math.min(1, share);
    b.append(element('span', { style: `width:${used * 100}%;background:${used < 0.7 ? '#2ca02c' : used < 0.9 ? '#ff7f0e' : '#d62728'}` }));
    return b;
  };
  const rows = stats.modules.map((m) => ({ name: m.module, q: m.quota, files: m.quota.files, bytes: m.quota.bytes,
    limit: m.quota.limit, share: m.quota.share_of_limit, rate: m.quota.rate_bytes_per_second,
    next: m.quota.trim_in_seconds,
    text: m.quota.trim_in_seconds == null ? 'not at this rate' : `${formatWhen(m.quota.trim_in_seconds)}, ${m.quota.trim_at}: ${m.quota.trim_file}` }));
  const root = stats.root;
  rows.push({ name: '(root)', files: null, bytes: root.bytes, limit: root.limit, share: root.share_of_limit,
    rate: root.rate_bytes_per_second, next: root.purge_in_seconds,
    text: root.purge_in_seconds == null ? (root.purge_blocked ? 'at its limit; no module old enough' : 'not at this rate')
      : `${formatWhen(root.purge_in_seconds)}, ${root.purge_at}: ${root.purge_module == null ? 'a module this bundle cannot tell' : `module ${root.purge_module}`}` });
  for (const r of rows) r.sort = { module: r.name, files: r.files, bytes: r.bytes, limit: r.limit, used: r.share, rate: r.rate, next: r.next };
  const render = () => body.replaceChildren(...rows.map((r) => {
    const row = element('tr', { 'data-module': r.name });
    const used = element('td', { class: 'used num' });
    used.append(bar(r.share), document.createTextNode(`${Math.round(r.share * 100)} %`));
    row.append(element('td', {}, r.name), element('td', { class: 'num' }, r.files == null ? '' : String(r.files)),
      element('td', { class: 'num' }, formatSize(r.bytes)), element('td', { class: 'num' }, formatSize(r.limit)),
      used, element('td', { class: 'num' }, formatRate(r.rate)), element('td', { class: 'next' }, r.text));
    return row;
  }));
  sortable(document.getElementById('quota'), rows, render);
  // Soonest first.
  document.querySelector('#quota th[data-key="next"]').click();
  document.getElementById('forecast').textContent =
    `Rates over the last ${formatDuration(stats.rate_window_seconds)} of writing, ${stats.rate_window_from}${zoneMark()} to ` +
    `${stats.rate_window_to}${zoneMark()}${stats.clock_stepped_back ? ' (the clock was set back: taken in each file\'s order)' : ''}; ` +
    `forecast from ${stats.forecast_from}${zoneMark()}. A bursty module's hour may not be its day: see the day's profile above.`;
}

// ---- Charts ----

function measureAxis(u, values) {
  if (!values) return 50;
  u.ctx.font = '12px system-ui, sans-serif';
  return Math.ceil(Math.max(...values.map((v) => u.ctx.measureText(v).width))) + 20;
}

function timeTicks(u, splits) {
  const span = (splits[splits.length - 1] ?? 0) - (splits[0] ?? 0);
  return splits.map((t, i) => {
    const text = formatTime(t, true);
    if (span > 3 * 86400) return text.slice(0, 10);
    return i === 0 || text.slice(11) === '00:00' ? text : text.slice(11);
  });
}

function chartOptions(field, mode, width, xTime) {
  const series = [{
    label: xTime ? 'bucket start' : 'hour',
    value: (u, v) => (v == null ? '-' : xTime ? formatTime(v, true) : `${String(v).padStart(2, '0')}:00`),
  }];
  const order = state.stats.modules.map((m, i) => i);
  for (const i of mode === 'stacked' ? [...order].reverse() : order) {
    const m = state.stats.modules[i];
    series.push({
      label: m.module,
      stroke: color(i),
      fill: mode === 'stacked' ? color(i) : `${color(i)}22`,
      width: 1.5,
      paths: uPlot.paths.stepped({ align: 1 }),
      value: (u, v) => (v == null ? '-' : field === 'bytes' ? formatSize(v) : String(Math.round(v * 100) / 100)),
    });
  }
  const axisColor = getComputedStyle(document.body).color;
  return {
    width,
    height: width < 500 ? 200 : 240,
    // Times are the page's calendar read as UTC: ticks fall on its hours
    // and midnights whatever zone the browser is in.
    tzDate: (ts) => uPlot.tzDate(new Date(ts * 1000), 'Etc/UTC'),
    series,
    legend: { live: width >= 500 },
    scales: { x: { time: xTime }, y: mode === 'log' ? { distr: 3, log: 10 } : { range: (u, min, max) => [0, max > 0 ? max : 1] } },
    axes: [
      { stroke: axisColor, values: xTime ? timeTicks : (u, splits) => splits.map((h) => `${String(h).padStart(2, '0')}:00`),
        ...(xTime ? {} : { incrs: [1, 2, 3, 6] }) },
      { stroke: axisColor, size: measureAxis, incrs: field === 'bytes' ? BYTE_STEPS : undefined,
        values: (u, ticks) => ticks.map((v) => (field === 'bytes' ? formatTick(v) : String(v))) },
    ],
  };
}

function seriesFor(values, mode) {
  let columnsOut = mode === 'stacked' ? stack(values) : values;
  if (mode === 'stacked') columnsOut = [...columnsOut].reverse();
  if (mode === 'log') columnsOut = columnsOut.map((c) => Array.from(c, (v) => (v > 0 ? v : null)));
  return columnsOut;
}

function drawCharts() {
  const stats = state.stats;
  const mode = document.querySelector('input[name="view"]:checked').value;
  const width = Math.min(1100, document.body.clientWidth - 10);
  const from = parseWallClock(stats.chart_from);
  const to = parseWallClock(stats.chart_to);
  const n = stats.modules.length;
  for (const [target, field] of [['bytes-chart', 'bytes'], ['records-chart', 'records'], ['profile-chart', 'bytes']]) {
    const node = document.getElementById(target);
    state.plots[target]?.destroy();
    node.replaceChildren();
    if (from == null || state.view.length === 0) {
      node.textContent = 'No records selected.';
      continue;
    }
    const profile = target === 'profile-chart';
    const b = profile ? dailyProfile(state.records, state.view, n, from, to, field)
      : bucketRecords(state.records, state.view, n, from, to, stats.bucket_seconds, field);
    const x = profile ? b.hours : b.times;
    state.plots[target] = new uPlot(chartOptions(field, mode, width, !profile), [x, ...seriesFor(b.values, mode)], node);
  }
  document.getElementById('chart-note').textContent = state.filtered ? '(the records the filters select)' : '';
}

// ---- Records ----

function rowHeight() {
  return parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--row-height')) || 22;
}

function renderRows() {
  const box = document.getElementById('records');
  const space = document.getElementById('records-space');
  const h = rowHeight();
  space.style.height = `${state.view.length * h}px`;
  const first = Math.max(0, Math.floor(box.scrollTop / h) - 5);
  const last = Math.min(state.view.length, Math.ceil((box.scrollTop + box.clientHeight) / h) + 5);
  const r = state.records;
  const rows = [];
  for (let k = first; k < last; k += 1) {
    const i = state.view[k];
    const row = element('div', { class: 'row', 'data-index': String(i) });
    row.style.top = `${k * h}px`;
    const module = element('span', { class: 'cell module' });
    module.append(element('span', { class: 'swatch', style: `background:${color(r.module[i])}` }),
      document.createTextNode(state.stats.modules[r.module[i]]?.module ?? ''));
    row.append(element('span', { class: 'cell time', title: `time from: ${state.data.sources[r.source[i]]}` }, formatTime(r.time[i])),
      module, element('span', { class: 'cell file', title: state.data.files[r.file[i]] }, `\u200e${state.data.files[r.file[i]]}\u200e`),
      element('span', { class: 'cell text' }, r.text[i].length > 400 ? `${r.text[i].slice(0, 400)}…` : r.text[i]));
    rows.push(row);
  }
  space.replaceChildren(...rows);
  document.getElementById('row-count').textContent = `${state.view.length} of ${r.count} records`;
}

function openRecord(i) {
  const r = state.records;
  const box = document.getElementById('record-detail');
  box.querySelector('.meta').textContent = `${formatTime(r.time[i])}${zoneMark()} · ` +
    `${state.stats.modules[r.module[i]].module} · ${state.data.files[r.file[i]]} · time from ${state.data.sources[r.source[i]]} · ${r.text[i].length} characters`;
  box.querySelector('.text').textContent = r.text[i];
  box.hidden = false;
}

function readFilters() {
  const context = { now: parseWallClock(state.data.read_at), utcOffset: state.data.utc_offset };
  const problems = [];
  const bound = (id) => {
    const value = document.getElementById(id).value;
    const read = parseTimeValue(value, context);
    if (read.error) problems.push(`${id.slice(7)}: ${read.error}; not applied`);
    return read.error ? null : read.seconds;
  };
  const filter = {
    module: document.getElementById('filter-module').value,
    since: bound('filter-since'),
    until: bound('filter-until'),
    text: document.getElementById('filter-text').value,
  };
  document.getElementById('filter-problem').textContent = problems.join('. ');
  return filter;
}

function applyFilters() {
  const f = readFilters();
  const r = state.records;
  const module = f.module === '' ? -1 : state.stats.modules.findIndex((m) => m.module === f.module);
  const marks = f.text ? state.index.matches(f.text) : null;
  const view = new Int32Array(r.count);
  let n = 0;
  for (let i = 0; i < r.count; i += 1) {
    if (module >= 0 && r.module[i] !== module) continue;
    if (f.since != null && r.time[i] < f.since) continue;
    if (f.until != null && r.time[i] > f.until) continue;
    if (marks && !marks[i]) continue;
    view[n] = i;
    n += 1;
  }
  state.view = view.subarray(0, n);
  state.filtered = module >= 0 || f.since != null || f.until != null || Boolean(f.text);
  document.getElementById('records').scrollTop = 0;
  renderRows();
  drawCharts();
}

function drawRecords() {
  const select = document.getElementById('filter-module');
  for (const m of state.stats.modules) select.append(element('option', { value: m.module }, m.module));
  for (const id of ['filter-module', 'filter-since', 'filter-until', 'filter-text']) {
    document.getElementById(id).addEventListener('input', applyFilters);
  }
  const box = document.getElementById('records');
  box.addEventListener('scroll', () => requestAnimationFrame(renderRows));
  box.addEventListener('click', (e) => {
    const row = e.target.closest('.row');
    if (row) openRecord(Number(row.dataset.index));
  });
  document.getElementById('record-close').addEventListener('click', () => { document.getElementById('record-detail').hidden = true; });
  for (const input of document.querySelectorAll('input[name="view"]')) input.addEventListener('change', drawCharts);
  window.addEventListener('resize', () => { renderRows(); drawCharts(); });
  renderRows();
}

// What the browser test reads: the rows the filters select, as objects.
window.plogRecords = {
  active: () => Array.from(state.view, (i) => ({
    module: state.stats.modules[state.records.module[i]].module,
    file: state.data.files[state.records.file[i]],
    time: formatTime(state.records.time[i]),
    source: state.data.sources[state.records.source[i]],
    text: state.records.text[i],
  })),
  count: () => state.view.length,
  plots: () => state.plots,
};

async function main() {
  const started = performance.now();
  const data = await readData();
  if (!data) {
    document.getElementById('summary').textContent = 'This page holds no store data: plog report writes it.';
    return;
  }
  state.data = data;
  state.stats = data.stats;
  state.records = columns(data);
  state.view = Int32Array.from({ length: state.records.count }, (_, i) => i);
  state.index = new TextIndex(state.records.text);
  state.plots = {};
  drawHead(state.stats);
  drawDeletions(state.stats);
  drawModules(state.stats);
  drawCharts();
  drawQuota(state.stats);
  drawRecords();
  document.body.dataset.loadMs = String(Math.round(performance.now() - started));
  document.body.dataset.ready = 'yes';
  // The text index is built while the reader looks, not on the first keystroke.
  setTimeout(() => state.index.build(), 0);
}

main();
