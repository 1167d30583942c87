// The install flow: the main button while it runs, the progress bar drawn from `progress`
// events (percent, sizes, download rate, the phases without a byte count), the refresh after
// success and the failure text after a failed install.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser, statusOf, checkOf, ok, err, hold } = require('./app_harness');

const M = 1048576;
const installed = (v) => statusOf({ gameInstalled: true, installedVersion: v });
const progressText = (page) =>
  page.page.evaluate(() => document.getElementById('progress-text').textContent);

describe('install', () => {
  let browser;
  before(async () => { browser = await startBrowser(); });
  after(async () => { await browser.close(); });

  it('installs with progress, then refreshes and offers Play', async () => {
    const page = await browser.open({
      status: [ok(statusOf()), ok(statusOf()), ok(installed('0.9.0'))],
      check: [ok(checkOf()), ok(checkOf({ updateAvailable: false }))],
      install: hold,
    });
    try {
      await page.untilMain('Install');
      await page.clearCalls();
      await page.page.click('#main-action');
      await page.untilHeld('install');
      let s = await page.snapshot();
      assert.deepEqual([s.main.text, s.main.disabled], ['Installing…', true]);
      assert.equal(s.status, '');
      assert.equal(s.error, false);
      assert.equal(s.progress, true);
      assert.equal(s.playOld.hidden, true);

      // "Check for updates" and a second press do nothing while the install runs.
      await page.page.click('#check-updates');
      await page.page.evaluate(() => document.getElementById('main-action').click());
      assert.deepEqual(await page.calls(), [{ name: 'install' }]);

      await page.emit('progress', { phase: 'download', done: 0, total: 3 * M });
      s = await page.snapshot();
      assert.equal(s.fill, '0%');
      assert.equal(s.progressText, '0.0 MB of 3.0 MB');
      assert.equal(s.indeterminate, false);

      await page.emit('progress', { phase: 'download', done: M, total: 3 * M });
      await page.until('the second report', () => document.getElementById('progress-fill').style.width === '33.3%');
      s = await page.snapshot();
      assert.match(s.progressText, /^1\.0 MB of 3\.0 MB · \d+\.\d MB\/s$/);

      await page.emit('progress', { phase: 'verify', done: 3 * M, total: 3 * M });
      await page.untilProgress('Checking the download…');
      s = await page.snapshot();
      assert.equal(s.indeterminate, true);

      await page.emit('progress', { phase: 'extract', done: 0, total: 0 });
      await page.untilProgress('Unpacking…');
      s = await page.snapshot();
      assert.equal(s.indeterminate, true);

      await page.resolveHeld('install', ok('0.9.0'));
      await page.untilMain('Play');
      await page.untilIdle();
      s = await page.snapshot();
      assert.equal(s.version, 'Version 0.9.0 · up to date');
      assert.deepEqual([s.progress, s.fill, s.indeterminate, s.progressText], [false, '0%', false, '']);
      assert.deepEqual(await page.names(), ['install', 'status', 'check', 'status']);
      assert.deepEqual(s.errors, []);
    } finally {
      await page.close();
    }
  });

  it('reads "Updating…" when a build is installed', async () => {
    const page = await browser.open({ status: ok(installed('0.8.2')), check: ok(checkOf()), install: hold });
    try {
      await page.untilMain('Update');
      await page.page.click('#main-action');
      await page.untilHeld('install');
      const s = await page.snapshot();
      assert.deepEqual([s.main.text, s.main.disabled], ['Updating…', true]);
      assert.equal(s.playOld.hidden, true);
      assert.equal(s.status, '');
    } finally {
      await page.close();
    }
  });

  it('shows the install failure as an error over the state it draws again', async () => {
    const failure = "The download doesn't match the release (SHA-256 mismatch)";
    const page = await browser.open({
      status: ok(installed('0.8.2')),
      check: ok(checkOf()),
      install: [hold, hold],
    });
    try {
      await page.untilMain('Update');
      await page.page.click('#main-action');
      await page.untilHeld('install');
      await page.emit('progress', { phase: 'download', done: M, total: 2 * M });
      await page.emit('progress', { phase: 'verify', done: 2 * M, total: 2 * M });
      await page.resolveHeld('install', err(failure));
      await page.untilMain('Update');
      let s = await page.snapshot();
      assert.equal(s.status, failure);
      assert.equal(s.error, true);
      assert.equal(s.main.disabled, false);
      assert.equal(s.playOld.hidden, false);
      assert.equal(s.version, 'Update available: 0.8.2 → 0.9.0');
      assert.deepEqual([s.progress, s.fill, s.indeterminate, s.progressText], [false, '0%', false, '']);

      // A new attempt starts with an empty status line and forgets the old download's rate.
      await page.page.click('#main-action');
      await page.until('the second install', () => window.__fake.held.some((h) => h.name === 'install'));
      s = await page.snapshot();
      assert.equal(s.status, '');
      assert.equal(s.error, false);
      await page.emit('progress', { phase: 'download', done: 2 * M, total: 4 * M });
      await page.untilProgress('2.0 MB of 4.0 MB');
    } finally {
      await page.close();
    }
  });
});

