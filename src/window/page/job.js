// A change at work (install, undo, forget): its progress, then its result.
import { TEXT } from './text.js';
import { $, el, announce, focusHeading } from './dom.js';
import { get, bodyOf } from './api.js';
import { page, STATE_POLL_MS } from './store.js';

const JOB_POLL_MS = 100;

// The job view's state, mirrored on the element for tools that watch it.
function showJobState(id, state) {
  page.jobView = { id, state };
  $('job').dataset.job = String(id);
  $('job').dataset.state = state;
}

// An earlier change's result goes away when another plan opens.
export function hideOldResult() {
  if (page.job === null && !page.waitingForFolder) $('job').hidden = true;
}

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
    el('ul', { class: 'paths' }, paths.map((path) => el('li', { class: 'path', text: path }))));
}

export function renderInstallResult(result) {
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
function waitForFolder(id, title, renderResult, retry) {
  const waiting = { cancelled: false };
  page.waitingForFolder = waiting;
  showJobState(id, 'waiting');
  $('job-result').replaceChildren(
    el('p', { class: 'note waiting', text: TEXT.waitingForFolder }),
    el('button', {
      type: 'button', id: 'job-cancel', text: TEXT.cancel,
      onclick: () => {
        waiting.cancelled = true;
        page.waitingForFolder = null;
        $('job').removeAttribute('aria-busy');
        showJobState(id, 'cancelled');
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
    const body = bodyOf(await retry());
    if (body) watchJob(body.job, title, renderResult, retry);
  };
  window.setTimeout(check, STATE_POLL_MS / 4);
}

// Follows a job until it ends, then shows its result; one refused because
// another program held the game folder is asked again once it is free.
export function watchJob(id, title, renderResult, retry) {
  $('job').hidden = false;
  $('job').setAttribute('aria-busy', 'true');
  $('job-heading').textContent = title;
  $('job-result').replaceChildren();
  showJobProgress({ done: 0, total: 0 });
  focusHeading('job-heading');
  announce(title);
  page.job = id;
  showJobState(id, 'running');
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
      waitForFolder(id, title, renderResult, retry);
      return;
    }
    $('job').removeAttribute('aria-busy');
    const shown = job.state === 'done' ? renderResult(job.result || {})
      : [el('p', { class: 'bad', text: TEXT.jobFailed(job.error || job.state) })];
    $('job-result').replaceChildren(...[shown].flat().filter(Boolean));
    showJobState(id, job.state);
    focusHeading('job-heading');
    announce(`${title}: ${$('job-result').textContent}`);
    await page.reloadAll();
  };
  window.setTimeout(poll, JOB_POLL_MS);
}
