// Playing and the game's end, autoplay, full screen, the folder and website buttons and the
// Steam button.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser, statusOf, checkOf, ok, err, hold } = require('./app_harness');

const installed = (v, over = {}) => statusOf({ gameInstalled: true, installedVersion: v, ...over });
const upToDate = checkOf({ updateAvailable: false });

describe('play and the end of the game', () => {
  let browser;
  before(async () => { browser = await startBrowser(); });
  after(async () => { await browser.close(); });

  const endings = [
    { code: 0, status: '', error: false },
    { code: null, status: '', error: false },
    { code: 3, status: 'The game closed with code 3.', error: true },
    { code: 255, status: 'The game closed with code 255.', error: true },
  ];
  for (const ending of endings) {
    it(`plays, then comes back when the game ends with ${ending.code}`, async () => {
      const page = await browser.open({
        status: [ok(installed('0.9.0')), ok(installed('0.9.0')), ok(installed('0.9.0'))],
        check: ok(upToDate),
        play: ok(null),
      });
      try {
        await page.untilMain('Play');
        await page.clearCalls();
        await page.page.click('#main-action');
        await page.untilMain('Running');
        await page.untilCalls(2);
        let s = await page.snapshot();
        assert.equal(s.version, 'Version 0.9.0');
        assert.equal(s.status, 'Have fun out there.');
        assert.equal(s.main.disabled, true);
        assert.deepEqual(await page.names(), ['play', 'win.minimize']);

        await page.clearCalls();
        await page.emit('game-exited', ending.code);
        await page.untilMain('Play');
        await page.untilIdle();
        s = await page.snapshot();
        assert.deepEqual(await page.names(),
          ['win.unminimize', 'win.setFocus', 'status', 'check', 'status']);
        assert.equal(s.version, 'Version 0.9.0 · up to date');
        assert.equal(s.status, ending.status);
        assert.equal(s.error, ending.error);
        assert.deepEqual(s.errors, []);
      } finally {
        await page.close();
      }
    });
  }

  it('shows a failed play as an error and stays on Play', async () => {
    const failure = "Couldn't start the game: Permission denied (os error 13)";
    const page = await browser.open({
      status: ok(installed('0.9.0')), check: ok(upToDate), play: err(failure),
    });
    try {
      await page.untilMain('Play');
      await page.clearCalls();
      await page.page.click('#main-action');
      await page.until('the failure', () => document.getElementById('status-line').classList.contains('error'));
      const s = await page.snapshot();
      assert.equal(s.status, failure);
      assert.deepEqual([s.main.text, s.main.disabled], ['Play', false]);
      assert.deepEqual(await page.names(), ['play']);
    } finally {
      await page.close();
    }
  });

  it('plays the installed version from "Play … instead"', async () => {
    const page = await browser.open({
      status: ok(installed('0.8.2')), check: ok(checkOf()), play: ok(null),
    });
    try {
      await page.untilMain('Update');
      await page.clearCalls();
      await page.page.click('#play-old');
      await page.untilMain('Running');
      const s = await page.snapshot();
      assert.equal(s.playOld.hidden, true);
      assert.equal(s.version, 'Version 0.8.2');
      assert.equal((await page.names())[0], 'play');
    } finally {
      await page.close();
    }
  });

  it('a failed minimise changes nothing', async () => {
    const page = await browser.open({
      status: ok(installed('0.9.0')), check: ok(upToDate), play: ok(null),
    });
    try {
      await page.untilMain('Play');
      await page.page.evaluate(() => {
        const win = window.__QN_BRIDGE__.getCurrentWindow();
        win.minimize = () => Promise.reject('not allowed');
      });
      await page.page.click('#main-action');
      await page.untilMain('Running');
      const s = await page.snapshot();
      assert.equal(s.status, 'Have fun out there.');
      assert.equal(s.error, false);
      assert.deepEqual(s.errors, []);
    } finally {
      await page.close();
    }
  });
});

