// Shared rig for the page-script tests: serves ui/ over loopback HTTP with the launcher's
// content security policy on HTML, drives headless Chromium through playwright-core, and puts a
// scripted bridge in place of the window shell's before the page's own script runs.
'use strict';

const fsp = require('node:fs/promises');
const path = require('node:path');
const rig = require('./harness');

// Runs in the page before app.js. `script` maps a command name to its answers: one answer, or a
// list used in turn (the last one repeats). An answer is { ok: value }, { err: text }, or
// { hold: true }, which leaves the call pending until the test settles it. `refuse` lists the
// events whose subscription is refused ("window:resized" for the window's resizes), `unanswered`
// those whose subscription is never answered.
function installFakeBridge({ script, fullscreen, refuse, unanswered }) {
  const fake = {
    calls: [],
    handlers: {},
    resized: [],
    held: [],
    full: fullscreen === true,
    errors: [],
    script,
  };
  window.__fake = fake;
  window.addEventListener('error', (e) => fake.errors.push(String(e.message)));
  window.addEventListener('unhandledrejection', (e) => fake.errors.push(String(e.reason)));

  const next = (name) => {
    const entry = fake.script[name];
    if (Array.isArray(entry)) return entry.length > 1 ? entry.shift() : entry[0];
    return entry;
  };
  const settle = (answer, resolve, reject) => {
    if (answer && 'err' in answer) reject(answer.err);
    else resolve(answer ? answer.ok : undefined);
  };

  fake.resolveHeld = (name, answer) => {
    const i = fake.held.findIndex((h) => h.name === name);
    if (i < 0) throw new Error(`no held call of ${name}`);
    const [h] = fake.held.splice(i, 1);
    settle(answer, h.resolve, h.reject);
  };
  fake.emit = (event, payload) => {
    for (const handler of fake.handlers[event] || []) handler({ event, payload });
  };

  const record = (name, args) => fake.calls.push(args === undefined ? { name } : { name, args });

  const win = {
    minimize: async () => record('win.minimize'),
    unminimize: async () => record('win.unminimize'),
    setFocus: async () => record('win.setFocus'),
    close: async () => record('win.close'),
    isFullscreen: async () => fake.full,
    setFullscreen: async (on) => {
      record('win.setFullscreen', on);
      fake.full = on;
      for (const h of fake.resized) h({ payload: {} });
    },
    onResized: async (handler) => {
      if (refuse.includes('window:resized')) throw 'window.listen not allowed';
      if (unanswered.includes('window:resized')) await new Promise(() => {});
      fake.resized.push(handler);
      return () => {};
    },
  };

  window.__QN_BRIDGE__ = {
    invoke(name, args) {
      record(name, args);
      const answer = next(name);
      return new Promise((resolve, reject) => {
        if (answer === undefined) reject(`Command ${name} not found`);
        else if (answer.hold) fake.held.push({ name, resolve, reject });
        else settle(answer, resolve, reject);
      });
    },
    listen(event, handler) {
      if (refuse.includes(event)) return Promise.reject('event.listen not allowed');
      if (unanswered.includes(event)) return new Promise(() => {});
      (fake.handlers[event] ||= []).push(handler);
      return Promise.resolve(() => {});
    },
    getCurrentWindow: () => win,
  };
}

/// The browser for one test file; `open()` gives a fresh page with its own fake bridge.
async function startBrowser() {
  // The real page script this time: nothing is served in place of app.js.
  const server = await rig.startServer({ overrides: {} });
  const browser = await rig.startBrowser();
  const { context } = browser;

  async function open(script, { fullscreen = false, viewport, refuse = [], unanswered = [] } = {}) {
    const page = await context.newPage();
    if (viewport) await page.setViewportSize(viewport);
    const blocked = [];
    page.on('console', (m) => {
      if (/Content Security Policy|Refused to/i.test(m.text())) blocked.push(m.text());
    });
    page.on('pageerror', (e) => blocked.push(String(e)));
    await page.addInitScript(installFakeBridge, { script, fullscreen, refuse, unanswered });
    await page.goto(server.url, { waitUntil: 'domcontentloaded' });
    return new PageRig(page, blocked);
  }

  async function close() {
    await browser.close();
    await server.close();
  }

  return { open, close };
}

class PageRig {
  constructor(page, blocked) {
    this.page = page;
    this.blocked = blocked;
  }

  /// Waits until fn(arg) is truthy in the page; a clear error with `what` after 15 s.
  async until(what, fn, arg) {
    try {
      await this.page.waitForFunction(fn, arg, { timeout: 15000, polling: 10 });
    } catch (e) {
      const snapshot = await this.snapshot().catch(() => ({}));
      throw new Error(`timed out waiting for ${what}; page: ${JSON.stringify(snapshot)}`);
    }
  }

