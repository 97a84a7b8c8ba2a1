// The settings and account screens, and the operations of their controls: the preference
// switches, the plug-in location and the journal.
import { html } from '../html.js';
import { formatShortDate, t } from '../i18n/index.js';
import { catalogVars, findProduct, findShowcaseItem, pluginsVisible, scanProducts } from '../catalog/index.js';
import { preferenceShown } from '../shell/actions.js';
import { errorText } from '../shell/errors.js';
import { render } from '../shell/render.js';
import { services } from '../shell/services.js';
import { state, ui } from '../shell/state.js';
import { langSwitch, themeSwitch } from '../shell/theme.js';
import { showToast } from '../shell/toast.js';
import { noteView } from './journal.js';
import { subscriptionsPanel } from './subscriptions.js';

const PREFERENCES = new Set(['beta_opt_in', 'news_opt_in']);
const VERBS = new Set(['install', 'update', 'reinstall', 'uninstall']);

function head(title, lead, side = '') {
  return html`<div class="main-head"><div><h2>${title}</h2>${lead ? html`<p>${lead}</p>` : ''}</div>${side}</div>`;
}

function settingLine(name, lead, control = '') {
  return html`<div class="setting"><div><b>${name}</b><p>${lead}</p></div>${control ? html`<div class="setting-acts">${control}</div>` : ''}</div>`;
}

function preferenceSwitch(id, key, label) {
  return html`<button type="button" class="switch" role="switch" id="${id}" aria-checked="${String(preferenceShown(key))}" aria-label="${label}"></button>`;
}

function locationLine() {
  const location = catalogVars.installLocation;
  if (location?.platform !== 'windows') return settingLine(t('settings.location'), t('settings.locationLead'));
  const custom = location.custom === true;
  const path = typeof location.vst3 === 'string' ? location.vst3 : '';
  return settingLine(
    t('settings.location'),
    t(custom ? 'settings.locationCustom' : 'settings.locationWindows', { path }),
    html`<button type="button" class="btn" data-vst3-choose>${t('settings.locationChoose')}</button>${
      custom ? html`<button type="button" class="btn" data-vst3-reset>${t('settings.locationReset')}</button>` : ''
    }`,
  );
}

/** The settings screen: language, appearance, version and update check, preferences, location. */
export function settingsScreen() {
  noteView();
  const catalog = state.catalog;
  const plugins = pluginsVisible(catalog);
  return html`${head(t('settings.title'))}
<div class="panel settings">
${settingLine(t('settings.lang'), t('settings.langLead'), langSwitch())}
${settingLine(t('settings.theme'), t('settings.themeLead'), themeSwitch())}
${settingLine(
  t('settings.app'),
  t('settings.appLead', { v: ui.update.version || '…' }),
  html`<button type="button" class="btn" data-mirl-check>${t('settings.appCheck')}</button>`,
)}
${plugins ? settingLine(t('settings.beta'), t('settings.betaLead'), preferenceSwitch('betaSwitch', 'beta_opt_in', t('settings.beta'))) : ''}
${settingLine(t('settings.news'), t('settings.newsLead'), preferenceSwitch('newsSwitch', 'news_opt_in', t('settings.news')))}
${plugins ? locationLine() : ''}
</div>`;
}

/** The name shown for a journal entry's product: the catalogue's, the showcase's, else the id. */
function journalName(id) {
  const catalog = state.catalog;
  const name = findProduct(catalog, id)?.name ?? findShowcaseItem(catalog, id)?.name;
  return typeof name === 'string' && name !== '' ? name : String(id ?? '');
}

function journalLine(entry) {
  const verb = VERBS.has(entry.action) ? t(`verb.${entry.action}`) : String(entry.action ?? '');
  const version = typeof entry.version === 'string' ? ` ${entry.version}` : '';
  return html`<li><b>${journalName(entry.product_id)}${version}</b> ${verb} · ${formatShortDate(entry.created_at)}</li>`;
}

function journalBox() {
  const journal = state.journal;
  let inner;
  if (journal === null) inner = html`<p>${t('account.journalLoading')}</p>`;
  else if (journal.length === 0) inner = html`<p>${t('account.journalNone')}</p>`;
  else inner = html`<ul class="journal">${journal.map(journalLine)}</ul>`;
  return html`<h3 class="section-title">${t('account.journal')}</h3>
<div class="panel pad journal-box" role="group" tabindex="0" aria-label="${t('account.journal')}">${inner}</div>`;
}

/** The account screen: address and sign-out, subscriptions, install journal. */
export function accountScreen() {
  noteView();
  const email = String(state.catalog?.user?.email ?? '');
  return html`${head(t('account.title'), t('account.lead'), html`<button type="button" class="btn" id="logout">${t('account.logout')}</button>`)}
<div class="panel"><dl class="kv"><dt>${t('account.kv.account')}</dt><dd>${email}</dd></dl></div>
${subscriptionsPanel()}
${journalBox()}`;
}

/**
 * Saves one account preference ("beta_opt_in" or "news_opt_in"). The shell's switch rule
 * then reloads the catalogue, which brings the saved value back, and tells the user.
 * @param {string} key
 * @param {boolean} value
 */
export async function savePreference(key, value) {
  if (!PREFERENCES.has(key)) throw new Error(`unknown preference ${key}`);
  await services.backend.setPrefs({ [key]: value === true });
}

/**
 * Chooses a VST3 folder (reset false) or returns to the common one (reset true), then scans
 * the products again. A failure is shown and the install location stays.
 * @param {boolean} reset
 */
export async function changeVst3Folder(reset) {
  try {
    const location = await services.bridge.chooseVst3Folder(reset === true);
    if (location !== null && typeof location === 'object') catalogVars.installLocation = location;
    await scanProducts();
  } catch (failure) {
    showToast(errorText(failure));
  }
  render();
}
