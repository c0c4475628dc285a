// Before installing: the plan of an add-on, the player's choice for each
// file it would replace, and Install.
import { TEXT } from './text.js';
import { formatBytes, baseName } from './format.js';
import { $, el, announce, focusHeading, renderPager, showError } from './dom.js';
import { post, settledRead, failureText, bodyOf, ticket } from './api.js';
import { page, PAGE_SIZE } from './store.js';
import { watchJob, renderInstallResult, hideOldResult } from './job.js';

const PLAN_KINDS = ['create', 'replace', 'identical', 'keep', 'delete', 'nothing-to-delete',
  'outside', 'cannot-create'];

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

// Whose file a replacement replaces: the game's own, or an installation's.
function ownerText(plan, entry) {
  if (!plan.owners.has(entry.index)) return '';
  const owner = plan.owners.get(entry.index);
  return owner ? TEXT.replacesOf(owner, baseName(plan.ownerFiles[owner] || '')) : TEXT.replacesOriginal;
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
    el('td', { class: 'owner', 'data-owner': plan.owners.has(entry.index) ? String(plan.owners.get(entry.index)) : null, text: ownerText(plan, entry) }),
    el('td', { class: 'size', text: entry.size === undefined ? '' : formatBytes(entry.size) }),
    el('td', {}, renderChoice(plan, entry)))));
  if (!shown.length) body.append(el('tr', {}, el('td', { colspan: '6', text: TEXT.noRows })));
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

// "7 replace: 3 originals, 4 of lakeside.vkt #1".
function ownerCounts(plan) {
  if (!plan.owners.size) return '';
  const counts = new Map();
  for (const owner of plan.owners.values()) counts.set(owner, (counts.get(owner) || 0) + 1);
  const parts = [...counts].sort(([a], [b]) => a - b).map(([owner, n]) => (owner
    ? TEXT.replacesCountOf(n, owner, baseName(plan.ownerFiles[owner] || ''))
    : TEXT.replacesCountOriginal(n)));
  return TEXT.replacesCount(plan.owners.size, parts);
}

function renderPlanSummary(plan, body) {
  const parts = [];
  if (body.totals) parts.push(TEXT.planTotals(body.totals) + TEXT.bytesNeeded(body.totals.bytesNeeded));
  for (const archive of body.archives || []) {
    if (archive.state !== 'planned') parts.push(TEXT.archiveState(archive.member || archive.name, archive.state));
  }
  $('plan-summary').textContent = parts.join(' ');
  $('plan-owners').textContent = ownerCounts(plan);
  $('plan-owners').hidden = !plan.owners.size;
}

function setAllChoices(plan, choice) {
  plan.all = choice;
  plan.choices.clear();
  renderChoiceSummary(plan);
  renderPlanTable(plan);
}

export async function openPlan(addon, opener) {
  showError('');
  const current = ticket('plan');
  // The result of an earlier change is not mistaken for this plan's.
  hideOldResult();
  page.plan = null;
  $('plan').hidden = false;
  $('plan-heading').textContent = TEXT.planLoading(addon.file);
  $('plan-table').tBodies[0].replaceChildren();
  $('plan-summary').textContent = '';
  $('plan-owners').hidden = true;
  focusHeading('plan-heading');
  const body = bodyOf(await settledRead(`/api/addons/${encodeURIComponent(addon.id)}/plan`, null, current));
  if (!body || !current()) return;
  const entries = (body.archives || []).flatMap((archive) => archive.entries || []);
  page.plan = {
    addon, opener, entries, offset: 0, all: 'replace', choices: new Map(), shown: new Set(PLAN_KINDS),
    owners: new Map((body.replacing || []).map((r) => [r.index, r.installation])),
    ownerFiles: body.installations || {},
  };
  $('plan-heading').textContent = TEXT.planFor(addon.file);
  renderPlanSummary(page.plan, body);
  renderPlanFilters(page.plan);
  renderChoiceSummary(page.plan);
  renderPlanTable(page.plan);
  announce(`${TEXT.planFor(addon.file)}. ${$('plan-summary').textContent} ${$('plan-owners').textContent}`);
}

export function closePlan() {
  const plan = page.plan;
  ticket('plan'); // a plan still on its way is not shown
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

export async function install() {
  const plan = page.plan;
  if (!plan || plan.starting) return;
  showError('');
  // A sign at once, and no second install from a second click.
  plan.starting = true;
  const button = $('install');
  button.disabled = true;
  $('install-status').hidden = false;
  $('install-status').textContent = TEXT.starting;
  const path = `/api/addons/${encodeURIComponent(plan.addon.id)}/install`;
  const fields = installFields(plan);
  const answer = await post(path, fields);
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
  watchJob(body.job, TEXT.installing(plan.addon.file), renderInstallResult, () => post(path, fields));
}

export function setAllReplaced(choice) {
  if (page.plan) setAllChoices(page.plan, choice);
}
