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
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, existsSync, writeFileSync } from 'node:fs';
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
    this.plog(['report', '-o', file, ...extra]);
    return file;
  }
  remove() { rmSync(this.prefix, { recursive: true, force: true }); }
}

const browser = await chromium.launchPersistentContext(mkdtempSync(path.join(tmpdir(), 'plog-chromium-')), {
  executablePath: findChromium(),
  headless: true,
  chromiumSandbox: process.getuid?.() !== 0,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
  viewport: { width: 1280, height: 1600 },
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

const results = [];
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
    await page.screenshot({ path: path.join(args.artifacts, 'report-small.png'), fullPage: true });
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
    await page.screenshot({ path: path.join(args.artifacts, 'report.png'), fullPage: true });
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
    await page.screenshot({ path: path.join(args.artifacts, 'report-100k.png') });
    await page.close();
  } finally {
    store.remove();
  }
});

await browser.close();
console.log(results.join('\n'));
