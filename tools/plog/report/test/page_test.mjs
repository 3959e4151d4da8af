// The report page in a real browser: headless Chromium (Debian's package,
// driven by playwright-core) opens pages plog report wrote from stores the
// library wrote, and the test reads what the page shows.
//
//   node test/page_test.mjs --plog PLOG_TESTING --writer DATED_WRITER --artifacts DIR
//                           [--chromium PATH]
//
// PLOG_TESTING is plog over the test variant of the library (its store
// lives under KORVANE_TEST_ROOT); DATED_WRITER writes records through the
// same library with the clock set per record. A screenshot of each page
// lands in DIR.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, existsSync, writeFileSync, statSync, readdirSync, utimesSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';

const { values: args } = parseArgs({
  options: {
    plog: { type: 'string' }, writer: { type: 'string' }, artifacts: { type: 'string' },
    chromium: { type: 'string' },
  },
});
assert.ok(args.plog && args.writer && args.artifacts,
  'usage: page_test.mjs --plog PLOG_TESTING --writer DATED_WRITER --artifacts DIR');

function findChromium() {
  if (args.chromium) return args.chromium;
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      if (existsSync(candidate)) return candidate;
    }
  }
  throw new Error('no chromium on PATH: install Debian\'s chromium, or pass --chromium PATH');
}

// A store of its own, written by the library through plog write.
class Store {
  constructor() {
    this.prefix = mkdtempSync(path.join(tmpdir(), 'plog-report-'));
    mkdirSync(path.join(this.prefix, 'data'));
  }
  run(program, argv, input) {
    return execFileSync(program, argv, {
      env: { ...process.env, KORVANE_TEST_ROOT: this.prefix, TZ: 'UTC' },
      input,
      maxBuffer: 1 << 30,
    }).toString();
  }
  plog(argv, input) { return this.run(args.plog, argv, input); }
  // Records at chosen times: [[epoch seconds, module, text], ...].
  writeDated(records) {
    this.run(args.writer, [], records.map(([t, m, text]) => `${t}\t${m}\t${m}_events\t${text}\n`).join(''));
  }
  write(module, lines) {
    this.plog(['write', '--header', module, `${module}_events`, '-'], `${lines.join('\n')}\n`);
  }
  report(extra = []) {
    const file = path.join(this.prefix, 'report.html');
    const run = spawnSync(args.plog, ['report', '-o', file, ...extra], {
      env: { ...process.env, KORVANE_TEST_ROOT: this.prefix, TZ: 'UTC' }, maxBuffer: 1 << 30 });
    assert.equal(run.status, 0, String(run.stderr));
    this.said = String(run.stderr);
    return file;
  }
  get root() { return path.join(this.prefix, 'data/plog'); }
  // Record files laid down as the writer lays them: { module: [[name, [[epoch, text], ...]], ...] }.
  plant(modules) {
    for (const [module, files] of Object.entries(modules)) {
      mkdirSync(path.join(this.root, module), { recursive: true });
      for (const [name, records] of files) {
        const file = path.join(this.root, module, name);
        writeFileSync(file, records.map(([t, text]) => `\r\n${wallClock(t)}\r\nunknown\r\n${text}\r\n`).join(''));
        const last = records[records.length - 1][0];
        utimesSync(file, last, last);
      }
    }
  }
  // The bytes of the store's record files.
  bytes() {
    let total = 0;
    for (const m of readdirSync(this.root)) {
      for (const f of readdirSync(path.join(this.root, m))) total += statSync(path.join(this.root, m, f)).size;
    }
    return total;
  }
  remove() { rmSync(this.prefix, { recursive: true, force: true }); }
}

// Epoch seconds as the store's wall clock (the tests run in UTC).
const wallClock = (t) => new Date(t * 1000).toISOString().slice(0, 19).replace('T', ' ');

const browser = await chromium.launchPersistentContext(mkdtempSync(path.join(tmpdir(), 'plog-chromium-')), {
  executablePath: findChromium(),
  headless: true,
  chromiumSandbox: process.getuid?.() !== 0,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
  viewport: { width: 1280, height: 1600 },
  // A zone of its own: the page shows the store's times whatever the browser's.
  timezoneId: 'Asia/Tokyo',
});

