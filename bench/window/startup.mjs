// Start-up of the launcher window beside WebKitGTK's own MiniBrowser, in one run, all under the
// same WebKitWebDriver: MiniBrowser on its blank page (the goal's yardstick), and MiniBrowser on
// the launcher's own page from ui/ as a file (what the engine alone costs for the same page; it
// navigates there once its session is up, and the page finds no launcher behind it). Figures: the
// time from the exec of the binary to the page's load event, and the summed proportional set size
// (PSS) of the process and its WebKit processes once the page has loaded. Runs alternate; medians
// and ratios are printed. Not a test.
//
//   tests/window/run_under_x.sh node bench/window/startup.mjs [launcher] [runs]
//
// QN_MINIBROWSER overrides the MiniBrowser binary. On 2 cores: `taskset -c 0,1` in front.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { childrenOf, endProcesses, processTreeOf, pssKb, running, startLauncher } from '../../tests/window/launcher.mjs';
import { Driver } from '../../tests/window/webdriver.mjs';

const ROOT = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..', '..');
const LAUNCHER = path.resolve(process.argv[2] || path.join(ROOT, 'build/release/src/main/quor-nelith-launcher'));
const RUNS = Number(process.argv[3] || 7);
const MINIBROWSER = process.env.QN_MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const TICKS = 100;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Wall-clock time (ms since the epoch) at which `pid` was started, from /proc (10 ms grain). */
function execWallMs(pid) {
  const uptime = Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  const now = Date.now();
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const startTicks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  return now - uptime * 1000 + (startTicks / TICKS) * 1000;
}

// The page's own marks, as wall-clock times: navigation start, first response byte, DOM ready
// and load. A blank page has no navigation entry of its own; its load is the moment it is ready.
const LOAD_SCRIPT = `
  const nav = performance.getEntriesByType('navigation')[0];
  if (document.readyState !== 'complete' || (nav && !(nav.loadEventEnd > 0))) return 0;
  const t0 = performance.timeOrigin;
  if (!nav) return { origin: t0, response: t0, dom: t0, load: Date.now() };
  return { origin: t0, response: t0 + nav.responseStart, dom: t0 + nav.domContentLoadedEventEnd,
           load: t0 + nav.loadEventEnd };`;

/** PSS of a process tree in MB: in all, and per process kind (the program, the engine's network
 *  and web processes), so that a difference can be traced to the side that holds it. */
function pssOf(pids) {
  const kinds = { program: 0, network: 0, web: 0 };
  for (const pid of pids) {
    let comm = '';
    try { comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8'); } catch { continue; }
    const kind = comm.startsWith('WebKitNetwork') ? 'network' : comm.startsWith('WebKitWeb') ? 'web' : 'program';
    kinds[kind] += pssKb(pid) / 1024;
  }
  return { pssMb: kinds.program + kinds.network + kinds.web, ...Object.fromEntries(
    Object.entries(kinds).map(([k, v]) => [`${k}Mb`, v])) };
}

/** The marks as times since the exec of the binary. */
function phases(exec, marks) {
  return { ms: marks.load - exec, originMs: marks.origin - exec, responseMs: marks.response - exec,
           domMs: marks.dom - exec };
}

/** One start of the launcher: { ms, pssMb }. */
async function launcherRun() {
  const l = await startLauncher({ binary: LAUNCHER });
  try {
    const pid = l.pid();
    const exec = execWallMs(pid);
    const marks = await l.session.waitFor(LOAD_SCRIPT, [], { timeout: 15000 });
    await sleep(1500);  // the first check settles
    return { ...phases(exec, marks), ...pssOf(l.processTree()) };
  } finally {
    await l.close();
  }
}

/** One start of MiniBrowser under the same driver, on its blank page or on `url`. */
async function miniBrowserRun(url) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'qn-minibrowser-'));
  const driver = await Driver.start({
    env: { HOME: home, XDG_DATA_HOME: path.join(home, 'share'), XDG_CACHE_HOME: path.join(home, 'cache') },
  });
  let session;
  let pids = [];
  try {
    session = await driver.newSession(MINIBROWSER, ['--automation']);
    const pid = childrenOf(driver.child.pid)[0];
    const exec = execWallMs(pid);
    if (url) await session.cmd('POST', '/url', { url });
    const marks = await session.waitFor(LOAD_SCRIPT, [], { timeout: 15000 });
    await sleep(1500);
    pids = processTreeOf(pid);
    return { ...phases(exec, marks), ...pssOf(pids) };
  } finally {
    if (session) await session.close();
    await driver.stop();
    const left = pids.filter(running);
    if (left.length > 0) await endProcesses(left);
    fs.rmSync(home, { recursive: true, force: true });
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const PAGE_URL = `file://${path.join(ROOT, 'ui', 'index.html')}`;
const subjects = [
  ['launcher', launcherRun],
  ['MiniBrowser, blank', () => miniBrowserRun(null)],
  ['MiniBrowser, same page', () => miniBrowserRun(PAGE_URL)],
];
const results = Object.fromEntries(subjects.map(([name]) => [name, []]));
console.log(`launcher: ${LAUNCHER}\nMiniBrowser: ${MINIBROWSER}\ncores: ${os.availableParallelism()}, ${RUNS} runs each`);
for (let i = 0; i < RUNS; i++) {
  for (const [name, run] of subjects) {
    const r = await run();
    results[name].push(r);
    console.log(`run ${i + 1} ${name}: exec -> navigation ${Math.round(r.originMs)}, first byte ` +
                `${Math.round(r.responseMs)}, DOM ready ${Math.round(r.domMs)}, load ${Math.round(r.ms)} ms; ` +
                `PSS ${r.pssMb.toFixed(1)} MB (program ${r.programMb.toFixed(1)}, network ` +
                `${r.networkMb.toFixed(1)}, web ${r.webMb.toFixed(1)})`);
  }
}
const figure = (name, key) => median(results[name].map((r) => r[key]));
const rows = [
  ['exec -> navigation, ms', 'originMs', 0], ['exec -> first byte, ms', 'responseMs', 0],
  ['exec -> DOM ready, ms', 'domMs', 0], ['exec -> load, ms', 'ms', 0],
  ['PSS of the program, MB', 'programMb', 1], ['PSS of the network process, MB', 'networkMb', 1],
  ['PSS of the web process(es), MB', 'webMb', 1], ['PSS in all, MB', 'pssMb', 1],
];
console.log(`\nmedians           | ${subjects.map(([name]) => name).join(' | ')}`);
for (const [label, key, digits] of rows) {
  console.log(`${label.padEnd(31)} | ${subjects.map(([name]) => figure(name, key).toFixed(digits)).join(' | ')}`);
}
for (const [name] of subjects.slice(1)) {
  console.log(`launcher / ${name}: load ${(figure('launcher', 'ms') / figure(name, 'ms')).toFixed(2)}, ` +
              `PSS ${(figure('launcher', 'pssMb') / figure(name, 'pssMb')).toFixed(2)}` +
              `${name.endsWith('blank') ? ' (goal <= 1.0 on both)' : ''}`);
}
process.exit(0);
