// CPU use of the open launcher window: the launcher and every process below it (its WebKit
// processes), summed from /proc, in % of one core. Not a test; it prints figures beside goals.
//
//   tests/window/run_under_x.sh node bench/window/idle_cpu.mjs [launcher] [seconds]
//
// Three figures for each drawing mode: "off", compositing off (WEBKIT_DISABLE_COMPOSITING_MODE=1,
// as the tests run); "on", the engine left to choose with software GL (LIBGL_ALWAYS_SOFTWARE=1;
// the launcher then paints without compositing, as on any machine without a GPU); "forced",
// compositing forced on with software GL (WEBKIT_FORCE_COMPOSITING_MODE=1), for comparison:
//   idle      the window open on its first state, nothing touched;
//   install   the same while a build downloads from a feed on 127.0.0.1 (started with --play,
//             measured between 10 % and 90 % of the download; QN_BENCH_RATE bytes/s, 4 MB/s
//             by default), and that figure minus idle (goal: at most 10 points);
// QN_BENCH_MODES=off,on,forced picks the modes, QN_BENCH_INSTALL=0 leaves the install out,
// QN_BENCH_IDLE=0 the idle figure, QN_BENCH_THREADS=1 prints the busiest threads; on 2 cores run it under `taskset -c 0,1`.
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { processTreeOf } from '../../tests/window/launcher.mjs';

const ROOT = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..', '..');
const LAUNCHER = path.resolve(process.argv[2] || path.join(ROOT, 'build/release/src/main/quor-nelith-launcher'));
const SECONDS = Number(process.argv[3] || 15);
const RATE = Number(process.env.QN_BENCH_RATE || 4 * 1024 * 1024);
const MODES = (process.env.QN_BENCH_MODES || 'off,on,forced').split(',');
const TICKS = 100;  // clock ticks per second of /proc/<pid>/stat
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** User plus system ticks of the processes, children that ended and were waited for included. */
function ticks(pids) {
  let sum = 0;
  for (const pid of pids) {
    try {
      const f = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ').pop().split(' ');
      sum += Number(f[11]) + Number(f[12]) + Number(f[13]) + Number(f[14]);
    } catch {}
  }
  return sum;
}

/** Ticks of every thread of the processes, by "process/thread" name. */
function threadTicks(pids) {
  const out = new Map();
  for (const pid of pids) {
    let tasks = [];
    try { tasks = fs.readdirSync(`/proc/${pid}/task`); } catch {}
    for (const tid of tasks) {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const f = stat.split(') ').pop().split(' ');
        const key = `${fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim()}/${name}`;
        out.set(key, (out.get(key) || 0) + Number(f[11]) + Number(f[12]));
      } catch {}
    }
  }
  return out;
}

/** With QN_BENCH_THREADS=1, prints the busiest threads between two threadTicks() readings. */
function printThreads(before, after, seconds) {
  if (process.env.QN_BENCH_THREADS !== '1') return;
  const rows = [...after].map(([k, v]) => [k, (v - (before.get(k) || 0)) / TICKS / seconds * 100])
    .filter(([, v]) => v >= 0.3).sort((a, b) => b[1] - a[1]).slice(0, 8);
  for (const [k, v] of rows) console.log(`    ${v.toFixed(1).padStart(5)} %  ${k}`);
}

/** % of one core used by the process tree of `root` over `seconds`. */
async function cpuPercent(root, seconds) {
  const pids = processTreeOf(root);
  const t0 = ticks(pids);
  const th0 = threadTicks(pids);
  const w0 = performance.now();
  await sleep(seconds * 1000);
  const pidsAfter = [...new Set([...pids, ...processTreeOf(root)])];
  const t1 = ticks(pidsAfter);
  printThreads(th0, threadTicks(pidsAfter), seconds);
  return ((t1 - t0) / TICKS) / ((performance.now() - w0) / 1000) * 100;
}

function xwinWindowOf(pid) {
  const treeText = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  for (const [, id] of treeText.matchAll(/^\s+(0x[0-9a-f]+) /gm)) {
    let props;
    try {
      props = execFileSync('xprop', ['-id', id, '_NET_WM_PID', 'WM_STATE'], { encoding: 'utf8' });
    } catch {
      continue;
    }
    const p = props.match(/_NET_WM_PID\(CARDINAL\) = (\d+)/);
    if (p && Number(p[1]) === pid && /window state: Normal/.test(props)) return id;
  }
  return null;
}

async function waitFor(probe, ms, what) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    const v = probe();
    if (v) return v;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// A feed with one build of random bytes that goes out at `RATE` bytes a second; `sent` says how
