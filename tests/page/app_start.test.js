// The page's start-up: buttons, keys and the mouse work before the back end has answered
// anything, and a refused event subscription leaves the rest of the page working.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser, statusOf, checkOf, ok, hold } = require('./app_harness');

describe('start-up', () => {
  let browser;
  before(async () => { browser = await startBrowser(); });
  after(async () => { await browser.close(); });

  it('answers buttons and keys before the subscriptions and the first status are answered', async () => {
    const page = await browser.open({
      status: [hold, ok(statusOf())], check: ok(checkOf()), open_path: ok(null), open_site: ok(null),
    }, { unanswered: ['progress', 'game-exited', 'window:resized', 'pad'] });
    try {
      await page.untilHeld('status');
      await page.page.click('#open-folder');
      await page.page.click('#open-site');
      await page.page.evaluate(() => document.activeElement.blur());
      await page.page.keyboard.press('ArrowDown');
      const s = await page.snapshot();
      // check-updates is disabled by the refresh under way and the main button by the page: the
      // first focusable button takes the focus.
      assert.deepEqual([s.pad, s.focus], [true, 'open-folder']);
      await page.page.keyboard.press('ArrowRight');
      assert.equal((await page.snapshot()).focus, 'open-blueprints');
      const calls = (await page.calls()).filter((c) => c.name.startsWith('open_'));
      assert.deepEqual(calls, [
        { name: 'open_path', args: { which: 'user' } },
        { name: 'open_site', args: { page: '' } },
      ]);
      await page.resolveHeld('status', ok(statusOf()));
      await page.untilMain('Install');
    } finally {
      await page.close();
    }
  });

  const refusals = [['progress'], ['game-exited'], ['window:resized'], ['pad'],
    ['progress', 'game-exited', 'window:resized', 'pad']];
  for (const refuse of refusals) {
    it(`goes on when the subscription of ${refuse.join(', ')} is refused`, async () => {
      const page = await browser.open({
        status: ok(statusOf()), check: ok(checkOf()), install: hold, open_path: ok(null),
      }, { refuse });
      try {
        await page.untilIdle();
        let s = await page.snapshot();
        assert.deepEqual([s.version, s.main.text, s.main.disabled, s.checkUpdates.text, s.errors],
          ['Version 0.9.0 is ready to install', 'Install', false, 'Check for updates', []]);
        // The subscriptions that were not refused still deliver.
        await page.emit('pad', 'x');
        assert.equal((await page.snapshot()).pad, !refuse.includes('pad'));
        // Keys, buttons and full screen work.
        await page.page.keyboard.press('ArrowUp');
        s = await page.snapshot();
        assert.equal(s.pad, true);
        await page.page.click('#open-folder');
        await page.page.click('#toggle-fullscreen');
        await page.until('full screen', () =>
          document.getElementById('toggle-fullscreen').textContent === 'Exit full screen');
        await page.page.click('#main-action');
        await page.untilHeld('install');
        const names = await page.names();
        assert.ok(names.includes('open_path') && names.includes('win.setFullscreen'), names.join());
        await page.emit('progress', { phase: 'download', done: 524288, total: 1048576 });
        s = await page.snapshot();
        assert.equal(s.progressText, refuse.includes('progress') ? '' : '0.5 MB of 1.0 MB');
      } finally {
        await page.close();
      }
    });
  }
});
