// Window drag regions: a primary-button press directly on an element that carries
// data-drag-region (not on a child or a control inside it) moves the window; a double press
// toggles the zoomed size.
import { services } from './services.js';

/** @param {MouseEvent} event */
export function handleDragPress(event) {
  if (event.button !== 0) return;
  const el = event.target;
  if (!(el instanceof Element) || !el.hasAttribute('data-drag-region')) return;
  const bridge = services.bridge;
  if (!bridge) return;
  event.preventDefault();
  const request = event.detail === 2 ? bridge.toggleMaximize() : bridge.startDragging();
  Promise.resolve(request).catch((err) => console.error(err));
}

export function attachDragRegions() {
  document.addEventListener('mousedown', handleDragPress);
}
