// Entry of the page. It loads the style sheet and offers the static pieces (icons, product
// logos, the sign-in sea) to the screens; it renders nothing into #root by itself.
import './styles/index.css';

export { icons } from './icons/icons.js';
export { logoImages } from './logos/logos.js';
export { drawSea } from './sea/drawSea.js';