// Opens a page from disk and waits until it has drawn; every request it
// makes is noted (a self-contained page makes none beyond its own file).
async function open(file) {
  const page = await browser.newPage();
  const requests = [];
  const errors = [];
  page.on('request', (r) => requests.push(r.url()));
  page.on('pageerror', (e) => errors.push(String(e)));
  const started = Date.now();
  await page.goto(`file://${file}`);
  await page.waitForSelector('body[data-ready="yes"]', { timeout: 120000 });
  await page.waitForFunction(() => /\d+ of \d+ records/.test(document.getElementById('row-count').textContent));
  return { page, requests, errors, loadMs: Date.now() - started };
}

async function setFilter(page, id, value) {
  if (id === 'filter-module') {
    await page.selectOption(`#${id}`, value);
  } else {
    await page.fill(`#${id}`, value);
  }
}

async function shownCount(page) {
  await page.waitForTimeout(50);
  const text = await page.textContent('#row-count');
  return Number(/^(\d+) of/.exec(text)[1]);
}

// Every filter emptied again.
async function clearFilters(page) {
  for (const id of ['filter-text', 'filter-module', 'filter-since', 'filter-until']) await setFilter(page, id, '');
}

// The module table's [module, records] rows, in the page's order.
const moduleCounts = (page) => page.$$eval('#modules tbody tr', (rows) => rows.map((r) => [
  r.dataset.module, Number(r.querySelector('.records').textContent)]));

// The records the filters select (all of them, not only those in view).
const filteredRows = (page) => page.evaluate(() => window.plogRecords.active());

// Each module's sum over the drawn series of a chart.
const chartSums = (page, target) => page.evaluate((t) => {
  const u = window.plogRecords.plots()[t];
  const sums = {};
  u.series.forEach((series, i) => {
    if (i > 0) sums[series.label] = u.data[i].slice(0, -1).reduce((a, v) => a + (v ?? 0), 0);
  });
  return sums;
}, target);

// At 390 px the page has no sideways scroll, and a record's text is on screen.
async function atPhoneWidth(page, screenshot) {
  await page.setViewportSize({ width: 390, height: 844 });
  await page.waitForTimeout(100);
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= 390, `the page is ${width} px wide at 390 px`);
  const box = await page.locator('#records .row .cell.text').first().boundingBox();
  assert.ok(box && box.x >= 0 && box.x + 100 <= 390, `the first text at ${JSON.stringify(box)}`);
  await page.screenshot({ path: shot(screenshot), fullPage: true });
  await page.setViewportSize({ width: 1280, height: 1600 });
  await page.waitForTimeout(100);
}

const results = [];
// A screenshot's path in the artifacts, named in the log.
const shots = [];
function shot(name) {
  shots.push(name);
  return path.join(args.artifacts, name);
}
async function check(name, body) {
  try {
    await body();
    results.push(`ok    ${name}`);
  } catch (error) {
    results.push(`FAIL  ${name}\n${error.stack}`);
    process.exitCode = 1;
  }
}