// far the download has come.
async function startFeed(size) {
  const stage = fs.mkdtempSync(path.join(os.tmpdir(), 'qn-bench-build-'));
  fs.writeFileSync(path.join(stage, 'quor-nelith'), '#!/bin/sh\nsleep 600\n', { mode: 0o755 });
  fs.writeFileSync(path.join(stage, 'data.bin'), crypto.randomBytes(size));
  const archive = `${stage}.tgz`;
  execFileSync('tar', ['-C', stage, '-czf', archive, '.']);
  const build = fs.readFileSync(archive);
  fs.rmSync(stage, { recursive: true, force: true });
  fs.rmSync(archive, { force: true });
  const feed = { sent: 0, size: build.length };
  const server = http.createServer(async (req, res) => {
    const base = `http://127.0.0.1:${server.address().port}`;
    if (req.url === '/feed') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({
        version: '1.0.0',
        game: { 'macos-universal': {
          file: 'game.tgz', url: `${base}/game.tgz`, size: build.length,
          sha256: crypto.createHash('sha256').update(build).digest('hex'),
        } },
      }));
    } else if (req.url === '/game.tgz') {
      res.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': build.length });
      res.on('error', () => {});
      feed.sent = 0;
      const piece = 64 * 1024;
      const start = performance.now();
      for (let at = 0; at < build.length && !res.destroyed; at += piece) {
        res.write(build.subarray(at, at + piece));
        feed.sent = Math.min(build.length, at + piece);
        const due = start + (feed.sent / RATE) * 1000;
        await sleep(Math.max(0, due - performance.now()));
      }
      res.end();
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  feed.url = `http://127.0.0.1:${server.address().port}/feed`;
  feed.close = () => new Promise((r) => { server.closeAllConnections(); server.close(r); });
  return feed;
}

function launch(mode, { args = [], feedUrl } = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'qn-bench-window-'));
  const env = {
    ...process.env,
    HOME: home,
    QUOR_NELITH_HOME: path.join(home, 'data'),
    QUOR_RELEASE_FEED: feedUrl || 'http://127.0.0.1:9/api/releases/latest',
    XDG_DATA_HOME: path.join(home, 'share'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    NO_AT_BRIDGE: '1',
  };
  if (mode === 'off') {
    env.WEBKIT_DISABLE_COMPOSITING_MODE = '1';
  } else {
    delete env.WEBKIT_DISABLE_COMPOSITING_MODE;
    env.LIBGL_ALWAYS_SOFTWARE = '1';
    if (mode === 'forced') env.WEBKIT_FORCE_COMPOSITING_MODE = '1';
  }
  const child = spawn(LAUNCHER, args, { env, stdio: 'ignore', detached: true });
  return {
    child,
    async close() {
      try { process.kill(-child.pid, 'SIGTERM'); } catch {}
      const deadline = Date.now() + 3000;
      while (child.exitCode === null && child.signalCode === null && Date.now() < deadline) await sleep(50);
      try { process.kill(-child.pid, 'SIGKILL'); } catch {}
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

const fmt = (x) => `${x.toFixed(1)} %`;

async function idle(mode) {
  const l = launch(mode);
  try {
    await waitFor(() => xwinWindowOf(l.child.pid), 15000, 'the window');
    await sleep(6000);  // the page loads and its check fails at once: the first state is drawn
    return await cpuPercent(l.child.pid, SECONDS);
  } finally {
    await l.close();
  }
}

async function install(mode) {
  const feed = await startFeed(Math.round(RATE * (SECONDS / 0.8 + 1)));
  const l = launch(mode, { args: ['--play'], feedUrl: feed.url });
  try {
    await waitFor(() => xwinWindowOf(l.child.pid), 15000, 'the window');
    await waitFor(() => feed.sent >= feed.size * 0.1, 30000, '10 % of the download');
    const pids = processTreeOf(l.child.pid);
    const t0 = ticks(pids);
    const th0 = threadTicks(pids);
    const w0 = performance.now();
    await waitFor(() => feed.sent >= feed.size * 0.9, 120000, '90 % of the download');
    const pidsAfter = [...new Set([...pids, ...processTreeOf(l.child.pid)])];
    const t1 = ticks(pidsAfter);
    printThreads(th0, threadTicks(pidsAfter), (performance.now() - w0) / 1000);
    return ((t1 - t0) / TICKS) / ((performance.now() - w0) / 1000) * 100;
  } finally {
    await l.close();
    await feed.close();
  }
}

console.log(`launcher: ${LAUNCHER}`);
console.log(`cores: ${os.availableParallelism()}, ${SECONDS} s per figure, download at ${(RATE / 1048576).toFixed(1)} MB/s`);
for (const mode of MODES) {
  const name = { off: 'compositing off', on: 'software GL', forced: 'compositing forced on, software GL' }[mode];
  const open = process.env.QN_BENCH_IDLE === '0' ? 0 : await idle(mode);
  if (process.env.QN_BENCH_INSTALL === '0') {
    console.log(`${name}: idle ${fmt(open)} (goal <= 3 %)`);
    continue;
  }
  const during = await install(mode);
  console.log(`${name}: idle ${fmt(open)} (goal <= 3 %), install ${fmt(during)} ` +
              `= idle + ${fmt(during - open)} (goal <= +10)`);
}
process.exit(0);
