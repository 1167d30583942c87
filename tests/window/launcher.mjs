// Starts the launcher (or the shell's test application) under WebKitWebDriver and gives the
// tests what they need around it: the bridge's calls and events, the X window's geometry and
// title, and the processes for measurements. Meant to be reused by every real-window test.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Driver } from './webdriver.mjs';

/** The test-only switch that lets WebKitWebDriver drive the view. */
export const AUTOMATION_VARIABLE = 'QUOR_NELITH_TEST_AUTOMATION';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Starts `binary` with `args` in a fresh data directory; `env` adds to the environment.
 * Resolves once the page has loaded.
 */
export async function startLauncher({ binary = process.env.QN_LAUNCHER, args = [], env = {} } = {}) {
  if (!binary) throw new Error('QN_LAUNCHER is not set');
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'qn-window-'));
  const driver = await Driver.start({
    env: {
      [AUTOMATION_VARIABLE]: '1',
      QUOR_NELITH_HOME: path.join(home, 'data'),
      // A feed where nothing listens: a check fails at once instead of reaching the internet.
      QUOR_RELEASE_FEED: 'http://127.0.0.1:9/api/releases/latest',
      HOME: home,
      XDG_DATA_HOME: path.join(home, 'share'),
      XDG_CACHE_HOME: path.join(home, 'cache'),
      ...env,
    },
  });
  let session;
  try {
    session = await driver.newSession(binary, args);
  } catch (e) {
    await driver.stop();
    fs.rmSync(home, { recursive: true, force: true });
    throw new Error(`${e.message}\n${driver.output()}`);
  }
  const launcher = new Launcher(driver, session, home);
  try {
    await session.waitFor('return document.readyState === "complete"', [], { timeout: 10000 });
  } catch (e) {
    await launcher.close();
    throw e;
  }
  return launcher;
}

export class Launcher {
  constructor(driver, session, home) {
    this.driver = driver;
    this.session = session;
    this.home = home;
  }

