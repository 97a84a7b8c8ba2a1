// Settings, account and the application's own update. Importing this module fills the
// shell's slots views.settings, views.account, updateBanner, checkForUpdate,
// installAppUpdate, changeVst3Folder, savePreference and loadJournal.
import { hooks } from '../shell/hooks.js';
import { accountScreen, changeVst3Folder, savePreference, settingsScreen } from './screens.js';
import { loadJournal, noteView } from './journal.js';
import { checkForUpdate, installAppUpdate, updateBanner } from './update.js';

export { accountScreen, changeVst3Folder, savePreference, settingsScreen } from './screens.js';
export { subscriptionsPanel, ysellePlanName, YSELLE_PLANS, SYLQUE_EDITIONS, NIMBRETH_GROUP_PLAN } from './subscriptions.js';
export { accountVisit, loadJournal, noteView } from './journal.js';
export {
  checkForUpdate,
  firstNote,
  installAppUpdate,
  installing,
  progressPercent,
  releaseOffer,
  updateBanner,
} from './update.js';

hooks.views.settings = settingsScreen;
hooks.views.account = accountScreen;
// The banner is drawn by every render of the shell: it also notes which view is drawn, so
// that each entry into the account view counts as a new visit for the journal.
hooks.updateBanner = () => {
  noteView();
  return updateBanner();
};
hooks.checkForUpdate = checkForUpdate;
hooks.installAppUpdate = installAppUpdate;
hooks.changeVst3Folder = changeVst3Folder;
hooks.savePreference = savePreference;
hooks.loadJournal = loadJournal;
