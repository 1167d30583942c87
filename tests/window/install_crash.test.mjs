// Crash safety of an install started from the page: the launcher window is killed with SIGKILL at
// random moments of many installs (during the download, the unpack and the swap). After each kill
// the installed game is either the previous build, intact, or the new one, complete (or, cut off
// between the two renames, the previous build waits in game.old); state.json is absent or one of
// the texts a finished install writes; and a following `--update` succeeds with the new build.
// Runs under X (see run_under_x.sh); QN_LAUNCHER is the binary.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { endProcesses, running, startLauncher, until } from './launcher.mjs';

const LAUNCHER = process.env.QN_LAUNCHER;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits for `promise` at most `ms`, leaving no timer behind to hold the process open.
async function within(promise, ms) {
  let timer;
  try {
    await Promise.race([promise.catch(() => {}), new Promise((r) => { timer = setTimeout(r, ms); })]);
  } finally {
    clearTimeout(timer);
  }
}

// Every file below `dir` with its content; two trees are equal exactly when every file matches.
function tree(dir) {
  const out = {};
  if (!fs.existsSync(dir)) return out;
  for (const rel of fs.readdirSync(dir, { recursive: true })) {
    const full = path.join(dir, rel);
    if (fs.lstatSync(full).isFile()) out[rel] = fs.readFileSync(full).toString('base64');
  }
  return out;
}

function sameTree(a, b) {
  const ka = Object.keys(a);
  return ka.length === Object.keys(b).length && ka.every((k) => a[k] === b[k]);
}

const readOrNull = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : null);

// A build of `files` files of random bytes plus a program that prints `tag`, as tar.gz bytes.
function makeBuild(folder, tag, files, size) {
  const stage = path.join(folder, `stage-${tag}`);
  for (let i = 0; i < files; i++) {
    const dir = path.join(stage, 'data', String(i % 20));
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, `${i}.bin`), crypto.randomBytes(size));
  }
  fs.writeFileSync(path.join(stage, 'quor-nelith'), `#!/bin/sh\necho ${tag}\n`);
  fs.chmodSync(path.join(stage, 'quor-nelith'), 0o755);
  const archive = `${stage}.tgz`;
  execFileSync('tar', ['-C', stage, '-czf', archive, '.']);
  return fs.readFileSync(archive);
}

// Serves the feed for whichever build is published; a build goes out in 64 KiB pieces with
// pauses so that its download lasts long enough to be interrupted.
function startFeed() {
  const feed = { version: null, build: null };
  const server = http.createServer(async (req, res) => {
    const base = `http://127.0.0.1:${server.address().port}`;
    if (req.url === '/feed') {
      const manifest = {
        version: feed.version,
        game: {
          'macos-universal': {
            file: 'game.tgz',
            url: `${base}/b/${feed.version}.tgz`,
            size: feed.build.length,
            sha256: crypto.createHash('sha256').update(feed.build).digest('hex'),
          },
        },
      };
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(manifest));
    } else if (req.url === `/b/${feed.version}.tgz`) {
      const build = feed.build;
      res.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': build.length });
      res.on('error', () => {});
      for (let at = 0; at < build.length && !res.destroyed; at += 64 * 1024) {
        res.write(build.subarray(at, at + 64 * 1024));
        await sleep(8);
      }
      res.end();
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      feed.server = server;
      feed.url = `http://127.0.0.1:${server.address().port}/feed`;
      feed.publish = (version, build) => Object.assign(feed, { version, build });
      resolve(feed);
    });
  });
}

// A small seeded generator, so that a failing sequence of kill moments can be replayed.
function random(seed) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

