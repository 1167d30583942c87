'use strict';
// How the style sheet answers the classes and attributes the page script sets:
// error, indeterminate, pad, deck, hidden and disabled, plus hover, press and focus.

const { describe, it, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { finishTransitions, openPage, startBrowser, startServer } = require('./harness');

const MUTED = 'rgb(154, 163, 189)';
const TEXT = 'rgb(233, 236, 245)';
const ACCENT = 'rgb(255, 157, 46)';
const ACCENT_2 = 'rgb(255, 210, 122)';
const CYAN = 'rgb(127, 224, 255)';
const DANGER = 'rgb(255, 107, 107)';

describe('launcher page states', () => {
  let server;
  let browser;
  let page;

  before(async () => {
    server = await startServer();
    browser = await startBrowser();
  });

  beforeEach(async () => {
    await page?.close();
    page = await openPage(browser.context, server.url, { width: 1000, height: 620 });
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  const style = (sel, props) =>
    page.locator(sel).evaluate((el, props) => {
      const cs = getComputedStyle(el);
      return Object.fromEntries(props.map((p) => [p, cs.getPropertyValue(p)]));
    }, props);

  it('shows a failure in the status line in the danger colour, and only then', async () => {
    await page.evaluate(() => { document.getElementById('status-line').textContent = 'Bad zip: no entries'; });
    assert.equal((await style('#status-line', ['color'])).color, MUTED);
    await page.evaluate(() => document.getElementById('status-line').classList.add('error'));
    assert.equal((await style('#status-line', ['color'])).color, DANGER);
    await page.evaluate(() => document.getElementById('status-line').classList.remove('error'));
    assert.equal((await style('#status-line', ['color'])).color, MUTED);
  });

  it('writes versions in the version line in bold accent', async () => {
    await page.evaluate(() => {
      const b = document.createElement('b');
      b.textContent = '1.2.3';
      document.getElementById('version-line').replaceChildren('Version ', b, ' \u00b7 up to date');
    });
    assert.deepEqual(await style('#version-line b', ['color', 'font-weight']), { color: ACCENT, 'font-weight': '500' });
    assert.equal((await style('#version-line', ['color'])).color, TEXT);
  });

  it('follows the script\'s width, but slides a 30 % slice while indeterminate', async () => {
    await page.evaluate(() => {
      document.getElementById('progress').hidden = false;
      document.getElementById('progress-fill').style.width = '80%';
    });
    await finishTransitions(page);
    const measure = () => page.evaluate(() => {
      const bar = document.querySelector('.bar');
      const fill = document.getElementById('progress-fill');
      return {
        ratio: fill.offsetWidth / bar.clientWidth,
        animation: getComputedStyle(fill).animationName,
      };
    });
    let m = await measure();
    assert.equal(m.animation, 'none');
    assert.ok(Math.abs(m.ratio - 0.8) < 0.01, `fill at ${m.ratio}`);

    await page.evaluate(() => {
      const fill = document.getElementById('progress-fill');
      fill.classList.add('indeterminate');
      fill.style.width = '55%'; // ignored while the class is on
    });
    await finishTransitions(page);
    m = await measure();
    assert.equal(m.animation, 'slide');
    assert.ok(Math.abs(m.ratio - 0.3) < 0.01, `slice at ${m.ratio}`);

    // The slice starts just outside the bar's left end and ends just outside its right end.
    const ends = await page.evaluate(() => {
      const bar = document.querySelector('.bar');
      const fill = document.getElementById('progress-fill');
      const [anim] = fill.getAnimations().filter((a) => a.animationName === 'slide');
      anim.pause();
      const inner = bar.getBoundingClientRect();
      const left = inner.left + bar.clientLeft;
      const right = left + bar.clientWidth;
      anim.currentTime = 0;
      const start = fill.getBoundingClientRect();
      const duration = anim.effect.getComputedTiming().duration;
      anim.currentTime = duration - 0.001;
      const end = fill.getBoundingClientRect();
      return { duration, left, right, startRight: start.right, endLeft: end.left };
    });
    assert.equal(ends.duration, 1200);
    assert.ok(Math.abs(ends.startRight - ends.left) < 0.5, `slice starts at ${ends.startRight}, bar at ${ends.left}`);
    assert.ok(ends.endLeft >= ends.right && ends.endLeft - ends.right < 0.05 * (ends.right - ends.left),
      `slice ends at ${ends.endLeft}, bar ends at ${ends.right}`);

    await page.evaluate(() => document.getElementById('progress-fill').classList.remove('indeterminate'));
    await finishTransitions(page);
    m = await measure();
    assert.equal(m.animation, 'none');
    assert.ok(Math.abs(m.ratio - 0.55) < 0.01, `fill back at the script's width: ${m.ratio}`);
  });

  it('takes hidden parts out of the layout and puts them back', async () => {
    for (const id of ['launcher-banner', 'progress', 'play-old', 'add-steam', 'quit']) {
      const shown = await page.evaluate((id) => {
        const el = document.getElementById(id);
        if (!el.textContent) el.textContent = 'Play 0.9.0 instead';
        el.hidden = false;
        const on = [getComputedStyle(el).display, el.getBoundingClientRect().height > 0];
        el.hidden = true;
        const off = [getComputedStyle(el).display, el.getBoundingClientRect().height];
        return { on, off };
      }, id);
      assert.equal(shown.on[1], true, `${id} takes room when shown`);
      assert.notEqual(shown.on[0], 'none', id);
      assert.deepEqual(shown.off, ['none', 0], id);
    }
    assert.equal(await page.evaluate(() => {
      const el = document.getElementById('launcher-banner');
      el.hidden = false;
      return getComputedStyle(el).display;
    }), 'flex');
  });

  it('keeps a disabled main button still and muted; an enabled one rises and sinks', async () => {
    const main = page.locator('#main-action');
    await main.hover();
    await finishTransitions(page);
    assert.deepEqual(await style('#main-action', ['color', 'background-color', 'transform', 'cursor', 'box-shadow']), {
      color: MUTED,
      'background-color': 'rgb(20, 28, 48)',
      transform: 'none',
      cursor: 'default',
      'box-shadow': 'rgba(110, 200, 230, 0.28) 0px 0px 0px 1px inset',
    });

    await page.evaluate(() => { document.getElementById('main-action').disabled = false; });
    await page.mouse.move(5, 5);
    await finishTransitions(page);
    assert.deepEqual(await style('#main-action', ['color', 'background-color', 'transform', 'cursor']), {
      color: 'rgb(18, 10, 0)', 'background-color': ACCENT, transform: 'none', cursor: 'pointer',
    });
    await main.hover();
    await finishTransitions(page);
    assert.deepEqual(await style('#main-action', ['background-color', 'transform']), {
      'background-color': ACCENT_2, transform: 'matrix(1, 0, 0, 1, 0, -1)',
    });
    await page.mouse.down();
    await finishTransitions(page);
    assert.equal((await style('#main-action', ['transform'])).transform, 'matrix(1, 0, 0, 1, 0, 1)');
    await page.mouse.up();
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('main-action')).fontFamily),
      'Silkscreen, monospace');
  });

  it('dims disabled link buttons and leaves their colour alone under the pointer', async () => {
    const link = page.locator('#check-updates');
    await link.hover();
    assert.deepEqual(await style('#check-updates', ['color', 'cursor', 'opacity']), {
      color: TEXT, cursor: 'pointer', opacity: '1',
    });
    await page.evaluate(() => { document.getElementById('check-updates').disabled = true; });
    await page.mouse.move(5, 5);
    await link.hover({ force: true });
    assert.deepEqual(await style('#check-updates', ['color', 'cursor', 'opacity']), {
      color: MUTED, cursor: 'default', opacity: '0.5',
    });
  });

  it('outlines the focus for the keyboard and in pad mode, never after a mouse click', async () => {
    const outline = (sel) => style(sel, ['outline-style', 'outline-width', 'outline-color', 'outline-offset']);
    const CYAN_OUTLINE = {
      'outline-style': 'solid', 'outline-width': '3px', 'outline-color': CYAN, 'outline-offset': '4px',
    };
    await page.click('#open-site');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'open-site');
    assert.equal((await outline('#open-site'))['outline-style'], 'none');
    assert.equal((await style('#open-site', ['color'])).color, TEXT); // under the pointer

    await page.mouse.move(5, 5);
    assert.equal((await style('#open-site', ['color'])).color, MUTED);
    await page.keyboard.press('Tab');
    const keyboardFocus = await page.evaluate(() => document.activeElement.id);
    assert.equal(keyboardFocus, 'toggle-fullscreen');
    assert.deepEqual(await outline('#toggle-fullscreen'), CYAN_OUTLINE);

    await page.evaluate(() => {
      document.body.classList.add('pad');
      document.getElementById('main-action').disabled = false;
      document.getElementById('open-folder').focus({ focusVisible: false });
    });
    await page.click('#open-folder');
    assert.deepEqual(await outline('#open-folder'), CYAN_OUTLINE);
    await page.mouse.move(5, 5);
    assert.equal((await style('#open-folder', ['color'])).color, TEXT, 'a focused link is bright in pad mode');
    await page.click('#main-action');
    assert.deepEqual(await outline('#main-action'), CYAN_OUTLINE);
    assert.equal((await style('#main-action', ['border-top-left-radius']))['border-top-left-radius'], '4px');
  });

  it('shows the pad hints only in pad mode, each letter in a circle', async () => {
    assert.equal((await style('#pad-hints', ['display'])).display, 'none');
    await page.evaluate(() => document.body.classList.add('pad'));
    assert.deepEqual(await style('#pad-hints', ['display', 'column-gap', 'font-size', 'color']), {
      display: 'flex', 'column-gap': '14px', 'font-size': '12px', color: MUTED,
    });
    const letters = await page.$$eval('#pad-hints i', (els) => els.map((el) => {
      const cs = getComputedStyle(el);
      const r = el.getBoundingClientRect();
      const word = el.nextSibling;
      const range = document.createRange();
      range.selectNodeContents(word);
      return {
        size: [r.width, r.height],
        border: `${cs.borderTopWidth} ${cs.borderTopStyle} ${cs.borderTopColor}`,
        round: cs.borderTopLeftRadius,
        font: `${cs.fontFamily} ${cs.fontSize} ${cs.fontStyle}`,
        color: cs.color,
        gapToWord: Math.round(range.getBoundingClientRect().left - r.right),
        centred: Math.abs((r.top + r.bottom) / 2 - (range.getBoundingClientRect().top + range.getBoundingClientRect().bottom) / 2) < 1.5,
      };
    }));
    for (const l of letters) {
      assert.deepEqual(l, {
        size: [18, 18],
        border: '1px solid rgba(110, 200, 230, 0.6)',
        round: '50%',
        font: 'Silkscreen, monospace 10px normal',
        color: TEXT,
        gapToWord: 6,
        centred: true,
      });
    }
  });

  it('enlarges the small print on a Steam Deck', async () => {
    const sizes = () => page.evaluate(() => [
      '.top-right', '#check-updates', '#launcher-version', '#play-old', '.pad-hints', '.brand', '#status-line',
    ].map((sel) => getComputedStyle(document.querySelector(sel)).fontSize));
    assert.deepEqual(await sizes(), ['12px', '12px', '12px', '12px', '12px', '17px', '13px']);
    await page.evaluate(() => document.body.classList.add('deck', 'pad'));
    assert.deepEqual(await sizes(), ['15px', '15px', '15px', '15px', '15px', '17px', '13px']);
  });

  it('drifts the backdrop along the ease-in-out curve, in steps that keep it within a pixel of it', async () => {
    const bg = await page.evaluate(() => {
      const el = document.querySelector('.bg');
      const cs = getComputedStyle(el);
      const [anim] = el.getAnimations();
      anim.pause();
      // The same movement drawn smoothly by the engine's own ease-in-out, on a twin element.
      const twin = el.cloneNode();
      twin.style.animation = 'none';
      el.after(twin);
      const smooth = twin.animate(
        [{ transform: 'translateY(0) scale(1.03)' }, { transform: 'translateY(-1%) scale(1.09)' }],
        { duration: 50000, easing: 'ease-in-out', iterations: Infinity, direction: 'alternate' });
      smooth.pause();
      // The corners of a box after its transform (about its centre), in CSS pixels.
      const corners = (node) => {
        const m = new DOMMatrix(getComputedStyle(node).transform);
        const w = node.offsetWidth;
        const h = node.offsetHeight;
        return [[0, 0], [w, 0], [0, h], [w, h]].flatMap(([x, y]) => {
          const p = m.transformPoint(new DOMPoint(x - w / 2, y - h / 2));
          return [p.x + w / 2, p.y + h / 2];
        });
      };
      const samples = [];
      for (let t = 0; t <= 100000; t += 250) {
        anim.currentTime = t;
        smooth.currentTime = t;
        samples.push({ t, drawn: corners(el), curve: corners(twin), transform: getComputedStyle(el).transform });
      }
      anim.currentTime = 0;
      const start = getComputedStyle(el).transform;
      anim.currentTime = 50000;  // the turn: the backward run starts from the end
      const end = getComputedStyle(el).transform;
      twin.remove();
      return {
        position: cs.position,
        zIndex: cs.zIndex,
        image: cs.backgroundImage.replace(location.origin, ''),
        size: cs.backgroundSize,
        place: cs.backgroundPosition,
        repeat: cs.backgroundRepeat,
        animation: `${cs.animationName} ${cs.animationDuration} ${cs.animationIterationCount} ${cs.animationDirection}`,
        samples,
        start,
        end,
        height: el.offsetHeight,
        width: el.offsetWidth,
      };
    });
    assert.equal(bg.position, 'fixed');
    assert.equal(bg.zIndex, '-1');
    assert.equal(bg.image,
      'linear-gradient(to top, rgb(5, 6, 13) 0%, rgba(5, 6, 13, 0.7) 28%, rgba(0, 0, 0, 0) 60%), ' +
      'linear-gradient(rgba(5, 6, 13, 0.75) 0%, rgba(0, 0, 0, 0) 22%), url("/bg.jpg")');
    // The picture is the last layer: centred, 35 % down, covering, not repeated.
    assert.equal(bg.size.split(', ').pop(), 'cover');
    assert.equal(bg.place.split(', ').pop(), '50% 35%');
    assert.equal(bg.repeat.split(', ').pop(), 'no-repeat');
    assert.equal(bg.animation, 'drift 50s infinite alternate');
    assert.deepEqual([bg.width, bg.height], [1000, 620]);
    assert.equal(bg.start, 'matrix(1.03, 0, 0, 1.03, 0, 0)');
    const m = bg.end.match(/matrix\(([^)]+)\)/)[1].split(',').map(Number);
    assert.ok(Math.abs(m[0] - 1.09) < 1e-3 && Math.abs(m[3] - 1.09) < 1e-3, bg.end);
    assert.ok(Math.abs(m[5] + bg.height * 0.01) < 0.05, `shifted up by 1 % of ${bg.height}: ${bg.end}`);

    // Forwards and backwards, every corner stays within two thirds of a pixel of the smooth curve.
    let worst = 0;
    for (const s of bg.samples) {
      for (let i = 0; i < 8; i++) worst = Math.max(worst, Math.abs(s.drawn[i] - s.curve[i]));
    }
    assert.ok(worst <= 0.65, `the drawn backdrop strays ${worst.toFixed(3)} px from the curve`);
    // It keeps moving, but in steps: one run holds a few dozen positions, each a small step from
    // the last, and the engine has nothing to repaint between them.
    const run = bg.samples.filter((s) => s.t <= 50000);
    const positions = run.filter((s, i) => i === 0 || s.transform !== run[i - 1].transform);
    assert.ok(positions.length >= 20 && positions.length <= 26, `${positions.length} positions in one run`);
    for (let i = 1; i < positions.length; i++) {
      const step = Math.max(...positions[i].drawn.map((v, k) => Math.abs(v - positions[i - 1].drawn[k])));
      assert.ok(step > 0 && step <= 1.3, `step ${i} moves ${step.toFixed(3)} px`);
    }
  });
});
