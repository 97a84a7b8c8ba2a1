// Boot: appearance, services, listeners, wiring, then the loading screen and the session.
import { selectBridge } from '../bridge/index.js';
import { dispatchClick } from './clicks.js';
import { attachDragRegions } from './drag.js';
import { callHook, hooks } from './hooks.js';
import { handleKey } from './keys.js';
import { attachAnchorListeners, attachPressListeners, render } from './render.js';
import { services } from './services.js';
import { currentSession, stillCurrent } from './session.js';
import { initTheme } from './theme.js';
import { showSignInScreen } from './actions.js';
import { wire } from './wiring.js';

let booting = null;

/** Starts the page once; the parts have filled their hooks before. Later calls answer the same run. */
export function boot() {
  booting ??= run();
  return booting;
}

/** Resolves when the boot has drawn its first screen and handed over to the session or the sign-in. */
export function whenBooted() {
  return booting ?? boot();
}

async function run() {
  // The interface language was chosen when the texts loaded.
  initTheme();
  services.backend = typeof hooks.createBackend === 'function' ? hooks.createBackend() : null;
  services.bridge = selectBridge();

  const bridge = services.bridge;
  Promise.resolve(bridge.onCheckoutClosed(() => callHook('onCheckoutClosed'))).catch((e) => console.error(e));
  Promise.resolve(bridge.onCheckoutReturned((url) => callHook('onCheckoutReturned', url))).catch((e) => console.error(e));
  callHook('attachViewListeners');
  attachAnchorListeners();
  attachPressListeners();
  const root = document.getElementById('root');
  root.addEventListener('click', dispatchClick);
  root.addEventListener('keydown', handleKey);
  attachDragRegions();

  wire();

  render();
  const mine = currentSession();
  let email = null;
  try {
    email = services.backend ? await services.backend.currentEmail() : null;
  } catch {
    email = null;
  }
  // Meanwhile a start-up link may have started a session, or the user signed out.
  if (!stillCurrent(mine)) return;
  if (email) await callHook('startSession');
  else showSignInScreen({});
}
