// The window shell with a test dispatcher: the bridge's command calls and answers, events from
// other threads, the permission check on the shell's own operations, the page's origin and the
// application's end. Runs under X (see run_under_x.sh); QN_SHELL_APP is the test application.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { startLauncher, until } from './launcher.mjs';

const app = process.env.QN_SHELL_APP;
const REFUSED = (op) => `${op} not allowed in window "main" (no permission grants it to this page)`;

describe('window shell', () => {
  let l;
  before(async () => { l = await startLauncher({ binary: app }); });
  after(async () => { await l?.close(); });

  it('answers command calls with the JSON value or the plain failure text', async () => {
    assert.deepEqual(await l.invoke('echo', { a: 1, b: ['x', null] }), { ok: true, value: { a: 1, b: ['x', null] } });
    assert.deepEqual(await l.invoke('echo'), { ok: true, value: {} });
    assert.deepEqual(await l.invoke('fail', { text: 'Bad zip: "x" \u2192 y' }),
      { ok: false, error: 'Bad zip: "x" \u2192 y', type: 'string' });
    assert.deepEqual(await l.invoke('later'), { ok: true, value: 'later' });
    assert.deepEqual(await l.invoke('drop'), { ok: false, error: 'Command drop ended without an answer', type: 'string' });
  });

  it('rejects names that the dispatcher does not handle', async () => {
    for (const name of ['nope', 'Echo', 'echo ', 'echoo', '']) {
      assert.deepEqual(await l.invoke(name), { ok: false, error: `Command ${name} not found`, type: 'string' }, name);
    }
  });

  it('delivers events sent from other threads, in order, to their listeners only', async () => {
    assert.deepEqual(await l.listen('ping'), { ok: true });
    assert.deepEqual(await l.listen('pad'), { ok: true });
    await l.invoke('emit', { event: 'ping', payload: '{"n":1,"t":"\u00e9"}', count: 3 });
    await l.invoke('emit', { event: 'pad', payload: '"up"' });
    await l.invoke('emit', { event: 'unheard', payload: '1' });
    const pings = await until(async () => { const c = await l.collected('ping'); return c.length >= 3 && c; });
    assert.equal(pings.length, 3);
    for (const e of pings) assert.deepEqual(e.payload, { n: 1, t: '\u00e9' });
    const pads = await until(async () => { const c = await l.collected('pad'); return c.length >= 1 && c; });
    assert.deepEqual(pads.map((e) => e.payload), ['up']);
    assert.deepEqual(await l.collected('unheard'), []);
  });

  it('stops delivering to a listener once it unlistens', async () => {
    const result = await l.session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const got = [];
      (async () => {
        const bridge = window.__QN_BRIDGE__;
        const unlisten = await bridge.listen('tick', (e) => got.push(e.payload));
        await bridge.invoke('emit', { event: 'tick', payload: '1' });
        for (let i = 0; i < 100 && got.length < 1; i++) await new Promise((r) => setTimeout(r, 10));
        await unlisten();
        await bridge.invoke('emit', { event: 'tick', payload: '2' });
        await new Promise((r) => setTimeout(r, 200));
        return got;
      })().then(done, (e) => done(String(e)));`);
    assert.deepEqual(result, [1]);
  });

  it('refuses shell operations outside the permission set and leaves the window alone', async () => {
    for (const [op, args] of [['window:set_title', { title: 'Hacked' }], ['window:set_size', { width: 10, height: 10 }],
      ['window:set_position', { x: 0, y: 0 }], ['app:exit', {}], ['app:hide', {}], ['webview:create', {}],
      ['window:create', {}], ['window:teleport', {}]]) {
      assert.deepEqual(await l.invoke(op, args), { ok: false, error: REFUSED(op), type: 'string' }, op);
    }
    assert.deepEqual(await l.invoke('window:title'), { ok: true, value: 'Quor Nelith' });
    assert.equal(l.xWindow().title, 'Quor Nelith');
    assert.deepEqual(await l.invoke('window:inner_size'), { ok: true, value: { width: 1000, height: 620 } });
  });

  it('runs granted operations and says which granted ones it does not offer', async () => {
    assert.deepEqual(await l.invoke('app:version'), { ok: true, value: '0.1.711' });
    assert.deepEqual(await l.invoke('app:name'), { ok: true, value: 'Quor Nelith Launcher' });
    assert.deepEqual(await l.invoke('window:all_windows'), { ok: true, value: ['main'] });
    assert.deepEqual(await l.invoke('path:join', { paths: ['a', 'b'] }),
      { ok: false, error: 'path:join is not available in this shell', type: 'string' });
    assert.deepEqual(await l.invoke('window:set_fullscreen', {}), {
      ok: false, type: 'string',
      error: 'invalid args `fullscreen` for command `window:set_fullscreen`: command window:set_fullscreen missing required key fullscreen',
    });
  });

  it('serves the page files from its own origin, with the policy on HTML only', async () => {
    const r = await l.session.executeAsync(`
      const done = arguments[arguments.length - 1];
      (async () => {
        const out = {};
        for (const path of ['/', 'app.js', 'style.css', 'fonts/OFL.txt', 'no-such-file', 'APP.JS']) {
          const res = await fetch(path);
          const body = await res.text();
          out[path] = { status: res.status, type: res.headers.get('content-type'),
                        csp: res.headers.get('content-security-policy'), start: body.slice(0, 15) };
        }
        return { origin: location.origin, href: location.href, out };
      })().then(done, (e) => done(String(e)));`);
    assert.equal(r.href, 'quor://localhost/index.html');
    assert.equal(r.out['/'].status, 200);
    assert.equal(r.out['/'].start, '<!doctype html>');
    assert.match(r.out['/'].csp, /^default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self'; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='$/);
    assert.equal(r.out['app.js'].type, 'text/javascript; charset=utf-8');
    assert.equal(r.out['app.js'].csp, null);
    assert.equal(r.out['style.css'].type, 'text/css; charset=utf-8');
    assert.equal(r.out['fonts/OFL.txt'].csp, null);
    assert.equal(r.out['fonts/OFL.txt'].type, 'text/plain; charset=utf-8');
    for (const path of ['no-such-file', 'APP.JS']) {
      assert.equal(r.out[path].start, '<!doctype html>', path);
      assert.equal(r.out[path].csp, r.out['/'].csp, path);
    }
  });

  it('keeps the page on its own origin', async () => {
    await l.session.execute('window.__marker = 42; location.href = "https://example.com/"; return 1;');
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await l.session.url(), 'quor://localhost/index.html');
    assert.equal(await l.session.execute('return window.__marker;'), 42);
    assert.equal(await l.session.execute('return window.open("quor://localhost/index.html");'), null);
  });

  it('blocks inline scripts by the page policy', async () => {
    const r = await l.session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.body.appendChild(s);
      const img = document.createElement('img');
      img.setAttribute('onerror', 'window.__handlerRan = true');
      img.src = 'data:,broken';
      document.body.appendChild(img);
      setTimeout(() => done({ inline: window.__inlineRan === true, handler: window.__handlerRan === true, violations }), 300);`);
    assert.equal(r.inline, false);
    assert.equal(r.handler, false);
    assert.ok(r.violations.length >= 1 && r.violations.every((d) => d.startsWith('script-src')), JSON.stringify(r.violations));
  });
});

describe('application end', () => {
  it('ends with the code given to app_exit from another thread', async () => {
    const child = spawn(app, [], { env: { ...process.env, QN_TEST_EXIT_CODE: '7' }, stdio: 'ignore' });
    const code = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('the shell did not end')); }, 60000);
      child.on('exit', (c) => { clearTimeout(timer); resolve(c); });
    });
    assert.equal(code, 7);
  });

  it('ends when the page closes its only window', async () => {
    const l = await startLauncher({ binary: app });
    try {
      const pid = l.pid();
      // The session's page goes away with the window, so the call itself may fail.
      await l.session.execute('window.__QN_BRIDGE__.getCurrentWindow().close(); return 1;').catch(() => {});
      await until(() => !isAlive(pid), { timeout: 10000 });
    } finally {
      await l.close();
    }
  });
});

function isAlive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/\) Z /.test(stat);
  } catch {
    return false;
  }
}
