// Which announcements the user has seen (browser storage "mirl-seen", a JSON list of ids).
import { readStorage, writeStorage } from './storage.js';
import { state } from './state.js';

export const SEEN_KEY = 'mirl-seen';

/** The ids already seen; an unreadable list counts as empty. @returns {Set<string>} */
export function seenAnnouncements() {
  try {
    const list = JSON.parse(readStorage(SEEN_KEY) ?? '[]');
    return new Set(Array.isArray(list) ? list.map(String) : []);
  } catch {
    return new Set();
  }
}

/**
 * Makes the seen list the announcements of the current catalogue, in its order: ids that are
 * no longer announced leave it, so it never grows beyond what is announced.
 */
export function markAnnouncementsSeen() {
  const ids = (state.catalog?.announcements ?? []).map((a) => String(a.id));
  writeStorage(SEEN_KEY, JSON.stringify(ids));
}
