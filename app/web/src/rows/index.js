// Product rows and their actions. Importing this module fills the shell's slots runAction,
// runMenuAction and updateAllProducts.
import { hooks } from '../shell/hooks.js';
import { runAction, runMenuAction, updateAllProducts } from './actions.js';

export {
  actionButton,
  forSale,
  openButton,
  pillFor,
  productRow,
  productTile,
  releaseNotes,
  rowMenu,
  setDetailsPanel,
  showcaseButton,
  showcaseRow,
  versionCell,
} from './markup.js';
export {
  installProduct,
  launchItem,
  progressEntry,
  removeOldCopy,
  runAction,
  runMenuAction,
  uninstallPlugin,
  updateAllProducts,
} from './actions.js';
export { FRAMELESS, logoFor, productLogos } from './logos.js';

hooks.runAction = runAction;
hooks.runMenuAction = runMenuAction;
hooks.updateAllProducts = updateAllProducts;