describe('autoplay', () => {
  let browser;
  before(async () => { browser = await startBrowser(); });
  after(async () => { await browser.close(); });

  const auto = (s) => ({ ...s, autoplay: true });
  const cases = [
    {
      name: 'installs the update first, then plays',
      status: [ok(auto(installed('0.8.2'))), ok(auto(installed('0.8.2'))), ok(auto(installed('0.9.0')))],
      check: [ok(checkOf()), ok(upToDate)],
      install: ok('0.9.0'),
      calls: ['status', 'check', 'status', 'install', 'status', 'check', 'status', 'play'],
      main: 'Running',
    },
    {
      name: 'installs a missing game, then plays',
      status: [ok(auto(statusOf())), ok(auto(statusOf())), ok(auto(installed('0.9.0')))],
      check: [ok(checkOf()), ok(upToDate)],
      install: ok('0.9.0'),
      calls: ['status', 'check', 'status', 'install', 'status', 'check', 'status', 'play'],
      main: 'Running',
    },
    {
      name: 'plays at once when up to date',
      status: ok(auto(installed('0.9.0'))),
      check: ok(upToDate),
      calls: ['status', 'check', 'status', 'play'],
      main: 'Running',
    },
    {
      name: 'plays the installed game when the check fails',
      status: ok(auto(installed('0.9.0'))),
      check: err('No release has been published yet'),
      calls: ['status', 'check', 'status', 'play'],
      main: 'Running',
    },
    {
      name: 'stops with the error when the install fails',
      status: ok(auto(installed('0.8.2'))),
      check: ok(checkOf()),
      install: err('Another download is already running'),
      calls: ['status', 'check', 'status', 'install'],
      main: 'Update',
      status_line: ['Another download is already running', true],
    },
    {
      name: 'does nothing without a build and without a game',
      status: ok(auto(statusOf())),
      check: ok(checkOf({ gameAvailable: false, updateAvailable: false })),
      calls: ['status', 'check', 'status'],
      main: 'Unavailable',
    },
    {
      name: 'does not start a game that is already running',
      status: ok(auto(installed('0.9.0', { gameRunning: true }))),
      check: ok(upToDate),
      calls: ['status', 'check', 'status'],
      main: 'Running',
    },
    {
      name: 'does nothing without --play',
      status: ok(installed('0.9.0')),
      check: ok(upToDate),
      calls: ['status', 'check', 'status'],
      main: 'Play',
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const page = await browser.open({
        status: c.status, check: c.check, install: c.install, play: ok(null),
      });
      try {
        await page.untilMain(c.main);
        await page.untilCalls(c.calls.length);
        // Give a wrongly started flow the chance to make one more call.
        await page.page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
        const names = (await page.names()).filter((n) => !n.startsWith('win.'));
        assert.deepEqual(names, c.calls);
        if (c.status_line) {
          const s = await page.snapshot();
          assert.deepEqual([s.status, s.error], c.status_line);
        }
      } finally {
        await page.close();
      }
    });
  }
});

describe('full screen', () => {
  let browser;
  before(async () => { browser = await startBrowser(); });
  after(async () => { await browser.close(); });

  it('toggles with the button and F11, and shows Quit only in full screen', async () => {
    const page = await browser.open({ status: ok(statusOf()), check: ok(checkOf()) });
    try {
      await page.untilIdle();
      let s = await page.snapshot();
      assert.deepEqual([s.fullscreen, s.quit], ['Full screen', false]);

      await page.page.click('#toggle-fullscreen');
      await page.until('full screen', () => document.getElementById('toggle-fullscreen').textContent === 'Exit full screen');
      s = await page.snapshot();
      assert.equal(s.quit, true);

      await page.page.keyboard.press('F11');
      await page.until('a window', () => document.getElementById('toggle-fullscreen').textContent === 'Full screen');
      assert.equal((await page.snapshot()).quit, false);

      await page.page.keyboard.press('F11');
      await page.until('full screen again', () => !document.getElementById('quit').hidden);
      await page.clearCalls();
      await page.page.click('#quit');
      await page.untilCalls(1);
      const setCalls = await page.page.evaluate(() => window.__fake.calls);
      assert.deepEqual(setCalls, [{ name: 'win.close' }]);
    } finally {
      await page.close();
    }
  });

  it('F11 suppresses the browser default', async () => {
    const page = await browser.open({ status: ok(statusOf()), check: ok(checkOf()) });
    try {
      await page.untilIdle();
      await page.page.evaluate(() => {
        window.addEventListener('keydown', (e) => { window.__lastPrevented = e.defaultPrevented; });
      });
      await page.page.keyboard.press('F11');
      assert.equal(await page.page.evaluate(() => window.__lastPrevented), true);
      await page.page.keyboard.press('KeyA');
      assert.equal(await page.page.evaluate(() => window.__lastPrevented), false);
      await page.untilCalls(4);
      assert.deepEqual((await page.calls()).slice(3), [{ name: 'win.setFullscreen', args: true }]);
    } finally {
      await page.close();
    }
  });

  it('starts in full screen and follows resizes', async () => {
    const page = await browser.open({ status: ok(statusOf()), check: ok(checkOf()) }, { fullscreen: true });
    try {
      await page.untilIdle();
      let s = await page.snapshot();
      assert.deepEqual([s.fullscreen, s.quit], ['Exit full screen', true]);
      // The window leaves full screen by other means; the resize notice redraws the button.
      await page.page.evaluate(() => {
        window.__fake.full = false;
        for (const h of window.__fake.resized) h({ payload: {} });
      });
      await page.until('a window', () => document.getElementById('quit').hidden);
      s = await page.snapshot();
      assert.equal(s.fullscreen, 'Full screen');
    } finally {
      await page.close();
    }
  });
});

