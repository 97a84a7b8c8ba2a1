import { shellInterface } from './core.js';

/**
 * Starts moving the window with the pointer, from a primary-button press on a drag region.
 * Resolves once the shell has taken over the pointer.
 */
export function startDragging() {
  return shellInterface().window.startDragging();
}

/** Toggles the window between its zoomed (maximised) and its normal size. */
export function toggleMaximize() {
  return shellInterface().window.toggleMaximize();
}