describe('progress events', () => {
  let browser;
  before(async () => { browser = await startBrowser(); });
  after(async () => { await browser.close(); });

  it('draws the rate over the samples of the last three seconds', async () => {
    const page = await browser.open({ status: ok(statusOf()), check: ok(checkOf()), install: hold });
    try {
      await page.untilMain('Install');
      await page.page.clock.install({ time: 0 });
      await page.page.clock.pauseAt(10000);
      await page.page.click('#main-action');
      await page.untilHeld('install');

      // [ms since the first event, bytes done, total, expected text, expected fill]
      const steps = [
        [0, 0, 8 * M, '0.0 MB of 8.0 MB', '0%'],
        [1000, M, 8 * M, '1.0 MB of 8.0 MB · 1.0 MB/s', '12.5%'],
        [2000, 3 * M, 8 * M, '3.0 MB of 8.0 MB · 1.5 MB/s', '37.5%'],
        // The first sample is now exactly 3000 ms old and drops out: (4 - 1) MB over 2 s.
        [3000, 4 * M, 8 * M, '4.0 MB of 8.0 MB · 1.5 MB/s', '50%'],
        // No bytes since the oldest kept sample: no rate.
        [6500, 4 * M, 8 * M, '4.0 MB of 8.0 MB', '50%'],
        [6500, 4 * M, 8 * M, '4.0 MB of 8.0 MB', '50%'],
        // An unknown total gives 0 %.
        [6600, 5 * M, 0, '5.0 MB of 0.0 MB · 10.0 MB/s', '0%'],
      ];
      let clock = 0;
      for (const [at, done, total, text, fill] of steps) {
        if (at > clock) await page.page.clock.runFor(at - clock);
        clock = Math.max(clock, at);
        await page.emit('progress', { phase: 'download', done, total });
        // A report within half a second of the last drawing is drawn when that half second is up.
        let s = await page.snapshot();
        for (let waited = 0; (s.progressText !== text || s.fill !== fill) && waited < 500; waited += 50) {
          await page.page.clock.runFor(50);
          clock += 50;
          s = await page.snapshot();
        }
        assert.equal(s.progressText, text, `at ${at} ms`);
        assert.equal(s.fill, fill, `at ${at} ms`);
      }
    } finally {
      await page.close();
    }
  });

});

