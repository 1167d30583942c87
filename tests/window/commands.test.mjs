// The launcher's commands as the page calls them, through the real bridge of the real window:
// status and check against a release feed served on 127.0.0.1, an install of a real .tar.gz with
// its progress events, a play of the installed build with its exit code and log, and the answer
// to a command that does not exist. Runs under X (see run_under_x.sh); QN_LAUNCHER is the binary.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startLauncher, until } from './launcher.mjs';

// A build whose program writes one line to each stream and ends with 3.
function makeBuild(folder) {
  const content = path.join(folder, 'content');
  fs.mkdirSync(content);
  const program = path.join(content, 'quor-nelith');
  fs.writeFileSync(program, '#!/bin/sh\necho out-line\necho err-line >&2\nexit 3\n');
  fs.chmodSync(program, 0o755);
  fs.writeFileSync(path.join(content, 'data.txt'), 'level data\n');
  const archive = path.join(folder, 'game.tar.gz');
  execFileSync('tar', ['-czf', archive, '-C', content, 'quor-nelith', 'data.txt']);
  return fs.readFileSync(archive);
}

// Serves the release manifest and the build; resolves with the server and its base address.
function startFeed(build) {
  const sha256 = crypto.createHash('sha256').update(build).digest('hex');
  const server = http.createServer((req, res) => {
    const base = `http://127.0.0.1:${server.address().port}`;
    if (req.url === '/api/releases/latest') {
      const manifest = {
        version: '1.2.0',
        publishedAt: '2026-01-01',
        game: {
          'macos-universal': { file: 'builds/game.tar.gz', url: `${base}/builds/game.tar.gz`, size: build.length, sha256 },
        },
      };
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(manifest));
    } else if (req.url === '/builds/game.tar.gz') {
      res.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': build.length });
      res.end(build);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve({ server, base: `http://127.0.0.1:${server.address().port}` }));
  });
}

describe('launcher commands through the bridge', () => {
  let work;
  let build;
  let feed;
  let l;

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'qn-commands-'));
    build = makeBuild(work);
    feed = await startFeed(build);
    l = await startLauncher({ env: { QUOR_RELEASE_FEED: `${feed.base}/api/releases/latest` } });
  });

  after(async () => {
    try {
      await l?.close();
    } finally {
      feed?.server.closeAllConnections();
      await new Promise((r) => (feed ? feed.server.close(() => r()) : r()));
      if (work) fs.rmSync(work, { recursive: true, force: true });
    }
  });

  it('reports a fresh launcher with no game', async () => {
    const status = await l.invoke('status');
    assert.equal(status.ok, true, JSON.stringify(status));
    assert.equal(typeof status.value, 'object');
    assert.equal(status.value.launcherVersion, '0.1.711');
    assert.equal(status.value.platform, 'macos-universal');
    assert.equal(status.value.installedVersion, null);
    assert.equal(status.value.gameInstalled, false);
  });

  it('checks the feed: a build for this platform to install', async () => {
    assert.deepEqual(await l.invoke('check'), {
      ok: true,
      value: {
        latestVersion: '1.2.0',
        publishedAt: '2026-01-01',
        downloadSize: build.length,
        gameAvailable: true,
        updateAvailable: true,
        launcherUpdate: null,
      },
    });
  });

  it('installs the build, reporting download, verify and extract', async () => {
    assert.deepEqual(await l.listen('progress'), { ok: true });
    assert.deepEqual(await l.listen('game-exited'), { ok: true });
    assert.deepEqual(await l.invoke('install'), { ok: true, value: '1.2.0' });

    const phases = (await l.collected('progress')).map((e) => e.payload);
    assert.ok(phases.length >= 3, JSON.stringify(phases));
    const [download, verify, extract] = phases.slice(-3);
    assert.deepEqual(download, { phase: 'download', done: build.length, total: build.length }, JSON.stringify(phases));
    assert.equal(verify.phase, 'verify', JSON.stringify(phases));
    assert.equal(extract.phase, 'extract', JSON.stringify(phases));
    // Every download report before the end is on the way to the full size.
    for (const p of phases.slice(0, -2)) {
      assert.equal(p.phase, 'download', JSON.stringify(phases));
      assert.ok(p.done <= p.total && p.total === build.length, JSON.stringify(phases));
    }

    const status = await l.invoke('status');
    assert.equal(status.value.installedVersion, '1.2.0');
    assert.equal(status.value.gameInstalled, true);
    const game = path.join(l.home, 'data', 'game');
    assert.equal(fs.readFileSync(path.join(game, 'data.txt'), 'utf8'), 'level data\n');
  });

  it('plays the build: its exit code arrives as an event, its output in the log', async () => {
    assert.deepEqual(await l.invoke('play'), { ok: true, value: null });
    const exited = await until(async () => (await l.collected('game-exited')).find((e) => e.payload === 3),
      { timeout: 10000 });
    assert.equal(exited.payload, 3);
    const log = fs.readFileSync(path.join(l.home, 'data', 'user', 'last-run.log'), 'utf8');
    assert.match(log, /^out-line$/m);
    assert.match(log, /^err-line$/m);
  });

  it('rejects a command it does not know', async () => {
    assert.deepEqual(await l.invoke('no_such_command'),
      { ok: false, type: 'string', error: 'Command no_such_command not found' });
  });
});
