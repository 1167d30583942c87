'use strict';
// The page's pictures and font: their formats and grids, and what they show
// once a browser has drawn them.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { UI_DIR, openPage, startBrowser, startServer } = require('./harness');

/** Reads the frame header of a JPEG: which start-of-frame marker it has and its size. */
function jpegFrame(bytes) {
  assert.equal(bytes.readUInt16BE(0), 0xffd8, 'JPEG start marker');
  let i = 2;
  while (i + 4 <= bytes.length) {
    assert.equal(bytes[i], 0xff, `marker at ${i}`);
    const marker = bytes[i + 1];
    const length = bytes.readUInt16BE(i + 2);
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
      return {
        marker,
        height: bytes.readUInt16BE(i + 5),
        width: bytes.readUInt16BE(i + 7),
        components: bytes[i + 9],
      };
    }
    i += 2 + length;
  }
  throw new Error('no frame header');
}

describe('launcher page art', () => {
  let server;
  let browser;
  let page;

  before(async () => {
    server = await startServer();
    browser = await startBrowser();
    page = await openPage(browser.context, server.url);
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  it('has a 1400 x 788 progressive colour JPEG as the backdrop', () => {
    const bytes = fs.readFileSync(path.join(UI_DIR, 'bg.jpg'));
    assert.deepEqual(jpegFrame(bytes), { marker: 0xc2, width: 1400, height: 788, components: 3 });
    assert.ok(bytes.length < 250 * 1024, `bg.jpg is ${bytes.length} bytes`);
  });

  for (const [file, box] of [['icon.svg', '0 0 64 64'], ['logo.svg', '0 0 36 20']]) {
    it(`draws ${file} in whole cells of a ${box.slice(4).replace(' ', ' x ')} grid`, () => {
      const svg = fs.readFileSync(path.join(UI_DIR, file), 'utf8');
      const root = svg.match(/<svg\b[^>]*>/)[0];
      assert.match(root, new RegExp(`viewBox="${box}"`));
      assert.match(root, /shape-rendering="crispEdges"/);
      assert.doesNotMatch(svg, /<(script|image|foreignObject|style)\b|href=|url\(/, 'nothing external or active');
      // Every shape is made of cells: integer moves and unit-high runs.
      const paths = [...svg.matchAll(/<path fill="#[0-9a-f]{6}" d="([^"]+)"\/>/g)].map((m) => m[1]);
      assert.ok(paths.length > 5, `${paths.length} colours`);
      for (const d of paths) assert.match(d, /^(M\d+ \d+h\d+v1h-\d+z)+$/);
    });
  }

  it('shows the mark as a planet and a ship on a dark-blue rounded square', async () => {
    const px = await page.evaluate(async () => {
      const img = new Image();
      img.src = 'icon.svg';
      await img.decode();
      const c = document.createElement('canvas');
      c.width = 64;
      c.height = 64;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0, 64, 64);
      const data = g.getImageData(0, 0, 64, 64).data;
      const at = (x, y) => [...data.slice((y * 64 + x) * 4, (y * 64 + x) * 4 + 4)];
      const count = (x0, y0, x1, y1, test) => {
        let n = 0;
        for (let y = y0; y < y1; y++) for (let x = x0; x < x1; x++) if (test(at(x, y))) n++;
        return n;
      };
      const colours = new Set();
      for (let i = 0; i < data.length; i += 4) colours.add(data.slice(i, i + 4).join());
      const orange = ([r, g, b]) => r > 200 && g > 90 && g < 210 && b < 120;
      const navy = ([r, g, b, a]) => a === 255 && b > r + 15 && b > g && r + g + b < 200;
      const white = ([r, g, b]) => r > 220 && g > 220 && b > 220;
      return {
        corners: [at(0, 0), at(63, 0), at(0, 63), at(63, 63)].map((p) => p[3]),
        centre: at(32, 32)[3],
        edges: [at(32, 0), at(0, 32), at(63, 32), at(32, 63)].map((p) => p[3]),
        colours: colours.size,
        planetOrange: count(12, 22, 44, 54, orange),
        navyAround: count(2, 2, 30, 20, navy),
        shipWhite: count(40, 2, 62, 22, white),
      };
    });
    assert.deepEqual(px.corners, [0, 0, 0, 0], 'rounded corners are cut off');
    assert.equal(px.centre, 255);
    assert.deepEqual(px.edges, [255, 255, 255, 255]);
    assert.ok(px.colours >= 20, `${px.colours} colours`);
    assert.ok(px.planetOrange > 150, `planet: ${px.planetOrange} orange cells`);
    assert.ok(px.navyAround > 400, `sky: ${px.navyAround} dark-blue cells`);
    assert.ok(px.shipWhite >= 8, `ship: ${px.shipWhite} white cells`);
  });

  it('letters the name white over orange, with a planet in the first word', async () => {
    const px = await page.evaluate(async () => {
      const img = new Image();
      img.src = 'logo.svg';
      await img.decode();
      const c = document.createElement('canvas');
      c.width = 36;
      c.height = 20;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0, 36, 20);
      const data = g.getImageData(0, 0, 36, 20).data;
      const rows = (y0, y1, test) => {
        const cols = new Set();
        let n = 0;
        for (let y = y0; y < y1; y++) {
          for (let x = 0; x < 36; x++) {
            const p = [...data.slice((y * 36 + x) * 4, (y * 36 + x) * 4 + 4)];
            if (p[3] === 255 && test(p)) {
              n++;
              cols.add(x);
            }
          }
        }
        return { n, from: Math.min(...cols), to: Math.max(...cols) };
      };
      const white = ([r, g, b]) => r > 200 && g > 200 && b > 215 && Math.abs(r - b) < 40;
      const orange = ([r, g, b]) => r > 200 && g > 90 && g < 215 && b < 130;
      return {
        firstWhite: rows(0, 10, white),
        firstOrange: rows(0, 10, orange),
        secondWhite: rows(10, 20, white),
        secondOrange: rows(10, 20, orange),
      };
    });
    // First word: white letters left and right of an orange planet.
    assert.ok(px.firstWhite.n > 80, `first word has ${px.firstWhite.n} white cells`);
    assert.ok(px.firstOrange.n > 20, `planet has ${px.firstOrange.n} orange cells`);
    assert.ok(px.firstOrange.from > px.firstWhite.from && px.firstOrange.to < px.firstWhite.to,
      'the planet sits inside the first word');
    // Second word: orange only, across nearly the whole width.
    assert.equal(px.secondWhite.n, 0);
    assert.ok(px.secondOrange.n > 120, `second word has ${px.secondOrange.n} orange cells`);
    assert.ok(px.secondOrange.to - px.secondOrange.from >= 30);
  });

  it('ships the Silkscreen font as WOFF2 with its licence', () => {
    const font = fs.readFileSync(path.join(UI_DIR, 'fonts', 'silkscreen.woff2'));
    assert.equal(font.subarray(0, 4).toString('latin1'), 'wOF2');
    const licence = fs.readFileSync(path.join(UI_DIR, 'fonts', 'OFL.txt'), 'utf8');
    assert.match(licence, /^Copyright 2001 The Silkscreen Project Authors/);
    assert.match(licence, /SIL OPEN FONT LICENSE Version 1\.1 - 26 February 2007/);
  });
});
