'use strict';
// The window's page: everything it shows comes from the server's /api/, and
// every change is a POST the player asked for with a click or a key.

// The page's texts, in one place.
const TEXT = {
  folder: (path) => `Game folder: ${path}`,
  notGameFolder: (path) => `Folder: ${path} (not a game folder)`,
  size: 'Size',
  entries: 'Entries',
  state: 'State',
  unreadable: {
    'not-recognised': 'not a VKT archive or ZIP container',
    'cannot-open': 'cannot be opened',
    damaged: 'damaged',
  },
  warnings: (n) => (n === 1 ? '1 warning' : `${n} warnings`),
  // The newest few and how many in all: a card never grows without limit.
  installed: (ids) => {
    const newest = [...ids].sort((a, b) => b - a);
    const shown = newest.slice(0, 3).map((id) => `#${id}`).join(', ');
    return newest.length > 3 ? `Installed ${newest.length} times (newest ${shown}, …)` : `Installed (${shown})`;
  },
  notInstalled: 'Not installed',
  overwrote: (ids) => `Overwrote ${ids.map((id) => `#${id}`).join(', ')}`,
  overwrittenBy: (ids) => `Overwritten by ${ids.map((id) => `#${id}`).join(', ')}`,
  planButton: 'Plan and install…',
  planFor: (file) => `Before installing ${file}`,
  planLoading: (file) => `Planning ${file}…`,
  planTotals: (t) =>
    `${t.create} to create, ${t.replace} to replace (${t.identical} identical), ` +
    `${t.keep} kept, ${t.delete} to delete, ${t['nothing-to-delete']} nothing to delete, ` +
    `${t.outside} outside, ${t['cannot-create']} cannot be created.`,
  bytesNeeded: (bytes) => ` Disk space needed: ${formatBytes(bytes)}.`,
  archiveState: (name, state) => `${name}: ${state}`,
  choices: (replace, keep) => `${replace} to replace, ${keep} to keep.`,
  replace: 'Replace',
  keep: 'Keep',
  choiceFor: (path) => `Replace or keep ${path}`,
  noRows: 'No files to show.',
  installDisabled: 'Install is possible only in a game folder.',
  installing: (file) => `Installing ${file}`,
  starting: 'Starting…',
  undoing: (id) => `Undoing installation #${id}`,
  forgetting: (id) => `Forgetting installation #${id}`,
  progress: (done, total) => `${done} of ${total}`,
  jobFailed: (error) => `It failed: ${TEXT.jobErrors[error] || error}`,
  jobErrors: {
    'folder-changed': 'the game folder was changed since this page listed it; look again',
    'preview-changed': 'the files changed since the preview; open Undo again',
    'already-queued': 'this add-on is being installed already',
    'locked-by-another': 'another program is changing this game folder; try again once it is done',
  },
  installDone: (id) => `Installed as #${id}.`,
  waitingForFolder: 'Another program (a console install, or another window) is changing this game folder. '
    + 'This starts by itself once it is done.',
  cancel: 'Cancel',
  cancelled: 'Cancelled; nothing was changed.',
  installNotJournaled: 'Installed, but the journal did not record it: it cannot be undone here.',
  outcomes: {
    created: 'created', replaced: 'replaced', kept: 'kept', deleted: 'deleted',
    refused: 'refused', identical: 'identical',
  },
  keptFiles: 'Kept (not replaced)',
  refusedFiles: 'Refused',
  undoDone: (id) => `Installation #${id} undone.`,
  forgetDone: (bytes) => `Forgotten; ${formatBytes(bytes)} freed.`,
  filesOf: (n) => (n === 1 ? '1 file' : `${n} files`),
  counts: (r) => `${r.created} created, ${r.replaced} replaced, ${r.deleted} deleted`,
  states: {
    'in-place': 'in place', interrupted: 'interrupted', 'undo-interrupted': 'undo interrupted',
    'partly-undone': 'partly undone', undone: 'undone', 'journal-failed': 'journal failed',
    // Told by the page: no file changed; a console install still at work.
    unchanged: 'nothing changed', running: 'running (another program)',
  },
  filesButton: 'Files',
  undoButton: 'Undo…',
  forgetButton: 'Forget…',
  buttonLabel: (action, id, file) => `${action} #${id} ${file}`,
  installationTitle: (id, file) => `Installation #${id}: ${file}`,
  undoTitle: (id, file) => `Undo installation #${id} (${file})?`,
  // What an undo does, or did, to each file.
  undoSteps: {
    restore: 'restored as it was before',
    remove: 'removed',
    'hand-over': 'kept for a later installation',
    'keep-changed': 'kept, since it changed after the installation; its backup stays',
    'force-restore': 'restored anyway; the changed file is kept beside its backup',
    'force-remove': 'removed anyway',
    'remove-folder': 'folder removed',
    failed: 'could not be restored',
    'backup-gone': 'not restored: its backup is gone',
    'remove-failed': 'could not be removed',
    refused: 'passed over: the journal names a path no add-on could',
    unnameable: 'passed over: this system cannot hold a file of that name',
    unrecorded: 'not restored: the journal failed before it named this backup',
  },
  undoHeading: 'What undo does',
  force: 'Restore anyway',
  forceFor: (path) => `Restore ${path} anyway (the changed file is kept beside its backup)`,
  backupAt: (path) => ` (backup: ${path})`,
  forLater: (id) => ` (installation #${id})`,
  alreadyUndone: 'It was undone already.',
  nothingToUndo: 'Nothing is left to undo.',
  forgetTitle: (id, file) => `Forget installation #${id} (${file})?`,
  forgetText: (bytes) =>
    `Its backups are deleted and it can no longer be undone. This frees about ${formatBytes(bytes)}.`,
  noConflicts: 'No path is written by more than one installation in place.',
  conflictNow: (id) => `now holds the bytes of #${id}`,
  conflictChanged: (state) => ` (${state} since)`,
  conflictWriter: (id, file) => `#${id} ${file}: `,
  // What undoing one writer of a conflicting path would leave there.
  conflictUndo: {
    'hand-over': (then) => `undo leaves the bytes of #${then}`,
    restore: (then) => (then ? `undo brings back the bytes of #${then}` : 'undo brings back what was there before them all'),
    'keep-changed': () => 'undo keeps the file, since it changed after the installation',
  },
  nothingChanged: 'Every installed file holds what its installation wrote.',
  changedCount: (n) => (n === 1 ? '1 file changed' : `${n} files changed`),
  asInstalledCount: (n) => (n === 1 ? '1 file as installed' : `${n} files as installed`),
  verifying: 'Verifying the installed files…',
  examining: (done, total) => (total ? `Examining the add-ons: ${done} of ${total}…` : 'Looking for add-ons…'),
  verifyStates: {
    'as-installed': 'as installed', changed: 'changed', missing: 'missing', unknown: 'unknown',
    'backup-missing': 'its backup is missing', refused: 'passed over',
  },
  fileOutcomes: {
    created: 'created', replaced: 'replaced', deleted: 'deleted', kept: 'kept', skipped: 'skipped',
    refused: 'refused',
  },
  fileUndo: { undone: 'undone', kept: 'kept at undo' },
  overwrittenByOne: (id) => `overwritten by #${id}`,
  uploading: (name) => `Copying ${name}…`,
  uploaded: (file) => `Copied as ${file}. It is listed below; it is not installed.`,
  uploadRefused: (name, error) => `${name} was not copied: ${error}`,
  notAddOn: (name) => `${name} is not a .vkt or .zip file.`,
  shownOf: (shown, total) => (shown === total ? '' : `${shown} of ${total} shown`),
  noMatch: 'No add-on matches.',
  pageOf: (first, last, total) => `${first}–${last} of ${total}`,
  previous: 'Previous',
  next: 'Next',
  previousOf: (what) => `Previous ${what}`,
  nextOf: (what) => `Next ${what}`,
  requestFailed: (status, error) => `The window answered ${status}${error ? `: ${error}` : ''}.`,
  unreachable: 'The window does not answer; has it ended?',
  quitDone: 'The window has ended; you can close this tab.',
  folderRefused: (missing) => `Not a game folder; missing: ${missing.join(', ')}`,
};

