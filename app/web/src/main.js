// Entry of the page: the style sheet, every part of the page (each fills its hooks when it
// is imported), then the boot.
import './styles/index.css';
import { boot } from './shell/index.js';
import './backend/index.js';
import './auth/index.js';
import './catalog/index.js';
import './rows/index.js';
import './purchases/index.js';
import './views/index.js';
import './settings/index.js';
import './styles/views.css';

export { icons } from './icons/icons.js';
export { logoImages } from './logos/logos.js';
export { drawSea } from './sea/drawSea.js';
// The spine, for the parts' browser tests: the most used names, and all of it as `spine`.
export { hooks, render, services, state, ui } from './shell/index.js';
export * as spine from './shell/index.js';
export * as rows from './rows/index.js';
export * as purchases from './purchases/index.js';
export * as views from './views/index.js';

boot().catch((err) => console.error(err));
