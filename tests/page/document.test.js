'use strict';
// The launcher page as it loads: its head, its elements with their ids,
// classes and texts, the first states the page script starts from, and the
// files it loads under its content security policy.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { PAGE_FILES, openPage, startBrowser, startServer } = require('./harness');

describe('launcher page document', () => {
  let server;
  let browser;
  let page;
  const consoleErrors = [];

  before(async () => {
    server = await startServer();
    browser = await startBrowser();
    browser.context.on('console', (msg) => {
      if (msg.type() === 'error') consoleErrors.push(`${msg.text()} ${msg.location().url}`);
    });
    page = await openPage(browser.context, server.url, {
      initScript: () => {
        window.policyViolations = [];
        document.addEventListener('securitypolicyviolation', (e) => {
          window.policyViolations.push(`${e.violatedDirective} ${e.blockedURI}`);
        });
      },
    });
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  it('has the head, the title and one script at the end of the body', async () => {
    const head = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      charset: document.characterSet,
      viewport: document.querySelector('meta[name="viewport"]')?.content,
      title: document.title,
      sheets: [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.getAttribute('href')),
      sheetInHead: document.head.querySelector('link[rel="stylesheet"]') !== null,
      scripts: [...document.scripts].map((s) => s.getAttribute('src')),
      lastInBody: document.body.lastElementChild.outerHTML,
      inlineStyles: document.querySelectorAll('[style], style').length,
      otherResources: document.querySelectorAll('iframe, object, embed, video, audio, link:not([rel="stylesheet"])').length,
    }));
    assert.deepEqual(head, {
      lang: 'en',
      charset: 'UTF-8',
      viewport: 'width=device-width, initial-scale=1',
      title: 'Quor Nelith',
      sheets: ['style.css'],
      sheetInHead: true,
      scripts: ['app.js'],
      lastInBody: '<script src="app.js"></script>',
      inlineStyles: 0,
      otherResources: 0,
    });
  });

  it('lays out its elements in document order with their ids, classes and texts', async () => {
    const E = (tag, parent, id, classes, text) => ({ tag, parent, id, classes, text });
    const expected = [
      E('div', 'body', '', 'bg', ''),
      E('header', 'body', '', 'top', null),
      E('div', '.top', '', 'brand', 'Quor Nelith'),
      E('img', '.brand', '', 'mark', ''),
      E('div', '.top', '', 'top-right', null),
      E('button', '.top-right', 'add-steam', 'link', 'Add to Steam'),
      E('button', '.top-right', 'check-updates', 'link', 'Check for updates'),
      E('button', '.top-right', 'open-folder', 'link', 'Saves'),
      E('button', '.top-right', 'open-blueprints', 'link', 'Blueprints'),
      E('button', '.top-right', 'open-site', 'link', 'Website'),
      E('span', '.top-right', 'launcher-version', 'muted mono', ''),
      E('button', '.top-right', 'toggle-fullscreen', 'link', 'Full screen'),
      E('button', '.top-right', 'quit', 'link', 'Quit'),
      E('div', 'body', 'launcher-banner', 'banner', null),
      E('span', '#launcher-banner', 'launcher-banner-text', '', ''),
      E('button', '#launcher-banner', 'launcher-update', 'btn btn-small', 'Update launcher'),
      E('main', 'body', '', 'hero', null),
      E('p', '.hero', '', 'eyebrow', 'Survive. Build. Fly'),
      E('h1', '.hero', '', '', ''),
      E('img', 'h1', '', 'logo', ''),
      E('p', '.hero', '', 'warning',
        "Pre-alpha. Expect bugs. Saves from an older version won't always load after an update."),
      E('b', '.warning', '', '', 'Pre-alpha.'),
      E('footer', 'body', '', 'panel', null),
      E('div', '.panel', '', 'info', null),
      E('div', '.info', 'version-line', 'line mono', 'Checking for updates\u2026'),
      E('div', '.info', 'status-line', 'line muted', ''),
      E('div', '.info', 'progress', 'progress', null),
      E('div', '#progress', '', 'bar', ''),
      E('div', '.bar', 'progress-fill', 'fill', ''),
      E('div', '#progress', 'progress-text', 'progress-text mono', ''),
      E('div', '.panel', '', 'actions', null),
      E('button', '.actions', 'play-old', 'link', ''),
      E('button', '.actions', 'main-action', 'btn btn-big', 'Checking\u2026'),
      E('div', '.actions', 'pad-hints', 'pad-hints', null),
      E('span', '#pad-hints', '', '', 'ASelect'),
      E('i', '#pad-hints span', '', '', 'A'),
      E('span', '#pad-hints', '', '', 'YCheck for updates'),
      E('i', '#pad-hints span', '', '', 'Y'),
      E('script', 'body', '', '', ''),
    ];
    const actual = await page.evaluate((parents) => {
      const all = [...document.body.querySelectorAll('*')];
      return all.map((el, i) => ({
        tag: el.localName,
        parent: el.parentElement.matches(parents[i]) ? parents[i] : el.parentElement.outerHTML.slice(0, 60),
        id: el.id,
        classes: [...el.classList].join(' '),
        // Containers of several elements are checked through their children.
        text: el.children.length > 1 ? null : el.textContent.replace(/\s+/g, ' ').trim(),
      }));
    }, expected.map((e) => e.parent));
    assert.deepEqual(actual, expected);
  });

  it('names its pictures and tooltips', async () => {
    const attrs = await page.evaluate(() => ({
      mark: [document.querySelector('.mark').getAttribute('src'), document.querySelector('.mark').getAttribute('alt')],
      logo: [document.querySelector('.logo').getAttribute('src'), document.querySelector('.logo').getAttribute('alt')],
      bgHidden: document.querySelector('.bg').getAttribute('aria-hidden'),
      titles: Object.fromEntries([...document.querySelectorAll('button[title]')].map((b) => [b.id, b.title])),
      buttons: [...document.querySelectorAll('button')].map((b) => b.id),
    }));
    assert.deepEqual(attrs, {
      mark: ['icon.svg', ''],
      logo: ['logo.svg', 'Quor Nelith'],
      bgHidden: 'true',
      titles: {
        'add-steam': 'Put the game in your Steam library, for Game Mode on a Steam Deck',
        'open-folder': 'Open the folder with your saves and screenshots',
        'open-blueprints': 'Open the folder with your saved blueprints',
        'toggle-fullscreen': 'Switch between full screen and a window (F11)',
        quit: 'Close the launcher',
      },
      buttons: ['add-steam', 'check-updates', 'open-folder', 'open-blueprints', 'open-site',
        'toggle-fullscreen', 'quit', 'launcher-update', 'play-old', 'main-action'],
    });
  });

  it('starts in the checking state with the hidden parts taking no room', async () => {
    const state = await page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      const shown = (id) => $(id).offsetParent !== null;
      return {
        hiddenAttr: ['add-steam', 'quit', 'launcher-banner', 'progress', 'play-old']
          .filter((id) => $(id).hidden),
        shown: Object.fromEntries(['add-steam', 'quit', 'launcher-banner', 'progress', 'play-old',
          'check-updates', 'main-action', 'pad-hints', 'toggle-fullscreen'].map((id) => [id, shown(id)])),
        disabled: [...document.querySelectorAll('button')].filter((b) => b.disabled).map((b) => b.id),
        mainText: $('main-action').textContent,
        versionLine: $('version-line').textContent,
        empty: ['status-line', 'launcher-version', 'launcher-banner-text', 'play-old', 'progress-text']
          .filter((id) => $(id).textContent === ''),
        statusError: $('status-line').classList.contains('error'),
        fillWidth: getComputedStyle($('progress-fill')).width,
        fillInline: $('progress-fill').style.width,
        bodyClasses: document.body.className,
        focused: document.activeElement === document.body,
      };
    });
    assert.deepEqual(state, {
      hiddenAttr: ['add-steam', 'quit', 'launcher-banner', 'progress', 'play-old'],
      shown: {
        'add-steam': false, quit: false, 'launcher-banner': false, progress: false, 'play-old': false,
        'check-updates': true, 'main-action': true, 'pad-hints': false, 'toggle-fullscreen': true,
      },
      disabled: ['main-action'],
      mainText: 'Checking\u2026',
      versionLine: 'Checking for updates\u2026',
      empty: ['status-line', 'launcher-version', 'launcher-banner-text', 'play-old', 'progress-text'],
      statusError: false,
      fillWidth: '0%',
      fillInline: '',
      bodyClasses: '',
      focused: true,
    });
  });

  it('loads only its own files, all found, with no policy violation', async () => {
    const loaded = await page.evaluate(() => ({
      mark: document.querySelector('.mark').naturalWidth,
      logo: document.querySelector('.logo').naturalWidth,
      font: document.fonts.check('17px Silkscreen'),
      fontStatus: [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'Silkscreen')
        .map((f) => `${f.status} ${f.display} ${f.weight}`),
      bg: performance.getEntriesByType('resource').some((r) => r.name.endsWith('/bg.jpg')),
    }));
    assert.ok(loaded.mark > 0, 'icon.svg decodes');
    assert.ok(loaded.logo > 0, 'logo.svg decodes');
    assert.ok(loaded.bg, 'bg.jpg was fetched for the backdrop');
    assert.equal(loaded.font, true);
    assert.deepEqual(loaded.fontStatus, ['loaded block 400']);

    // The browser asks for /favicon.ico on its own; the page refers to no such file.
    const requested = [...new Set(server.requests)].filter((p) => p !== '/favicon.ico').sort();
    assert.deepEqual(requested, [
      '/app.js', '/bg.jpg', '/fonts/silkscreen.woff2', '/icon.svg', '/index.html', '/logo.svg', '/style.css',
    ]);
    for (const p of requested) assert.ok(PAGE_FILES.includes(p), p);
    assert.deepEqual(await page.evaluate(() => window.policyViolations), []);
    assert.deepEqual(consoleErrors.filter((e) => !e.endsWith('/favicon.ico')), []);
  });

  it('keeps every text unselectable', async () => {
    const warning = await page.locator('.warning').boundingBox();
    await page.mouse.move(warning.x + 4, warning.y + warning.height / 2);
    await page.mouse.down();
    await page.mouse.move(warning.x + warning.width - 4, warning.y + warning.height / 2, { steps: 5 });
    await page.mouse.up();
    await page.mouse.dblclick(warning.x + 40, warning.y + warning.height / 2);
    assert.equal(await page.evaluate(() => window.getSelection().toString()), '');
  });
});
