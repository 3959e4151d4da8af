// The page's plain rules (src/figures.js), under node --test.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  BYTE_STEPS, bucketRecords, dailyProfile, deletions, formatTick, parseTimeValue, parseWallClock, recordMatches,
  stack,
} from '../src/figures.js';

const at = (y, mo, d, h = 0, mi = 0, s = 0) => Date.UTC(y, mo - 1, d, h, mi, s) / 1000;

test('wall-clock texts', () => {
  const cases = [
    ['2026-03-01 10:11:12', at(2026, 3, 1, 10, 11, 12)],
    ['2026-03-01T10:11', at(2026, 3, 1, 10, 11)],
    ['2026-03-01', at(2026, 3, 1)],
    [' 2026-03-01 ', at(2026, 3, 1)],
    ['2026-03', null],
    ['yesterday', null],
    ['', null],
    [undefined, null],
  ];
  for (const [text, seconds] of cases) assert.equal(parseWallClock(text), seconds, String(text));
});

test('time values as the command line reads them', () => {
  // Written at 2026-03-01 10:00:00 on a clock 9 h east of UTC.
  const now = at(2026, 3, 1, 10);
  const context = { now, utcOffset: 9 * 3600 };
  const cases = [
    ['', null],
    ['now', now],
    ['today', at(2026, 3, 1)],
    ['yesterday', at(2026, 2, 28)],
    ['Tomorrow', at(2026, 3, 2)],
    ['14:30', at(2026, 3, 1, 14, 30)],
    ['14:30:15.5', at(2026, 3, 1, 14, 30, 15)],
    ['2026-02-28', at(2026, 2, 28)],
    ['2026-02-28 23:59', at(2026, 2, 28, 23, 59)],
    ['2026-03-01T01:00:00Z', at(2026, 3, 1, 10)],
    ['2026-03-01T03:00:00+02:00', at(2026, 3, 1, 10)],
    ['2026-03-01T03:00:00+0200', at(2026, 3, 1, 10)],
    ['2026-02-28T20:00:00-05', at(2026, 3, 1, 10)],
    ['-2h', now - 7200],
    ['-1h30m', now - 5400],
    ['+10m', now + 600],
    ['-1w', now - 7 * 86400],
    ['2h ago', now - 7200],
    ['1h 30m ago', now - 5400],
    ['5 minutes ago', now - 300],
    [`@${at(2026, 3, 1, 1)}`, at(2026, 3, 1, 10)],
  ];
  for (const [text, seconds] of cases) assert.deepEqual(parseTimeValue(text, context), { seconds }, text);
  for (const [text, says] of [['2026-02-31', /no such date/], ['25:00', /no such time of day/],
    ['2026-03-01T10:00+25:00', /no such zone offset/], ['frobnicate', /not "frobnicate"/], ['-2y', /not "-2y"/],
    ['2026-3-1', /not "2026-3-1"/]]) {
    assert.match(parseTimeValue(text, context).error ?? '', says, text);
  }
  // A store whose zone is unknown: an instant cannot be placed on its clock.
  const unknown = { now, utcOffset: null };
  assert.match(parseTimeValue('@0', unknown).error, /zone is unknown/);
  assert.match(parseTimeValue('2026-03-01T01:00Z', unknown).error, /zone is unknown/);
  assert.deepEqual(parseTimeValue('2026-03-01 01:00', unknown), { seconds: at(2026, 3, 1, 1) });
});

test('records counted into buckets and a day\'s profile, over the records a filter keeps', () => {
  const ten = at(2026, 3, 1, 10);
  const records = {
    time: [ten, ten + 10, ten + 3600, ten + 7300, ten + 86400 + 60],
    module: [0, 1, 0, 0, 1],
    bytes: [20, 40, 5, 7, 100],
  };
  const all = [0, 1, 2, 3, 4];
  const { times, values } = bucketRecords(records, all, 2, ten, ten + 3 * 3600, 3600, 'bytes');
  assert.deepEqual(times, [ten, ten + 3600, ten + 7200, ten + 10800]);
  assert.deepEqual(values.map((v) => Array.from(v)), [[20, 5, 7, 7], [40, 0, 0, 0]]);
  const counted = bucketRecords(records, [0, 2], 2, ten, ten + 3 * 3600, 3600, 'records');
  assert.deepEqual(counted.values.map((v) => Array.from(v)), [[1, 1, 0, 0], [0, 0, 0, 0]]);
  // Two days: the profile is their average per hour of the day.
  const profile = dailyProfile(records, all, 2, at(2026, 3, 1), at(2026, 3, 3), 'bytes');
  assert.equal(profile.values[0][10], 10);
  assert.equal(profile.values[0][12], 3.5);
  assert.equal(profile.values[1][10], 70);
  assert.deepEqual(Array.from(stack([[1, 2], [3, 4]])[1]), [4, 6]);
});

test('table filters', () => {
  const row = { module: 'net', time: '2026-03-01 10:00:00', text: 'WiFi up' };
  const t = (text) => parseWallClock(text);
  const cases = [
    [{}, true],
    [{ module: 'net' }, true],
    [{ module: 'power' }, false],
    [{ text: 'wifi' }, true],
    [{ text: 'down' }, false],
    [{ since: t('2026-03-01 10:00:00') }, true],
    [{ since: t('2026-03-01 10:00:01') }, false],
    [{ until: t('2026-03-01 10:00:00') }, true],
    [{ until: t('2026-03-01 09:59:59') }, false],
    [{ module: 'net', text: 'up', since: t('2026-03-01'), until: t('2026-03-02') }, true],
  ];
  for (const [filter, expected] of cases) assert.equal(recordMatches(row, filter), expected, JSON.stringify(filter));
});

test('byte ticks are round and read whole', () => {
  assert.ok(BYTE_STEPS.includes(200 * 1024) && !BYTE_STEPS.includes(200000));
  assert.deepEqual([512, 1024, 1536, 200 * 1024, 781.25 * 1024, 5 * 2 ** 20].map(formatTick),
    ['512 B', '1 KiB', '1.5 KiB', '200 KiB', '781.3 KiB', '5 MiB']);
});

test('deletions soonest first, by their seconds', () => {
  const quota = (inSeconds, file) => ({ trim_in_seconds: inSeconds, trim_at: 'x', trim_file: file, trim_file_bytes: 1 });
  const stats = {
    modules: [{ module: 'a', quota: quota(4 * 86400 + 7 * 3600, 'a1') }, { module: 'b', quota: quota(540, 'b1') },
      { module: 'c', quota: quota(null, null) }, { module: 'd', quota: { ...quota(3600, 'd1'), bytes: 9 } }],
    root: { purge_in_seconds: 7200, purge_at: 'y', purge_module: 'd', purge_module_bytes: 9 },
  };
  assert.deepEqual(deletions(stats).map((d) => [d.kind, d.module, d.in]),
    [['trim', 'b', 540], ['trim', 'd', 3600], ['purge', 'd', 7200], ['trim', 'a', 4 * 86400 + 7 * 3600]]);
});
