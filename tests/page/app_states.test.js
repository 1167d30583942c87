// The page's first load and refresh: what the version line, the status line and the buttons
// show for each answer of `status` and `check`, the launcher banner, and plain-text rendering.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser, statusOf, checkOf, ok, err, hold } = require('./app_harness');

const UNREACHABLE = "Couldn't reach the release server (error sending request for url (https://quornelith.com/api/releases/latest))";
const installed = (v) => statusOf({ gameInstalled: true, installedVersion: v });

describe('first load', () => {
  let browser;
  before(async () => { browser = await startBrowser(); });
  after(async () => { await browser.close(); });

  const cases = [
    {
      name: 'nothing installed, release available',
      status: ok(statusOf()),
      check: ok(checkOf()),
      want: {
        version: 'Version 0.9.0 is ready to install', bold: ['0.9.0'],
        status: 'Download (1.5 MB). Your saves live in their own folder, so updates never delete them.',
        error: false, main: ['Install', false], playOld: null,
      },
    },
    {
      name: 'installed and up to date',
      status: ok(installed('0.9.0')),
      check: ok(checkOf({ updateAvailable: false })),
      want: {
        version: 'Version 0.9.0 · up to date', bold: ['0.9.0'], status: '', error: false,
        main: ['Play', false], playOld: null,
      },
    },
    {
      name: 'update available',
      status: ok(installed('0.8.2')),
      check: ok(checkOf()),
      want: {
        version: 'Update available: 0.8.2 → 0.9.0', bold: ['0.8.2', '0.9.0'],
        status: 'Download (1.5 MB). Your current saves may not load in the new version.',
        error: false, main: ['Update', false], playOld: 'Play 0.8.2 instead',
      },
    },
    {
      name: 'check fails with nothing installed',
      status: ok(statusOf()),
      check: err(UNREACHABLE),
      want: {
        version: 'Not installed', bold: [], status: UNREACHABLE, error: true,
        main: ['Retry', false], playOld: null,
      },
    },
    {
      name: 'check fails with the game installed',
      status: ok(installed('0.8.2')),
      check: err(UNREACHABLE),
      want: {
        version: 'Version 0.8.2 installed', bold: ['0.8.2'],
        status: `Couldn't check for updates: ${UNREACHABLE}`, error: false,
        main: ['Play', false], playOld: null,
      },
    },
    {
      name: 'installed build without a recorded version',
      status: ok(statusOf({ gameInstalled: true, installedVersion: null })),
      check: ok(checkOf({ updateAvailable: false })),
      want: {
        version: 'Version unknown · up to date', bold: ['unknown'], status: '', error: false,
        main: ['Play', false], playOld: null,
      },
    },
    {
      name: 'installed build with an empty recorded version, update offered',
      status: ok(statusOf({ gameInstalled: true, installedVersion: '' })),
      check: ok(checkOf()),
      want: {
        version: 'Update available: unknown → 0.9.0', bold: ['unknown', '0.9.0'],
        status: 'Download (1.5 MB). Your current saves may not load in the new version.',
        error: false, main: ['Update', false], playOld: 'Play unknown instead',
      },
    },
    {
      name: 'recorded version but the executable is gone',
      status: ok(statusOf({ gameInstalled: false, installedVersion: '0.8.2' })),
      check: ok(checkOf()),
      want: {
        version: 'Version 0.9.0 is ready to install', bold: ['0.9.0'],
        status: 'Download (1.5 MB). Your saves live in their own folder, so updates never delete them.',
        error: false, main: ['Install', false], playOld: null,
      },
    },
    {
      name: 'no build for this platform, nothing installed',
      status: ok(statusOf()),
      check: ok(checkOf({ gameAvailable: false, updateAvailable: false, downloadSize: null })),
      want: {
        version: 'Not installed', bold: [],
        status: "There's no build for your system in the latest release yet.", error: false,
        main: ['Unavailable', true], playOld: null,
      },
    },
    {
      name: 'no build for this platform, game installed',
      status: ok(installed('0.8.2')),
      check: ok(checkOf({ gameAvailable: false, updateAvailable: false, downloadSize: null })),
      want: {
        version: 'Version 0.8.2 installed', bold: ['0.8.2'],
        status: "There's no build for your system in the latest release yet.", error: false,
        main: ['Play', false], playOld: null,
      },
    },
    {
      name: 'download size 0',
      status: ok(statusOf()),
      check: ok(checkOf({ downloadSize: 0 })),
      want: { status: 'Download. Your saves live in their own folder, so updates never delete them.' },
    },
    {
      name: 'download size null',
      status: ok(installed('0.8.2')),
      check: ok(checkOf({ downloadSize: null })),
      want: { status: 'Download. Your current saves may not load in the new version.' },
    },
    {
      name: 'download size of exactly 0.25 MB rounds up',
      status: ok(statusOf()),
      check: ok(checkOf({ downloadSize: 262144 })),
      want: { status: 'Download (0.3 MB). Your saves live in their own folder, so updates never delete them.' },
    },
    {
      name: 'download size of one MiB',
      status: ok(statusOf()),
      check: ok(checkOf({ downloadSize: 1048576 })),
      want: { status: 'Download (1.0 MB). Your saves live in their own folder, so updates never delete them.' },
    },
    {
      name: 'the game is running already',
      status: ok(statusOf({ gameInstalled: true, installedVersion: '0.8.2', gameRunning: true })),
      check: ok(checkOf()),
      want: {
        version: 'Version 0.8.2', bold: ['0.8.2'], status: 'Have fun out there.', error: false,
        main: ['Running', true], playOld: null,
      },
    },
    {
      name: 'the second status answer is the one drawn',
      status: [ok(statusOf()), ok(installed('0.9.0'))],
      check: ok(checkOf({ updateAvailable: false })),
      want: { version: 'Version 0.9.0 · up to date', main: ['Play', false] },
    },
  ];

  for (const c of cases) {
    it(c.name, async () => {
      const page = await browser.open({ status: c.status, check: c.check });
      try {
        await page.untilIdle();
        const s = await page.snapshot();
        const w = c.want;
        if ('version' in w) assert.equal(s.version, w.version);
        if ('bold' in w) assert.deepEqual(s.bold, w.bold);
        if ('status' in w) assert.equal(s.status, w.status);
        if ('error' in w) assert.equal(s.error, w.error);
        if ('main' in w) assert.deepEqual([s.main.text, s.main.disabled], w.main);
        if ('playOld' in w) {
          assert.equal(s.playOld.hidden, w.playOld === null);
          if (w.playOld !== null) assert.equal(s.playOld.text, w.playOld);
        }
        assert.equal(s.launcherVersion, 'Launcher 0.1.711');
        assert.deepEqual(s.checkUpdates, { text: 'Check for updates', disabled: false, hidden: false });
        assert.equal(s.progress, false);
        assert.equal(s.banner, false);
        assert.deepEqual(s.errors, []);
        assert.deepEqual(page.blocked, []);
        assert.deepEqual(await page.calls(), [{ name: 'status' }, { name: 'check' }, { name: 'status' }]);
      } finally {
        await page.close();
      }
    });
  }

  it('shows the unchecked state while check is under way', async () => {
    const tableCases = [
      {
        status: statusOf(),
        want: { version: 'Not installed', status: 'Checking for updates…', main: ['Checking…', true] },
      },
      {
        status: installed('0.8.2'),
        want: { version: 'Version 0.8.2 installed', status: '', main: ['Play', false] },
      },
    ];
    for (const c of tableCases) {
      const page = await browser.open({ status: ok(c.status), check: hold });
      try {
        await page.untilHeld('check');
        const s = await page.snapshot();
        assert.equal(s.version, c.want.version);
        assert.equal(s.status, c.want.status);
        assert.equal(s.error, false);
        assert.deepEqual([s.main.text, s.main.disabled], c.want.main);
        assert.deepEqual(s.checkUpdates, { text: 'Checking…', disabled: true, hidden: false });
        assert.equal(s.launcherVersion, 'Launcher 0.1.711');
        await page.resolveHeld('check', ok(checkOf({ updateAvailable: false })));
        await page.untilIdle();
        assert.equal((await page.snapshot()).checkUpdates.disabled, false);
      } finally {
        await page.close();
      }
    }
  });

  it('keeps the static texts until status answers', async () => {
    const page = await browser.open({ status: hold, check: ok(checkOf()) });
    try {
      await page.untilHeld('status');
      const s = await page.snapshot();
      assert.equal(s.version, 'Checking for updates…');
      assert.deepEqual([s.main.text, s.main.disabled], ['Checking…', true]);
      assert.equal(s.checkUpdates.disabled, true);
      assert.equal(s.launcherVersion, '');
    } finally {
      await page.close();
    }
  });

  it('restores the check button when status fails, and runs nothing after it', async () => {
    const page = await browser.open({
      status: err('broken'),
      check: ok(checkOf()),
    });
    try {
      await page.until('check-updates restored', () =>
        window.__fake.calls.length > 0 && !document.getElementById('check-updates').disabled);
      const s = await page.snapshot();
      assert.equal(s.checkUpdates.disabled, false);
      assert.deepEqual([s.main.text, s.main.disabled], ['Checking…', true]);
      assert.deepEqual(await page.names(), ['status']);
    } finally {
      await page.close();
    }
  });

  it('Retry and "Check for updates" run the whole refresh again', async () => {
    const page = await browser.open({
      status: ok(statusOf()),
      check: [err(UNREACHABLE), ok(checkOf()), ok(checkOf({ latestVersion: '1.0.0' }))],
    });
    try {
      await page.untilMain('Retry');
      await page.clearCalls();
      await page.page.click('#main-action');
      await page.untilMain('Install');
      let s = await page.snapshot();
      assert.equal(s.version, 'Version 0.9.0 is ready to install');
      assert.equal(s.error, false);
      assert.deepEqual(await page.names(), ['status', 'check', 'status']);

      await page.clearCalls();
      await page.page.click('#check-updates');
      await page.until('the new release', () =>
        document.getElementById('version-line').textContent === 'Version 1.0.0 is ready to install');
      await page.untilIdle();
      assert.deepEqual(await page.names(), ['status', 'check', 'status']);
      s = await page.snapshot();
      assert.deepEqual(s.errors, []);
    } finally {
      await page.close();
    }
  });
});

