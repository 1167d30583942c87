// Keyboard and gamepad navigation: pad mode, the default focus, focus moves on the real layout
// and on laid-out boxes, the pad actions, the mouse ending pad mode, the re-focus after buttons
// change, and the Steam Deck start-up.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser, statusOf, checkOf, ok, hold } = require('./app_harness');

const installed = (v, over = {}) => statusOf({ gameInstalled: true, installedVersion: v, ...over });

const focused = (page) => page.page.evaluate(() =>
  (document.activeElement && document.activeElement.id) || (document.activeElement || {}).tagName);
const padOn = (page) => page.page.evaluate(() => document.body.classList.contains('pad'));
const focusOn = (page, id) => page.page.evaluate((i) => document.getElementById(i).focus(), id);
const blur = (page) => page.page.evaluate(() => document.activeElement && document.activeElement.blur());

// Pad mode off (the first mouse move sets the origin, the second ends it) and nothing focused.
async function resetPad(page) {
  if (await padOn(page)) {
    // A move to where the pointer already is may fire nothing; a third move is harmless.
    await page.page.mouse.move(1, 1);
    await page.page.mouse.move(200, 200);
    await page.page.mouse.move(1, 1);
  }
  await blur(page);
  assert.equal(await padOn(page), false);
}

// Takes the input focus away from the page's window: another page comes to the front.
async function loseWindowFocus(page) {
  const cdp = await page.page.context().newCDPSession(page.page);
  await cdp.send('Emulation.setFocusEmulationEnabled', { enabled: false });
  const other = await page.page.context().newPage();
  await other.bringToFront();
  await page.until('the window to lose the focus', () => !document.hasFocus());
  return other;
}

