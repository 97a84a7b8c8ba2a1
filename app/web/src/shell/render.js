// The render cycle: the shell is rebuilt as one string from `state` and written only when it
// changed; within one view the scroll position is kept and the first visible product row is
// anchored for 2,000 ms while images above it load.
import { errorText } from './errors.js';
import { callHook, hooks } from './hooks.js';
import { services } from './services.js';
import { fatalMarkup, loadingMarkup, pluginsHidden, shellMarkup, sidebarCounts } from './markup.js';
import { seenAnnouncements } from './announcements.js';
import { shellVars, state, ui } from './state.js';
import { cssEscape } from '../html.js';
import { morphInto } from './morph.js';

export const ANCHOR_MS = 2000;

const root = () => document.getElementById('root');
const mainArea = () => root()?.querySelector('.main') ?? null;

/** The row with this data-row value inside an element, or null. */
export function findRow(container, id) {
  return container?.querySelector(`[data-row="${cssEscape(id)}"]`) ?? null;
}

/** The first product row whose bottom lies more than 1px below the main area's top. */
function findAnchor(main) {
  const top = main.getBoundingClientRect().top;
  for (const row of main.querySelectorAll('[data-row]')) {
    const r = row.getBoundingClientRect();
    if (r.bottom > top + 1) return { id: row.getAttribute('data-row'), offset: r.top - top };
  }
  return null;
}

/** Moves the main area so the anchored row is again at its distance from the top. */
export function applyScrollAnchor() {
  const anchor = shellVars.scrollAnchor;
  if (!anchor) return;
  if (performance.now() > anchor.until) {
    shellVars.scrollAnchor = null;
    return;
  }
  const main = mainArea();
  const row = findRow(main, anchor.id);
  if (!main || !row) return;
  main.scrollTop += row.getBoundingClientRect().top - main.getBoundingClientRect().top - anchor.offset;
}

/**
 * The open row menu opens upward (class "up") when it would end below the main area's
 * visible bottom and there is more room above its row's menu button than below it.
 */
function placeRowMenu(main) {
  const menu = main?.querySelector('.menu');
  if (!menu) return;
  menu.classList.remove('up');
  const area = main.getBoundingClientRect();
  const box = menu.getBoundingClientRect();
  if (box.bottom <= area.bottom) return;
  const button = findRow(main, state.menuFor)?.querySelector('[data-more]');
  const top = button ? button.getBoundingClientRect().top : box.top;
  if (top - area.top > area.bottom - box.top) menu.classList.add('up');
}

/** Image loads re-apply the anchor; a turn of the wheel ends it. */
export function attachAnchorListeners() {
  document.addEventListener(
    'load',
    (e) => {
      if (shellVars.scrollAnchor && e.target instanceof HTMLImageElement) applyScrollAnchor();
    },
    true,
  );
  document.addEventListener(
    'wheel',
    () => {
      shellVars.scrollAnchor = null;
    },
    { capture: true, passive: true },
  );
}

// A click goes to the element under both its press and its release: a render between the two
// that removes, replaces or moves what was pressed (an answer arriving, a row's progress, a
// menu entry appearing above) would lose the click or give it to another control. While a
// press is down, renders wait and the last one asked for is drawn once the click has been
// handled (or the press has ended without one, or has lasted PRESS_HOLD_MS).
const PRESS_HOLD_MS = 1000;
const press = { down: false, timer: 0, /** @type {null | { replaceSignInOrFatal?: boolean }} */ held: null };

function pressStarts(event) {
  if (event.button !== 0) return;
  press.down = true;
  clearTimeout(press.timer);
  press.timer = setTimeout(pressEnds, PRESS_HOLD_MS);
}

// The click's own handlers draw at once; what waited is drawn after them.
function pressEnds() {
  if (!press.down) return;
  press.down = false;
  clearTimeout(press.timer);
  setTimeout(() => {
    if (press.down || press.held === null) return;
    const options = press.held;
    press.held = null;
    render(options);
  }, 0);
}

/** Renders wait while a press is down, until its click (see PRESS_HOLD_MS). */
export function attachPressListeners() {
  document.addEventListener('pointerdown', pressStarts, true);
  document.addEventListener('click', pressEnds, true);
  // Released away from where it was pressed there is no click; the click, when there is one,
  // comes in the same task as the release.
  document.addEventListener('pointerup', () => setTimeout(pressEnds, 0), true);
  document.addEventListener('pointercancel', pressEnds, true);
  window.addEventListener('blur', pressEnds);
  // A scroll (the scroll bar dragged, the wheel turned while pressing) moves what was pressed
  // from under the pointer: the press holds nothing more, and a long list draws the rows the
  // scroll brings.
  document.addEventListener('scroll', pressEnds, { capture: true, passive: true });
}

