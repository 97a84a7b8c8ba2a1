import { shellInterface } from './core.js';

/**
 * Subscribes to a native event. `handler` receives { event, payload } with the payload
 * already parsed from JSON. Resolves with a function that ends the subscription.
 */
export function listen(event, handler) {
  return shellInterface().listen(event, handler);
}

/** Ends a subscription made with listen; calling it twice is harmless. */
export function unlisten(stop) {
  if (typeof stop === 'function') stop();
}