  /// Waits until the page has made `n` command and window calls.
  untilCalls(n) {
    return this.until(`${n} calls`, (k) => window.__fake.calls.length >= k, n);
  }

  /// Waits until a call of `name` is held open by the fake.
  untilHeld(name) {
    return this.until(`a held ${name}`, (k) => window.__fake.held.some((h) => h.name === k), name);
  }

  /// Waits until the main button reads `text`.
  untilMain(text) {
    return this.until(
      `main button "${text}"`,
      (t) => document.getElementById('main-action').textContent === t, text);
  }

  /// Waits until the progress block draws `text` (and the fill `fill`, when given): the page draws
  /// the latest event at most twice a second.
  untilProgress(text, fill) {
    return this.until(`progress "${text}" ${fill || ''}`, ([t, f]) =>
      document.getElementById('progress-text').textContent === t &&
      (f === null || document.getElementById('progress-fill').style.width === f), [text, fill ?? null]);
  }

  /// Waits for the first refresh to finish (check-updates enabled again, two status calls).
  untilIdle() {
    return this.until('the refresh to finish', () => {
      const f = window.__fake;
      const c = document.getElementById('check-updates');
      return !c.disabled && f.held.length === 0 &&
        f.calls.filter((x) => x.name === 'status').length >= 2;
    });
  }

  calls() {
    return this.page.evaluate(() => window.__fake.calls);
  }

  names() {
    return this.page.evaluate(() => window.__fake.calls.map((c) => c.name));
  }

  clearCalls() {
    return this.page.evaluate(() => { window.__fake.calls.length = 0; });
  }

  emit(event, payload) {
    return this.page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
  }

  resolveHeld(name, answer) {
    return this.page.evaluate(([n, a]) => window.__fake.resolveHeld(n, a), [name, answer]);
  }

  /// Replaces the scripted answers of one command.
  script(name, answers) {
    return this.page.evaluate(([n, a]) => { window.__fake.script[n] = a; }, [name, answers]);
  }

  /// The visible state of the page's elements.
  snapshot() {
    return this.page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      const btn = (id) => ({ text: $(id).textContent, disabled: $(id).disabled, hidden: $(id).hidden });
      return {
        version: $('version-line').textContent,
        versionHtml: $('version-line').innerHTML,
        bold: Array.from($('version-line').querySelectorAll('b'), (b) => b.textContent),
        status: $('status-line').textContent,
        error: $('status-line').classList.contains('error'),
        main: btn('main-action'),
        playOld: btn('play-old'),
        checkUpdates: btn('check-updates'),
        addSteam: btn('add-steam'),
        launcherVersion: $('launcher-version').textContent,
        banner: !$('launcher-banner').hidden,
        bannerText: $('launcher-banner-text').textContent,
        launcherUpdate: btn('launcher-update'),
        progress: !$('progress').hidden,
        fill: $('progress-fill').style.width,
        indeterminate: $('progress-fill').classList.contains('indeterminate'),
        progressText: $('progress-text').textContent,
        fullscreen: $('toggle-fullscreen').textContent,
        quit: !$('quit').hidden,
        pad: document.body.classList.contains('pad'),
        deck: document.body.classList.contains('deck'),
        focus: document.activeElement ? document.activeElement.id || document.activeElement.tagName : null,
        errors: window.__fake.errors,
      };
    });
  }

  /// Saves a screenshot under test-artifacts/ and gives its path.
  async screenshot(name) {
    await fsp.mkdir(rig.ARTIFACTS, { recursive: true });
    const file = path.join(rig.ARTIFACTS, name);
    await this.page.screenshot({ path: file });
    return file;
  }

  close() {
    return this.page.close();
  }
}

/// A `status` answer: the launcher's defaults with `over` merged in.
function statusOf(over = {}) {
  return {
    launcherVersion: '0.1.711',
    platform: 'macos-universal',
    installedVersion: null,
    gameInstalled: false,
    gameRunning: false,
    dataDir: '/home/player/Library/Application Support/quor-nelith',
    siteUrl: 'https://quornelith.com',
    installKind: 'macos',
    steamDeck: false,
    autoplay: false,
    steam: { available: false, added: false },
    ...over,
  };
}

/// A `check` answer with `over` merged in.
function checkOf(over = {}) {
  return {
    latestVersion: '0.9.0',
    publishedAt: '2024-05-01',
    downloadSize: 1572864,
    gameAvailable: true,
    updateAvailable: true,
    launcherUpdate: null,
    ...over,
  };
}

const ok = (value) => ({ ok: value });
const err = (text) => ({ err: text });
const hold = { hold: true };

module.exports = { startBrowser, statusOf, checkOf, ok, err, hold };
