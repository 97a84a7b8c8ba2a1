// The session tag. Every answer that arrives after an await is checked against the session
// it was asked for: the tag advances when a session starts, the moment the user signs out or
// the session ends, and when a load is given up, so that a late answer is dropped instead of
// landing behind the sign-in screen or in the next session.
import { idTable, state } from './state.js';

let tag = 0;

/** The number of the current session; answers of another one are dropped. */
export function currentSession() {
  return tag;
}

/** Whether answers asked for in session `mine` may still land. */
export function stillCurrent(mine) {
  return mine === tag;
}

// The catalogue itself is left to the caller: the shell drops it on sign-out and decides
// from it whether to show the sign-in screen.
function resetAccountState() {
  state.local = idTable();
  state.external = idTable();
  state.appLatest = idTable();
  state.purchases = [];
  state.services = undefined;
  state.yselle = undefined;
  state.busy = idTable();
  state.openNotes = new Set();
  state.menuFor = null;
  state.notifOpen = false;
  state.journal = null;
}

/** Ends the session: later answers are dropped and the account's data is forgotten. */
export function endSession() {
  tag += 1;
  resetAccountState();
}