const PAGE_SIZE = { addons: 25, plan: 100, history: 50, details: 200, verify: 200 };
const PLAN_KINDS = ['create', 'replace', 'identical', 'keep', 'delete', 'nothing-to-delete',
  'outside', 'cannot-create'];
const STATE_POLL_MS = 2000;
const JOB_POLL_MS = 100;
const READ_POLL_MS = 100;

// ---- Small helpers ---------------------------------------------------------

const $ = (id) => document.getElementById(id);

// Builds an element; texts are set as text, never as markup, since paths and
// descriptions come from add-ons.
function el(tag, props, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else if (key in node && typeof value !== 'string') node[key] = value;
    else node.setAttribute(key, value === true ? '' : value);
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

function formatBytes(bytes) {
  const units = ['bytes', 'KiB', 'MiB', 'GiB', 'TiB'];
  let value = Number(bytes) || 0;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return unit === 0 ? `${value} bytes` : `${value.toFixed(value < 10 ? 1 : 0)} ${units[unit]}`;
}

function formatTime(seconds) {
  return new Date(seconds * 1000).toLocaleString();
}

function announce(text) {
  // Cleared first so that the same text twice is read twice.
  const region = $('announce');
  region.textContent = '';
  window.setTimeout(() => { region.textContent = text; }, 50);
}

function showError(text) {
  const box = $('error');
  box.textContent = text;
  box.hidden = !text;
}

function focusHeading(id) {
  const heading = $(id);
  heading.focus();
  heading.scrollIntoView({ block: 'start' });
}

// ---- The API -----------------------------------------------------------------

// Every call answers { ok, status, body }; nothing throws past here.
async function call(path, options) {
  let response;
  try {
    response = await fetch(path, { credentials: 'same-origin', ...options });
  } catch {
    return { ok: false, status: 0, body: null };
  }
  let body = null;
  const text = await response.text();
  if (text) {
    try { body = JSON.parse(text); } catch { body = null; }
  }
  return { ok: response.ok, status: response.status, body };
}

const get = (path) => call(path, { method: 'GET' });

function post(path, fields) {
  const body = fields instanceof FormData ? fields : new URLSearchParams(fields || []);
  return call(path, { method: 'POST', body });
}

const sleep = (ms) => new Promise((resolve) => { window.setTimeout(resolve, ms); });

// A read that the server runs in the background (verify, a listing, a
// plan): asked for once, then asked again by its number until it is done.
// onRunning sees each answer meanwhile.
async function settledRead(path, onRunning) {
  const separator = path.includes('?') ? '&' : '?';
  let answer = await get(path);
  while (answer.ok && answer.body && answer.body.running) {
    if (onRunning) onRunning(answer.body);
    await sleep(READ_POLL_MS);
    answer = await get(`${path}${separator}read=${answer.body.read}`);
  }
  return answer;
}

function failureText(answer) {
  if (answer.status === 0) return TEXT.unreachable;
  return TEXT.requestFailed(answer.status, answer.body && answer.body.error);
}

// Reports a failed call and answers its body, or null.
function bodyOf(answer) {
  if (answer.ok) return answer.body;
  showError(failureText(answer));
  return null;
}

// ---- Paging ------------------------------------------------------------------

// Previous/next buttons for a list shown a page at a time.
function renderPager(container, { offset, limit, total, what, onPage }) {
  container.replaceChildren();
  if (total <= limit && offset === 0) return;
  const last = Math.min(offset + limit, total);
  container.append(
    el('button', {
      type: 'button', text: TEXT.previous, 'aria-label': TEXT.previousOf(what),
      disabled: offset === 0, onclick: () => onPage(Math.max(0, offset - limit)),
    }),
    el('span', { class: 'note', text: TEXT.pageOf(total ? offset + 1 : 0, last, total) }),
    el('button', {
      type: 'button', text: TEXT.next, 'aria-label': TEXT.nextOf(what),
      disabled: last >= total, onclick: () => onPage(offset + limit),
    }),
  );
}

// ---- State -------------------------------------------------------------------

const page = {
  state: null,
  addons: [],
  addonOffset: 0,
  historyOffset: 0,
  // Installation id -> its history row, for the marks on add-ons.
  installations: new Map(),
  plan: null,
  job: null,
};

function renderState(state) {
  const wasGameFolder = page.state && page.state.gameFolder;
  page.state = state;
  $('folder').textContent = state.gameFolder ? TEXT.folder(state.folder)
    : TEXT.notGameFolder(state.folder);
  $('folder').title = state.folder;
  $('lock-note').hidden = !state.lockedByAnother;
  $('busy-note').hidden = !state.busy;
  $('not-game').hidden = state.gameFolder;
  // Outside a game folder there is nothing to add, list, undo or check.
  for (const id of ['drop-zone', 'history', 'conflicts', 'verify']) $(id).hidden = !state.gameFolder;
  for (const link of document.querySelectorAll('nav a')) {
    const target = link.getAttribute('href').slice(1).replace('-heading', '');
    if (['history', 'conflicts', 'verify'].includes(target)) link.parentElement.hidden = !state.gameFolder;
  }
  $('not-game-folder').textContent = state.folder;
  $('missing').replaceChildren(...(state.missing || []).map((name) => el('li', {}, el('code', { text: name }))));
  $('install').disabled = !state.gameFolder || Boolean(page.plan && page.plan.starting);
  $('install').title = state.gameFolder ? '' : TEXT.installDisabled;
  $('known-folders').replaceChildren(...(state.recentFolders || []).map((path) => el('option', { value: path })));
  return state.gameFolder && wasGameFolder === false;
}

async function refreshState() {
  const answer = await get('/api/state');
  if (!answer.ok) {
    if (answer.status === 0) showError(TEXT.unreachable);
    return;
  }
  const wasLocked = page.state && page.state.lockedByAnother;
  const entered = renderState(answer.body);
  // Another program's install began or ended: its row tells so.
  const lockChanged = wasLocked !== undefined && wasLocked !== null && wasLocked !== answer.body.lockedByAnother;
  if (entered || (lockChanged && answer.body.gameFolder)) await loadAll();
}

async function chooseFolder(event) {
  event.preventDefault();
  const answer = await post('/api/folder', { path: $('folder-path').value });
  if (answer.status === 400 && answer.body && answer.body.missing) {
    showError(TEXT.folderRefused(answer.body.missing));
    return;
  }
  const state = bodyOf(answer);
  if (!state) return;
  showError('');
  renderState(state);
  await loadAll();
  if (state.gameFolder) focusHeading('addons-heading');
  if (state.open) await openHanded(state.open);
}

// ---- An add-on handed over (vkt window --open, a double-click) ----------------

// Its plan is shown once it is listed: the address names it (#open=PATH), or
// the state once a game folder was chosen for it.
async function openHanded(path) {
  const addon = page.addons.find((listed) => listed.file === path);
  if (addon) await openPlan(addon, null);
}

function handedInAddress() {
  const match = /^#open=(.+)$/.exec(window.location.hash);
  if (!match) return null;
  // A reload shows the page, not the plan again.
  window.history.replaceState(null, '', window.location.pathname + window.location.search);
  try {
    return decodeURIComponent(match[1]);
  } catch (error) {
    return null;
  }
}

// ---- Add-ons found -------------------------------------------------------------

function addonMarks(addon) {
  const overwrote = [];
  const overwrittenBy = [];
  for (const id of addon.installed || []) {
    const row = page.installations.get(id);
    if (!row) continue;
    overwrote.push(...(row.overwrote || []));
    overwrittenBy.push(...(row.overwrittenBy || []));
  }
  return { overwrote, overwrittenBy };
}

function renderMarks(marks) {
  const items = [];
  if (marks.overwrote.length) items.push(el('span', { class: 'mark overwrote', text: TEXT.overwrote(marks.overwrote) }));
  if (marks.overwrittenBy.length) items.push(el('span', { class: 'mark overwritten', text: TEXT.overwrittenBy(marks.overwrittenBy) }));
  return items;
}

function renderWarnings(warnings) {
  if (!warnings || !warnings.length) return null;
  return el('details', { class: 'warnings' },
    el('summary', { text: TEXT.warnings(warnings.length) }),
    el('ul', {}, warnings.map((w) => el('li', { 'data-code': w.code, text: w.text }))));
}

function renderAddon(addon) {
  const readable = addon.state === 'readable';
  const installed = addon.installed && addon.installed.length;
  const headingId = `addon-${addon.id}`;
  return el('li', { class: 'card addon', 'data-id': addon.id, 'aria-labelledby': headingId },
    el('h3', { id: headingId, text: addon.file }),
    addon.description ? el('p', { class: 'description', text: addon.description }) : null,
    el('dl', { class: 'facts' },
      el('dt', { text: TEXT.size }), el('dd', { text: formatBytes(addon.size) }),
      readable ? [el('dt', { text: TEXT.entries }), el('dd', { text: String(addon.entries) })]
        : [el('dt', { text: TEXT.state }),
          el('dd', { class: 'bad', text: TEXT.unreadable[addon.state] || addon.state })]),
    el('p', { class: installed ? 'installed' : 'not-installed' },
      installed ? TEXT.installed(addon.installed) : TEXT.notInstalled,
      ' ', renderMarks(addonMarks(addon))),
    renderWarnings(addon.warnings),
    el('button', {
      type: 'button', class: 'plan-button', text: TEXT.planButton, disabled: !readable,
      'aria-label': `${TEXT.planButton} ${addon.file}`,
      onclick: (event) => openPlan(addon, event.currentTarget),
    }));
}

// The add-ons that the search and the filter let through, in the order chosen.
const ADDON_FILTERS = {
  all: () => true,
  installed: (addon) => (addon.installed || []).length > 0,
  'not-installed': (addon) => !(addon.installed || []).length,
  warnings: (addon) => (addon.warnings || []).length > 0,
  damaged: (addon) => addon.state !== 'readable',
};
const ADDON_ORDERS = {
  name: (a, b) => a.file.localeCompare(b.file),
  size: (a, b) => b.size - a.size || a.file.localeCompare(b.file),
  installed: (a, b) => Math.max(0, ...(b.installed || [])) - Math.max(0, ...(a.installed || []))
    || a.file.localeCompare(b.file),
};

function foundAddons() {
  const words = $('addon-search').value.trim().toLowerCase().split(/\s+/).filter(Boolean);
  const keep = ADDON_FILTERS[$('addon-filter').value] || ADDON_FILTERS.all;
  const order = ADDON_ORDERS[$('addon-sort').value] || ADDON_ORDERS.name;
  return page.addons.filter((addon) => {
    const text = `${addon.file} ${addon.description || ''}`.toLowerCase();
    return keep(addon) && words.every((word) => text.includes(word));
  }).sort(order);
}

function renderAddons() {
  const { addonOffset } = page;
  const addons = foundAddons();
  const shown = addons.slice(addonOffset, addonOffset + PAGE_SIZE.addons);
  $('addons-empty').hidden = page.addons.length > 0;
  $('addon-finder').hidden = page.addons.length === 0;
  $('addon-count').textContent = addons.length || !page.addons.length
    ? TEXT.shownOf(addons.length, page.addons.length) : TEXT.noMatch;
  $('addon-list').replaceChildren(...shown.map(renderAddon));
  renderPager($('addon-pager'), {
    offset: addonOffset, limit: PAGE_SIZE.addons, total: addons.length, what: 'add-ons',
    onPage: (offset) => { page.addonOffset = offset; renderAddons(); focusHeading('addons-heading'); },
  });
}

function showAddons(body) {
  page.addons = body.addons || [];
  if (page.addonOffset >= page.addons.length) page.addonOffset = 0;
  renderAddons();
}

// A new upload: its page is shown and its card marked and scrolled to.
function showNewAddon(file) {
  const found = foundAddons();
  let index = found.findIndex((addon) => addon.file === file);
  if (index < 0) {
    // Hidden by the search or the filter: those are cleared for it.
    $('addon-search').value = '';
    $('addon-filter').value = 'all';
    index = foundAddons().findIndex((addon) => addon.file === file);
  }
  if (index < 0) return;
  page.addonOffset = index - (index % PAGE_SIZE.addons);
  renderAddons();
  const card = [...document.querySelectorAll('.addon')].find((c) => c.querySelector('h3').textContent === file);
  if (!card) return;
  card.classList.add('new');
  card.scrollIntoView({ block: 'center' });
}

// The last listing shows at once; a newer one replaces it once the server
// has examined the add-ons.
async function loadAddons() {
  const note = $('addons-examining');
  const body = bodyOf(await settledRead('/api/addons', (partial) => {
    note.hidden = false;
    note.textContent = TEXT.examining(partial.done, partial.total);
    if (partial.addons && partial.addons.length && !page.addons.length) showAddons(partial);
  }));
  note.hidden = true;
  if (!body) return;
  showAddons(body);
}

// ---- Add an add-on -------------------------------------------------------------

function isAddonName(name) {
  return /\.(vkt|zip)$/i.test(name);
}

async function upload(file) {
  const status = $('upload-status');
  status.hidden = false;
  if (!isAddonName(file.name)) {
    status.textContent = TEXT.notAddOn(file.name);
    announce(status.textContent);
    return;
  }
  status.textContent = TEXT.uploading(file.name);
  const form = new FormData();
  form.append('file', file, file.name);
  const answer = await post('/api/addons', form);
  if (!answer.ok) {
    status.textContent = TEXT.uploadRefused(file.name, failureText(answer));
    announce(status.textContent);
    return;
  }
  status.textContent = TEXT.uploaded(answer.body.file);
  announce(status.textContent);
  await loadAddons();
  showNewAddon(answer.body.file);
}

function setUpDropZone() {
  const zone = $('drop-zone');
  // The whole page takes drops, so that a file dropped beside the zone is
  // not opened by the browser instead.
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    zone.classList.add('dragging');
  });
  document.addEventListener('dragleave', (event) => {
    if (!event.relatedTarget) zone.classList.remove('dragging');
  });
  document.addEventListener('drop', async (event) => {
    event.preventDefault();
    zone.classList.remove('dragging');
    for (const file of event.dataTransfer ? event.dataTransfer.files : []) await upload(file);
  });
  $('upload-file').addEventListener('change', async (event) => {
    for (const file of event.target.files) await upload(file);
    event.target.value = '';
  });
}

