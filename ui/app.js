// The launcher page: its state, the check / install / play flows, the launcher banner, full
// screen, and keyboard and gamepad focus navigation. Everything the page knows comes from the
// back end's commands and events through the window shell's global bridge; every text from the
// back end or the release feed is written as plain text (textContent), never as markup.
'use strict';

(() => {
  const bridge = window.__QN_BRIDGE__;
  const invoke = (name, args) => bridge.invoke(name, args);
  const listen = (event, handler) => bridge.listen(event, handler);
  const win = bridge.getCurrentWindow();

  const $ = (id) => document.getElementById(id);
  const el = {
    addSteam: $('add-steam'),
    checkUpdates: $('check-updates'),
    openFolder: $('open-folder'),
    openBlueprints: $('open-blueprints'),
    openSite: $('open-site'),
    launcherVersion: $('launcher-version'),
    toggleFullscreen: $('toggle-fullscreen'),
    quit: $('quit'),
    banner: $('launcher-banner'),
    bannerText: $('launcher-banner-text'),
    launcherUpdate: $('launcher-update'),
    versionLine: $('version-line'),
    statusLine: $('status-line'),
    progress: $('progress'),
    progressFill: $('progress-fill'),
    progressText: $('progress-text'),
    playOld: $('play-old'),
    main: $('main-action'),
  };

  // ---- page state ----------------------------------------------------------------------------

  let status = null;        // last `status` answer
  let check = null;         // last `check` answer; null while a refresh waits and after a failure
  let checkError = null;    // failure text of the last `check`
  let working = false;      // an install or a launcher update is under way
  let samples = [];         // [time ms, bytes done] of the current download, for the rate
  let steamConfirm = false; // the next Steam press asks for Steam to be restarted

  // What the main button, play-old and the banner button do when pressed (null: nothing).
  let mainAction = null;
  let playOldAction = null;
  let bannerAction = null;

  // Focus navigation state.
  let padMode = false;
  let mouseFrom = null;
  const arrows = { ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right' };

  const ignore = () => {};

  // A command's failure arrives as its message text; anything else is turned into one.
  function errorText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  // ---- text helpers --------------------------------------------------------------------------

  /// A byte count as megabytes with one decimal, halves rounded up: 262144 -> "0.3 MB".
  function mb(bytes) {
    return `${(Number(bytes) / 1048576).toFixed(1)} MB`;
  }

  function setStatus(text, error = false) {
    el.statusLine.textContent = text == null ? '' : String(text);
    el.statusLine.classList.toggle('error', error === true);
  }

  // Bold pieces of the version line (the versions) are built with bold().
  const bold = (value) => ({ bold: value });

  function setVersionLine(...pieces) {
    const nodes = pieces.map((piece) => {
      if (piece !== null && typeof piece === 'object') {
        const b = document.createElement('b');
        b.textContent = piece.bold == null ? '' : String(piece.bold);
        return b;
      }
      return document.createTextNode(String(piece));
    });
    el.versionLine.replaceChildren(...nodes);
  }

  // ---- progress ------------------------------------------------------------------------------

  // Progress is drawn at most once every DRAW_MS: every event counts for the rate when it arrives,
  // and the latest one is drawn when the interval is up, so a fast download does not redraw the
  // window on each of its many reports.
  const DRAW_MS = 500;
  let progressView = null;  // the latest event's drawing, not yet drawn
  let drawTimer = null;
  let lastDraw = -Infinity;

  function drawProgress() {
    drawTimer = null;
    const view = progressView;
    progressView = null;
    if (!view) return;
    lastDraw = performance.now();
    el.progressFill.classList.toggle('indeterminate', view.indeterminate);
    if (view.width !== undefined) el.progressFill.style.width = view.width;
    el.progressText.textContent = view.text;
  }

  function showProgress(on) {
    el.progress.hidden = !on;
    if (!on) {
      clearTimeout(drawTimer);
      drawTimer = null;
      progressView = null;
      el.progressFill.style.width = '0%';
      el.progressFill.classList.remove('indeterminate');
      el.progressText.textContent = '';
    }
  }

  function onProgress(p) {
    if (!p || typeof p !== 'object') return;
    const now = performance.now();
    if (p.phase === 'download') {
      const done = Number(p.done) || 0;
      const total = Number(p.total) || 0;
      samples.push([now, done]);
      samples = samples.filter(([t]) => now - t < 3000);
      const [t0, d0] = samples[0];
      const rate = now > t0 ? ((done - d0) * 1000) / (now - t0) : 0;
      const percent = total !== 0 ? (100 * done) / total : 0;
      let text = `${mb(done)} of ${mb(total)}`;
      if (rate > 0) text += ` · ${mb(rate)}/s`;
      progressView = { indeterminate: false, width: `${percent.toFixed(1)}%`, text };
    } else {
      progressView = {
        indeterminate: true,
        text: p.phase === 'verify' ? 'Checking the download…' : 'Unpacking…',
      };
    }
    if (drawTimer !== null) return;
    const wait = lastDraw + DRAW_MS - now;
    if (wait <= 0) drawProgress();
    else drawTimer = setTimeout(drawProgress, wait);
  }

  // ---- the main button's states --------------------------------------------------------------

  function setMain(text, enabled, action) {
    el.main.textContent = text;
    el.main.disabled = !enabled;
    mainAction = enabled ? action : null;
  }

  function render() {
    el.playOld.hidden = true;
    playOldAction = null;
    mainAction = null;
    if (working) return;

    const s = status || {};
    const installed = s.gameInstalled === true ? (s.installedVersion || 'unknown') : null;
    const hasCheckError = typeof checkError === 'string' && checkError !== '';

    if (s.gameRunning === true) {
      setVersionLine('Version ', bold(installed));
      setStatus('Have fun out there.');
      setMain('Running', false, null);
      return;
    }
    if (!check && installed !== null) {
      setVersionLine('Version ', bold(installed), ' installed');
      setStatus(hasCheckError ? `Couldn't check for updates: ${checkError}` : '');
      setMain('Play', true, play);
      return;
    }
    if (!check) {
      setVersionLine('Not installed');
      if (hasCheckError) {
        setStatus(checkError, true);
        setMain('Retry', true, refresh);
      } else {
        setStatus('Checking for updates…');
        setMain('Checking…', false, null);
      }
      return;
    }

    const size = typeof check.downloadSize === 'number' && check.downloadSize !== 0
      ? ` (${mb(check.downloadSize)})` : '';

    if (!check.gameAvailable) {
      if (installed !== null) setVersionLine('Version ', bold(installed), ' installed');
      else setVersionLine('Not installed');
      setStatus("There's no build for your system in the latest release yet.");
      if (installed !== null) setMain('Play', true, play);
      else setMain('Unavailable', false, null);
      return;
    }
    if (installed === null) {
      setVersionLine('Version ', bold(check.latestVersion), ' is ready to install');
      setStatus(`Download${size}. Your saves live in their own folder, so updates never delete them.`);
      setMain('Install', true, install);
      return;
    }
    if (check.updateAvailable) {
      setVersionLine('Update available: ', bold(installed), ' → ', bold(check.latestVersion));
      setStatus(`Download${size}. Your current saves may not load in the new version.`);
      setMain('Update', true, install);
      el.playOld.textContent = `Play ${installed} instead`;
      el.playOld.hidden = false;
      playOldAction = play;
      return;
    }
    setVersionLine('Version ', bold(installed), ' · up to date');
    setStatus('');
    setMain('Play', true, play);
  }

  // ---- launcher banner and Steam ---------------------------------------------------------------

  function renderLauncherBanner() {
    const v = check ? check.launcherUpdate : null;
    if (v == null || v === '') {
      el.banner.hidden = true;
      bannerAction = null;
      return;
    }
    el.banner.hidden = false;
    const kind = status ? status.installKind : null;
    if (kind === 'package' || kind === 'macos') {
      const what = kind === 'macos' ? 'app' : 'package';
      el.bannerText.textContent = `Launcher ${v} is out. Get the new ${what} from the website.`;
      el.launcherUpdate.textContent = 'Open download page';
      bannerAction = () => invoke('open_site', { page: 'download' });
    } else {
      el.bannerText.textContent = `Launcher ${v} is available.`;
      el.launcherUpdate.textContent = 'Update launcher';
      bannerAction = updateLauncher;
    }
  }

  function renderSteam() {
    const steam = (status && status.steam) || {};
    el.addSteam.hidden = steam.available !== true || steam.added === true;
    el.addSteam.textContent = steamConfirm ? 'Restart Steam and add' : 'Add to Steam';
  }

  async function addToSteam() {
    el.addSteam.disabled = true;
    el.addSteam.textContent = steamConfirm ? 'Restarting Steam…' : 'Adding…';
    try {
      await invoke('add_to_steam', { restart: steamConfirm });
      steamConfirm = false;
      if (status) {
        status.steam = { ...(status.steam || {}), added: true };
      }
      setStatus('Added to Steam. Quor Nelith is in your library now.');
    } catch (e) {
      const text = errorText(e);
      if (text === 'steam-running') {
        steamConfirm = true;
        setStatus('Steam has to close for a moment to add the game. Press again to restart Steam.');
      } else {
        steamConfirm = false;
        setStatus(text, true);
      }
    }
    el.addSteam.disabled = false;
    renderSteam();
  }

  // ---- flows ---------------------------------------------------------------------------------

  async function refresh() {
    el.checkUpdates.disabled = true;
    el.checkUpdates.textContent = 'Checking…';
    try {
      status = await invoke('status');
      el.launcherVersion.textContent = `Launcher ${status.launcherVersion}`;
      checkError = null;
      check = null;
      render();
      try {
        check = await invoke('check');
      } catch (e) {
        checkError = errorText(e);
        check = null;
      }
      status = await invoke('status');
      render();
      renderLauncherBanner();
      renderSteam();
    } finally {
      el.checkUpdates.textContent = 'Check for updates';
      el.checkUpdates.disabled = false;
    }
  }

  async function install() {
    working = true;
    samples = [];
    el.main.disabled = true;
    el.main.textContent = status && status.gameInstalled === true ? 'Updating…' : 'Installing…';
    el.playOld.hidden = true;
    setStatus('');
    showProgress(true);
    try {
      await invoke('install');
    } catch (e) {
      showProgress(false);
      working = false;
      render();
      setStatus(errorText(e), true);
      return;
    }
    showProgress(false);
    working = false;
    await refresh();
  }

  async function updateLauncher() {
    working = true;
    samples = [];
    el.main.disabled = true;
    el.launcherUpdate.disabled = true;
    setStatus('Downloading the new launcher…');
    showProgress(true);
    try {
      await invoke('update_launcher');
    } catch (e) {
      showProgress(false);
      working = false;
      el.launcherUpdate.disabled = false;
      render();
      setStatus(errorText(e), true);
    }
    // A successful launcher update ends the launcher: nothing more to draw.
  }

  async function play() {
    try {
      await invoke('play');
    } catch (e) {
      setStatus(errorText(e), true);
      return;
    }
    if (status) status.gameRunning = true;
    render();
    // Minimising is a courtesy: its failure changes nothing.
    Promise.resolve().then(() => win.minimize()).catch(ignore);
  }

  async function onGameExited(code) {
    await win.unminimize();
    await win.setFocus();
    await refresh();
    if (padMode) focusDefault();
    if (code != null && code !== 0) {
      setStatus(`The game closed with code ${code}.`, true);
    }
  }

  async function autoplay() {
    if (check && check.gameAvailable === true && check.updateAvailable === true) {
      await install();
      if (el.statusLine.classList.contains('error')) return;
    }
    if (status && status.gameInstalled === true && status.gameRunning !== true) {
      await play();
    }
  }

  // ---- full screen ---------------------------------------------------------------------------

  async function renderFullscreen() {
    const full = await win.isFullscreen();
    el.toggleFullscreen.textContent = full ? 'Exit full screen' : 'Full screen';
    el.quit.hidden = !full;
  }

  async function toggleFullscreen() {
    const full = await win.isFullscreen();
    await win.setFullscreen(!full);
    await renderFullscreen();
  }

  // ---- focus navigation ----------------------------------------------------------------------

  function setPadMode(on) {
    padMode = on;
    document.body.classList.toggle('pad', on);
  }

  function focusable() {
    return Array.from(document.querySelectorAll('button'))
      .filter((b) => !b.disabled && b.offsetParent !== null);
  }

  function defaultTarget() {
    if (!el.main.disabled) return el.main;
    return focusable()[0] || null;
  }

  // Focus placed by the pad or the arrow keys shows its outline through pad mode alone, so that
  // the outline goes with pad mode; Tab keeps the engine's own keyboard-focus outline.
  function padFocus(button) {
    button.focus({ focusVisible: false });
  }

  function focusDefault() {
    const target = defaultTarget();
    if (target) padFocus(target);
  }

  function gap(a0, a1, b0, b1) {
    return Math.max(0, b0 - a1, a0 - b1);
  }

  function moveFocus(dir) {
    const from = document.activeElement;
    const candidates = focusable();
    if (!candidates.includes(from)) {
      focusDefault();
      return;
    }
    const a = from.getBoundingClientRect();
    const vertical = dir === 'up' || dir === 'down';
    const sign = dir === 'up' || dir === 'left' ? -1 : 1;
    let best = null;
    let bestScore = Infinity;
    for (const b of candidates) {
      if (b === from) continue;
      const r = b.getBoundingClientRect();
      const d = vertical
        ? (r.top + r.height / 2) - (a.top + a.height / 2)
        : (r.left + r.width / 2) - (a.left + a.width / 2);
      if (!(d * sign > 0)) continue;
      const across = gap(a.left, a.right, r.left, r.right);
      const along = gap(a.top, a.bottom, r.top, r.bottom);
      const ahead = vertical ? along : across;
      const side = vertical ? across : along;
      if (!vertical && side > 0) continue;
      const score = ahead + 2 * side;
      if (score < bestScore) {
        best = b;
        bestScore = score;
      }
    }
    if (best) padFocus(best);
  }

  function onPad(button) {
    const wasOn = padMode;
    setPadMode(true);
    if (!focusable().includes(document.activeElement)) {
      focusDefault();
      if (!(wasOn && button === 'a')) return;
    }
    switch (button) {
      case 'up':
      case 'down':
      case 'left':
      case 'right':
        moveFocus(button);
        break;
      case 'a':
        if (document.activeElement) document.activeElement.click();
        break;
      case 'b':
        focusDefault();
        break;
      case 'y':
        el.checkUpdates.click();
        break;
      case 'start':
        if (!el.main.disabled) el.main.click();
        break;
      default:
        break;
    }
  }

  function onMouseMove(e) {
    if (!padMode) return;
    if (mouseFrom === null) {
      mouseFrom = { x: e.screenX, y: e.screenY };
      return;
    }
    if (Math.hypot(e.screenX - mouseFrom.x, e.screenY - mouseFrom.y) > 12) {
      setPadMode(false);
      mouseFrom = null;
    }
  }

  function onKeyDown(e) {
    if (e.key === 'F11') {
      e.preventDefault();
      toggleFullscreen().catch(ignore);
      return;
    }
    const dir = arrows[e.key];
    if (dir) {
      e.preventDefault();
      onPad(dir);
    }
  }

  function onPadEvent(event) {
    if (document.hasFocus() || (status !== null && status.steamDeck === true)) {
      onPad(event.payload);
    }
  }

  // ---- start-up ------------------------------------------------------------------------------

  // Buttons, keys, the mouse and the re-focus work from the first moment, before any answer of
  // the back end has arrived.
  function wire() {
    el.checkUpdates.addEventListener('click', () => {
      if (!working) refresh().catch(ignore);
    });
    el.addSteam.addEventListener('click', () => { addToSteam().catch(ignore); });
    // Failures of the openers show nothing.
    el.openFolder.addEventListener('click', () => {
      Promise.resolve().then(() => invoke('open_path', { which: 'user' })).catch(ignore);
    });
    el.openBlueprints.addEventListener('click', () => {
      Promise.resolve().then(() => invoke('open_path', { which: 'blueprints' })).catch(ignore);
    });
    el.openSite.addEventListener('click', () => {
      Promise.resolve().then(() => invoke('open_site', { page: '' })).catch(ignore);
    });
    el.main.addEventListener('click', () => {
      if (mainAction) Promise.resolve(mainAction()).catch(ignore);
    });
    el.playOld.addEventListener('click', () => {
      if (playOldAction) Promise.resolve(playOldAction()).catch(ignore);
    });
    el.launcherUpdate.addEventListener('click', () => {
      if (bannerAction) Promise.resolve(bannerAction()).catch(ignore);
    });
    el.toggleFullscreen.addEventListener('click', () => { toggleFullscreen().catch(ignore); });
    el.quit.addEventListener('click', () => {
      Promise.resolve().then(() => win.close()).catch(ignore);
    });

    document.addEventListener('keydown', onKeyDown);
    document.addEventListener('mousemove', onMouseMove);
    new MutationObserver(() => {
      if (padMode && !focusable().includes(document.activeElement)) focusDefault();
    }).observe(document.body, {
      subtree: true,
      attributes: true,
      attributeFilter: ['disabled', 'hidden'],
    });
  }

  // A subscription that is refused leaves that one event unheard; the page goes on without it.
  function subscribe() {
    const settled = (promise) => Promise.resolve().then(promise).catch(ignore);
    return Promise.all([
      settled(() => listen('progress', (event) => onProgress(event.payload))),
      settled(() => listen('game-exited', (event) => { onGameExited(event.payload).catch(ignore); })),
      settled(() => win.onResized(() => { renderFullscreen().catch(ignore); })),
      settled(() => listen('pad', onPadEvent)),
    ]);
  }

  async function start() {
    wire();
    // The subscriptions are asked for first and answered in order, before any command's answer;
    // the refresh does not wait for them, so one that is refused or never answered stops nothing.
    subscribe();
    renderFullscreen().catch(ignore);

    await refresh();
    if (status && status.steamDeck === true) {
      document.body.classList.add('deck');
      setPadMode(true);
      focusDefault();
    }
    if (status && status.autoplay === true) {
      autoplay().catch(ignore);
    }
  }

  start().catch(ignore);
})();