await check('counts, filters and rows of a small store', async () => {
  const store = new Store();
  try {
    store.write('power', Array.from({ length: 120 }, (_, i) => `battery level ${i}${i % 10 === 0 ? ' low' : ''}`));
    store.write('net', Array.from({ length: 45 }, (_, i) => `wifi <b>up</b> ${i} </script>`));
    store.write('camera', ['shutter opened', 'shutter closed', 'lens cap on']);
    const stats = JSON.parse(store.plog(['stats', '--json']));
    const { page, requests, errors } = await open(store.report());
    assert.deepEqual(errors, []);
    assert.deepEqual(requests.filter((u) => !u.startsWith('file://')), [], 'the page fetched something');

    // The module table holds the counts of plog stats --json.
    const shown = await moduleCounts(page);
    assert.deepEqual(shown, stats.modules.map((m) => [m.module, m.records]));
    assert.deepEqual(Object.fromEntries(shown), { camera: 3, net: 45, power: 120 });
    assert.equal(await shownCount(page), 168);
    // Charts and the quota picture are drawn.
    assert.equal(await page.locator('#bytes-chart canvas').count(), 1);
    assert.equal(await page.locator('#quota tbody tr').count(), 4);

    // A text that looks like markup stays text.
    await setFilter(page, 'filter-module', 'net');
    assert.equal(await shownCount(page), 45);
    const net = await filteredRows(page);
    assert.ok(net.every((r) => r.module === 'net' && r.text.includes('<b>up</b>') && r.text.endsWith('</script>')));
    assert.equal(await page.locator('#records b').count(), 0, 'a record text became markup');

    await setFilter(page, 'filter-module', '');
    await setFilter(page, 'filter-text', 'LOW');
    assert.equal(await shownCount(page), 12);
    const low = await filteredRows(page);
    assert.deepEqual(low.map((r) => r.text), Array.from({ length: 12 }, (_, i) => `battery level ${i * 10} low`));
    const cells = await page.$$eval('#records .row .cell.text', (c) => c.map((e) => e.textContent));
    assert.deepEqual(cells, low.map((r) => r.text), 'the rows in view are not the filtered ones');

    // A time window that holds every record, then one that holds none.
    await setFilter(page, 'filter-text', '');
    const first = stats.modules.map((m) => m.first_record).sort()[0];
    await setFilter(page, 'filter-since', first);
    assert.equal(await shownCount(page), 168);
    await setFilter(page, 'filter-since', '2000-01-01');
    await setFilter(page, 'filter-until', '2000-01-02 00:00:00');
    assert.equal(await shownCount(page), 0);
    await clearFilters(page);
    await page.screenshot({ path: shot('report-small.png'), fullPage: true });
    await page.close();
  } finally {
    store.remove();
  }
});