// ---- Before installing -----------------------------------------------------------

function planKind(entry) {
  return entry.outcome === 'replace' && entry.identical ? 'identical' : entry.outcome;
}

function isReplaced(entry) {
  return entry.outcome === 'replace';
}

// The answer for one replaced file: its own choice, else the one for all.
function choiceOf(plan, index) {
  return plan.choices.get(index) || plan.all;
}

function renderChoiceSummary(plan) {
  let replace = 0;
  let keep = 0;
  for (const entry of plan.entries) {
    if (!isReplaced(entry)) continue;
    if (choiceOf(plan, entry.index) === 'replace') replace += 1;
    else keep += 1;
  }
  $('choice-summary').textContent = TEXT.choices(replace, keep);
}

function renderChoice(plan, entry) {
  if (!isReplaced(entry)) return '';
  const select = el('select', {
    class: 'choice', 'data-index': String(entry.index), 'aria-label': TEXT.choiceFor(entry.path),
    onchange: (event) => {
      plan.choices.set(entry.index, event.target.value);
      renderChoiceSummary(plan);
    },
  },
  el('option', { value: 'replace', text: TEXT.replace }),
  el('option', { value: 'keep', text: TEXT.keep }));
  select.value = choiceOf(plan, entry.index);
  return select;
}

