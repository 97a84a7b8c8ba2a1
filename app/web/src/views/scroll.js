// The scroll to a news post: once at once, then again as the pictures above it finish
// loading, for 1.5 s and only while the user has not scrolled.
import { cssEscape } from '../html.js';

export const READJUST_MS = 1500;
const OFFSET_PX = 16;
const MOVED_PX = 2;

/** @param {string} id */
export function scrollToPost(id) {
  const main = document.querySelector('#root .main');
  const post = main?.querySelector(`[data-post="${cssEscape(id)}"]`);
  if (!main || !post) return;
  let last = 0;
  const adjust = () => {
    main.scrollTop += post.getBoundingClientRect().top - main.getBoundingClientRect().top - OFFSET_PX;
    last = main.scrollTop;
  };
  adjust();
  const until = performance.now() + READJUST_MS;
  const again = () => {
    if (performance.now() > until || !post.isConnected) return;
    if (Math.abs(main.scrollTop - last) > MOVED_PX) return;
    adjust();
  };
  for (const img of main.querySelectorAll('.posts img')) {
    if (!img.complete) img.addEventListener('load', again, { once: true });
  }
}
