// The page's plain rules (src/figures.js), under node --test.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { bucketSeries, parseWallClock, recordMatches } from '../src/figures.js';

test('wall-clock texts', () => {
  const cases = [
    ['2026-03-01 10:11:12', Date.UTC(2026, 2, 1, 10, 11, 12) / 1000],
    ['2026-03-01T10:11', Date.UTC(2026, 2, 1, 10, 11) / 1000],
    ['2026-03-01', Date.UTC(2026, 2, 1) / 1000],
    [' 2026-03-01 ', Date.UTC(2026, 2, 1) / 1000],
    ['2026-03', null],
    ['yesterday', null],
    ['', null],
    [undefined, null],
  ];
  for (const [text, seconds] of cases) assert.equal(parseWallClock(text), seconds, String(text));
});

test('bucket series are dense, aligned across modules, one point past the last bucket', () => {
  const stats = {
    bucket_seconds: 3600,
    modules: [
      { module: 'a', buckets: [{ start: '2026-03-01 10:00:00', records: 2, bytes: 20 },
        { start: '2026-03-01 12:00:00', records: 1, bytes: 5 }] },
      { module: 'b', buckets: [{ start: '2026-03-01 11:00:00', records: 4, bytes: 40 }] },
    ],
  };
  const { times, values } = bucketSeries(stats, 'bytes');
  const ten = Date.UTC(2026, 2, 1, 10) / 1000;
  assert.deepEqual(times, [ten, ten + 3600, ten + 7200, ten + 10800]);
  assert.deepEqual(values, [[20, 0, 5, 5], [0, 40, 0, 0]]);
  assert.deepEqual(bucketSeries({ bucket_seconds: 60, modules: [{ buckets: [] }] }, 'bytes').times, []);
});

test('table filters', () => {
  const row = { module: 'net', time: '2026-03-01 10:00:00', text: 'WiFi up' };
  const at = (t) => parseWallClock(t);
  const cases = [
    [{}, true],
    [{ module: 'net' }, true],
    [{ module: 'power' }, false],
    [{ text: 'wifi' }, true],
    [{ text: 'down' }, false],
    [{ since: at('2026-03-01 10:00:00') }, true],
    [{ since: at('2026-03-01 10:00:01') }, false],
    [{ until: at('2026-03-01 10:00:00') }, true],
    [{ until: at('2026-03-01 09:59:59') }, false],
    [{ module: 'net', text: 'up', since: at('2026-03-01'), until: at('2026-03-02') }, true],
  ];
  for (const [filter, expected] of cases) assert.equal(recordMatches(row, filter), expected, JSON.stringify(filter));
});