function planRows(plan) {
  return plan.entries.filter((entry) => plan.shown.has(planKind(entry)));
}

function renderPlanTable(plan) {
  const rows = planRows(plan);
  const shown = rows.slice(plan.offset, plan.offset + PAGE_SIZE.plan);
  const body = $('plan-table').tBodies[0];
  body.replaceChildren(...shown.map((entry) => el('tr', { class: `outcome-${planKind(entry)}`, 'data-index': String(entry.index) },
    el('td', { text: String(entry.index) }),
    el('td', { class: 'outcome', text: planKind(entry) + (entry.reason ? ` (${entry.reason})` : '') }),
    el('td', { class: 'path', text: entry.path }),
    el('td', { text: entry.size === undefined ? '' : formatBytes(entry.size) }),
    el('td', {}, renderChoice(plan, entry)))));
  if (!shown.length) body.append(el('tr', {}, el('td', { colspan: '5', text: TEXT.noRows })));
  renderPager($('plan-pager'), {
    offset: plan.offset, limit: PAGE_SIZE.plan, total: rows.length, what: 'files of the plan',
    onPage: (offset) => { plan.offset = offset; renderPlanTable(plan); },
  });
}

function renderPlanFilters(plan) {
  const counts = new Map(PLAN_KINDS.map((kind) => [kind, 0]));
  for (const entry of plan.entries) counts.set(planKind(entry), (counts.get(planKind(entry)) || 0) + 1);
  const boxes = PLAN_KINDS.filter((kind) => counts.get(kind) > 0).map((kind) => el('label', { class: 'filter' },
    el('input', {
      type: 'checkbox', name: 'kind', value: kind, checked: plan.shown.has(kind),
      onchange: (event) => {
        if (event.target.checked) plan.shown.add(kind);
        else plan.shown.delete(kind);
        plan.offset = 0;
        renderPlanTable(plan);
      },
    }),
    ` ${kind} (${counts.get(kind)})`));
  $('plan-filters').replaceChildren(el('legend', { text: 'Show' }), ...boxes);
}

