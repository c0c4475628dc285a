// Small helpers for the page's elements.
import { TEXT } from './text.js';

export const $ = (id) => document.getElementById(id);

// Builds an element; texts are set as text, never as markup, since paths and
// descriptions come from add-ons.
export function el(tag, props, ...children) {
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

export function announce(text) {
  // Cleared first so that the same text twice is read twice.
  const region = $('announce');
  region.textContent = '';
  window.setTimeout(() => { region.textContent = text; }, 50);
}

export function showError(text) {
  const box = $('error');
  box.textContent = text;
  box.hidden = !text;
}

export function focusHeading(id) {
  const heading = $(id);
  heading.focus();
  heading.scrollIntoView({ block: 'start' });
}

// Previous/next buttons for a list shown a page at a time.
export function renderPager(container, { offset, limit, total, what, onPage }) {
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

// Opens a modal dialog; answers its returnValue once closed, and gives the
// focus back to what opened it.
export function ask(dialog, opener) {
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => {
      if (opener && opener.isConnected) opener.focus();
      resolve(dialog.returnValue);
    }, { once: true });
    dialog.returnValue = 'cancel';
    dialog.showModal();
  });
}
