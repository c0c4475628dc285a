// The server's /api/: every call answers { ok, status, body }; nothing
// throws past here.
import { TEXT } from './text.js';
import { showError } from './dom.js';

const READ_POLL_MS = 100;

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

export const get = (path) => call(path, { method: 'GET' });

export function post(path, fields) {
  const body = fields instanceof FormData ? fields : new URLSearchParams(fields || []);
  return call(path, { method: 'POST', body });
}

export const sleep = (ms) => new Promise((resolve) => { window.setTimeout(resolve, ms); });

// Requests of one kind are numbered as they are made: an answer to one that
// is no longer the newest of its kind is dropped, so that a slow older
// answer never overwrites a newer one. ticket(kind) answers a test that is
// true while this request is the newest.
const newest = new Map();
export function ticket(kind) {
  const number = (newest.get(kind) || 0) + 1;
  newest.set(kind, number);
  return () => newest.get(kind) === number;
}

// A read that the server runs in the background (verify, a listing, a
// plan): asked for once, then asked again by its number until it is done.
// onRunning sees each answer meanwhile; current() false gives up (null).
export async function settledRead(path, onRunning, current = () => true) {
  const separator = path.includes('?') ? '&' : '?';
  let answer = await get(path);
  while (current() && answer.ok && answer.body && answer.body.running) {
    if (onRunning) onRunning(answer.body);
    await sleep(READ_POLL_MS);
    answer = await get(`${path}${separator}read=${answer.body.read}`);
  }
  return current() ? answer : null;
}

export function failureText(answer) {
  if (answer.status === 0) return TEXT.unreachable;
  return TEXT.requestFailed(answer.status, answer.body && answer.body.error);
}

// Reports a failed call and answers its body, or null; an answer dropped
// as stale (null) is null too.
export function bodyOf(answer) {
  if (!answer) return null;
  if (answer.ok) return answer.body;
  showError(failureText(answer));
  return null;
}
