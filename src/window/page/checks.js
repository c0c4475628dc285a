// Conflicts and Verify: what the journal tells of the files in place.
import { TEXT } from './text.js';
import { $, el, announce, renderPager } from './dom.js';
import { get, settledRead, bodyOf, ticket } from './api.js';
import { page, PAGE_SIZE } from './store.js';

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

export async function loadConflicts() {
  page.conflictsShown = true;
  const current = ticket('conflicts');
  const answer = await get('/api/conflicts');
  if (!current()) return;
  const body = bodyOf(answer);
  if (!body) return;
  const conflicts = body.conflicts || [];
  $('conflicts-result').replaceChildren(conflicts.length
    ? el('ul', { class: 'conflict-list' }, conflicts.map(renderConflict))
    : el('p', { text: TEXT.noConflicts }));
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
  const current = ticket('verify');
  const answer = await get(`/api/verify?read=${read}&offset=${offset}&limit=${PAGE_SIZE.verify}`);
  if (!current()) return;
  const body = bodyOf(answer);
  if (body && !body.running) renderVerify(body);
}

// Checks the installed files anew; the server does it in the background and
// sends only the changed ones, a page at a time.
export async function runVerify() {
  page.verifyShown = true;
  const current = ticket('verify');
  $('verify-result').dataset.state = 'running';
  $('verify-pager').replaceChildren();
  $('verify-result').replaceChildren(el('p', { text: TEXT.verifying }));
  const body = bodyOf(await settledRead(`/api/verify?offset=0&limit=${PAGE_SIZE.verify}`, null, current));
  if (!body || !current()) return;
  page.verifyRead = body.read;
  renderVerify(body);
  $('verify-result').dataset.state = 'done';
  announce($('verify-result').textContent);
}
