// The page's one way to the native side: `selectBridge` gives a DesktopBridge inside the
// desktop shell and a SimulatedBridge in an ordinary browser.
import { DesktopBridge } from './desktop.js';
import { SimulatedBridge } from './simulated.js';

export { AppError } from './error.js';
export { DesktopBridge, installArgs } from './desktop.js';
export { SimulatedBridge, simulatedInstalls } from './simulated.js';

/** Whether the shell's script interface is in the page (checked without loading it). */
export function isDesktopShell() {
  const shell = globalThis.__MIRL__;
  return shell !== null && typeof shell === 'object' && typeof shell.invoke === 'function';
}

/** @returns {DesktopBridge | SimulatedBridge} */
export function selectBridge() {
  return isDesktopShell() ? new DesktopBridge() : new SimulatedBridge();
}
