// The launcher's real window: size, place, title and minimum size, the page with its static
// texts under its policy, the permission set, full screen (also at start on a Steam Deck), the
// arguments handed through, and the end of the launcher with its window. Runs under X (see
// run_under_x.sh); QN_LAUNCHER is the launcher's binary. Screenshots go to test-artifacts/.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { running as alive, screenSize, startLauncher, until } from './launcher.mjs';

const artifacts = process.env.QN_ARTIFACTS || path.resolve('test-artifacts');

const text = (l, selector) => l.session.execute('return document.querySelector(arguments[0]).textContent;', [selector]);

describe('launcher window', () => {
  let l;
  before(async () => { l = await startLauncher({ args: ['--play'] }); });
  after(async () => { await l?.close(); });

  it('opens at 1000 x 620, centred, titled "Quor Nelith"', async () => {
    const w = await until(() => l.xWindow());
    const screen = screenSize();
    assert.equal(w.title, 'Quor Nelith');
    assert.equal(w.width, 1000);
    assert.equal(w.height, 620);
    assert.deepEqual(await l.session.execute('return [innerWidth, innerHeight];'), [1000, 620]);
    // Centred as the toolkit centres: the window's own area, the frame added around it.
    const frame = w.frame || { left: 0, right: 0, top: 0, bottom: 0 };
    const dx = w.x + w.width / 2 - screen.width / 2;
    const dy = w.y + w.height / 2 - screen.height / 2;
    assert.ok(Math.abs(dx) <= frame.left + frame.right + 1, `off centre by ${dx} px horizontally`);
    assert.ok(Math.abs(dy) <= frame.top + frame.bottom + 1, `off centre by ${dy} px vertically`);
  });

  it('cannot be made smaller than 820 x 520', async () => {
    assert.deepEqual(l.xWindow().minSize, { width: 820, height: 520 });
    await l.session.setWindowRect({ width: 500, height: 300 });
    const small = await until(() => { const w = l.xWindow(); return w.width !== 1000 && w; });
    assert.deepEqual([small.width, small.height], [820, 520]);
    assert.deepEqual(await l.session.execute('return [innerWidth, innerHeight];'), [820, 520]);
    await l.session.setWindowRect({ width: 1000, height: 620 });
    await until(() => l.xWindow().width === 1000);
  });

  it('shows the page with its static texts and the launcher state', async () => {
    assert.equal(await l.session.url(), 'quor://localhost/index.html');
    assert.equal(await l.session.title(), 'Quor Nelith');
    assert.equal((await text(l, '.brand')).trim(), 'Quor Nelith');
    assert.equal(await text(l, '.eyebrow'), 'Survive. Build. Fly');
    assert.equal(await text(l, '.warning'), "Pre-alpha. Expect bugs. Saves from an older version won't always load after an update.");
    assert.equal(await text(l, '#open-folder'), 'Saves');
    assert.equal(await text(l, '#open-blueprints'), 'Blueprints');
    assert.equal(await text(l, '#open-site'), 'Website');
    // The page has asked the launcher: its version arrives through the status command.
    await l.session.waitFor('return document.querySelector("#launcher-version").textContent === "Launcher 0.1.711";');
    const images = await l.session.execute(
      'return [...document.images].map((i) => [i.getAttribute("src"), i.complete && i.naturalWidth > 0]);');
    assert.deepEqual(images, [['icon.svg', true], ['logo.svg', true]]);
  });

  it('hands its arguments through: "--play" sets autoplay', async () => {
    const status = await l.invoke('status');
    assert.equal(status.ok, true);
    assert.equal(status.value.autoplay, true);
    assert.equal(status.value.launcherVersion, '0.1.711');
  });

  it('blocks inline scripts by the policy', async () => {
    const r = await l.session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.body.appendChild(s);
      setTimeout(() => done({ ran: window.__inlineRan === true, violations }), 300);`);
    assert.deepEqual(r, { ran: false, violations: ['script-src-elem'] });
  });

  it('refuses a shell operation outside its permission set and changes nothing', async () => {
    const r = await l.invoke('window:set_title', { title: 'Hacked' });
    assert.deepEqual(r, {
      ok: false, type: 'string',
      error: 'window:set_title not allowed in window "main" (no permission grants it to this page)',
    });
    assert.equal(l.xWindow().title, 'Quor Nelith');
    const resize = await l.invoke('window:set_size', { width: 900, height: 600 });
    assert.equal(resize.ok, false);
    assert.equal(l.xWindow().width, 1000);
  });

  it('switches full screen on and off, and the page follows', async () => {
    const screen = screenSize();
    assert.deepEqual(await l.windowCall('isFullscreen'), { ok: true, value: false });
    assert.deepEqual(await l.windowCall('setFullscreen', true), { ok: true, value: null });
    assert.deepEqual(await l.windowCall('isFullscreen'), { ok: true, value: true });
    const full = await until(() => { const w = l.xWindow(); return w.width === screen.width && w; });
    assert.deepEqual([full.width, full.height], [screen.width, screen.height]);
    // The page's resize listener relabels its button.
    await l.session.waitFor('return document.querySelector("#toggle-fullscreen").textContent === "Exit full screen";');
    assert.equal(await l.session.execute('return document.querySelector("#quit").hidden;'), false);
    fs.mkdirSync(artifacts, { recursive: true });
    fs.writeFileSync(path.join(artifacts, 'launcher-fullscreen.png'), await l.session.screenshot());

    assert.deepEqual(await l.windowCall('setFullscreen', false), { ok: true, value: null });
    assert.deepEqual(await l.windowCall('isFullscreen'), { ok: true, value: false });
    const back = await until(() => { const w = l.xWindow(); return w.width === 1000 && w; });
    assert.deepEqual([back.width, back.height], [1000, 620]);
    await l.session.waitFor('return document.querySelector("#toggle-fullscreen").textContent === "Full screen";');
  });

  it('leaves a screenshot of the window', async () => {
    await l.session.waitFor('return document.fonts.status === "loaded" && !document.querySelector("#main-action").textContent.startsWith("Checking");');
    fs.mkdirSync(artifacts, { recursive: true });
    fs.writeFileSync(path.join(artifacts, 'launcher-window.png'), await l.session.screenshot());
    try {
      // The whole screen, with the window manager's frame and title.
      execFileSync('import', ['-window', 'root', path.join(artifacts, 'launcher-screen.png')]);
    } catch {}
    assert.ok(fs.statSync(path.join(artifacts, 'launcher-window.png')).size > 10000);
  });
});

describe('launcher on a Steam Deck', () => {
  it('starts full screen when SteamDeck=1', async () => {
    const l = await startLauncher({ env: { SteamDeck: '1' } });
    try {
      const screen = screenSize();
      await until(async () => (await l.windowCall('isFullscreen')).value === true);
      const w = await until(() => { const x = l.xWindow(); return x && x.width === screen.width && x; });
      assert.deepEqual([w.width, w.height], [screen.width, screen.height]);
      const status = await l.invoke('status');
      assert.equal(status.value.steamDeck, true);
      await l.session.waitFor('return document.body.classList.contains("deck");');
    } finally {
      await l.close();
    }
  });
});

describe('launcher end', () => {
  it('ends when its window closes', async () => {
    const l = await startLauncher();
    try {
      const pid = l.pid();
      assert.ok(alive(pid));
      await l.session.execute('window.__QN_BRIDGE__.getCurrentWindow().close(); return 1;').catch(() => {});
      await until(() => !alive(pid), { timeout: 10000 });
    } finally {
      await l.close();
    }
  });
  it('ends when the session driving it ends', async () => {
    const l = await startLauncher();
    try {
      const pid = l.pid();
      assert.ok(alive(pid));
      assert.equal(await l.session.close(), true, 'the driver ended the session');
      await until(() => !alive(pid), { timeout: 10000 });
    } finally {
      await l.close();
    }
  });
});