await check('a day of a device: charts over time, a time window in the table', async () => {
  const store = new Store();
  try {
    const six = Date.UTC(2026, 2, 1, 6) / 1000;  // 2026-03-01 06:00 UTC
    const records = [];
    for (let i = 0; i < 144; ++i) records.push([six + i * 300, 'power', `battery ${90 - Math.floor(i / 3)}%, ${3900 - i} mV`]);
    for (let i = 0; i < 72; ++i) records.push([six + i * 600, 'net', `wifi: rssi -${55 + (i % 9)}`]);
    // A burst: the net module floods the store from 14:00 to 14:30.
    for (let i = 0; i < 600; ++i) records.push([six + 8 * 3600 + i * 3, 'net', `wifi: reconnect attempt ${i}, ap-17 gone`]);
    for (let i = 0; i < 20; ++i) records.push([six + 3 * 3600 + i * 180, 'camera', `frame drop ${i}: sensor busy`]);
    for (let i = 0; i < 30; ++i) records.push([six + i * 1440, 'audio', `route ${i % 2 ? 'speaker' : 'headset'}`]);
    // In the order the table shows them: time, then module, then the
    // order written (which is the order in the file).
    records.sort((a, b) => a[0] - b[0] || (a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0));
    store.writeDated(records);
    const stats = JSON.parse(store.plog(['stats', '--json']));
    assert.equal(stats.bucket, '30m');  // twelve hours in at most 60 buckets
    writeFileSync(path.join(args.artifacts, 'stats.txt'), store.plog(['stats']));
    const { page, errors } = await open(store.report());
    assert.deepEqual(errors, []);
    const shown = await moduleCounts(page);
    assert.deepEqual(shown, stats.modules.map((m) => [m.module, m.records]));
    assert.deepEqual(Object.fromEntries(shown), { audio: 30, camera: 20, net: 672, power: 144 });
    // The burst is net's peak.
    assert.equal(stats.modules.find((m) => m.module === 'net').peak.start, '2026-03-01 14:00:00');

    const from = six + 8 * 3600;
    const to = from + 1799;
    const wall = (t) => new Date(t * 1000).toISOString().slice(0, 19).replace('T', ' ');
    await setFilter(page, 'filter-since', wall(from));
    await setFilter(page, 'filter-until', wall(to));
    const expected = records.filter(([t]) => t >= from && t <= to);
    assert.equal(await shownCount(page), expected.length);
    const rows = await filteredRows(page);
    assert.deepEqual(rows.map((r) => [r.time, r.module, r.text]),
      expected.map(([t, m, text]) => [wall(t), m, text]));
    await setFilter(page, 'filter-module', 'power');
    assert.equal(await shownCount(page), expected.filter(([, m]) => m === 'power').length);
    await setFilter(page, 'filter-module', 'net');
    await setFilter(page, 'filter-text', 'reconnect attempt 59');
    assert.equal(await shownCount(page), 11);  // 59 and 590..599, all in the window
    await clearFilters(page);

    // The charts follow the filters: net alone, every other module flat.
    await setFilter(page, 'filter-module', 'net');
    const drawn = await chartSums(page, 'bytes-chart');
    assert.ok(drawn.net > 0 && drawn.power === 0 && drawn.audio === 0, JSON.stringify(drawn));
    await clearFilters(page);
    assert.ok((await chartSums(page, 'bytes-chart')).power > 0);

    // One time format: ISO, 24 hours, in the legend as on the axis.
    const legend = await page.evaluate(() => {
      const u = window.plogRecords.plots()['bytes-chart'];
      return [u.series[0].value(u, u.data[0][3]), u.axes[0]._values];
    });
    assert.match(legend[0], /^2026-03-01 07:30$/);
    assert.ok(legend[1].every((v) => /^(\d{4}-\d{2}-\d{2} )?\d{2}:\d{2}$|^\d{4}-\d{2}-\d{2}$/.test(v)), legend[1].join(' '));

    // The y axis holds its widest label, and its steps are round.
    for (const target of ['bytes-chart', 'records-chart', 'profile-chart']) {
      const axis = await page.evaluate((t) => {
        const u = window.plogRecords.plots()[t];
        const a = u.axes[1];
        u.ctx.font = '12px system-ui, sans-serif';
        return { size: a._size, widest: Math.max(...a._values.map((v) => u.ctx.measureText(v).width)),
          splits: a._splits, values: a._values };
      }, target);
      assert.ok(axis.size >= axis.widest + 10, `${target}: ${JSON.stringify(axis)}`);
      const step = axis.splits[1] - axis.splits[0];
      const round = target === 'records-chart' ? [1, 2, 5].some((m) => Number.isInteger(Math.log10(step / m)))
        : [0, 1, 2, 3].some((k) => [1, 2, 5, 10, 20, 50, 100, 200, 500].includes(step / 1024 ** k));
      assert.ok(round, `${target}: a step of ${step} (${axis.values.join(', ')})`);
    }

    // Since and until read what the command line reads; what they cannot
    // read is said, and left out of the filter.
    const reads = [
      [`${wall(from).replace(' ', 'T')}Z`, `@${to}`, expected.length],
      [wall(from).slice(0, 16), `${wall(to)}+00:00`, expected.length],
      ['yesterday', '', 0],  // the store is of 2026
      ['-1w', 'now', 0],
    ];
    for (const [since, until, count] of reads) {
      await setFilter(page, 'filter-since', since);
      await setFilter(page, 'filter-until', until);
      assert.equal(await shownCount(page), count, `${since} .. ${until}`);
      assert.equal(await page.textContent('#filter-problem'), '', `${since} .. ${until}`);
    }
    await setFilter(page, 'filter-since', 'frobnicate');
    await setFilter(page, 'filter-until', '');
    assert.equal(await shownCount(page), records.length);
    assert.match(await page.textContent('#filter-problem'), /since: .*not "frobnicate"; not applied/);
    await clearFilters(page);

    // The next deletions soonest first, by their seconds, not their text.
    const coming = await page.$$eval('#deletions li', (items) => items.map((e) => Number(e.dataset.in)));
    assert.ok(coming.length >= 2, String(coming));
    assert.deepEqual(coming, [...coming].sort((a, b) => a - b));
    const order = await page.$$eval('#quota tbody tr', (rows) => rows.map((r) => r.dataset.module));
    const seconds = (name) => (name === '(root)' ? stats.root.purge_in_seconds
      : stats.modules.find((m) => m.module === name).quota.trim_in_seconds) ?? Infinity;
    assert.deepEqual(order.map(seconds), order.map(seconds).sort((a, b) => a - b), order.join(' '));
    await page.screenshot({ path: shot('report.png'), fullPage: true });
    await atPhoneWidth(page, 'report-390.png');
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.screenshot({ path: shot('report-dark.png'), fullPage: true });
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.notEqual(background, 'rgb(255, 255, 255)');
    await page.close();
  } finally {
    store.remove();
  }
});

