// The add-ons found: their cards, the search, filter and sort, and adding
// one by a drop or the file button.
import { TEXT } from './text.js';
import { formatBytes } from './format.js';
import { $, el, announce, focusHeading, renderPager } from './dom.js';
import { post, settledRead, failureText, bodyOf, ticket } from './api.js';
import { page, PAGE_SIZE } from './store.js';
import { openPlan } from './plan.js';

// "Overwrote" and "Overwritten by", as the server tells them over the
// whole history.
export function renderMarks(item) {
  const items = [];
  const overwrote = item.overwrote || [];
  const overwrittenBy = item.overwrittenBy || [];
  if (overwrote.length) items.push(el('span', { class: 'mark overwrote', text: TEXT.overwrote(overwrote) }));
  if (overwrittenBy.length) items.push(el('span', { class: 'mark overwritten', text: TEXT.overwrittenBy(overwrittenBy) }));
  return items;
}

function renderWarnings(warnings) {
  if (!warnings || !warnings.length) return null;
  return el('details', { class: 'warnings' },
    el('summary', { text: TEXT.warnings(warnings.length) }),
    el('ul', {}, warnings.map((w) => el('li', { 'data-code': w.code, text: w.text }))));
}

// Names or a description in bytes that the folder's code page does not read.
function renderCodePage(codePage) {
  if (!codePage || codePage.decodes) return null;
  return el('p', { class: 'note warn code-page', 'data-code-page': codePage.reads || '' },
    codePage.reads ? TEXT.codePageReads(codePage.folder, codePage.reads) : TEXT.codePageUnread(codePage.folder));
}

function renderAddon(addon) {
  const readable = addon.state === 'readable';
  const installed = addon.installed && addon.installed.length;
  const headingId = `addon-${addon.id}`;
  return el('li', {
    class: `card addon${addon.file === page.newAddon ? ' new' : ''}`, 'data-id': addon.id, 'aria-labelledby': headingId,
  },
  el('h3', { id: headingId, class: 'path', text: addon.file }),
  addon.description ? el('p', { class: 'description', text: addon.description }) : null,
  renderCodePage(addon.codePage),
  el('dl', { class: 'facts' },
    el('dt', { text: TEXT.size }), el('dd', { text: formatBytes(addon.size) }),
    readable ? [el('dt', { text: TEXT.entries }), el('dd', { text: String(addon.entries) })]
      : [el('dt', { text: TEXT.state }),
        el('dd', { class: 'bad', text: TEXT.unreadable[addon.state] || addon.state })]),
  el('p', { class: installed ? 'installed' : 'not-installed' },
    installed ? TEXT.installed(addon.installed) : TEXT.notInstalled,
    ' ', renderMarks(addon)),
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

export function renderAddons() {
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

// The search, filter or sort changed: the first page of what they let through.
export function refilter() {
  page.addonOffset = 0;
  renderAddons();
}

// A new upload: its page is shown and its card marked and scrolled to.
function showNewAddon(file) {
  let index = foundAddons().findIndex((addon) => addon.file === file);
  if (index < 0) {
    // Hidden by the search or the filter: those are cleared for it.
    $('addon-search').value = '';
    $('addon-filter').value = 'all';
    index = foundAddons().findIndex((addon) => addon.file === file);
  }
  if (index < 0) return;
  page.newAddon = file;
  page.addonOffset = index - (index % PAGE_SIZE.addons);
  renderAddons();
  const card = [...document.querySelectorAll('.addon')].find((c) => c.querySelector('h3').textContent === file);
  if (card) card.scrollIntoView({ block: 'center' });
}

// The last listing shows at once; a newer one replaces it once the server
// has examined the add-ons.
export async function loadAddons() {
  const current = ticket('addons');
  const note = $('addons-examining');
  const answer = await settledRead('/api/addons', (partial) => {
    note.hidden = false;
    note.textContent = TEXT.examining(partial.done, partial.total);
    if (partial.addons && partial.addons.length && !page.addons.length) showAddons(partial);
  }, current);
  if (!current()) return;
  note.hidden = true;
  const body = bodyOf(answer);
  if (body) showAddons(body);
}

// The add-on a file name names: the whole path as listed, or its last part.
export function addonNamed(name) {
  return page.addons.find((addon) => addon.file === name)
    || page.addons.find((addon) => addon.file.split('/').pop() === name);
}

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

export function setUpDropZone() {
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
