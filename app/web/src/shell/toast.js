// The toast: one line of text at the bottom, shown for 3,200 ms (or, kept, until the next
// one); a new toast replaces the text and restarts the time.
export const TOAST_MS = 3200;

let timer = null;

/**
 * @param {unknown} text set as text, never as markup
 * @param {{ keep?: boolean }} [options] keep: no time limit
 */
export function showToast(text, { keep = false } = {}) {
  const el = document.getElementById('toast');
  if (!el) return;
  el.textContent = text === null || text === undefined ? '' : String(text);
  el.hidden = false;
  clearTimeout(timer);
  if (keep) return;
  timer = setTimeout(() => {
    el.hidden = true;
  }, TOAST_MS);
}
