// The page's spine: state, rendering, dispatch, wiring and boot.
export { state, ui, shellVars, initialState } from './state.js';
export { services } from './services.js';
export { currentSession, endSession, stillCurrent } from './session.js';
export { hooks, callHook } from './hooks.js';
export { render, applyScrollAnchor, showFatal, findRow } from './render.js';
export { showToast } from './toast.js';
export { errorText } from './errors.js';
export { applyTheme, setTheme, langSwitch, themeSwitch, resolvedTheme } from './theme.js';
export { clickRules, dispatchClick } from './clicks.js';
export { handleKey } from './keys.js';
export { runOperation, showSignInScreen, switchLanguage, goToRow, shellOnScreen } from './actions.js';
export { runUpdateCheck, handleSignedOut, handleTray, refreshOnFocus, maybeCheckOnFocus } from './wiring.js';
export { seenAnnouncements, markAnnouncementsSeen } from './announcements.js';
export { loadingMarkup, fatalMarkup, isPlugin, pluginsHidden } from './markup.js';
export { boot, whenBooted } from './boot.js';
export { escapeHtml } from '../html.js';
export { AppError } from '../bridge/index.js';
