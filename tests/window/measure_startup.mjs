// Measures the launcher's start: the time from the exec of its binary to the page's load event,
// and the summed proportional set size (PSS) of the launcher and its WebKit processes once the
// page has loaded. Not a test (it never fails on the figures); run it under X:
//   tests/window/run_under_x.sh node tests/window/measure_startup.mjs <launcher> [runs]
// Runs under WebKitWebDriver with the test automation switch, which is how the page's load
// event can be read; the launcher's own start-up path is the same.
import fs from 'node:fs';
import { pssKb, startLauncher } from './launcher.mjs';

const binary = process.argv[2] || process.env.QN_LAUNCHER;
const runs = Number(process.argv[3] || 5);
const ticksPerSecond = 100;

function execWallMs(pid) {
  const uptime = Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  const now = Date.now();
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const startTicks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  return now - uptime * 1000 + (startTicks / ticksPerSecond) * 1000;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const startMs = [];
const pssMb = [];
for (let i = 0; i < runs; i++) {
  const l = await startLauncher({ binary });
  try {
    const pid = l.pid();
    const exec = execWallMs(pid);
    const loaded = await l.session.waitFor(`
      const nav = performance.getEntriesByType('navigation')[0];
      return nav && nav.loadEventEnd > 0 ? performance.timeOrigin + nav.loadEventEnd : 0;`);
    startMs.push(loaded - exec);
    await new Promise((r) => setTimeout(r, 1500));  // let the first check settle
    const tree = l.processTree();
    const kb = tree.reduce((sum, p) => sum + pssKb(p), 0);
    pssMb.push(kb / 1024);
    console.log(`run ${i + 1}: exec -> load ${Math.round(loaded - exec)} ms, PSS ${(kb / 1024).toFixed(1)} MB ` +
                `over ${tree.length} processes (${tree.map((p) => `${p}:${(pssKb(p) / 1024).toFixed(1)}`).join(' ')})`);
  } finally {
    await l.close();
  }
}
console.log(`median exec -> load: ${Math.round(median(startMs))} ms (goal <= 400 ms)`);
console.log(`median PSS after load: ${median(pssMb).toFixed(1)} MB (goal <= 150 MB)`);
