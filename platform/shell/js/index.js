// The page's side of the desktop shell, one module per facility.
export { isDesktopShell, invoke } from './core.js';
export { listen, unlisten } from './event.js';
export { getVersion } from './app.js';
export { getCurrent, onOpenUrl } from './deep-link.js';
export { openUrl } from './opener.js';
export { startDragging, toggleMaximize } from './window.js';