function renderPlanSummary(plan, body) {
  const parts = [];
  if (body.totals) parts.push(TEXT.planTotals(body.totals) + TEXT.bytesNeeded(body.totals.bytesNeeded));
  for (const archive of body.archives || []) {
    if (archive.state !== 'planned') parts.push(TEXT.archiveState(archive.member || archive.name, archive.state));
  }
  $('plan-summary').textContent = parts.join(' ');
}

function setAllChoices(plan, choice) {
  plan.all = choice;
  plan.choices.clear();
  renderChoiceSummary(plan);
  renderPlanTable(plan);
}

async function openPlan(addon, opener) {
  showError('');
  // The result of an earlier change is not mistaken for this plan's.
  if (page.job === null && !page.waitingForFolder) $('job').hidden = true;
  $('plan').hidden = false;
  $('plan-heading').textContent = TEXT.planLoading(addon.file);
  $('plan-table').tBodies[0].replaceChildren();
  $('plan-summary').textContent = '';
  focusHeading('plan-heading');
  const body = bodyOf(await settledRead(`/api/addons/${encodeURIComponent(addon.id)}/plan`));
  if (!body) return;
  const entries = (body.archives || []).flatMap((archive) => archive.entries || []);
  page.plan = {
    addon, opener, entries, offset: 0, all: 'replace', choices: new Map(), shown: new Set(PLAN_KINDS),
  };
  $('plan-heading').textContent = TEXT.planFor(addon.file);
  renderPlanSummary(page.plan, body);
  renderPlanFilters(page.plan);
  renderChoiceSummary(page.plan);
  renderPlanTable(page.plan);
  announce(`${TEXT.planFor(addon.file)}. ${$('plan-summary').textContent}`);
}

function closePlan() {
  const plan = page.plan;
  $('plan').hidden = true;
  page.plan = null;
  if (plan && plan.opener && plan.opener.isConnected) plan.opener.focus();
  else focusHeading('addons-heading');
}

// The form of an install: the answer for all, and each single choice that
// differs from it.
function installFields(plan) {
  const fields = [['replace', plan.all === 'replace' ? 'always' : 'never']];
  for (const [index, choice] of plan.choices) {
    if (choice === plan.all) continue;
    fields.push([choice === 'keep' ? 'keep' : 'overwrite', String(index)]);
  }
  return fields;
}

async function install() {
  const plan = page.plan;
  if (!plan || plan.starting) return;
  showError('');
  // A sign at once, and no second install from a second click.
  plan.starting = true;
  const button = $('install');
  button.disabled = true;
  $('install-status').hidden = false;
  $('install-status').textContent = TEXT.starting;
  const answer = await post(`/api/addons/${encodeURIComponent(plan.addon.id)}/install`, installFields(plan));
  plan.starting = false;
  button.disabled = !(page.state && page.state.gameFolder);
  $('install-status').hidden = true;
  const body = answer.ok ? answer.body : null;
  if (!body) {
    showError(answer.body && TEXT.jobErrors[answer.body.error]
      ? TEXT.jobFailed(answer.body.error) : failureText(answer));
    return;
  }
  $('plan').hidden = true;
  page.plan = null;
  const path = `/api/addons/${encodeURIComponent(plan.addon.id)}/install`;
  const fields = installFields(plan);
  watchJob(body.job, TEXT.installing(plan.addon.file), renderInstallResult, () => post(path, fields));
}

// ---- Jobs and their progress -------------------------------------------------

function renderOutcomes(outcomes) {
  const list = el('dl', { class: 'outcomes' });
  for (const [key, label] of Object.entries(TEXT.outcomes)) {
    if (outcomes[key] === undefined) continue;
    list.append(el('div', { 'data-outcome': key }, el('dt', { text: label }), el('dd', { text: String(outcomes[key]) })));
  }
  return list;
}

