// The page's access to the desktop shell: the script interface that the shell injects into
// the main window's page as window.__MIRL__ (frozen, not enumerable). Nothing here touches
// it at import time, so a page outside the shell can import these modules safely.

/** Whether the page runs inside the desktop shell. */
export function isDesktopShell() {
  const shell = globalThis.__MIRL__;
  return shell !== null && typeof shell === 'object' && typeof shell.invoke === 'function';
}

/** The injected interface; throws outside the shell. */
export function shellInterface() {
  if (!isDesktopShell()) throw new Error('not running inside the desktop shell');
  return globalThis.__MIRL__;
}

/**
 * Invokes a native command with an object of arguments (camelCase keys). Resolves with the
 * command's result; rejects with its one error text, a string, exactly as the native side
 * gave it.
 */
export function invoke(command, args = {}) {
  return shellInterface().invoke(command, args);
}
