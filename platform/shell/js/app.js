import { shellInterface } from './core.js';

/** The version of the running application (the configured version). */
export function getVersion() {
  return shellInterface().app.version();
}