function renderPathList(title, className, paths) {
  if (!paths || !paths.length) return null;
  return el('div', { class: className },
    el('h3', { text: `${title} (${paths.length})` }),
    el('ul', { class: 'paths' }, paths.map((path) => el('li', { text: path }))));
}

function renderInstallResult(result) {
  return [
    result.installation ? el('p', { text: TEXT.installDone(result.installation) })
      : el('p', { class: 'bad not-journaled', text: TEXT.installNotJournaled }),
    renderOutcomes(result.outcomes || {}),
    renderPathList(TEXT.keptFiles, 'kept-files', result.kept),
    renderPathList(TEXT.refusedFiles, 'refused-files', result.refused),
  ];
}

function showJobProgress(job) {
  const bar = $('job-progress');
  const total = Math.max(job.total || 0, 1);
  bar.max = total;
  bar.value = Math.min(job.done || 0, total);
  $('job-count').textContent = TEXT.progress(job.done || 0, job.total || 0);
}

// While another program holds the game folder: waits until it is free, then
// asks again with retry(); Cancel gives up.
function waitForFolder(title, renderResult, retry) {
  const waiting = { cancelled: false };
  page.waitingForFolder = waiting;
  $('job').dataset.state = 'waiting';
  $('job-result').replaceChildren(
    el('p', { class: 'note waiting', text: TEXT.waitingForFolder }),
    el('button', {
      type: 'button', id: 'job-cancel', text: TEXT.cancel,
      onclick: () => {
        waiting.cancelled = true;
        page.waitingForFolder = null;
        $('job').removeAttribute('aria-busy');
        $('job').dataset.state = 'cancelled';
        $('job-result').replaceChildren(el('p', { text: TEXT.cancelled }));
        focusHeading('job-heading');
      },
    }));
  announce(TEXT.waitingForFolder);
  const check = async () => {
    if (waiting.cancelled) return;
    const state = await get('/api/state');
    if (waiting.cancelled) return;
    if (!state.ok || state.body.lockedByAnother) {
      window.setTimeout(check, STATE_POLL_MS / 4);
      return;
    }
    page.waitingForFolder = null;
    const again = await retry();
    const body = bodyOf(again);
    if (body) watchJob(body.job, title, renderResult, retry);
  };
  window.setTimeout(check, STATE_POLL_MS / 4);
}

// Follows a job until it ends, then shows its result; one refused because
// another program held the game folder is asked again once it is free.
function watchJob(id, title, renderResult, retry) {
  $('job').hidden = false;
  $('job').setAttribute('aria-busy', 'true');
  $('job-heading').textContent = title;
  $('job-result').replaceChildren();
  showJobProgress({ done: 0, total: 0 });
  focusHeading('job-heading');
  announce(title);
  page.job = id;
  $('job').dataset.job = String(id);
  $('job').dataset.state = 'running';
  const poll = async () => {
    // This job's own status, whatever else started since.
    const answer = await get(`/api/job?job=${id}`);
    if (page.job !== id) return;
    const job = answer.ok ? answer.body
      : answer.status === 404 ? { job: id, state: 'failed', error: 'not-found' } : null;
    if (!job || job.job !== id || job.state === 'running' || job.state === 'queued') {
      if (job && job.job === id) showJobProgress(job);
      window.setTimeout(poll, JOB_POLL_MS);
      return;
    }
    showJobProgress(job.state === 'done' ? { done: job.total, total: job.total } : job);
    page.job = null;
    if (job.state === 'failed' && job.error === 'locked-by-another' && retry) {
      waitForFolder(title, renderResult, retry);
      return;
    }
    $('job').removeAttribute('aria-busy');
    const shown = job.state === 'done' ? renderResult(job.result || {})
      : [el('p', { class: 'bad', text: TEXT.jobFailed(job.error || job.state) })];
    $('job-result').replaceChildren(...[shown].flat().filter(Boolean));
    $('job').dataset.state = job.state;
    focusHeading('job-heading');
    announce(`${title}: ${$('job-result').textContent}`);
    await loadAll();
  };
  window.setTimeout(poll, JOB_POLL_MS);
}

// ---- Installed ---------------------------------------------------------------------

// What the player is told of an installation: one that changed no file has
// nothing to undo; the newest one "interrupted" while another program holds
// the folder is that program's install, still at work.
function shownState(row, newest) {
  const changed = (row.created || 0) + (row.replaced || 0) + (row.deleted || 0);
  if (row.state === 'in-place' && changed === 0) return 'unchanged';
  if (row.state === 'interrupted' && row.id === newest && page.state && page.state.lockedByAnother) {
    return 'running';
  }
  return row.state;
}

function renderHistoryRow(row, newest) {
  const label = (action) => TEXT.buttonLabel(action, row.id, row.file);
  const state = shownState(row, newest);
  const actions = [el('button', {
    type: 'button', class: 'files-button', text: TEXT.filesButton, 'aria-label': label(TEXT.filesButton),
    onclick: (event) => openDetails(row, event.currentTarget, 0),
  })];
  if (state === 'unchanged' || state === 'running') {
    // Nothing to undo, or not yet.
  } else if (row.state !== 'undone') {
    actions.push(el('button', {
      type: 'button', class: 'undo-button', text: TEXT.undoButton, 'aria-label': label(TEXT.undoButton),
      onclick: (event) => openUndo(row, event.currentTarget),
    }));
  } else {
    actions.push(el('button', {
      type: 'button', class: 'forget-button', text: TEXT.forgetButton, 'aria-label': label(TEXT.forgetButton),
      onclick: (event) => openForget(row, event.currentTarget),
    }));
  }
  return el('tr', { 'data-id': String(row.id), class: `state-${state}` },
    el('td', { text: `#${row.id}` }),
    el('td', { class: 'path', text: row.file }),
    el('td', { text: formatTime(row.time) }),
    el('td', { class: 'state', text: TEXT.states[state] || state }),
    el('td', { text: TEXT.counts(row) }),
    el('td', { class: 'marks' }, renderMarks({ overwrote: row.overwrote || [], overwrittenBy: row.overwrittenBy || [] })),
    el('td', { class: 'actions' }, actions));
}

