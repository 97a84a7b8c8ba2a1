// Actions started from the screen that have not ended yet, each under a name ("update all",
// "uninstall greve"...). While a name runs, the same action cannot be started again: a second
// press does nothing, and screens may draw its control disabled (isRunning).
import { render } from './render.js';

/** The update-all buttons' action (one for every screen: two loops never run at once). */
export const UPDATE_ALL = 'update all';

/** @type {Set<string>} */
const running = new Set();

/** Whether the action of this name is running. @param {string} name */
export function isRunning(name) {
  return running.has(name);
}

/**
 * Runs the operation unless an action of this name is running; the screen is drawn again
 * when it starts and when it ends.
 * @param {string} name
 * @param {() => unknown} operation
 * @returns {Promise<boolean>} false when the action was running already, else true once it ended (its failure is the operation's to show)
 */
export async function runUnlessRunning(name, operation) {
  if (running.has(name)) return false;
  running.add(name);
  render();
  try {
    await operation();
  } finally {
    running.delete(name);
    render();
  }
  return true;
}
