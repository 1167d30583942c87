// A small W3C WebDriver client for WebKitWebDriver, enough to drive the launcher's real window:
// it starts the driver, opens a session on a given binary and talks plain HTTP with fetch.
import { spawn } from 'node:child_process';
import net from 'node:net';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

/** A free TCP port on 127.0.0.1. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** How long one driver request may take before it fails (a hung driver must not hang a suite). */
const REQUEST_TIMEOUT_MS = 60000;
/** How long a stopped process gets to end before it is killed. */
const GRACE_MS = 5000;

/** Resolves with true once `child` has exited, or with false after `ms`. */
export function exited(child, ms) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => { child.off('exit', onExit); resolve(false); }, ms);
    const onExit = () => { clearTimeout(timer); resolve(true); };
    child.once('exit', onExit);
  });
}

/** A running WebKitWebDriver process. Its environment is handed on to the browser it starts. */
export class Driver {
  static async start({ env = {}, driver = process.env.QN_WEBDRIVER || 'WebKitWebDriver' } = {}) {
    const port = await freePort();
    const child = spawn(driver, [`--port=${port}`], {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    const d = new Driver(child, port, () => output);
    const deadline = Date.now() + 10000;
    while (Date.now() < deadline) {
      if (child.exitCode !== null) throw new Error(`WebKitWebDriver ended: ${output}`);
      try {
        const res = await fetch(`${d.base}/status`);
        if (res.ok) return d;
      } catch {}
      await sleep(25);
    }
    await d.stop();
    throw new Error(`WebKitWebDriver did not start: ${output}`);
  }

  constructor(child, port, output) {
    this.child = child;
    this.port = port;
    this.base = `http://127.0.0.1:${port}`;
    this.output = output;
  }

  async request(method, path, body, { timeout = REQUEST_TIMEOUT_MS } = {}) {
    const res = await fetch(`${this.base}${path}`, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeout),
    });
    const text = await res.text();
    let json;
    try {
      json = JSON.parse(text);
    } catch {
      throw new Error(`${method} ${path}: ${res.status} ${text}`);
    }
    if (!res.ok) {
      const v = json.value || {};
      const err = new Error(`${method} ${path}: ${v.error}: ${v.message}`);
      err.webdriver = v.error;
      throw err;
    }
    return json.value;
  }

  /** Opens a session: the driver starts `binary` with `args` unchanged. */
  async newSession(binary, args = []) {
    const value = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    return new Session(this, value.sessionId, value.capabilities);
  }

  /**
   * Ends the driver: SIGTERM, a grace period, then SIGKILL. Its output pipes are closed on our
   * side too, since a browser it started may outlive it holding them, which would keep this
   * process from ending.
   */
  async stop() {
    if (!(await exited(this.child, 0))) {
      this.child.kill('SIGTERM');
      if (!(await exited(this.child, GRACE_MS))) {
        this.child.kill('SIGKILL');
        await exited(this.child, GRACE_MS);
      }
    }
    this.child.stdout?.destroy();
    this.child.stderr?.destroy();
  }
}

/** One session: the launcher process and its view. */
export class Session {
  constructor(driver, id, capabilities) {
    this.driver = driver;
    this.id = id;
    this.capabilities = capabilities;
  }

  cmd(method, path, body, options) {
    return this.driver.request(method, `/session/${this.id}${path}`, body, options);
  }

  /** Runs a function body in the page and returns its value. */
  execute(script, args = []) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }

  /** Runs a function body whose last argument is the callback that returns its value. */
  executeAsync(script, args = []) {
    return this.cmd('POST', '/execute/async', { script, args });
  }

  async waitFor(script, args = [], { timeout = 5000, interval = 25 } = {}) {
    const deadline = Date.now() + timeout;
    let last;
    while (Date.now() < deadline) {
      last = await this.execute(script, args);
      if (last) return last;
      await sleep(interval);
    }
    throw new Error(`timed out waiting for: ${script} (last: ${JSON.stringify(last)})`);
  }

  url() { return this.cmd('GET', '/url'); }
  title() { return this.cmd('GET', '/title'); }
  windowRect() { return this.cmd('GET', '/window/rect'); }
  setWindowRect(rect) { return this.cmd('POST', '/window/rect', rect); }
  async screenshot() { return Buffer.from(await this.cmd('GET', '/screenshot'), 'base64'); }

  async findElement(css) {
    const v = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return v[ELEMENT];
  }

  elementText(element) { return this.cmd('GET', `/element/${element}/text`); }
  click(element) { return this.cmd('POST', `/element/${element}/click`, {}); }

  /** Ends the session (the driver then ends the browser); false when the driver did not answer. */
  async close() {
    try {
      await this.cmd('DELETE', '', undefined, { timeout: 10000 });
      return true;
    } catch {
      return false;
    }
  }
}