async function loadHistory() {
  const offset = page.historyOffset;
  const body = bodyOf(await get(`/api/installations?offset=${offset}&limit=${PAGE_SIZE.history}`));
  if (!body) return;
  const rows = body.installations || [];
  for (const row of rows) page.installations.set(row.id, row);
  $('history-empty').hidden = body.total > 0;
  $('history-table').hidden = body.total === 0;
  const newest = offset === 0 && rows.length ? rows[0].id : null;
  $('history-table').tBodies[0].replaceChildren(...rows.map((row) => renderHistoryRow(row, newest)));
  renderPager($('history-pager'), {
    offset, limit: PAGE_SIZE.history, total: body.total, what: 'installations',
    onPage: async (next) => { page.historyOffset = next; await loadHistory(); focusHeading('history-heading'); },
  });
}

function fileOutcomeText(file) {
  const parts = [TEXT.fileOutcomes[file.outcome] || file.outcome];
  if (TEXT.fileUndo[file.undo]) parts.push(TEXT.fileUndo[file.undo]);
  return parts.join('; ');
}

function fileNowText(file) {
  const parts = [];
  if (file.verify) parts.push(TEXT.verifyStates[file.verify] || file.verify);
  if (file.overwrittenBy) parts.push(TEXT.overwrittenByOne(file.overwrittenBy));
  return parts.join('; ');
}

async function openDetails(row, opener, offset) {
  showError('');
  const body = bodyOf(await get(`/api/installations/${row.id}?offset=${offset}&limit=${PAGE_SIZE.details}`));
  if (!body) return;
  const files = body.files || [];
  const total = body.total || 0;
  $('details').hidden = false;
  $('details').dataset.id = String(row.id);
  $('details-heading').textContent = TEXT.installationTitle(row.id, row.file);
  $('details-summary').textContent = `${TEXT.states[row.state] || row.state}; ${TEXT.filesOf(total)}; ${TEXT.counts(row)}.`;
  $('details-table').tBodies[0].replaceChildren(...files.map((file) => el('tr', { class: `verify-${file.verify || ''}` },
    el('td', { class: 'path', text: file.path }),
    el('td', { class: 'outcome', text: fileOutcomeText(file) }),
    el('td', { text: fileNowText(file) }))));
  renderPager($('details-pager'), {
    offset, limit: PAGE_SIZE.details, total, what: 'files',
    onPage: (next) => openDetails(row, opener, next),
  });
  $('details-close').onclick = () => {
    $('details').hidden = true;
    if (opener.isConnected) opener.focus();
    else focusHeading('history-heading');
  };
  focusHeading('details-heading');
}

// ---- Undo and forget ---------------------------------------------------------------

// Opens a modal dialog; answers its returnValue once closed, and gives the
// focus back to what opened it.
function ask(dialog, opener) {
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => {
      if (opener && opener.isConnected) opener.focus();
      resolve(dialog.returnValue);
    }, { once: true });
    dialog.returnValue = 'cancel';
    dialog.showModal();
  });
}

function undoLine(event) {
  let text = TEXT.undoSteps[event.step] || event.step;
  if (event.backup) text += TEXT.backupAt(event.backup);
  if (event.installation) text += TEXT.forLater(event.installation);
  return text;
}

// The steps that every undo takes by the thousand; the others come first.
const PLAIN_UNDO_STEPS = new Set(['remove', 'restore', 'remove-folder']);

function stepCounts(events) {
  const counts = new Map();
  for (const event of events) counts.set(event.step, (counts.get(event.step) || 0) + 1);
  return [...counts].map(([step, n]) => `${n} ${TEXT.undoSteps[step] || step}`).join('; ');
}

// An undo's events (a preview's, with a force choice where one helps, or a
// run's), a page at a time, the unusual ones first.
function renderUndoEvents(container, events, forced) {
  const ordered = [...events.filter((e) => !PLAIN_UNDO_STEPS.has(e.step)),
    ...events.filter((e) => PLAIN_UNDO_STEPS.has(e.step))];
  const body = el('tbody');
  const pager = el('div', { class: 'pager' });
  const show = (offset) => {
    body.replaceChildren(...ordered.slice(offset, offset + PAGE_SIZE.plan).map((event) => el('tr', {
      'data-index': String(event.index), 'data-step': event.step,
    },
    el('td', { class: 'path', text: event.path }),
    el('td', { class: 'action', text: undoLine(event) }),
    forced ? el('td', {}, event.canForce ? el('input', {
      type: 'checkbox', class: 'force', value: event.path, checked: forced.has(event.path),
      'aria-label': TEXT.forceFor(event.path),
      onchange: (change) => (change.target.checked ? forced.add(event.path) : forced.delete(event.path)),
    }) : '') : null)));
    renderPager(pager, { offset, limit: PAGE_SIZE.plan, total: ordered.length, what: 'files', onPage: show });
  };
  container.replaceChildren(
    el('p', { class: 'step-counts', text: stepCounts(events) }),
    el('table', { class: 'undo-table' },
      el('thead', {}, el('tr', {}, el('th', { scope: 'col', text: 'Path' }),
        el('th', { scope: 'col', text: TEXT.undoHeading }),
        forced ? el('th', { scope: 'col', text: TEXT.force }) : null)),
      body),
    pager);
  show(0);
}