describe('plain text from the back end', () => {
  let browser;
  before(async () => { browser = await startBrowser(); });
  after(async () => { await browser.close(); });

  const HOSTILE = '<img src=x onerror="window.__owned=1">';

  it('shows markup in versions, failure texts and the banner literally', async () => {
    const page = await browser.open({
      status: ok(statusOf({
        gameInstalled: true, installedVersion: HOSTILE, launcherVersion: `<b>${HOSTILE}</b>`,
        installKind: 'macos',
      })),
      check: ok(checkOf({ latestVersion: `${HOSTILE}&amp;`, launcherUpdate: HOSTILE })),
      play: err(`<script>window.__owned=2</script>${HOSTILE}`),
    });
    try {
      await page.untilIdle();
      let s = await page.snapshot();
      assert.equal(s.version, `Update available: ${HOSTILE} → ${HOSTILE}&amp;`);
      assert.deepEqual(s.bold, [HOSTILE, `${HOSTILE}&amp;`]);
      assert.equal(s.playOld.text, `Play ${HOSTILE} instead`);
      assert.equal(s.launcherVersion, `Launcher <b>${HOSTILE}</b>`);
      assert.equal(s.bannerText, `Launcher ${HOSTILE} is out. Get the new app from the website.`);

      await page.page.click('#play-old');
      await page.until('the play failure', () =>
        document.getElementById('status-line').classList.contains('error'));
      s = await page.snapshot();
      assert.equal(s.status, `<script>window.__owned=2</script>${HOSTILE}`);

      const found = await page.page.evaluate(() => ({
        owned: window.__owned,
        images: document.querySelectorAll('img').length,
        scripts: document.querySelectorAll('script').length,
        boldInLine: document.querySelectorAll('#version-line b b, #launcher-version *').length,
      }));
      // The page's own two pictures and one script; nothing added from the texts.
      assert.deepEqual(found, { owned: undefined, images: 2, scripts: 1, boldInLine: 0 });
    } finally {
      await page.close();
    }
  });

  it('shows a markup failure text of check literally', async () => {
    const page = await browser.open({ status: ok(statusOf()), check: err(HOSTILE) });
    try {
      await page.untilMain('Retry');
      const s = await page.snapshot();
      assert.equal(s.status, HOSTILE);
      assert.equal(s.error, true);
      assert.equal(await page.page.evaluate(() => document.querySelectorAll('img').length), 2);
    } finally {
      await page.close();
    }
  });
});

