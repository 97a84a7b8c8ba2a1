// The application's own update: the check for a newer release, the banner that offers it,
// and its installation with progress, falling back to the release page in the browser.
//
// The offer is made only from what the page can show and use: a manifest of any shape gives
// either a complete offer (a newer version text, an https address or none, note lists) or
// nothing.
import { html, safeLinkUrl } from '../html.js';
import { currentLang, t } from '../i18n/index.js';
import { isNewer, parseVersion } from '../catalog/index.js';
import { siteUrl } from '../config.js';
import { errorText } from '../shell/errors.js';
import { render } from '../shell/render.js';
import { services } from '../shell/services.js';
import { state, ui } from '../shell/state.js';
import { showToast } from '../shell/toast.js';

/**
 * @typedef {object} ReleaseOffer
 * @property {string} version     newer than the running version
 * @property {string | null} url  the release page (https only), null when the manifest has none
 * @property {{fr: unknown[], en: unknown[]}} notes  the manifest's note lists by language
 */

// The record of the spine starts with `updating` false and `dismissed` null; this part keeps
// `updating` a number or null and `dismissed` a version text.
if (ui.update.updating === false) ui.update.updating = null;
if (ui.update.dismissed === null) ui.update.dismissed = '';

/** The application's page on the maker's site: where a release without its own page is found. */
export const APPLICATION_PAGE = `${String(siteUrl).replace(/\/+$/, '')}/mirl/`;

// Checks are numbered as they start; an answer of a check older than the newest one
// answered is dropped, so a slow earlier check never replaces what a later one found.
const checks = { started: 0, answered: 0 };

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

/**
 * The offer of a latest-release manifest for the running version, or null when the manifest
 * offers nothing newer (or nothing readable).
 * @param {unknown} manifest the answer of the latest-release lookup, whatever its shape
 * @param {string | null} running
 * @returns {ReleaseOffer | null}
 */
export function releaseOffer(manifest, running) {
  if (!isObject(manifest)) return null;
  const { version } = manifest;
  if (typeof version !== 'string' || parseVersion(version) === null) return null;
  if (typeof running !== 'string' || !isNewer(version, running)) return null;
  const notes = isObject(manifest.notes) ? manifest.notes : {};
  const list = (v) => (Array.isArray(v) ? v : []);
  return { version, url: safeLinkUrl(manifest.url), notes: { fr: list(notes.fr), en: list(notes.en) } };
}

/** The first note of the offer in a language, when it is a text with something in it. */
export function firstNote(offer, lang) {
  const first = (lang === 'en' ? offer?.notes?.en : offer?.notes?.fr)?.[0];
  return typeof first === 'string' && first.trim() !== '' ? first : null;
}

/** An application update is being installed: from the press of the button until it ends. */
export function installing() {
  return ui.update.installing === true;
}

function shellShown() {
  return !ui.newPasswordOpen && state.catalog !== null && !state.loading;
}

/**
 * Looks for a newer release. A manual check shows a put-off banner again and says when the
 * application is up to date; a failed one says so. An automatic check fails silently. While
 * an update installs, the offer being installed stays as it is.
 * Rejects when the check failed (the shell counts successes and attempts apart).
 * @param {boolean} manual
 */
export async function checkForUpdate(manual) {
  const current = ui.update;
  const check = ++checks.started;
  let failure = null;
  try {
    const { bridge } = services;
    if (!current.version) {
      const version = await bridge.appVersion();
      current.version = typeof version === 'string' ? version : '';
    }
    const manifest = await bridge.latestRelease();
    if (check > checks.answered) {
      checks.answered = check;
      if (!installing()) current.update = releaseOffer(manifest, current.version);
    }
    if (manual) {
      current.dismissed = '';
      if (!current.update) showToast(t('app.update.upToDate', { v: current.version }));
    }
  } catch (err) {
    failure = err ?? new Error('update check failed');
    if (manual) showToast(t('app.update.failed'));
  }
  if (shellShown()) render();
  if (failure) throw failure;
}

/** The banner above every view while a newer release is offered and not put off. */
export function updateBanner() {
  const { update: offer, dismissed, updating, version } = ui.update;
  if (!offer || offer.version === dismissed) return '';
  const note = firstNote(offer, currentLang);
  const lead = t('app.update.lead', { cur: version || '…' }) + (note ? ` ${t('app.update.new')} ${note}.` : '');
  const action =
    updating === null
      ? html`<button type="button" class="btn primary" data-mirl-download>${t('app.update.install')}</button>`
      : html`<button type="button" class="btn primary" data-mirl-progress disabled>${t('app.update.installing', { pct: updating })}</button>`;
  return html`<div class="app-update" role="status"><span class="sun" aria-hidden="true"></span><div><h3>${t('app.update.title', { v: offer.version })}</h3><p>${lead}</p></div><div class="app-update-actions"><button type="button" class="btn ghost" data-mirl-later>${t('app.update.later')}</button>${action}</div></div>`;
}

/** The percentage shown for a progress report: 0 without a total, at most 99. */
export function progressPercent(received, total) {
  const r = Number(received);
  const all = Number(total);
  if (total === null || total === undefined || !Number.isFinite(all) || all <= 0 || !Number.isFinite(r)) return 0;
  return Math.max(0, Math.min(99, Math.floor((100 * r) / all)));
}

function showProgress(received, total) {
  if (!installing()) return;
  const pct = progressPercent(received, total);
  if (pct === ui.update.updating) return;
  ui.update.updating = pct;
  const label = document.querySelector('[data-mirl-progress]');
  if (label) label.textContent = t('app.update.installing', { pct });
  else render();
}

function openRelease(url) {
  Promise.resolve()
    .then(() => services.bridge.openUrl(url))
    .catch((failure) => showToast(errorText(failure)));
}

/**
 * Installs the offered update. The application restarts when it succeeds; when the update
 * feed offers nothing, or on a failure, the release page opens in the browser (the
 * application's page on the maker's site when the manifest gave no https address) and the
 * install button returns.
 */
export async function installAppUpdate() {
  const release = ui.update.update;
  if (!release || installing()) return;
  ui.update.installing = true;
  ui.update.updating = 0;
  render();
  let answer = false;
  let failure = null;
  try {
    answer = await services.bridge.selfUpdate(showProgress);
  } catch (err) {
    failure = err ?? new Error('update failed');
  }
  if (failure === null && answer === true) return;
  if (failure !== null) showToast(`${t('app.update.manual')} (${errorText(failure)})`);
  openRelease(release.url ?? APPLICATION_PAGE);
  ui.update.installing = false;
  ui.update.updating = null;
  render();
}
