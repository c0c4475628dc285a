// The top of the page: the game folder, its lock, and a typed folder.
import { TEXT } from './text.js';
import { $, el, focusHeading, showError } from './dom.js';
import { get, post, bodyOf, ticket } from './api.js';
import { page } from './store.js';

// Shows the server's state; answers whether the page just entered a game folder.
export function renderState(state) {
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

export async function refreshState() {
  const current = ticket('state');
  const answer = await get('/api/state');
  if (!current()) return;
  if (!answer.ok) {
    if (answer.status === 0) showError(TEXT.unreachable);
    return;
  }
  const wasLocked = page.state && page.state.lockedByAnother;
  const entered = renderState(answer.body);
  // Another program's install began or ended: its row tells so.
  const lockChanged = wasLocked !== undefined && wasLocked !== null && wasLocked !== answer.body.lockedByAnother;
  if (entered || (lockChanged && answer.body.gameFolder)) await page.reloadAll();
}

export async function chooseFolder(event) {
  event.preventDefault();
  ticket('state'); // a poll asked before the change says nothing of the new folder
  const answer = await post('/api/folder', { path: $('folder-path').value });
  if (answer.status === 400 && answer.body && answer.body.missing) {
    showError(TEXT.folderRefused(answer.body.missing));
    return;
  }
  const state = bodyOf(answer);
  if (!state) return;
  showError('');
  renderState(state);
  await page.reloadAll();
  if (state.gameFolder) focusHeading('addons-heading');
  // An add-on handed over before a folder was chosen: its plan, now.
  if (state.open) window.location.hash = `#open=${encodeURIComponent(state.open)}`;
}
