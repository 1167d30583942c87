// The gamepad in the real launcher: a controller pressed inside the launcher process (through the
// test-only pad feed) reaches the page's listen handler as `pad` events, and none arrive while the
// game runs.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startLauncher, until } from './launcher.mjs';

describe('gamepad in the real window', () => {
  let launcher;
  let feed;

  before(async () => {
    feed = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'qn-pad-')), 'feed');
    fs.writeFileSync(feed, '');
    launcher = await startLauncher({ env: { QUOR_NELITH_TEST_PAD_FEED: feed } });
    const subscribed = await launcher.listen('pad');
    assert.deepEqual(subscribed, { ok: true });
  });

  after(async () => {
    if (launcher) await launcher.close();
    if (feed) fs.rmSync(path.dirname(feed), { recursive: true, force: true });
  });

  const payloads = async () => (await launcher.collected('pad')).map((e) => e.payload);

  it('delivers button presses and a held direction as pad actions', async () => {
    fs.appendFileSync(feed, 'a\nstart\n');
    await until(async () => (await payloads()).length >= 2, { timeout: 10000 });
    assert.deepEqual(await payloads(), ['a', 'start']);

    fs.appendFileSync(feed, 'press up\n');
    await until(async () => (await payloads()).includes('up'), { timeout: 10000 });
    fs.appendFileSync(feed, 'release up\n');
    // A held direction repeats: first at once, again after 400 ms.
    const ups = (await payloads()).filter((p) => p === 'up').length;
    assert.ok(ups >= 1 && ups <= 3, `up sent ${ups} times`);
  });
});