describe('an install from the window killed with SIGKILL', () => {
  let work;
  let feed;
  const open = new Set();

  // The command-line update on `home`, as a user would run it after a crash. Asynchronous: the
  // feed is served from this very process.
  const update = (home) => new Promise((resolve) => {
    execFile(LAUNCHER, ['--update'], {
      env: { ...process.env, QUOR_NELITH_HOME: home, QUOR_RELEASE_FEED: feed.url },
      encoding: 'utf8',
      timeout: 60000,
    }, (error, stdout, stderr) => resolve({ status: error ? (error.code ?? error.signal) : 0, stdout, stderr }));
  });

  // Opens the window on the data directory `home`, checked against the feed.
  async function openWindow(home) {
    const l = await startLauncher({ env: { QUOR_NELITH_HOME: home, QUOR_RELEASE_FEED: feed.url } });
    open.add(l);
    const checked = await l.invoke('check');
    assert.equal(checked.ok, true, JSON.stringify(checked));
    assert.equal(checked.value.updateAvailable, true, JSON.stringify(checked));
    return l;
  }

  // Ends the session and the driver; gives the processes of `treeBefore` (taken while the launcher
  // ran) that were still there afterwards, ended by force.
  async function closeWindow(l, treeBefore) {
    open.delete(l);
    await l.close();
    await until(() => !treeBefore.some(running), { timeout: 3000 }).catch(() => {});
    const left = treeBefore.filter(running);
    await endProcesses(left);
    return left;
  }

  before(async () => {
    assert.ok(LAUNCHER, 'QN_LAUNCHER is not set');
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'qn-install-crash-'));
    feed = await startFeed();
  });

  after(async () => {
    for (const l of open) await closeWindow(l, l.processTree());
    feed?.server.closeAllConnections();
    await new Promise((r) => (feed ? feed.server.close(() => r()) : r()));
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  it('never leaves a half-installed game, and a later --update completes', async () => {
    const oldBuild = makeBuild(work, 'old', 200, 256);
    const newBuild = makeBuild(work, 'new', 600, 2048);

    // The previous build, installed by the command line.
    const template = path.join(work, 'template');
    feed.publish('1.0.0', oldBuild);
    const first = await update(template);
    assert.equal(first.status, 0, first.stdout + first.stderr);
    const oldTree = tree(path.join(template, 'game'));
    const oldState = readOrNull(path.join(template, 'state.json'));
    assert.ok(Object.keys(oldTree).length > 200 && oldState, 'the previous build is installed');
    feed.publish('2.0.0', newBuild);

    // The new build by the command line: the texts and files a finished install leaves.
    const cliProbe = path.join(work, 'cli-probe');
    fs.cpSync(template, cliProbe, { recursive: true });
    const cliDone = await update(cliProbe);
    assert.equal(cliDone.status, 0, cliDone.stdout + cliDone.stderr);
    const newTree = tree(path.join(cliProbe, 'game'));
    const newState = readOrNull(path.join(cliProbe, 'state.json'));
    assert.equal(Object.keys(newTree).length, 601);
    assert.notEqual(newState, oldState);

    // One undisturbed install from the window gives the span over which kill moments are spread.
    const probe = path.join(work, 'window-probe');
    fs.cpSync(template, probe, { recursive: true });
    const pl = await openWindow(probe);
    const probeTree = pl.processTree();
    const start = performance.now();
    const installed = await pl.invoke('install');
    let full = performance.now() - start;
    const probeMs = full;
    await closeWindow(pl, probeTree);
    assert.deepEqual(installed, { ok: true, value: '2.0.0' });
    assert.ok(sameTree(tree(path.join(probe, 'game')), newTree), 'the window installs the same files');
    assert.equal(readOrNull(path.join(probe, 'state.json')), newState);

    const seed = Number(process.env.QN_CRASH_SEED || Date.now() % 1000000);
    const rand = random(seed);
    console.log(`[ crash ] seed ${seed}; an undisturbed install from the window takes ${Math.round(full)} ms`);
    const outcomes = {};
    const failures = [];
    let runs = 0;
    // Bounded by count and by time: a slow machine runs fewer rounds, each as strict.
    const budgetEnd = Date.now() + 150000;
    while (runs < 8 && Date.now() < budgetEnd) {
      ++runs;
      const home = path.join(work, `run${runs}`);
      fs.cpSync(template, home, { recursive: true });
      const l = await openWindow(home);
      const pid = l.pid();
      const processes = l.processTree();
      assert.ok(pid && running(pid), 'the launcher runs');

      // Half of the kills anywhere in the install, half in its last stretch, where the unpack and
      // the swap happen after the longer download.
      const at = runs % 2 === 0 ? full * (0.6 + 0.5 * rand()) : full * 1.1 * rand();
      let finished = null;
      const sent = performance.now();
      const pending = l.invoke('install').then((r) => { finished = performance.now() - sent; }, () => {});
      await sleep(at);
      const beforeKill = finished;
      process.kill(pid, 'SIGKILL');
      await until(() => !running(pid), { timeout: 5000 });
      const left = await closeWindow(l, processes);
      await within(pending, 1000);

      const game = tree(path.join(home, 'game'));
      const state = readOrNull(path.join(home, 'state.json'));
      let outcome;
      if (sameTree(game, oldTree)) {
        outcome = 'previous build intact';
        if (fs.existsSync(path.join(home, 'game.new'))) outcome += ', killed while unpacking';
      } else if (sameTree(game, newTree)) {
        outcome = 'new build complete';
      } else if (!fs.existsSync(path.join(home, 'game')) && sameTree(tree(path.join(home, 'game.old')), oldTree)) {
        outcome = 'killed between the two renames';
      } else {
        outcome = 'BROKEN';
        failures.push(`run ${runs} (kill at ${Math.round(at)} ms): game is neither the old nor the new build`);
      }
      if (outcome === 'new build complete' && state !== newState) {
        outcome += state === null ? ', no state.json yet' : ', state.json still names the previous build';
      }
      if (!(state === null || state === oldState || state === newState)) {
        failures.push(`run ${runs}: state.json reads ${JSON.stringify(state)}`);
      }
      if (beforeKill) outcome += ' (finished before the kill)';
      // A busy machine can make the probe slow: an install seen to end sooner shortens the span,
      // so that the later kills still land in the unpack and the swap.
      if (beforeKill) full = Math.min(full, beforeKill);
      else if (sameTree(game, newTree) && state === newState) full = Math.min(full, at);
      if (left.length > 0) failures.push(`run ${runs}: still running after the session closed: ${left.join(' ')}`);
      outcomes[outcome] = (outcomes[outcome] || 0) + 1;

      const again = await update(home);
      const updated = tree(path.join(home, 'game'));
      const afterState = readOrNull(path.join(home, 'state.json'));
      console.log(`[ crash ] run ${runs}: kill at ${Math.round(at)} ms: ${outcome}; --update after it: exit ${again.status}`);
      if (again.status !== 0) failures.push(`run ${runs}: the update after the kill failed: ${again.stdout}${again.stderr}`);
      else if (!sameTree(updated, newTree)) failures.push(`run ${runs}: the update after the kill left other files`);
      else if (afterState !== newState) failures.push(`run ${runs}: state.json after the update reads ${afterState}`);
      fs.rmSync(home, { recursive: true, force: true });
    }
    console.log(`[ crash ] ${runs} killed window installs (undisturbed install ${Math.round(probeMs)} ms, ` +
      `span at the end ${Math.round(full)} ms):`);
    for (const [what, count] of Object.entries(outcomes)) console.log(`[ crash ]   ${count} x ${what}`);
    assert.deepEqual(failures, []);
    assert.ok(runs >= 3, `only ${runs} runs within the time budget`);
  });
});