describe('pad actions', () => {
  let browser;
  before(async () => { browser = await startBrowser(); });
  after(async () => { await browser.close(); });

  it('the first press only turns pad mode on and focuses the main button', async () => {
    const page = await browser.open({ status: ok(statusOf()), check: ok(checkOf()), install: hold });
    try {
      await page.untilMain('Install');
      assert.equal(await focused(page), 'BODY');
      const presses = [
        ...['up', 'down', 'left', 'right', 'a', 'b', 'x', 'y', 'start', 'jump', 7]
          .map((a) => ({ what: `pad ${a}`, run: () => page.emit('pad', a) })),
        ...['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight']
          .map((k) => ({ what: k, run: () => page.page.keyboard.press(k) })),
      ];
      await page.clearCalls();
      for (const p of presses) {
        await resetPad(page);
        await p.run();
        assert.equal(await padOn(page), true, p.what);
        assert.equal(await focused(page), 'main-action', p.what);
      }
      // None of them pressed a button.
      assert.deepEqual(await page.names(), []);
    } finally {
      await page.close();
    }
  });

  it('acts on the focused button once pad mode is on', async () => {
    const page = await browser.open({
      status: ok(statusOf()), check: ok(checkOf()), install: hold, open_path: ok(null),
    });
    try {
      await page.untilMain('Install');
      await page.page.keyboard.press('ArrowDown');
      await page.clearCalls();

      await focusOn(page, 'open-folder');
      await page.emit('pad', 'a');
      assert.deepEqual(await page.calls(), [{ name: 'open_path', args: { which: 'user' } }]);

      await page.emit('pad', 'x');
      assert.equal(await focused(page), 'open-folder');
      await page.emit('pad', 'b');
      assert.equal(await focused(page), 'main-action');

      await page.clearCalls();
      await focusOn(page, 'open-site');
      await page.emit('pad', 'y');
      await page.untilCalls(3);
      await page.untilIdle();
      assert.deepEqual(await page.names(), ['status', 'check', 'status']);
      assert.equal(await focused(page), 'open-site');

      await page.clearCalls();
      await page.emit('pad', 'start');
      await page.untilHeld('install');
      assert.deepEqual(await page.names(), ['install']);
      // The install disabled the focused main button: the focus went to the first focusable one.
      // "start" does nothing while the main button is disabled, "y" nothing while installing.
      await page.emit('pad', 'start');
      await page.emit('pad', 'y');
      assert.deepEqual(await page.names(), ['install']);
    } finally {
      await page.close();
    }
  });

  it('"a" on nothing focuses the main button and presses it, "start" only focuses', async () => {
    const page = await browser.open({ status: ok(statusOf()), check: ok(checkOf()), install: hold });
    try {
      await page.untilMain('Install');
      await page.page.keyboard.press('ArrowDown');
      await page.clearCalls();

      for (const action of ['start', 'y', 'b', 'x', 'down']) {
        await blur(page);
        await page.emit('pad', action);
        assert.equal(await focused(page), 'main-action', action);
      }
      assert.deepEqual(await page.names(), []);

      await blur(page);
      await page.emit('pad', 'a');
      await page.untilHeld('install');
      assert.deepEqual(await page.names(), ['install']);
      // The main button is now disabled ("Installing…"): the focus moved on by itself.
      await page.until('the re-focus', () => document.activeElement.id === 'check-updates');
    } finally {
      await page.close();
    }
  });

  it('arrow keys never scroll; other keys are left alone', async () => {
    const page = await browser.open({ status: ok(statusOf()), check: ok(checkOf()) });
    try {
      await page.untilIdle();
      await page.page.evaluate(() => {
        window.__prevented = [];
        window.addEventListener('keydown', (e) => window.__prevented.push([e.key, e.defaultPrevented]));
      });
      for (const k of ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'KeyA', 'Enter']) {
        await page.page.keyboard.press(k);
      }
      assert.deepEqual(await page.page.evaluate(() => window.__prevented), [
        ['ArrowUp', true], ['ArrowDown', true], ['ArrowLeft', true], ['ArrowRight', true],
        ['a', false], ['Enter', false],
      ]);
    } finally {
      await page.close();
    }
  });

  it('ignores pad events while the window is not focused, except on a Steam Deck', async () => {
    for (const deck of [false, true]) {
      const page = await browser.open({
        status: ok(statusOf({ steamDeck: deck })), check: ok(checkOf()), install: hold,
      });
      let other;
      try {
        await page.untilMain('Install');
        await page.untilIdle();
        other = await loseWindowFocus(page);
        await blur(page);
        const padBefore = await padOn(page);
        await page.emit('pad', 'down');
        if (deck) {
          assert.equal(await padOn(page), true);
          assert.equal(await focused(page), 'main-action');
          await page.emit('pad', 'a');
          await page.untilHeld('install');
        } else {
          assert.equal(padBefore, false);
          await page.emit('pad', 'a');
          assert.equal(await padOn(page), false);
          assert.equal(await focused(page), 'BODY');
          assert.deepEqual(await page.names(), ['status', 'check', 'status']);
        }
      } finally {
        if (other) await other.close();
        await page.close();
      }
    }
  });
});