describe('folders, website and Steam', () => {
  let browser;
  before(async () => { browser = await startBrowser(); });
  after(async () => { await browser.close(); });

  it('opens the folders and the website, showing nothing when that fails', async () => {
    const page = await browser.open({
      status: ok(installed('0.9.0')),
      check: ok(upToDate),
      open_path: [ok(null), err('Permission denied (os error 13)')],
      open_site: err('No such file or directory (os error 2)'),
    });
    try {
      await page.untilIdle();
      await page.clearCalls();
      await page.page.click('#open-folder');
      await page.page.click('#open-blueprints');
      await page.page.click('#open-site');
      await page.untilCalls(3);
      assert.deepEqual(await page.calls(), [
        { name: 'open_path', args: { which: 'user' } },
        { name: 'open_path', args: { which: 'blueprints' } },
        { name: 'open_site', args: { page: '' } },
      ]);
      const s = await page.snapshot();
      assert.equal(s.status, '');
      assert.equal(s.error, false);
      assert.deepEqual(s.errors, []);
    } finally {
      await page.close();
    }
  });

  it('adds the game to Steam, asking to restart Steam when it runs', async () => {
    const steam = { steam: { available: true, added: false } };
    const page = await browser.open({
      status: ok(installed('0.9.0', steam)),
      check: ok(upToDate),
      add_to_steam: [hold, hold, hold, hold],
    });
    try {
      await page.untilIdle();
      let s = await page.snapshot();
      assert.deepEqual(s.addSteam, { text: 'Add to Steam', disabled: false, hidden: false });

      await page.clearCalls();
      await page.page.click('#add-steam');
      await page.untilHeld('add_to_steam');
      s = await page.snapshot();
      assert.deepEqual([s.addSteam.text, s.addSteam.disabled], ['Adding…', true]);
      await page.resolveHeld('add_to_steam', err('Steam isn\'t installed'));
      await page.until('the failure', () => !document.getElementById('add-steam').disabled);
      s = await page.snapshot();
      assert.deepEqual([s.status, s.error, s.addSteam.text], ["Steam isn't installed", true, 'Add to Steam']);

      await page.page.click('#add-steam');
      await page.untilHeld('add_to_steam');
      await page.resolveHeld('add_to_steam', err('steam-running'));
      await page.until('the question', () => !document.getElementById('add-steam').disabled);
      s = await page.snapshot();
      assert.deepEqual([s.status, s.error, s.addSteam.text], [
        'Steam has to close for a moment to add the game. Press again to restart Steam.', false,
        'Restart Steam and add']);

      await page.page.click('#add-steam');
      await page.untilHeld('add_to_steam');
      assert.equal((await page.snapshot()).addSteam.text, 'Restarting Steam…');
      await page.resolveHeld('add_to_steam', ok(null));
      await page.until('the success', () => document.getElementById('add-steam').hidden);
      s = await page.snapshot();
      assert.deepEqual([s.status, s.error], ['Added to Steam. Quor Nelith is in your library now.', false]);
      assert.deepEqual(await page.calls(), [
        { name: 'add_to_steam', args: { restart: false } },
        { name: 'add_to_steam', args: { restart: false } },
        { name: 'add_to_steam', args: { restart: true } },
      ]);
    } finally {
      await page.close();
    }
  });

  it('hides the Steam button when Steam is unavailable or the game is added', async () => {
    for (const steam of [{ available: false, added: false }, { available: true, added: true }]) {
      const page = await browser.open({ status: ok(installed('0.9.0', { steam })), check: ok(upToDate) });
      try {
        await page.untilIdle();
        assert.equal((await page.snapshot()).addSteam.hidden, true);
      } finally {
        await page.close();
      }
    }
  });
});
