// The page in the real window (WebKitGTK under Xvfb): the backdrop's drift as it is drawn on the
// X screen, the focus outline leaving with pad mode, and a start-up whose event subscriptions are
// all refused. Runs under X (see run_under_x.sh); QN_LAUNCHER and QN_SHELL_APP are the binaries.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { startLauncher, until } from './launcher.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A sanitized launcher ends itself on a false vptr report inside WebKit once the window has idled
// about ten seconds after a bridge call (the UI process then releases its shared JavaScriptCore
// context, built without RTTI, through the sanitized libstdc++ shared-pointer code); the drift
// test idles that long, so it runs on plain builds only.
const SANITIZED = (() => {
  try {
    return fs.readFileSync(process.env.QN_LAUNCHER).includes('__asan_init');
  } catch {
    return false;
  }
})();

// ---- the drift's curve: ease-in-out, 50 s a run, every other run backwards ----------------------

const RUN_MS = 50000;
const bezier = (t, p1, p2) => 3 * (1 - t) ** 2 * t * p1 + 3 * (1 - t) * t * t * p2 + t ** 3;
function solve(f, target) {
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 60; i++) {
    const mid = (lo + hi) / 2;
    if (f(mid) < target) lo = mid;
    else hi = mid;
  }
  return (lo + hi) / 2;
}
const easeInOut = (x) => bezier(solve((t) => bezier(t, 0.42, 0.58), x), 0, 1);

/** How far along the drift is at `ms` of its animation: 0 (scale 1.03) to 1 (scale 1.09, 1 % up). */
function curve(ms) {
  const t = ms % (2 * RUN_MS);
  return easeInOut(t <= RUN_MS ? t / RUN_MS : (2 * RUN_MS - t) / RUN_MS);
}

// ---- the X screen --------------------------------------------------------------------------------

// Reads the screen's pixels without grabbing the X server (Debian's python3-pil, over XCB).
const GRAB = `import sys
from PIL import ImageGrab
x, y, w, h = map(int, sys.argv[1:5])
sys.stdout.buffer.write(ImageGrab.grab(bbox=(x, y, x + w, y + h)).convert("RGB").tobytes())`;

/** The launcher window's client area as drawn on the X screen: { width, height, rgb }. */
function grab(win) {
  const rgb = execFileSync('/usr/bin/python3', ['-c', GRAB, String(win.x), String(win.y), String(win.width), String(win.height)],
    { maxBuffer: 64 * 1024 * 1024, timeout: 20000 });
  assert.equal(rgb.length, win.width * win.height * 3, 'a whole window grabbed');
  return { width: win.width, height: win.height, rgb };
}

// A band of the window where only the backdrop shows: below the top bar, above the title.
const BAND = { x0: 40, x1: 960, y0: 72, y1: 196 };

/** Mean absolute difference per colour value of two grabs inside BAND. */
function difference(a, b) {
  let sum = 0;
  let n = 0;
  for (let y = BAND.y0; y < BAND.y1; y++) {
    for (let i = (y * a.width + BAND.x0) * 3; i < (y * a.width + BAND.x1) * 3; i++) {
      sum += Math.abs(a.rgb[i] - b.rgb[i]);
      n++;
    }
  }
  return sum / n;
}

const bgScript = `const el = document.querySelector('.bg');`;

/** The drift's current time in ms (the animation keeps playing). */
const driftTime = (l) => l.session.execute(`${bgScript} return el.getAnimations()[0].currentTime;`);

/** The backdrop held still at progress `p` of the drift, once the screen shows it; gives the grab. */
async function drawnAt(l, win, p) {
  await l.session.execute(`${bgScript}
    el.style.animation = 'none';
    el.style.transform = 'translateY(' + (-arguments[0]) + '%) scale(' + (1.03 + 0.06 * arguments[0]) + ')';
    return getComputedStyle(el).transform;`, [p]);
  // The screen has caught up when two grabs a little apart agree.
  let last = null;
  for (let i = 0; i < 20; i++) {
    await sleep(i === 0 ? 150 : 100);
    const image = grab(win);
    if (last && difference(last, image) === 0) return image;
    last = image;
  }
  throw new Error(`the window did not settle at ${p}`);
}