describe('focus moves on the page', () => {
  let browser;
  before(async () => { browser = await startBrowser(); });
  after(async () => { await browser.close(); });

  it('walks the top bar left and right and stops at its ends', async () => {
    const page = await browser.open({ status: ok(installed('0.9.0')), check: ok(checkOf({ updateAvailable: false })) });
    try {
      await page.untilIdle();
      await focusOn(page, 'check-updates');
      const walk = [
        ['ArrowRight', 'open-folder'], ['ArrowRight', 'open-blueprints'], ['ArrowRight', 'open-site'],
        ['ArrowRight', 'toggle-fullscreen'], ['ArrowRight', 'toggle-fullscreen'],
        ['ArrowLeft', 'open-site'], ['ArrowLeft', 'open-blueprints'], ['ArrowLeft', 'open-folder'],
        ['ArrowLeft', 'check-updates'], ['ArrowLeft', 'check-updates'],
        ['ArrowDown', 'main-action'], ['ArrowLeft', 'main-action'], ['ArrowRight', 'main-action'],
        ['ArrowDown', 'main-action'],
      ];
      for (const [key, want] of walk) {
        await page.page.keyboard.press(key);
        assert.equal(await focused(page), want, `${key} → ${want}`);
      }
      await page.page.keyboard.press('ArrowUp');
      assert.match(await focused(page), /^(check-updates|open-folder|open-blueprints|open-site|toggle-fullscreen)$/);
    } finally {
      await page.close();
    }
  });

  it('reaches "Play … instead" above the main button', async () => {
    const page = await browser.open({ status: ok(installed('0.8.2')), check: ok(checkOf()) });
    try {
      await page.untilMain('Update');
      await page.emit('pad', 'down');
      assert.equal(await focused(page), 'main-action');
      await page.emit('pad', 'up');
      assert.equal(await focused(page), 'play-old');
      await page.emit('pad', 'left');
      assert.equal(await focused(page), 'play-old');
      await page.emit('pad', 'down');
      assert.equal(await focused(page), 'main-action');
    } finally {
      await page.close();
    }
  });
});

describe('focus moves between laid-out boxes', () => {
  let browser;
  let page;
  before(async () => {
    browser = await startBrowser();
    page = await browser.open({ status: ok(statusOf()), check: ok(checkOf()) });
    await page.untilIdle();
  });
  after(async () => {
    await page.close();
    await browser.close();
  });

  // Puts check-updates at (400, 300) 100 × 40 and the given buttons at their boxes; every other
  // button is hidden. Focus starts on check-updates with pad mode off.
  async function layout(boxes) {
    await resetPad(page);
    await page.page.evaluate((b) => {
      const place = (el, [left, top, width, height]) => {
        Object.assign(el.style, {
          position: 'absolute', margin: '0', padding: '0',
          left: `${left}px`, top: `${top}px`, width: `${width}px`, height: `${height}px`,
        });
      };
      const all = { 'check-updates': [400, 300, 100, 40], ...b };
      for (const el of document.querySelectorAll('button')) {
        el.removeAttribute('style');
        if (all[el.id]) {
          el.hidden = false;
          place(el, all[el.id]);
        } else {
          el.hidden = true;
        }
      }
      document.getElementById('check-updates').focus();
    }, boxes);
  }

  const cases = [
    {
      name: 'straight below at 40 beats diagonal at 10 down and 20 across',
      boxes: { 'open-folder': [520, 350, 100, 40], 'open-blueprints': [400, 380, 100, 40] },
      key: 'ArrowDown', want: 'open-blueprints',
    },
    {
      name: 'equal scores: the earlier button wins (diagonal first)',
      boxes: { 'open-folder': [280, 350, 100, 40], 'open-blueprints': [400, 390, 100, 40] },
      key: 'ArrowDown', want: 'open-folder',
    },
    {
      name: 'equal scores: the earlier button wins (straight first)',
      boxes: { 'open-folder': [400, 390, 100, 40], 'open-blueprints': [280, 350, 100, 40] },
      key: 'ArrowDown', want: 'open-folder',
    },
    {
      name: 'a box touching the bottom edge is in the row; one a pixel lower is not',
      boxes: { 'open-folder': [510, 341, 50, 40], 'open-blueprints': [600, 340, 50, 40] },
      key: 'ArrowRight', want: 'open-blueprints',
    },
    {
      name: 'nothing in the row: the focus stays',
      boxes: { 'open-folder': [200, 341, 50, 40], 'open-blueprints': [200, 200, 50, 40] },
      key: 'ArrowLeft', want: 'check-updates',
    },
    {
      name: 'the nearest in the row wins to the left',
      boxes: { 'open-folder': [100, 300, 50, 40], 'open-blueprints': [250, 310, 50, 40] },
      key: 'ArrowLeft', want: 'open-blueprints',
    },
    {
      name: 'a level centre is never above',
      boxes: { 'open-folder': [700, 310, 50, 20] },
      key: 'ArrowUp', want: 'check-updates',
    },
    {
      name: 'a level centre is never below',
      boxes: { 'open-folder': [700, 300, 50, 40] },
      key: 'ArrowDown', want: 'check-updates',
    },
    {
      name: 'an overlapping box whose centre is higher is reached first',
      boxes: { 'open-folder': [400, 200, 100, 40], 'open-blueprints': [430, 290, 40, 40] },
      key: 'ArrowUp', want: 'open-blueprints',
    },
    {
      name: 'a box to the right is never to the left',
      boxes: { 'open-folder': [450, 300, 100, 40] },
      key: 'ArrowLeft', want: 'check-updates',
    },
    {
      name: 'a side gap counts twice when going up',
      boxes: { 'open-folder': [530, 250, 50, 40], 'open-blueprints': [400, 150, 100, 40] },
      // open-folder: 10 + 2 × 30 = 70; open-blueprints: 110 + 0.
      key: 'ArrowUp', want: 'open-folder',
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      await layout(c.boxes);
      await page.page.keyboard.press(c.key);
      assert.equal(await focused(page), c.want);
    });
  }
});