await check('a full default store: 100,000 records in the table', async () => {
  const store = new Store();
  try {
    // 25 modules of 4,000 records each: about 22 MB, within the default
    // limits, so no quota pass deletes any of them.
    const filler = 'x'.repeat(150);
    for (let m = 0; m < 25; ++m) {
      store.write(`mod${String(m).padStart(2, '0')}`,
        Array.from({ length: 4000 }, (_, i) => `record ${i} of module ${m} ${filler}`));
    }
    const stats = JSON.parse(store.plog(['stats', '--json']));
    assert.equal(stats.records, 100000);
    const file = store.report();
    const { page, errors, loadMs } = await open(file);
    assert.deepEqual(errors, []);
    assert.equal(await shownCount(page), 100000);
    // Only the rows in view are in the document.
    const inDocument = await page.locator('#records .row').count();
    assert.ok(inDocument > 0 && inDocument < 500, `${inDocument} rows in the document`);
    const started = Date.now();
    await setFilter(page, 'filter-text', 'record 3999 of module 7 ');
    assert.equal(await shownCount(page), 1);
    const filterMs = Date.now() - started;
    // The page still answers (a frozen one would time out here).
    await setFilter(page, 'filter-text', '');
    await page.locator('#records').evaluate((e) => { e.scrollTop = e.scrollHeight; });
    await page.waitForTimeout(100);
    const last = await page.$$eval('#records .row .cell.module',
      (c) => c.map((e) => e.textContent));
    assert.ok(last.length > 0);
    results.push(`      100,000 records: page drawn in ${loadMs} ms, one text filter in ${filterMs} ms ` +
      `(${inDocument} rows in the document)`);
    await page.screenshot({ path: shot('report-100k.png') });
    await page.close();
  } finally {
    store.remove();
  }
});

await check('a busy device: twenty modules, one flooding, a record of 1970, a crash record', async () => {
  const store = new Store();
  try {
    const six = Date.UTC(2026, 2, 1, 6) / 1000;
    const records = [[5, 'boot', 'kernel: clock not set']];
    const modules = Array.from({ length: 20 }, (_, m) => `m${String(m).padStart(2, '0')}`);
    for (let i = 0; i < 200; ++i) records.push([six + i * 216, modules[i % 19], `status ${i}`]);
    for (let i = 0; i < 2000; ++i) records.push([six + 36000 + i, 'm19', `flood ${i}`]);
    const crash = `FATAL EXCEPTION: main ${'at com.example.Thing.method(Thing.java:42) '.repeat(40)}`.slice(0, 1800);
    records.push([six + 40000, 'm03', crash]);
    records.sort((a, b) => a[0] - b[0] || (a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0));
    store.writeDated(records);
    const stats = JSON.parse(store.plog(['stats', '--json']));
    const { page, errors } = await open(store.report());
    assert.deepEqual(errors, []);
    // The page's count of modules is the command's.
    const listed = await page.locator('#modules tbody tr').count();
    assert.match(store.said, new RegExp(` of ${listed} modules `));
    assert.equal(listed, 21);
    // With --since too: the page lists every module, and so does the command.
    const since = await open(store.report(['--since', wallClock(six + 36000)]));
    assert.match(store.said, / of 21 modules /);
    assert.equal(await since.page.locator('#modules tbody tr').count(), 21);
    await since.page.close();
    // The 1970 record is shown apart; the charts keep to 2026.
    assert.equal(stats.outlying_records, 1);
    assert.match(await page.textContent('#outliers'), /1 record dated far from the others.*1970-01-01 00:00:00 \(boot\)/);
    const start = await page.evaluate(() => window.plogRecords.plots()['bytes-chart'].data[0][0]);
    assert.ok(start >= six - 86400, `the chart starts at ${wallClock(start)}`);
    // Twenty colours for twenty modules.
    const swatches = await page.$$eval('#modules tbody .swatch', (s) => s.map((e) => e.style.background));
    assert.equal(new Set(swatches.slice(0, 20)).size, 20, swatches.join(' '));
    // A record opens in full.
    await setFilter(page, 'filter-text', 'FATAL EXCEPTION');
    assert.equal(await shownCount(page), 1);
    await page.click('#records .row');
    assert.equal(await page.textContent('#record-detail .text'), crash);
    await clearFilters(page);
    await page.screenshot({ path: shot('report-busy.png'), fullPage: true });
    await atPhoneWidth(page, 'report-busy-390.png');
    await page.close();
  } finally {
    store.remove();
  }
});

