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

/** Adds every announcement of the current catalogue to the seen list. */
export function markAnnouncementsSeen() {
  const seen = seenAnnouncements();
  for (const a of state.catalog?.announcements ?? []) seen.add(String(a.id));
  writeStorage(SEEN_KEY, JSON.stringify([...seen]));
}