describe('the backdrop drift on the X screen', { skip: SANITIZED && 'sanitized build' }, () => {
  let l;
  let win;
  before(async () => {
    l = await startLauncher();
    await l.session.waitFor(`return document.getElementById('main-action').textContent === 'Retry'`,
      [], { timeout: 15000 });
    win = await until(() => l.xWindow(), { timeout: 10000 });
    assert.deepEqual([win.width, win.height], [1000, 620]);
  });
  after(async () => { if (l) await l.close(); });

  // Forwards through the run's fast middle, and backwards (the second run).
  for (const from of [20000, 71000]) {
    it(`moves along the curve, seconds apart, from ${from / 1000} s`, async () => {
      await l.session.execute(`${bgScript} el.style.animation = ''; el.style.transform = '';
        el.getAnimations()[0].currentTime = arguments[0];`, [from]);
      await sleep(500);
      // Two grabs of the live window 3 s apart, each with the drift's time around it; a grab that
      // a busy machine spread over more than 400 ms of the drift is taken again.
      const shots = [];
      for (let i = 0; i < 2; i++) {
        if (i > 0) await sleep(3000);
        let shot;
        for (let attempt = 0; attempt < 5 && !(shot && shot.after - shot.before <= 400); attempt++) {
          const before = await driftTime(l);
          const image = grab(win);
          shot = { before, after: await driftTime(l), image };
        }
        shots.push(shot);
      }
      assert.ok(difference(shots[0].image, shots[1].image) > 0.5, 'the backdrop moved between the grabs');

      // Where each grab's backdrop is: the best match among renderings of the backdrop held at
      // known points of the drift, around the curve's point (a step of 0.0125 moves the corners
      // by 0.375 px horizontally at this window size).
      const found = [];
      for (const shot of shots) {
        const centre = curve((shot.before + shot.after) / 2);
        let best = null;
        for (let k = -6; k <= 6; k++) {
          const p = Math.min(1, Math.max(0, Math.round(centre / 0.0125) * 0.0125 + k * 0.0125));
          const d = difference(shot.image, await drawnAt(l, win, p));
          if (!best || d < best.d) best = { p, d };
        }
        found.push(best);
        assert.ok(best.d < 1, `a rendering matches the grab (mean difference ${best.d.toFixed(2)})`);
        // The grab shows the drift at some moment between the two times read around it: the
        // drawn point lies within 1 px of the curve's span over those moments. Corners travel
        // 30 px horizontally (and 24.8 px at the top) over the whole drift.
        const lo = Math.min(curve(shot.before), curve(shot.after));
        const hi = Math.max(curve(shot.before), curve(shot.after));
        const off = Math.max(lo - best.p, best.p - hi, 0) * 30;
        assert.ok(off <= 1, `drawn at ${best.p}, the curve at ${lo.toFixed(4)}..${hi.toFixed(4)} ` +
          `(${shot.before.toFixed(0)}..${shot.after.toFixed(0)} ms): ${off.toFixed(2)} px off`);
      }
      const forwards = from % (2 * RUN_MS) < RUN_MS;
      assert.ok(forwards ? found[1].p > found[0].p : found[1].p < found[0].p,
        `moved ${forwards ? 'forwards' : 'backwards'}: ${found[0].p} then ${found[1].p}`);
    });
  }
});

// ---- keys and the mouse through the driver ------------------------------------------------------

const KEYS = { ArrowDown: '\uE015', Tab: '\uE004' };

function press(l, key) {
  return l.session.cmd('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: KEYS[key] }, { type: 'keyUp', value: KEYS[key] }] }],
  });
}

function moveMouse(l, points) {
  return l.session.cmd('POST', '/actions', {
    actions: [{
      type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: points.map(([x, y]) => ({ type: 'pointerMove', duration: 0, x, y, origin: 'viewport' })),
    }],
  });
}

const focusState = (l) => l.session.execute(`
  const a = document.activeElement;
  return { focus: a.id || a.tagName, pad: document.body.classList.contains('pad'),
           outline: getComputedStyle(a).outlineStyle };`);

describe('the focus outline in the real window', () => {
  let l;
  before(async () => {
    l = await startLauncher();
    await l.session.waitFor(`return document.getElementById('main-action').textContent === 'Retry'`,
      [], { timeout: 15000 });
  });
  after(async () => { if (l) await l.close(); });

  it('goes with pad mode when the arrows placed the focus, and stays for Tab', async () => {
    await press(l, 'ArrowDown');
    assert.deepEqual(await focusState(l), { focus: 'main-action', pad: true, outline: 'solid' });
    await moveMouse(l, [[200, 200], [200, 240]]);
    assert.deepEqual(await focusState(l), { focus: 'main-action', pad: false, outline: 'none' });

    await press(l, 'Tab');
    const tabbed = await focusState(l);
    assert.equal(tabbed.pad, false);
    assert.equal(tabbed.outline, 'solid', 'keyboard focus keeps its outline');
  });
});

describe('a start-up whose subscriptions are refused', () => {
  const status = {
    launcherVersion: '0.1.711', platform: 'macos-universal', installedVersion: null, gameInstalled: false,
    gameRunning: false, dataDir: '/tmp/none', siteUrl: 'https://example.invalid', installKind: 'macos',
    steamDeck: false, autoplay: false, steam: { available: false, added: false },
  };
  const check = {
    latestVersion: '1.2.0', publishedAt: '2024-05-01', downloadSize: 1572864,
    gameAvailable: true, updateAvailable: true, launcherUpdate: null,
  };
  let l;
  before(async () => {
    l = await startLauncher({
      binary: process.env.QN_SHELL_APP,
      env: {
        QN_TEST_REVOKE: 'event:listen',
        QN_TEST_ANSWER_status: JSON.stringify(status),
        QN_TEST_ANSWER_check: JSON.stringify(check),
      },
    });
  });
  after(async () => { if (l) await l.close(); });

  it('still draws the state and answers keys and buttons', async () => {
    const refused = await l.listen('pad');
    assert.equal(refused.ok, false, 'the subscription is refused');
    await l.session.waitFor(`return document.getElementById('main-action').textContent === 'Install'`,
      [], { timeout: 15000 });
    const page = await l.session.execute(`
      const $ = (id) => document.getElementById(id);
      return [$('version-line').textContent, $('status-line').textContent, $('main-action').disabled,
              $('check-updates').textContent, $('check-updates').disabled, $('launcher-version').textContent];`);
    assert.deepEqual(page, [
      'Version 1.2.0 is ready to install',
      'Download (1.5 MB). Your saves live in their own folder, so updates never delete them.',
      false, 'Check for updates', false, 'Launcher 0.1.711',
    ]);

    await press(l, 'ArrowDown');
    assert.deepEqual(await focusState(l), { focus: 'main-action', pad: true, outline: 'solid' });

    await l.session.click(await l.session.findElement('#toggle-fullscreen'));
    await l.session.waitFor(`return document.getElementById('toggle-fullscreen').textContent === 'Exit full screen'`,
      [], { timeout: 10000 });
    await l.session.click(await l.session.findElement('#toggle-fullscreen'));
    await l.session.waitFor(`return document.getElementById('toggle-fullscreen').textContent === 'Full screen'`,
      [], { timeout: 10000 });
  });
});
