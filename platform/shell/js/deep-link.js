import { shellInterface } from './core.js';

/** The deep links the application was started with: a list of addresses, or null. */
export function getCurrent() {
  return shellInterface().deepLinks.current();
}

/**
 * Subscribes to the deep links that arrive while the application runs; `handler` receives
 * the list of addresses of each delivery. Resolves with a function that ends the subscription.
 */
export function onOpenUrl(handler) {
  return shellInterface().deepLinks.onOpen(handler);
}
