'use strict';
// Where the page puts things at the window sizes the launcher allows: the
// title's size following the window height, the bars and the panel, long
// texts and the main button's width. Screenshots land in test-artifacts/.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { ARTIFACTS, openPage, startBrowser, startServer } = require('./harness');

const close = (actual, expected, what, tolerance = 0.05) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not ${expected}`);

describe('launcher page layout', () => {
  let server;
  let browser;

  before(async () => {
    server = await startServer();
    browser = await startBrowser();
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  it('sizes the title from the window height', async () => {
    // [window width, height, logo width, title font size]
    const cases = [
      [820, 520, 240, 57.2], // 46 vh would be 239.2 px
      [1000, 620, 285.2, 68.2],
      [1000, 900, 414, 99],
      [1200, 982, 451.72, 108],
      [1300, 1000, 460, 108],
      [1600, 1200, 460, 108],
    ];
    const page = await openPage(browser.context, server.url);
    for (const [width, height, logo, font] of cases) {
      await page.setViewportSize({ width, height });
      const got = await page.evaluate(() => {
        const img = document.querySelector('.logo').getBoundingClientRect();
        return {
          logoWidth: img.width,
          logoHeight: img.height,
          font: parseFloat(getComputedStyle(document.querySelector('h1')).fontSize),
        };
      });
      close(got.logoWidth, logo, `logo width at ${width} x ${height}`);
      close(got.logoHeight, (logo * 20) / 36, `logo height at ${width} x ${height}`);
      close(got.font, font, `title font size at ${width} x ${height}`);
    }
    await page.close();
  });

  for (const [width, height] of [[1000, 620], [820, 520]]) {
    it(`places the bars, the title and the panel at ${width} x ${height}`, async () => {
      const page = await openPage(browser.context, server.url, { width, height });
      const box = (sel) => page.locator(sel).evaluate((el) => el.getBoundingClientRect().toJSON());
      const [brand, mark, group, hero, eyebrow, logo, warning, panel, info, actions, main, fullscreen] =
        await Promise.all(['.brand', '.mark', '.top-right', '.hero', '.eyebrow', '.logo', '.warning',
          '.panel', '.info', '.actions', '#main-action', '#toggle-fullscreen'].map(box));

      // Nothing scrolls: the page fits the window exactly.
      const scroll = await page.evaluate(() => [document.scrollingElement.scrollHeight,
        document.scrollingElement.scrollWidth]);
      assert.deepEqual(scroll, [height, width]);

      // Top bar: brand at the left, the group at the right, both in the 24 px padding.
      close(brand.left, 24, 'brand left');
      close(mark.width, 32, 'mark width');
      close(mark.height, 32, 'mark height');
      close(mark.top, 16, 'mark top');
      close(group.right, width - 24, 'top-right group right');
      close(fullscreen.top + fullscreen.height / 2, mark.top + 16, 'top-right row centred on the brand', 1);

      // Main area: content stacked at its bottom, 40 px in from the left.
      close(eyebrow.left, 40, 'eyebrow left');
      assert.ok(eyebrow.width < 300, `eyebrow is not stretched (${eyebrow.width})`);
      assert.ok(warning.width <= 560, `warning at most 560 px (${warning.width})`);
      close(warning.bottom, hero.bottom - 28, 'warning sits 28 px above the main area bottom');
      close(logo.top, eyebrow.bottom + 14, 'logo 14 px below the eyebrow', 0.5);
      close(warning.top, logo.bottom + 18, 'warning 18 px below the logo', 0.5);
      close(hero.bottom, panel.top, 'panel right below the main area');
      assert.ok(eyebrow.top > mark.bottom, 'main area content stays below the top bar');

      // Panel: 24 px from the window's sides and bottom, info at the left, actions at the right.
      close(panel.left, 24, 'panel left');
      close(panel.right, width - 24, 'panel right');
      close(panel.bottom, height - 24, 'panel bottom');
      close(info.left, panel.left + 25, 'info inside the padding');
      close(actions.right, panel.right - 25, 'actions against the right padding');
      close(main.right, actions.right, 'main button at the right edge');
      assert.ok(info.right <= actions.left - 32 + 0.5, 'a 32 px gap between info and actions');
      close(main.width, 240, 'main button width with its first text');

      fs.mkdirSync(ARTIFACTS, { recursive: true });
      await page.screenshot({ path: path.join(ARTIFACTS, `page-${width}x${height}.png`), animations: 'disabled' });
      await page.close();
    });
  }

  it('ends long texts in an ellipsis and keeps the main button at 240 px or more', async () => {
    const page = await openPage(browser.context, server.url, { width: 820, height: 520 });
    const longText = 'Couldn\'t check for updates: error sending request for url '.repeat(6);
    const cases = [
      // [main button text, play-old text or null]
      ['Play', null],
      ['Update', 'Play 0.9.4-preview.2+build.5177 instead'],
      ['Install', null],
    ];
    for (const [mainText, oldText] of cases) {
      const got = await page.evaluate(([text, mainText, oldText]) => {
        const $ = (id) => document.getElementById(id);
        const before = ['version-line', 'status-line'].map((id) => {
          $(id).textContent = 'x';
          return $(id).getBoundingClientRect().height;
        });
        const b = document.createElement('b');
        b.textContent = '0.12.3';
        $('version-line').replaceChildren('Update available: ', b, ` \u2192 ${text}`);
        $('status-line').textContent = text;
        $('main-action').textContent = mainText;
        $('main-action').disabled = false;
        $('play-old').textContent = oldText ?? '';
        $('play-old').hidden = oldText === null;
        const lines = ['version-line', 'status-line'].map((id) => {
          const el = $(id);
          const cs = getComputedStyle(el);
          return {
            oneLine: Math.abs(el.getBoundingClientRect().height - before.shift()) < 0.5,
            cut: el.scrollWidth > el.clientWidth,
            ellipsis: cs.textOverflow === 'ellipsis' && cs.whiteSpace === 'nowrap' && cs.overflow === 'hidden',
          };
        });
        const panel = document.querySelector('.panel').getBoundingClientRect();
        return {
          lines,
          mainWidth: $('main-action').getBoundingClientRect().width,
          mainRight: $('main-action').getBoundingClientRect().right,
          panelRight: panel.right,
          scrollWidth: document.scrollingElement.scrollWidth,
        };
      }, [longText, mainText, oldText]);
      for (const line of got.lines) assert.deepEqual(line, { oneLine: true, cut: true, ellipsis: true });
      assert.ok(got.mainWidth >= 240, `main button ${got.mainWidth} px with "${mainText}"`);
      close(got.panelRight, 820 - 24, 'panel stays inside the window');
      assert.ok(got.mainRight <= got.panelRight, 'main button stays inside the panel');
      assert.equal(got.scrollWidth, 820);
    }
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: path.join(ARTIFACTS, 'page-long-texts-820x520.png'), animations: 'disabled' });
    await page.close();
  });

  // At the smallest window the banner and the pad hints need more height than there is (the
  // warning takes two lines there): the panel then gives up its bottom margin first.
  for (const [width, height, banner, pad] of [[1000, 620, true, true], [820, 520, true, true],
    [820, 520, true, false], [820, 520, false, true]]) {
    const parts = ['the progress block', banner && 'the banner', pad && 'pad mode'].filter(Boolean).join(', ');
    it(`shows ${parts} at ${width} x ${height} without breaking the layout`, async () => {
      const page = await openPage(browser.context, server.url, { width, height });
      const got = await page.evaluate(([banner, pad]) => {
        const $ = (id) => document.getElementById(id);
        $('launcher-banner').hidden = !banner;
        $('launcher-banner-text').textContent = 'Launcher 0.2.0 is out. Get the new app from the website.';
        $('launcher-update').textContent = 'Open download page';
        $('progress').hidden = false;
        $('progress-fill').style.width = '42.5%';
        $('progress-text').textContent = '212.5 MB of 500.0 MB \u00b7 18.3 MB/s';
        const b = document.createElement('b');
        b.textContent = '0.12.3';
        $('version-line').replaceChildren('Version ', b, ' is ready to install');
        $('status-line').textContent = ''; // an install empties it
        $('main-action').textContent = 'Installing\u2026';
        $('launcher-version').textContent = 'Launcher 0.1.711';
        $('quit').hidden = false;
        $('toggle-fullscreen').textContent = 'Exit full screen';
        document.body.classList.toggle('pad', pad);
        $('check-updates').focus();
        for (const a of document.getAnimations()) if (a instanceof CSSTransition) a.finish();
        const r = (sel) => document.querySelector(sel).getBoundingClientRect();
        return {
          banner: r('.banner'),
          top: r('.top'),
          eyebrow: r('.eyebrow'),
          panel: r('.panel'),
          bar: r('.bar'),
          fill: r('.fill'),
          hints: r('.pad-hints'),
          main: r('#main-action'),
          text: r('#progress-text'),
          scroll: document.scrollingElement.scrollHeight,
        };
      }, [banner, pad]);
      if (banner) {
        close(got.banner.top, got.top.bottom, 'banner right under the top bar');
        close(got.banner.left, 24, 'banner margin');
        assert.ok(got.eyebrow.top >= got.banner.bottom, 'the title block stays clear of the banner');
      } else {
        assert.equal(got.banner.height, 0);
        assert.ok(got.eyebrow.top >= got.top.bottom, 'the title block stays clear of the top bar');
      }
      if (height >= 620) close(got.panel.bottom, height - 24, 'panel 24 px above the bottom');
      for (const part of ['main', 'hints', 'text']) {
        assert.ok(got[part].bottom <= height, `${part} ends at ${got[part].bottom}, inside the window`);
      }
      assert.ok(got.panel.bottom <= height + 20, 'at most the panel\'s bottom padding is cut off');
      assert.ok(got.scroll <= height + 20, 'the page does not scroll; little hangs out');
      close(got.bar.height, 8, 'bar height');
      close(got.fill.width, (got.bar.width - 2) * 0.425, 'fill width follows the script', 0.5);
      if (pad) {
        assert.ok(got.hints.top >= got.main.bottom + 7.5, 'pad hints under the main button');
        close(got.hints.right, got.main.right, 'pad hints aligned right');
      } else {
        assert.equal(got.hints.height, 0);
      }
      fs.mkdirSync(ARTIFACTS, { recursive: true });
      await page.screenshot({ path: path.join(ARTIFACTS, `page-busy-${width}x${height}${banner ? '-banner' : ''}${pad ? '-pad' : ''}.png`), animations: 'disabled' });
      await page.close();
    });
  }
});
