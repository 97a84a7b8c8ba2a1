// The toast: one line of text at the bottom, shown for 3,200 ms; a new toast replaces the
// text and restarts the time.
export const TOAST_MS = 3200;

let timer = null;

/** @param {unknown} text set as text, never as markup */
export function showToast(text) {
  const el = document.getElementById('toast');
  if (!el) return;
  el.textContent = text === null || text === undefined ? '' : String(text);
  el.hidden = false;
  clearTimeout(timer);
  timer = setTimeout(() => {
    el.hidden = true;
  }, TOAST_MS);
}
