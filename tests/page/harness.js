'use strict';
// Shared set-up for the page tests: a static server for ui/ on 127.0.0.1 that
// answers HTML with the launcher's content security policy, and Debian's
// headless Chromium driven by playwright-core with a fresh profile.

const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
const UI_DIR = path.join(ROOT, 'ui');
const ARTIFACTS = path.join(ROOT, 'test-artifacts');

const CSP =
  "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self'";

// The files the launcher embeds; nothing else is ever served to the page.
const PAGE_FILES = [
  '/index.html',
  '/style.css',
  '/app.js',
  '/icon.svg',
  '/logo.svg',
  '/bg.jpg',
  '/fonts/silkscreen.woff2',
  '/fonts/OFL.txt',
];

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.jpg': 'image/jpeg',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
};

// A stand-in for the page script: the layout tests look at the document as it
// loads, before any script has touched it.
const STUB_SCRIPT = '// page script left out: these tests look at the document alone\n';

/**
 * Serves the embedded page files from ui/. `overrides` maps a path to a body
 * served in place of the file. Resolves to { url, requests, close }.
 */
function startServer({ overrides = { '/app.js': STUB_SCRIPT } } = {}) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const p = url.pathname === '/' ? '/index.html' : url.pathname;
    requests.push(p);
    let body;
    if (Object.prototype.hasOwnProperty.call(overrides, p)) {
      body = Buffer.from(overrides[p]);
    } else if (PAGE_FILES.includes(p)) {
      try {
        body = fs.readFileSync(path.join(UI_DIR, p));
      } catch {
        body = null;
      }
    }
    if (!body) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
      return;
    }
    const headers = { 'content-type': TYPES[path.extname(p)] || 'application/octet-stream' };
    if (p.endsWith('.html')) headers['content-security-policy'] = CSP;
    res.writeHead(200, headers);
    res.end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}/`,
        requests,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

/** Starts Chromium with a new empty profile; resolves to { context, close }. */
async function startBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qn-page-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 1000, height: 620 },
  });
  return {
    context,
    close: async () => {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * Opens the page at the given window size and waits until its pictures and
 * font are in. `initScript` runs before any script of the page.
 */
async function openPage(context, url, { width = 1000, height = 620, initScript } = {}) {
  const page = await context.newPage();
  await page.setViewportSize({ width, height });
  if (initScript) await page.addInitScript(initScript);
  await page.goto(url, { waitUntil: 'load' });
  await page.evaluate(() => document.fonts.ready);
  return page;
}

/** Ends every running CSS transition at once, so a style can be read at its end value. */
async function finishTransitions(page) {
  await page.evaluate(() => {
    for (const a of document.getAnimations()) {
      if (a instanceof CSSTransition) a.finish();
    }
  });
}

module.exports = {
  ARTIFACTS,
  CSP,
  PAGE_FILES,
  UI_DIR,
  finishTransitions,
  openPage,
  startBrowser,
  startServer,
};