async function openUndo(row, opener) {
  showError('');
  const body = bodyOf(await get(`/api/installations/${row.id}/undo`));
  if (!body) return;
  const events = body.events || [];
  const forced = new Set();
  $('undo-title').textContent = TEXT.undoTitle(row.id, row.file);
  if (events.length) renderUndoEvents($('undo-preview'), events, forced);
  else $('undo-preview').replaceChildren(el('p', { text: TEXT.nothingToUndo }));
  const choice = await ask($('undo-dialog'), opener);
  if (choice !== 'undo') return;
  // By path: the server checks each against the preview its undo runs.
  const fields = [...forced].map((path) => ['force', path]);
  const job = bodyOf(await post(`/api/installations/${row.id}/undo`, fields));
  const retry = () => post(`/api/installations/${row.id}/undo`, fields);
  if (job) watchJob(job.job, TEXT.undoing(row.id), (result) => renderUndoResult(row, result), retry);
}

function renderUndoResult(row, result) {
  const events = (result.events || []).map((event, index) => ({ index, ...event }));
  const list = el('div', { class: 'undo-result' });
  if (events.length) renderUndoEvents(list, events, null);
  return [el('p', { text: result.alreadyUndone ? TEXT.alreadyUndone : TEXT.undoDone(row.id) }), list];
}

async function openForget(row, opener) {
  showError('');
  $('forget-title').textContent = TEXT.forgetTitle(row.id, row.file);
  $('forget-text').textContent = TEXT.forgetText(row.backupBytes || 0);
  const choice = await ask($('forget-dialog'), opener);
  if (choice !== 'forget') return;
  const job = bodyOf(await post(`/api/installations/${row.id}/forget`));
  if (job) watchJob(job.job, TEXT.forgetting(row.id), (result) => [el('p', { text: TEXT.forgetDone(result.freed || 0) })]);
}

// ---- Conflicts and verify ----------------------------------------------------------

function renderConflict(conflict) {
  const changed = conflict.state && conflict.state !== 'as-installed'
    ? TEXT.conflictChanged(TEXT.verifyStates[conflict.state] || conflict.state) : '';
  return el('li', { class: 'conflict' },
    el('span', { class: 'path', text: conflict.path }), ' ',
    el('span', { class: 'winner', text: TEXT.conflictNow(conflict.current) + changed }),
    el('ul', {}, (conflict.writers || []).map((writer) => el('li', { 'data-installation': String(writer.installation) },
      TEXT.conflictWriter(writer.installation, writer.file),
      (TEXT.conflictUndo[writer.undo] || (() => writer.undo))(writer.then)))));
}

async function loadConflicts() {
  const body = bodyOf(await get('/api/conflicts'));
  if (!body) return;
  const conflicts = body.conflicts || [];
  $('conflicts-result').replaceChildren(conflicts.length
    ? el('ul', { class: 'conflict-list' }, conflicts.map(renderConflict))
    : el('p', { text: TEXT.noConflicts }));
  $('conflicts-result').dataset.loaded = 'true';
}

function renderVerify(body) {
  const files = body.files || [];
  const counts = `${TEXT.changedCount(body.changed || 0)}, ${TEXT.asInstalledCount(body.asInstalled || 0)}.`;
  $('verify-result').replaceChildren(...(body.changed
    ? [el('p', { text: counts }),
      el('ul', { class: 'changed paths' }, files.map((file) => el('li', { class: 'changed-file' },
        el('span', { class: 'path', text: file.path }),
        ` (${TEXT.verifyStates[file.state] || file.state}, #${file.installation})`)))]
    : [el('p', { text: TEXT.nothingChanged })]));
  renderPager($('verify-pager'), {
    offset: body.offset || 0, limit: PAGE_SIZE.verify, total: body.total || 0, what: 'changed files',
    onPage: (offset) => showVerifyPage(page.verifyRead, offset),
  });
}

// Another page of the same check: the server keeps what it found.
async function showVerifyPage(read, offset) {
  const body = bodyOf(await get(`/api/verify?read=${read}&offset=${offset}&limit=${PAGE_SIZE.verify}`));
  if (body && !body.running) renderVerify(body);
}

// Checks the installed files anew; the server does it in the background and
// sends only the changed ones, a page at a time.
async function runVerify() {
  $('verify-result').dataset.loaded = 'true';
  $('verify-result').dataset.state = 'running';
  $('verify-pager').replaceChildren();
  $('verify-result').replaceChildren(el('p', { text: TEXT.verifying }));
  const body = bodyOf(await settledRead(`/api/verify?offset=0&limit=${PAGE_SIZE.verify}`));
  if (!body) return;
  page.verifyRead = body.read;
  renderVerify(body);
  $('verify-result').dataset.state = 'done';
  announce($('verify-result').textContent);
}

// ---- Start -----------------------------------------------------------------------

async function reloadViews() {
  if (!page.state || !page.state.gameFolder) {
    page.addons = [];
    renderAddons();
    await loadAddons();
    return;
  }
  // History first: the add-ons' marks come from it.
  await loadHistory();
  await loadAddons();
  if ($('conflicts-result').dataset.loaded) await loadConflicts();
  if ($('verify-result').dataset.loaded) await runVerify();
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

async function start() {
  $('folder-form').addEventListener('submit', chooseFolder);
  $('replace-all').addEventListener('click', () => page.plan && setAllChoices(page.plan, 'replace'));
  $('keep-all').addEventListener('click', () => page.plan && setAllChoices(page.plan, 'keep'));
  $('install').addEventListener('click', install);
  $('plan-close').addEventListener('click', closePlan);
  $('conflicts-load').addEventListener('click', loadConflicts);
  $('verify-run').addEventListener('click', runVerify);
  $('quit').addEventListener('click', quit);
  for (const id of ['addon-search', 'addon-filter', 'addon-sort']) {
    for (const type of ['input', 'change']) {
      $(id).addEventListener(type, () => { page.addonOffset = 0; renderAddons(); });
    }
  }
  setUpDropZone();
  await refreshState();
  await loadAll();
  const handed = handedInAddress();
  if (handed) await openHanded(handed);
  page.statePoll = window.setInterval(refreshState, STATE_POLL_MS);
  document.body.dataset.ready = 'true';
}

start();
