// "mirl-installed" in browser storage: what the application itself installed. A failing
// or unreadable read gives the empty map; a failing write is ignored.

import { idTable } from "../shell/state.js";

export const INSTALLED_KEY = "mirl-installed";

function defaultStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function readJson(storage, key) {
  try {
    const text = (storage ?? defaultStorage())?.getItem(key);
    return text === null || text === undefined ? null : JSON.parse(text);
  } catch {
    return null;
  }
}

function writeJson(storage, key, value) {
  try {
    (storage ?? defaultStorage())?.setItem(key, JSON.stringify(value));
  } catch {
    // Storage full or refused: the value lives on in memory for this run.
  }
}

/** @returns {import("./model.js").InstalledMap} */
export function readInstalled(storage) {
  const value = readJson(storage, INSTALLED_KEY);
  return idTable(Array.isArray(value) ? null : value);
}

export function writeInstalled(map, storage) {
  writeJson(storage, INSTALLED_KEY, map);
}