  /** Calls the bridge's invoke: {ok: true, value} or {ok: false, error} with the text as given. */
  invoke(name, args) {
    return this.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__QN_BRIDGE__.invoke(arguments[0], arguments[1] === null ? undefined : arguments[1])
         .then((value) => done({ ok: true, value: value === undefined ? null : value }),
               (error) => done({ ok: false, error, type: typeof error }));`,
      [name, args === undefined ? null : args]);
  }

  /** Calls an operation of the page's own window handle, e.g. ('setFullscreen', true). */
  windowCall(method, ...args) {
    return this.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const win = window.__QN_BRIDGE__.getCurrentWindow();
       Promise.resolve().then(() => win[arguments[0]](...arguments[1]))
         .then((value) => done({ ok: true, value: value === undefined ? null : value }),
               (error) => done({ ok: false, error: String(error) }));`,
      [method, args]);
  }

  /** Subscribes a collector to `event`; collected(event) reads what arrived. */
  listen(event) {
    return this.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const name = arguments[0];
       window.__qnCollected = window.__qnCollected || {};
       window.__qnCollected[name] = window.__qnCollected[name] || [];
       window.__QN_BRIDGE__.listen(name, (e) => window.__qnCollected[name].push(e))
         .then(() => done({ ok: true }), (error) => done({ ok: false, error: String(error) }));`,
      [event]);
  }

  collected(event) {
    return this.session.execute('return (window.__qnCollected || {})[arguments[0]] || [];', [event]);
  }

  /** The launcher's process id: the driver's child. */
  pid() {
    return childrenOf(this.driver.child.pid)[0];
  }

  /** The launcher and every process below it (its WebKit processes). */
  processTree() {
    const root = this.pid();
    return root ? processTreeOf(root) : [];
  }

  /** The X window of the launcher, found by its process id. */
  xWindow() {
    return findXWindow(this.pid());
  }

  /**
   * Ends the session and the driver, then every process of the launcher's tree that is still
   * there (SIGTERM, a grace period, SIGKILL), and removes the data. Bounded in time; gives the
   * ids of the processes that had to be ended.
   */
  async close() {
    const tree = this.processTree();
    const closed = await this.session.close();
    await until(() => !tree.some(running), { timeout: closed ? 5000 : 0 }).catch(() => {});
    await this.driver.stop();
    const left = tree.filter(running);
    if (left.length > 0) {
      console.error(`launcher processes still running after the session ${closed ? 'ended' : 'failed to end'}: ` +
        `${left.map((p) => `${processName(p)} (${p})`).join(', ')}; ending them`);
      await endProcesses(left);
    }
    fs.rmSync(this.home, { recursive: true, force: true });
    return left;
  }
}

/** Whether `pid` runs (a zombie does not). */
export function running(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

function processName(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

/** SIGTERM to each of `pids`, up to 3 s to end, then SIGKILL. */
export async function endProcesses(pids) {
  const signal = (sig) => {
    for (const pid of pids) {
      try { process.kill(pid, sig); } catch {}
    }
  };
  signal('SIGTERM');
  await until(() => !pids.some(running), { timeout: 3000 }).catch(() => {});
  signal('SIGKILL');
}

/** Direct children of a process. */
export function childrenOf(pid) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(entry));
    } catch {}
  }
  return out;
}

/** `root` and every process below it, parents first. */
export function processTreeOf(root) {
  const all = [root];
  for (let i = 0; i < all.length; i++) all.push(...childrenOf(all[i]));
  return all;
}

/** The top-level X window (client window) of `pid`, with geometry, frame and title. */
export function findXWindow(pid) {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const ids = [...tree.matchAll(/^\s+(0x[0-9a-f]+) /gm)].map((m) => m[1]);
  for (const id of ids) {
    let props;
    try {
      props = execFileSync('xprop', ['-id', id, '_NET_WM_PID', 'WM_CLASS', '_NET_WM_NAME', '_NET_FRAME_EXTENTS', 'WM_NORMAL_HINTS'],
        { encoding: 'utf8' });
    } catch {
      continue;
    }
    const p = props.match(/_NET_WM_PID\(CARDINAL\) = (\d+)/);
    if (!p || Number(p[1]) !== pid || !/WM_CLASS/.test(props) || /WM_CLASS:\s+not found/.test(props)) continue;
    const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
    const num = (re) => Number((info.match(re) || [])[1]);
    const title = (props.match(/_NET_WM_NAME\(UTF8_STRING\) = "(.*)"/) || [])[1];
    const frame = (props.match(/_NET_FRAME_EXTENTS\(CARDINAL\) = (\d+), (\d+), (\d+), (\d+)/) || []).slice(1).map(Number);
    const minSize = (props.match(/program specified minimum size: (\d+) by (\d+)/) || []).slice(1).map(Number);
    const mapped = /Map State: IsViewable/.test(info);
    if (!mapped) continue;
    return {
      id,
      x: num(/Absolute upper-left X:\s+(-?\d+)/),
      y: num(/Absolute upper-left Y:\s+(-?\d+)/),
      width: num(/Width:\s+(\d+)/),
      height: num(/Height:\s+(\d+)/),
      title,
      frame: frame.length === 4 ? { left: frame[0], right: frame[1], top: frame[2], bottom: frame[3] } : null,
      minSize: minSize.length === 2 ? { width: minSize[0], height: minSize[1] } : null,
    };
  }
  return null;
}

/** The root window's size. */
export function screenSize() {
  const info = execFileSync('xwininfo', ['-root'], { encoding: 'utf8' });
  return {
    width: Number(info.match(/Width:\s+(\d+)/)[1]),
    height: Number(info.match(/Height:\s+(\d+)/)[1]),
  };
}

/** Polls `probe` until it returns a truthy value. */
export async function until(probe, { timeout = 5000, interval = 25 } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  while (Date.now() < deadline) {
    last = await probe();
    if (last) return last;
    await sleep(interval);
  }
  throw new Error(`timed out; last value ${JSON.stringify(last)}`);
}

/** The proportional set size of a process in kB (0 when it is gone). */
export function pssKb(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    return Number(text.match(/^Pss:\s+(\d+) kB/m)[1]);
  } catch {
    return 0;
  }
}
