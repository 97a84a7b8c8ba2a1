// Browser storage, wrapped: a failing read gives null, a failing write is ignored.

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** @returns {string | null} */
export function readStorage(key) {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStorage(key, value) {
  try {
    storage()?.setItem(key, value);
  } catch {
    // Storage full or refused: the value holds in memory for this run.
  }
}
