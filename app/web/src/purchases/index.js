// Purchases: the buy dialogs, the plan pickers, the checkout wait and the bundle offer's card.
// Importing this module fills the shell's purchase slots and dialog slots.
import { hooks } from '../shell/hooks.js';
import * as dialogs from './dialogs.js';
import {
  buyAppPlan,
  buyCreditPlan,
  buyPennithPlan,
  buyPremium,
  buyProduct,
  confirmBuy,
  openBuyDialog,
} from './flows.js';
import { endCheckout, onCheckoutClosed, onCheckoutReturned, payInBrowser } from './wait.js';

export {
  buyAppPlan,
  buyCreditPlan,
  buyPennithPlan,
  buyPremium,
  buyProduct,
  confirmBuy,
  openAppPlans,
  openBuyDialog,
  openInappDialog,
  showBuyDialog,
  startPurchaseCheckout,
} from './flows.js';
export { endCheckout, onCheckoutClosed, onCheckoutReturned, payInBrowser, pollCheckout, startCheckout } from './wait.js';
export { offerCard } from './dialogs.js';
export {
  AFTER_CLOSE_MS,
  CANCEL_PATTERN,
  GIVE_UP_MS,
  POLL_MS,
  READ_LIMIT_MS,
  boughtIn,
  creditScore,
  currentOffer,
  offerFacts,
} from './logic.js';

hooks.buyProduct = buyProduct;
hooks.confirmBuy = confirmBuy;
hooks.buyAppPlan = buyAppPlan;
hooks.buyCreditPlan = buyCreditPlan;
hooks.buyPennithPlan = buyPennithPlan;
hooks.buyPremium = buyPremium;
hooks.payInBrowser = payInBrowser;
// The wait dialog's stop button: the wait ends and the checkout window closes.
hooks.endCheckout = () => endCheckout(true);
hooks.openBuyDialog = openBuyDialog;
hooks.onCheckoutClosed = onCheckoutClosed;
hooks.onCheckoutReturned = onCheckoutReturned;

hooks.dialogs.buyDialog = dialogs.buyDialog;
hooks.dialogs.inAppDialog = dialogs.inAppDialog;
hooks.dialogs.appPlanPicker = dialogs.appPlanPicker;
hooks.dialogs.ysellePicker = dialogs.ysellePicker;
hooks.dialogs.pennithPicker = dialogs.pennithPicker;
hooks.dialogs.checkoutWait = dialogs.checkoutWait;
