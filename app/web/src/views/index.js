// The catalogue's screens and what they are made of. Importing this module fills the
// shell's view slots and showSlide, openLightbox, scrollToPost, revealRow,
// attachViewListeners, and gives the rows their details panel.
import { hooks } from '../shell/hooks.js';
import { setDetailsPanel } from '../rows/index.js';
import { findItem } from '../catalog/index.js';
import { betasScreen, followScroll, homeScreen, newsScreen, pluginsScreen, revealRow, showcaseScreen } from './screens.js';
import { showSlide, startCarouselTimer } from './carousel.js';
import { detailsPanel } from './details.js';
import { lightboxKey, openLightbox } from './lightbox.js';
import { onImageError } from './images.js';
import { scrollToPost } from './scroll.js';

export {
  betasScreen,
  homeScreen,
  machineName,
  newsPost,
  newsScreen,
  pluginsScreen,
  showcaseScreen,
} from './screens.js';
export { carousel, carouselTick, carouselVars, showSlide, slidePositions, SLIDE_MS, TICK_MS } from './carousel.js';
export { bannerBlock, bannerColours, decoration, mix, parseHex, wantsLightText } from './banners.js';
export { announcementBlock, card, newsCard, productCard, showcaseCard } from './cards.js';
export { detailsPanel } from './details.js';
export { closeLightbox, openLightbox } from './lightbox.js';
export { failedImages, imageAddress, imageTries, retryImage, RETRY_DELAYS_MS } from './images.js';
export { scrollToPost } from './scroll.js';

let attached = false;

/** Once at boot: the carousel timer, the image failures, the lightbox's Escape, the long list's window. */
export function attachViewListeners() {
  if (attached) return;
  attached = true;
  document.addEventListener('error', onImageError, true);
  document.addEventListener('scroll', () => followScroll(), { capture: true, passive: true });
  window.addEventListener('resize', () => followScroll());
  document.addEventListener('keydown', lightboxKey);
  startCarouselTimer();
}

hooks.views.home = homeScreen;
hooks.views.plugins = pluginsScreen;
hooks.views.apps = showcaseScreen('app');
hooks.views.tools = showcaseScreen('tool');
hooks.views.ecosystem = showcaseScreen('ecosystem');
hooks.views.news = newsScreen;
hooks.views.beta = betasScreen;
if (hooks.findItem === null) hooks.findItem = findItem;
hooks.showSlide = showSlide;
hooks.openLightbox = openLightbox;
hooks.scrollToPost = scrollToPost;
hooks.revealRow = revealRow;
hooks.attachViewListeners = attachViewListeners;
setDetailsPanel((item, withNotes) => detailsPanel(item, withNotes ? (item?.stable ?? null) : null));