describe('pad mode and the mouse', () => {
  let browser;
  before(async () => { browser = await startBrowser(); });
  after(async () => { await browser.close(); });

  it('ends pad mode only once the pointer is more than 12 px from where it first moved', async () => {
    const page = await browser.open({ status: ok(statusOf()), check: ok(checkOf()) });
    try {
      await page.untilIdle();
      const mouse = page.page.mouse;
      // A move while pad mode is off sets no origin.
      await mouse.move(100, 100);
      await page.page.keyboard.press('ArrowDown');
      assert.equal(await padOn(page), true);
      const moves = [
        [300, 300, true], // the first move in pad mode only sets the origin
        [306, 300, true],
        [312, 300, true], // exactly 12 px away
        [300, 312, true],
        [309, 308, false], // 12.04 px away
      ];
      for (const [x, y, pad] of moves) {
        await mouse.move(x, y);
        assert.equal(await padOn(page), pad, `at ${x},${y}`);
      }
      // Leaving pad mode leaves the focus where it was.
      assert.equal(await focused(page), 'main-action');

      // The next press turns it on again, and the next move takes a fresh origin.
      await page.emit('pad', 'x');
      assert.equal(await padOn(page), true);
      await mouse.move(700, 500);
      assert.equal(await padOn(page), true);
      await mouse.move(700, 513);
      assert.equal(await padOn(page), false);
    } finally {
      await page.close();
    }
  });
});

describe('the focus outline and pad mode', () => {
  let browser;
  before(async () => { browser = await startBrowser(); });
  after(async () => { await browser.close(); });

  const outline = (page) => page.page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);

  // Each way into pad mode: the outline shows while it lasts and goes with it; the focus stays.
  const entries = [
    { what: 'an arrow key', press: (page) => page.page.keyboard.press('ArrowDown'), focus: 'main-action' },
    { what: 'a pad press', press: (page) => page.emit('pad', 'x'), focus: 'main-action' },
    {
      what: 'a move from a button',
      press: async (page) => { await page.emit('pad', 'x'); await page.page.keyboard.press('ArrowUp'); },
      focus: 'play-old',
    },
  ];
  for (const e of entries) {
    it(`hides the outline when the mouse ends pad mode entered by ${e.what}`, async () => {
      const page = await browser.open({ status: ok(installed('0.8.2')), check: ok(checkOf()) });
      try {
        await page.untilMain('Update');
        await e.press(page);
        assert.equal(await padOn(page), true);
        assert.equal(await focused(page), e.focus);
        assert.equal(await outline(page), 'solid');
        await page.page.mouse.move(100, 100);
        await page.page.mouse.move(100, 130);
        assert.equal(await padOn(page), false);
        assert.equal(await focused(page), e.focus);
        assert.equal(await outline(page), 'none');
        // Back in pad mode the same focus is outlined again.
        await page.emit('pad', 'x');
        assert.equal(await outline(page), 'solid');
      } finally {
        await page.close();
      }
    });
  }

  it('keeps the outline of Tab focus when the mouse ends pad mode', async () => {
    const page = await browser.open({ status: ok(installed('0.8.2')), check: ok(checkOf()) });
    try {
      await page.untilMain('Update');
      await page.page.keyboard.press('Tab');
      assert.equal(await focused(page), 'check-updates');
      assert.equal(await outline(page), 'solid');
      await page.emit('pad', 'x');
      await page.page.mouse.move(100, 100);
      await page.page.mouse.move(100, 130);
      assert.equal(await padOn(page), false);
      assert.equal(await focused(page), 'check-updates');
      assert.equal(await outline(page), 'solid');
    } finally {
      await page.close();
    }
  });
});

