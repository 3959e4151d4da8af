// The report page: reads the store's data from the page itself (plog
// report put it there) and draws it. Charts are uPlot's; the quota picture
// and the record table are Tabulator's, whose virtual rendering keeps only
// the rows in view in the document, so a full store's records do not
// freeze the page.
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import {
  Tabulator, FilterModule, FormatModule, SortModule, ResizeColumnsModule, TooltipModule,
} from 'tabulator-tables';
import 'tabulator-tables/dist/css/tabulator_simple.min.css';
import './page.css';
import {
  bucketSeries, parseWallClock, recordMatches, formatDuration, formatRate, formatSize, formatWhen,
} from './figures.js';

Tabulator.registerModule([FilterModule, FormatModule, SortModule, ResizeColumnsModule, TooltipModule]);

const COLORS = ['#1f77b4', '#ff7f0e', '#2ca02c', '#d62728', '#9467bd', '#8c564b', '#e377c2',
  '#7f7f7f', '#bcbd22', '#17becf'];

function readData() {
  const text = document.getElementById('plog-data').textContent;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

function element(tag, attributes = {}, text = '') {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
  if (text) e.textContent = text;
  return e;
}

function drawModules(stats) {
  const body = document.querySelector('#modules tbody');
  stats.modules.forEach((m, i) => {
    const row = element('tr', { 'data-module': m.module });
    const name = element('td', { class: 'module' });
    name.append(element('span', { class: 'swatch', style: `background:${COLORS[i % COLORS.length]}` }),
      document.createTextNode(m.module));
    row.append(name,
      element('td', { class: 'records' }, String(m.records)),
      element('td', { class: 'bytes', title: `${m.bytes} bytes` }, formatSize(m.bytes)),
      element('td', { class: 'share' }, `${(m.share_bytes * 100).toFixed(1)} %`),
      element('td', { class: 'peak' }, m.peak ? `${m.peak.start.slice(0, 16)}  ${formatSize(m.peak.bytes)}` : '-'));
    body.append(row);
  });
}

function drawChart(target, stats, field) {
  const { times, values } = bucketSeries(stats, field);
  const node = document.getElementById(target);
  if (times.length === 0) {
    node.textContent = 'No records selected.';
    return;
  }
  const series = [{ label: 'bucket start' }];
  stats.modules.forEach((m, i) => {
    series.push({
      label: m.module,
      stroke: COLORS[i % COLORS.length],
      fill: `${COLORS[i % COLORS.length]}33`,
      paths: uPlot.paths.stepped({ align: 1 }),
      value: (u, v) => (v == null ? '-' : field === 'bytes' ? formatSize(v) : String(v)),
    });
  });
  const width = Math.min(1100, document.body.clientWidth - 40);
  new uPlot({
    width,
    height: 220,
    // Times are the device's wall clock: shown as they are, in no zone.
    tzDate: (ts) => uPlot.tzDate(new Date(ts * 1000), 'Etc/UTC'),
    series,
    scales: { x: { time: true, range: () => [times[0], times[times.length - 1]] } },
    axes: [{}, { values: (u, ticks) => ticks.map((v) => (field === 'bytes' ? formatSize(v) : String(v))), size: 70 }],
  }, [times, ...values], node);
}

function drawQuota(stats) {
  const rows = stats.modules.map((m) => ({
    name: m.module,
    files: m.quota.files,
    bytes: m.quota.bytes,
    limit: m.quota.limit,
    used: Math.min(100, m.quota.share_of_limit * 100),
    rate: m.quota.rate_bytes_per_second,
    next: m.quota.trim_in_seconds == null ? 'not at this rate'
      : `${formatWhen(m.quota.trim_in_seconds)}: ${m.quota.trim_file}`,
  }));
  const root = stats.root;
  rows.push({
    name: '(root)',
    files: null,
    bytes: root.bytes,
    limit: root.limit,
    used: Math.min(100, root.share_of_limit * 100),
    rate: root.rate_bytes_per_second,
    next: root.purge_in_seconds == null ? (root.purge_blocked ? 'at its limit; no module old enough' : 'not at this rate')
      : `${formatWhen(root.purge_in_seconds)}: module ${root.purge_module}`,
  });
  new Tabulator('#quota', {
    data: rows,
    layout: 'fitDataStretch',
    columns: [
      { title: 'module', field: 'name' },
      { title: 'files', field: 'files', hozAlign: 'right' },
      { title: 'size', field: 'bytes', hozAlign: 'right', formatter: (c) => formatSize(c.getValue()) },
      { title: 'limit', field: 'limit', hozAlign: 'right', formatter: (c) => formatSize(c.getValue()) },
      { title: 'of its limit', field: 'used', formatter: 'progress', formatterParams: { min: 0, max: 100, legend: (v) => `${Math.round(v)} %`, color: ['#2ca02c', '#ff7f0e', '#d62728'] }, width: 220 },
      { title: 'rate', field: 'rate', hozAlign: 'right', formatter: (c) => formatRate(c.getValue()) },
      { title: 'next deletion (trim: its oldest file; root: a module)', field: 'next' },
    ],
  });
  const f = document.getElementById('forecast');
  f.textContent = `At the rate of the last ${formatDuration(stats.rate_window_seconds)} of records, from ${stats.forecast_from}.`;
}

function drawRecords(data) {
  const rows = data.records.map((r, i) => ({
    id: i, module: data.modules[r[0]], file: data.files[r[1]], time: r[2], source: r[3], text: r[4],
  }));
  const select = document.getElementById('filter-module');
  for (const m of data.stats.modules) select.append(element('option', { value: m.module }, m.module));
  const table = new Tabulator('#records', {
    data: rows,
    index: 'id',
    height: '480px',
    layout: 'fitColumns',
    renderVertical: 'virtual',
    columns: [
      { title: 'time', field: 'time', width: 165, tooltip: (e, c) => `time from: ${c.getRow().getData().source}` },
      { title: 'module', field: 'module', width: 120 },
      { title: 'file', field: 'file', width: 260 },
      { title: 'text', field: 'text', formatter: 'plaintext', headerSort: false },
    ],
  });
  const count = document.getElementById('row-count');
  const show = () => { count.textContent = `${table.getDataCount('active')} of ${rows.length} records`; };
  const apply = () => {
    const filter = {
      module: select.value,
      since: parseWallClock(document.getElementById('filter-since').value),
      until: parseWallClock(document.getElementById('filter-until').value),
      text: document.getElementById('filter-text').value,
    };
    table.setFilter((row) => recordMatches(row, filter));
  };
  table.on('dataFiltered', () => setTimeout(show));
  table.on('tableBuilt', show);
  for (const id of ['filter-module', 'filter-since', 'filter-until', 'filter-text']) {
    document.getElementById(id).addEventListener('input', apply);
  }
  window.plogTable = table;
}

const data = readData();
if (!data) {
  document.getElementById('summary').textContent = 'This page holds no store data: plog report writes it.';
} else {
  const stats = data.stats;
  document.getElementById('store').textContent = stats.log_root ?? stats.bundle;
  document.getElementById('summary').textContent =
    `${stats.records} records, ${formatSize(stats.bytes)}, in buckets of ${stats.bucket}; ` +
    `limits: file ${formatSize(stats.limits.file_size)}, module ${formatSize(stats.limits.module_size)}, ` +
    `root ${formatSize(stats.limits.root_size)}.`;
  for (const e of document.querySelectorAll('.bucket')) e.textContent = stats.bucket;
  drawModules(stats);
  drawChart('bytes-chart', stats, 'bytes');
  drawChart('records-chart', stats, 'records');
  drawQuota(stats);
  drawRecords(data);
  document.body.dataset.ready = 'yes';
}
