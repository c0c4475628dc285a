// Installed: the history of installations, one's files, and undo and forget.
// A container's members, installed together, are one row, undone as one.
import { TEXT } from './text.js';
import { formatTime } from './format.js';
import { $, el, ask, focusHeading, renderPager, showError } from './dom.js';
import { get, post, bodyOf, ticket } from './api.js';
import { page, PAGE_SIZE } from './store.js';
import { watchJob } from './job.js';
import { renderMarks } from './addons.js';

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

function renderMembers(row) {
  if (!row.members) return null;
  return el('ul', { class: 'members', 'aria-label': TEXT.membersOf(row.file) },
    row.members.map((member) => el('li', { 'data-id': String(member.id), class: 'path', text: member.file })));
}

function renderHistoryRow(row, newest) {
  const label = (action) => TEXT.buttonLabel(action, row.id, row.file);
  const state = shownState(row, newest);
  const actions = [el('button', {
    type: 'button', class: 'files-button', text: TEXT.filesButton, 'aria-label': label(TEXT.filesButton),
    onclick: (event) => openDetails(row, event.currentTarget, 0, row.members ? row.members[0].id : row.id),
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
    el('td', { class: 'name' }, el('span', { class: 'path', text: row.file }), renderMembers(row)),
    el('td', { class: 'when', text: formatTime(row.time) }),
    el('td', { class: 'state', text: TEXT.states[state] || state }),
    el('td', { text: TEXT.counts(row) }),
    el('td', { class: 'marks' }, renderMarks(row)),
    el('td', { class: 'actions' }, actions));
}

export async function loadHistory() {
  const current = ticket('history');
  const offset = page.historyOffset;
  const answer = await get(`/api/installations?offset=${offset}&limit=${PAGE_SIZE.history}`);
  if (!current()) return;
  const body = bodyOf(answer);
  if (!body) return;
  const rows = body.installations || [];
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

// A container's members, one of them shown: the player picks another.
function renderMemberChoice(row, opener, shown) {
  if (!row.members) return [];
  return row.members.map((member) => el('button', {
    type: 'button', class: 'member-button', text: TEXT.memberButton(member.id, member.file),
    'aria-pressed': String(member.id === shown),
    onclick: () => openDetails(row, opener, 0, member.id),
  }));
}

// The files of one installation (a container's member), a page at a time.
async function openDetails(row, opener, offset, id) {
  showError('');
  const current = ticket('details');
  const answer = await get(`/api/installations/${id}?offset=${offset}&limit=${PAGE_SIZE.details}`);
  if (!current()) return;
  const body = bodyOf(answer);
  if (!body) return;
  const files = body.files || [];
  const total = body.total || 0;
  const member = body.installation || row;
  $('details').hidden = false;
  $('details-heading').textContent = TEXT.installationTitle(row.id, row.file);
  $('details-members').replaceChildren(...renderMemberChoice(row, opener, id));
  $('details-members').hidden = !row.members;
  $('details-summary').textContent = `${row.members ? `${member.file}: ` : ''}`
    + `${TEXT.states[member.state] || member.state}; ${TEXT.filesOf(total)}; ${TEXT.counts(member)}.`;
  $('details-table').tBodies[0].replaceChildren(...files.map((file) => el('tr', { class: `verify-${file.verify || ''}` },
    el('td', { class: 'path', text: file.path }),
    el('td', { class: 'outcome', text: fileOutcomeText(file) }),
    el('td', { text: fileNowText(file) }))));
  renderPager($('details-pager'), {
    offset, limit: PAGE_SIZE.details, total, what: 'files',
    onPage: (next) => openDetails(row, opener, next, id),
  });
  $('details-close').onclick = () => {
    ticket('details');
    $('details').hidden = true;
    if (opener.isConnected) opener.focus();
    else focusHeading('history-heading');
  };
  focusHeading('details-heading');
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
  const path = `/api/installations/${row.id}/undo`;
  const job = bodyOf(await post(path, fields));
  if (job) watchJob(job.job, TEXT.undoing(row.id), (result) => renderUndoResult(row, result), () => post(path, fields));
}

function renderUndoResult(row, result) {
  const events = (result.events || []).map((event, index) => ({ index, ...event }));
  const list = el('div', { class: 'undo-result' });
  if (events.length) renderUndoEvents(list, events, null);
  return [el('p', { text: result.result === 'already-undone' ? TEXT.alreadyUndone : TEXT.undoDone(row.id) }), list];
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