// Without the fake clock of the test above, which stays with its browser context.
describe('progress drawing', () => {
  let browser;
  before(async () => { browser = await startBrowser(); });
  after(async () => { await browser.close(); });

  it('draws a burst of reports at most twice a second, the latest last', async () => {
    const page = await browser.open({ status: ok(statusOf()), check: ok(checkOf()), install: hold });
    try {
      await page.untilMain('Install');
      await page.page.click('#main-action');
      await page.untilHeld('install');
      // Count the changes of the progress text while 40 reports arrive within about a second.
      await page.page.evaluate(() => {
        window.__drawn = [];
        new MutationObserver(() => window.__drawn.push(
          [performance.now(), document.getElementById('progress-text').textContent]))
          .observe(document.getElementById('progress-text'), { childList: true, characterData: true, subtree: true });
      });
      for (let i = 1; i <= 40; i++) {
        await page.emit('progress', { phase: 'download', done: i * 262144, total: 40 * 262144 });
        await page.page.waitForTimeout(25);
      }
      await page.until('the last report', () => document.getElementById('progress-fill').style.width === '100%');
      const drawn = await page.page.evaluate(() => window.__drawn);
      assert.match(drawn[drawn.length - 1][1], /^10\.0 MB of 10\.0 MB · \d+\.\d MB\/s$/);
      // Half a second or more between drawings (a timer may fire a little early).
      assert.ok(drawn.length >= 2 && drawn.length < 20, `${drawn.length} drawings`);
      for (let i = 1; i < drawn.length; i++) {
        assert.ok(drawn[i][0] - drawn[i - 1][0] >= 490, `drawing ${i} ${Math.round(drawn[i][0] - drawn[i - 1][0])} ms after the last`);
      }
      // Ending the install drops a drawing still due.
      await page.emit('progress', { phase: 'download', done: 1, total: 2 });
      await page.emit('progress', { phase: 'verify', done: 2, total: 2 });
      await page.resolveHeld('install', { err: 'broken' });
      await page.page.waitForTimeout(600);
      const s = await page.snapshot();
      assert.deepEqual([s.progress, s.fill, s.indeterminate, s.progressText], [false, '0%', false, '']);
    } finally {
      await page.close();
    }
  });

  it('shows a reused download as complete without a rate', async () => {
    const page = await browser.open({ status: ok(statusOf()), check: ok(checkOf()), install: hold });
    try {
      await page.untilMain('Install');
      await page.page.click('#main-action');
      await page.untilHeld('install');
      await page.emit('progress', { phase: 'download', done: 1572864, total: 1572864 });
      const s = await page.snapshot();
      assert.equal(s.fill, '100%');
      assert.equal(s.progressText, '1.5 MB of 1.5 MB');
      assert.equal(s.indeterminate, false);
    } finally {
      await page.close();
    }
  });

  it('draws the percent with one decimal', async () => {
    const page = await browser.open({ status: ok(statusOf()), check: ok(checkOf()), install: hold });
    try {
      await page.untilMain('Install');
      await page.page.click('#main-action');
      await page.untilHeld('install');
      const cases = [[1, 3, '33.3%'], [2, 3, '66.7%'], [1, 8, '12.5%'], [999, 1000, '99.9%'], [1, 1, '100%']];
      for (const [done, total, fill] of cases) {
        await page.emit('progress', { phase: 'download', done, total });
        await page.until(`${done} of ${total} drawn as ${fill}`,
          (f) => document.getElementById('progress-fill').style.width === f, fill);
      }
    } finally {
      await page.close();
    }
  });

  it('draws events that arrive outside an install', async () => {
    const page = await browser.open({ status: ok(statusOf()), check: ok(checkOf()) });
    try {
      await page.untilIdle();
      await page.emit('progress', { phase: 'download', done: M, total: 4 * M });
      let s = await page.snapshot();
      assert.equal(s.progress, false);
      assert.equal(s.fill, '25%');
      assert.equal(s.progressText, '1.0 MB of 4.0 MB');
      await page.emit('progress', { phase: 'somethingelse', done: 0, total: 0 });
      await page.untilProgress('Unpacking…');
      s = await page.snapshot();
      assert.equal(s.indeterminate, true);
    } finally {
      await page.close();
    }
  });
});