// A report's load and filter times in the browser, and its size against
// the store's: figures for the log, with bounds only a hang misses.
async function measure(name, store, text, module) {
  const started = Date.now();
  const file = store.report();
  const reportMs = Date.now() - started;
  const { page, errors, loadMs } = await open(file);
  assert.deepEqual(errors, []);
  const total = await shownCount(page);
  const timed = async (id, value) => {
    const t = await page.evaluate(async ([i, v]) => {
      const e = document.getElementById(i);
      const t0 = performance.now();
      e.value = v;
      e.dispatchEvent(new Event('input'));
      return performance.now() - t0;
    }, [id, value]);
    return Math.round(t);
  };
  const textMs = await timed('filter-text', text);
  const found = await shownCount(page);
  const moduleMs = await timed('filter-module', module);
  await timed('filter-text', '');
  await timed('filter-module', '');
  assert.ok(found > 0 && found < total);
  assert.ok(loadMs < 120000 && textMs < 60000 && moduleMs < 60000);
  const pageBytes = statSync(file).size;
  const storeBytes = store.bytes();
  results.push(`      ${name}: ${total} records, store ${(storeBytes / 2 ** 20).toFixed(1)} MiB, page ` +
    `${(pageBytes / 2 ** 20).toFixed(1)} MiB (${(100 * pageBytes / storeBytes).toFixed(0)} %); plog report ` +
    `${reportMs} ms; page drawn in ${loadMs} ms (decoded and drawn in ${await page.getAttribute('body', 'data-load-ms')} ms); ` +
    `a text filter ${textMs} ms, a module filter ${moduleMs} ms`);
  return page;
}

await check('at scale: the default store at its root limit, and 1,000,000 records', async () => {
  const full = new Store();
  try {
    // 26 modules of 4,000 records of 260 bytes (just under a module's
    // 1 MiB), through the library: the root purges as it reaches 25 MiB,
    // and the store stands at its limit.
    const filler = 'y'.repeat(200);
    for (let m = 0; m < 26; ++m) {
      full.write(`mod${String(m).padStart(2, '0')}`,
        Array.from({ length: 4000 }, (_, i) => `record ${String(i).padStart(4, '0')} of module ${String(m).padStart(2, '0')}: ${filler}`));
    }
    assert.ok(full.bytes() > 24 * 2 ** 20, `${full.bytes()} bytes`);
    const page = await measure('the default store at its root limit', full, 'record 3999 of module 02', 'mod07');
    await page.screenshot({ path: shot('report-full.png') });
    await page.close();
  } finally {
    full.remove();
  }
  const million = new Store();
  try {
    // 20 modules over a day, 50 files of 1,000 records each.
    const six = Date.UTC(2026, 2, 1, 6) / 1000;
    const modules = {};
    for (let m = 0; m < 20; ++m) {
      const name = `mod${String(m).padStart(2, '0')}`;
      modules[name] = Array.from({ length: 50 }, (_, f) => {
        const first = six + f * 1728;
        const stamp = wallClock(first).replace(' ', '_').replace(/:/g, '');
        return [`${name}_events_${stamp}.txt`, Array.from({ length: 1000 }, (_, i) => [first + Math.floor(i * 1.7),
          `${name} event ${f * 1000 + i}: rssi -${55 + (i % 9)} ap-${(i * 7) % 17} state ${i % 3 ? 'up' : 'scanning'}`])];
      });
    }
    million.plant(modules);
    const page = await measure('1,000,000 records', million, 'mod13 event 49999:', 'mod05');
    await page.screenshot({ path: shot('report-1m.png') });
    await atPhoneWidth(page, 'report-1m-390.png');
    await page.close();
  } finally {
    million.remove();
  }
});

await browser.close();
results.push(`      screenshots in ${path.resolve(args.artifacts)}: ${shots.join(', ')}`);
console.log(results.join('\n'));
