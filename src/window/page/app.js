// The window's page: everything it shows comes from the server's /api/, and
// every change is a POST the player asked for with a click or a key. Each
// view is a module of its own; the state they share is in store.js.
import { TEXT } from './text.js';
import { $, ask, announce } from './dom.js';
import { post } from './api.js';
import { page, STATE_POLL_MS } from './store.js';
import { refreshState, chooseFolder } from './folder.js';
import { loadAddons, renderAddons, refilter, setUpDropZone, addonNamed } from './addons.js';
import { openPlan, closePlan, install, setAllReplaced } from './plan.js';
import { loadHistory } from './history.js';
import { loadConflicts, runVerify } from './checks.js';

async function reloadViews() {
  if (!page.state || !page.state.gameFolder) {
    page.addons = [];
    renderAddons();
    await loadAddons();
    return;
  }
  await Promise.all([loadHistory(), loadAddons()]);
  if (page.conflictsShown) await loadConflicts();
  if (page.verifyShown) await runVerify();
}

// Reloads every view after a change; the views are marked busy meanwhile.
async function loadAll() {
  const main = document.querySelector('main');
  main.setAttribute('aria-busy', 'true');
  try {
    await reloadViews();
  } finally {
    main.removeAttribute('aria-busy');
  }
}

async function quit() {
  if (page.job !== null && page.job !== undefined) {
    if (await ask($('quit-dialog'), $('quit')) !== 'quit') return;
  }
  await post('/api/quit');
  window.clearInterval(page.statePoll);
  document.querySelector('main').hidden = true;
  $('quit-note').hidden = false;
  announce(TEXT.quitDone);
}

// #open=FILE (as `vkt window --open FILE` gives it) opens that add-on's plan.
function openFromAddress() {
  const match = /^#open=(.+)$/.exec(window.location.hash);
  if (!match) return;
  let name;
  try { name = decodeURIComponent(match[1]); } catch { return; }
  const addon = addonNamed(name);
  if (!addon || addon.state !== 'readable') return;
  // Once: a reload of the page does not open it again.
  window.history.replaceState(null, '', window.location.pathname);
  openPlan(addon, null);
}

async function start() {
  page.reloadAll = loadAll;
  $('folder-form').addEventListener('submit', chooseFolder);
  $('replace-all').addEventListener('click', () => setAllReplaced('replace'));
  $('keep-all').addEventListener('click', () => setAllReplaced('keep'));
  $('install').addEventListener('click', install);
  $('plan-close').addEventListener('click', closePlan);
  $('conflicts-load').addEventListener('click', loadConflicts);
  $('verify-run').addEventListener('click', runVerify);
  $('quit').addEventListener('click', quit);
  for (const id of ['addon-search', 'addon-filter', 'addon-sort']) {
    for (const type of ['input', 'change']) $(id).addEventListener(type, refilter);
  }
  setUpDropZone();
  await refreshState();
  await loadAll();
  page.statePoll = window.setInterval(refreshState, STATE_POLL_MS);
  document.body.dataset.ready = 'true';
  openFromAddress();
  window.addEventListener('hashchange', openFromAddress);
}

start();