describe('re-focus after buttons change', () => {
  let browser;
  before(async () => { browser = await startBrowser(); });
  after(async () => { await browser.close(); });

  it('in pad mode, a hidden or disabled focused button hands the focus on', async () => {
    const page = await browser.open({
      status: ok(installed('0.8.2')), check: [ok(checkOf()), hold, hold],
    });
    try {
      await page.untilMain('Update');
      await page.emit('pad', 'down');
      await page.emit('pad', 'up');
      assert.equal(await focused(page), 'play-old');
      // "Check for updates" draws the unchecked state: play-old is hidden, "Play" is enabled.
      await page.emit('pad', 'y');
      await page.untilHeld('check');
      await page.until('the re-focus', () => document.activeElement.id === 'main-action');
      await page.resolveHeld('check', ok(checkOf()));
      await page.untilIdle();

      // The focused check-updates is disabled by its own refresh: the focus goes to Play.
      await focusOn(page, 'check-updates');
      await page.emit('pad', 'a');
      await page.untilHeld('check');
      await page.until('the re-focus', () => document.activeElement.id === 'main-action');
      await page.resolveHeld('check', ok(checkOf()));
      await page.untilIdle();
    } finally {
      await page.close();
    }
  });

  it('with pad mode off, the focus is not moved', async () => {
    const page = await browser.open({
      status: ok(installed('0.8.2')), check: [ok(checkOf()), hold],
    });
    try {
      await page.untilMain('Update');
      await focusOn(page, 'check-updates');
      await page.page.evaluate(() => document.getElementById('check-updates').click());
      await page.untilHeld('check');
      await page.page.evaluate(() => new Promise((r) => setTimeout(r, 30)));
      assert.notEqual(await focused(page), 'main-action');
      assert.equal(await padOn(page), false);
    } finally {
      await page.close();
    }
  });
});

describe('Steam Deck start-up', () => {
  let browser;
  before(async () => { browser = await startBrowser(); });
  after(async () => { await browser.close(); });

  const cases = [
    { name: 'focuses the enabled main button', check: ok(checkOf()), want: 'main-action' },
    {
      name: 'focuses the first focusable button when the main button is disabled',
      check: ok(checkOf({ gameAvailable: false, updateAvailable: false })),
      want: 'check-updates',
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const page = await browser.open({ status: ok(statusOf({ steamDeck: true })), check: c.check });
      try {
        await page.untilIdle();
        await page.until('deck mode', () => document.body.classList.contains('deck'));
        assert.equal(await padOn(page), true);
        assert.equal(await focused(page), c.want);
      } finally {
        await page.close();
      }
    });
  }

  it('is not entered on a desktop', async () => {
    const page = await browser.open({ status: ok(statusOf()), check: ok(checkOf()) });
    try {
      await page.untilIdle();
      const s = await page.snapshot();
      assert.deepEqual([s.deck, s.pad, s.focus], [false, false, 'BODY']);
    } finally {
      await page.close();
    }
  });
});
