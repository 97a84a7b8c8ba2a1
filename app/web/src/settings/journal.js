// The install journal of the account screen: read once per visit of the screen. The shell
// asks for it when the account screen is drawn without one and keeps one request at a time;
// an answer that arrives for an earlier visit or an earlier session is dropped and the
// journal is read again for the visit on screen.
import { currentSession } from '../catalog/index.js';
import { services } from '../shell/services.js';
import { state } from '../shell/state.js';

const visits = { count: 0, onAccount: false };

/**
 * Notes the view being drawn: each entry into the account view starts a new visit. Called by
 * every render of the shell (the update banner and the account screen are drawn in each).
 */
export function noteView(view = state.view) {
  if (view !== 'account') visits.onAccount = false;
  else if (!visits.onAccount) {
    visits.onAccount = true;
    visits.count += 1;
  }
}

/** The number of the current visit of the account view. */
export function accountVisit() {
  return visits.count;
}

/**
 * Reads the journal for the visit on screen. An answer that belongs to an earlier visit or
 * session is dropped; when the account view is still shown the journal is read again.
 * @returns {Promise<object[]>}
 */
export async function loadJournal() {
  for (;;) {
    const session = currentSession();
    const visit = visits.count;
    const backend = services.backend;
    let entries = [];
    try {
      const answer = backend ? await backend.journal() : [];
      entries = Array.isArray(answer) ? answer : [];
    } catch {
      entries = [];
    }
    const current = session === currentSession() && visit === visits.count;
    if (current) return entries;
    // Stale: nothing of it is shown. Ask again for the visit on screen, if there is one.
    if (!(state.catalog && state.view === 'account')) return [];
  }
}
