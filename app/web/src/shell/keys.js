// Keys on #root: Enter or Space unfold a details toggle; Escape closes, in order, the buy
// dialog, the in-app purchase dialog, the app-plan picker (unless its checkout address is
// being requested), else a row menu and the bell list. The Yselle and Pennith pickers and the
// checkout wait stay open.
import { shellOnScreen } from './actions.js';
import { render } from './render.js';
import { state, ui } from './state.js';

/** @param {KeyboardEvent} event */
export function handleKey(event) {
  const target = event.target instanceof Element ? event.target : null;
  if ((event.key === 'Enter' || event.key === ' ') && target?.hasAttribute('data-toggle')) {
    event.preventDefault();
    target.click();
    return;
  }
  if (event.key !== 'Escape') return;
  if (ui.buyDialog) ui.buyDialog = null;
  else if (ui.inAppDialog) ui.inAppDialog = null;
  else if (ui.appPlans && !ui.appPlans.busy) ui.appPlans = null;
  else if (shellOnScreen() && (state.menuFor !== null || state.notifOpen)) {
    state.menuFor = null;
    state.notifOpen = false;
  } else return;
  render();
}
