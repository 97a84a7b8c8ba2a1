import { shellInterface } from './core.js';

/**
 * Opens an address with the system's default application for it. Only http:, https:,
 * mailto: and tel: addresses are opened; others fail with the shell's error text.
 */
export function openUrl(url) {
  return shellInterface().opener.openUrl(url);
}
