// The two outside services of the page, created at boot: the native bridge and the Backend
// client (null while no part provides one).
export const services = {
  /** @type {import('../bridge/desktop.js').DesktopBridge | import('../bridge/simulated.js').SimulatedBridge | null} */
  bridge: null,
  /** @type {object | null} the Backend client (createBackend) */
  backend: null,
};
