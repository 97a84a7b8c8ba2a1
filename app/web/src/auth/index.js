// Sign-in, sign-up, reset and new-password screens, and the deep links of the sign-in flows.
import { hooks } from '../shell/hooks.js';
import { cancelNewPassword, startGoogleSignIn, submitNewPassword, submitSignIn } from './flows.js';
import { routeDeepLink } from './links.js';
import { screenHandlers, showNewPassword, showSignIn } from './screens.js';

export { showSignIn, showNewPassword, setFormMessage, signInMarkup, newPasswordMarkup } from './screens.js';
export { submitSignIn, submitNewPassword, cancelNewPassword, startGoogleSignIn, EMAIL_PATTERN } from './flows.js';
export { hasLinkError, routeDeepLink, onAuthLink, onConfirmLink, onResetLink } from './links.js';
export { buyAddress, redirectAddress } from '../backend/index.js';

Object.assign(screenHandlers, { submitSignIn, startGoogleSignIn, submitNewPassword, cancelNewPassword });
hooks.showSignIn = showSignIn;
hooks.showNewPassword = showNewPassword;
hooks.routeDeepLink = routeDeepLink;