describe('launcher banner', () => {
  let browser;
  before(async () => { browser = await startBrowser(); });
  after(async () => { await browser.close(); });

  const cases = [
    { kind: 'macos', text: 'Launcher 0.2.0 is out. Get the new app from the website.', button: 'Open download page' },
    { kind: 'package', text: 'Launcher 0.2.0 is out. Get the new package from the website.', button: 'Open download page' },
    { kind: 'appimage', text: 'Launcher 0.2.0 is available.', button: 'Update launcher' },
  ];
  for (const c of cases) {
    it(`offers the new launcher for the install kind "${c.kind}"`, async () => {
      const page = await browser.open({
        status: ok(statusOf({ installKind: c.kind })),
        check: ok(checkOf({ launcherUpdate: '0.2.0' })),
        open_site: ok(null),
        update_launcher: hold,
      });
      try {
        await page.untilIdle();
        const s = await page.snapshot();
        assert.equal(s.banner, true);
        assert.equal(s.bannerText, c.text);
        assert.equal(s.launcherUpdate.text, c.button);
        await page.clearCalls();
        await page.page.click('#launcher-update');
        if (c.button === 'Open download page') {
          await page.untilCalls(1);
          assert.deepEqual(await page.calls(), [{ name: 'open_site', args: { page: 'download' } }]);
        } else {
          await page.untilHeld('update_launcher');
          assert.deepEqual(await page.calls(), [{ name: 'update_launcher' }]);
        }
      } finally {
        await page.close();
      }
    });
  }

  it('runs the launcher update and shows its failure', async () => {
    const page = await browser.open({
      status: ok(statusOf({ installKind: 'tarball' })),
      check: ok(checkOf({ launcherUpdate: '0.2.0' })),
      update_launcher: hold,
    });
    try {
      await page.untilMain('Install');
      await page.page.click('#launcher-update');
      await page.untilHeld('update_launcher');
      let s = await page.snapshot();
      assert.equal(s.status, 'Downloading the new launcher…');
      assert.equal(s.error, false);
      assert.equal(s.main.disabled, true);
      assert.equal(s.launcherUpdate.disabled, true);
      assert.equal(s.progress, true);

      // While it runs, "Check for updates" does nothing.
      await page.clearCalls();
      await page.page.click('#check-updates');
      await page.emit('progress', { phase: 'download', done: 1048576, total: 4194304 });
      s = await page.snapshot();
      assert.equal(s.fill, '25%');
      assert.deepEqual(await page.names(), []);

      await page.resolveHeld('update_launcher', err('No launcher in this release'));
      await page.until('the failure', () =>
        document.getElementById('status-line').textContent === 'No launcher in this release');
      s = await page.snapshot();
      assert.equal(s.error, true);
      assert.deepEqual([s.main.text, s.main.disabled], ['Install', false]);
      assert.equal(s.launcherUpdate.disabled, false);
      assert.equal(s.progress, false);
      assert.equal(s.fill, '0%');
      assert.equal(s.progressText, '');
      assert.equal(s.version, 'Version 0.9.0 is ready to install');
    } finally {
      await page.close();
    }
  });

  it('is hidden without a newer launcher and goes away on the next refresh', async () => {
    const page = await browser.open({
      status: ok(statusOf()),
      check: [ok(checkOf({ launcherUpdate: '0.2.0' })), ok(checkOf({ launcherUpdate: '' })), err('offline')],
    });
    try {
      await page.untilIdle();
      assert.equal((await page.snapshot()).banner, true);
      for (let i = 0; i < 2; i++) {
        await page.clearCalls();
        await page.page.click('#check-updates');
        await page.untilCalls(3);
        await page.untilIdle();
        assert.equal((await page.snapshot()).banner, false);
      }
    } finally {
      await page.close();
    }
  });
});