/**
 * Rebuilds the screen from `state` (while a press is down, once its click has been handled).
 * @param {{ replaceSignInOrFatal?: boolean }} [options] replaceSignInOrFatal: this render is
 *   the first step of startSession, which alone may replace the sign-in or the fatal screen.
 */
export function render(options = {}) {
  const el = root();
  if (!el) return;
  if (press.down) {
    press.held = { replaceSignInOrFatal: Boolean(press.held?.replaceSignInOrFatal || options.replaceSignInOrFatal) };
    return;
  }
  // 1. The sign-in and new-password screens belong to their own part; the fatal screen stays
  // until the user acts on it. Only the first step of a new session replaces them.
  if (ui.newPasswordOpen) return;
  if (ui.signInShown || ui.fatalShown) {
    if (!options.replaceSignInOrFatal) return;
    ui.signInShown = false;
    ui.fatalShown = false;
  }
  // 2. Loading.
  if (state.loading || state.catalog === null) {
    const markup = loadingMarkup();
    // Written once: rewriting it would restart the sun's pulse.
    if (shellVars.lastMarkup !== markup || !el.querySelector(':scope > .loading')) el.innerHTML = markup;
    shellVars.lastMarkup = markup;
    shellVars.lastView = null;
    return;
  }
  // 3. Hidden plug-in screens.
  if (pluginsHidden() && (state.view === 'plugins' || state.view === 'beta')) state.view = 'home';
  // 4. Scroll position and anchor within the same view.
  let scroll = 0;
  let anchor = null;
  const main = mainArea();
  if (shellVars.lastView === state.view && main) {
    scroll = main.scrollTop;
    anchor = findAnchor(main);
  }
  // 5-6. Counters and markup.
  const markup = shellMarkup(sidebarCounts(state.catalog, seenAnnouncements()));
  // 7. Unchanged: leave the document, focus, selection and scroll alone.
  if (markup === shellVars.lastMarkup && el.querySelector(':scope > .app')) {
    shellVars.lastView = state.view;
    return;
  }
  // 8. Write, restore the scroll position, anchor the first visible row.
  shellVars.lastMarkup = markup;
  if (el.querySelector(':scope > .app')) morphInto(el, markup);
  else el.innerHTML = markup;
  const newMain = mainArea();
  if (newMain) newMain.scrollTop = scroll;
  if (anchor) {
    shellVars.scrollAnchor = { ...anchor, until: performance.now() + ANCHOR_MS };
    applyScrollAnchor();
    // Rows laid out lazily take their real size on the next frames: hold the row there too.
    requestAnimationFrame(() => {
      applyScrollAnchor();
      requestAnimationFrame(applyScrollAnchor);
    });
  }
  if (state.menuFor !== null) placeRowMenu(newMain);
  // 9.
  shellVars.lastView = state.view;
  // 10. The account page reads the journal when it has none.
  if (state.view === 'account' && state.journal === null) readJournal();
}

// Answers and events may come faster than frames: everything they change is drawn by one
// render in the next frame.
let renderPending = false;

/** Renders once in the next frame, however often it is asked before then. */
export function renderSoon() {
  if (renderPending) return;
  renderPending = true;
  const next = globalThis.requestAnimationFrame ?? ((fn) => setTimeout(fn, 0));
  next(() => {
    renderPending = false;
    render();
  });
}

let journalRequest = null;

function readJournal() {
  if (journalRequest) return;
  const read = typeof hooks.loadJournal === 'function' ? () => hooks.loadJournal() : () => services.backend?.journal?.();
  journalRequest = Promise.resolve()
    .then(read)
    .catch(() => [])
    .then((entries) => {
      journalRequest = null;
      state.journal = Array.isArray(entries) ? entries : [];
      render();
    });
}

/**
 * Draws the fatal screen for a failure; its retry button runs startSession again, its
 * sign-out button (#logout) goes to the sign-in screen. Renders leave it on screen.
 */
export function showFatal(failure) {
  const el = root();
  if (!el) return;
  ui.signInShown = false;
  ui.fatalShown = true;
  shellVars.lastMarkup = '';
  shellVars.lastView = null;
  el.innerHTML = fatalMarkup(errorText(failure));
  el.querySelector('#retry')?.addEventListener('click', () => callHook('startSession'));
}
