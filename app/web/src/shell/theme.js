// The appearance: "light", "dark" or "system" (following the computer), kept in storage.
import { html } from '../html.js';
import { LANGS, currentLang, t } from '../i18n/index.js';
import { readStorage, writeStorage } from './storage.js';
import { shellVars } from './state.js';

export const THEME_KEY = 'kestrune-mirl-theme';
const THEMES = ['light', 'dark', 'system'];
const LIGHT_QUERY = '(prefers-color-scheme: light)';
let lightQuery = null;

/** The stored preference; anything else (or a storage error) gives "system". */
export function readThemePreference() {
  const v = readStorage(THEME_KEY);
  return THEMES.includes(v) ? v : 'system';
}

/** @returns {"light" | "dark"} */
export function resolvedTheme(preference = shellVars.themePreference) {
  if (preference !== 'system') return preference;
  return globalThis.matchMedia?.(LIGHT_QUERY).matches ? 'light' : 'dark';
}

/** Writes the resolved appearance into the document element's data-theme. */
export function applyTheme() {
  document.documentElement.setAttribute('data-theme', resolvedTheme());
}

/** Stores a preference and applies it. */
export function setTheme(preference) {
  if (!THEMES.includes(preference)) return;
  shellVars.themePreference = preference;
  writeStorage(THEME_KEY, preference);
  applyTheme();
}

/** Reads the preference, applies it and follows the computer while it is "system". */
export function initTheme() {
  shellVars.themePreference = readThemePreference();
  applyTheme();
  const whileSystem = () => {
    if (shellVars.themePreference === 'system') applyTheme();
  };
  // The list is kept: a media query list that is collected stops reporting changes.
  lightQuery = globalThis.matchMedia?.(LIGHT_QUERY) ?? null;
  lightQuery?.addEventListener('change', whileSystem);
  window.addEventListener('focus', whileSystem);
  document.addEventListener('visibilitychange', whileSystem);
}

/** Markup of the language buttons. */
export function langSwitch() {
  return html`<div class="lang-switch" role="group" aria-label="${t('lang.aria')}">${LANGS.map(
    (code) =>
      html`<button type="button" data-lang="${code}" lang="${code}" aria-pressed="${String(code === currentLang)}">${code.toUpperCase()}</button>`,
  )}</div>`;
}

/** Markup of the appearance buttons. */
export function themeSwitch() {
  return html`<div class="lang-switch" role="group" aria-label="${t('theme.aria')}">${THEMES.map(
    (value) =>
      html`<button type="button" data-theme-pick="${value}" aria-pressed="${String(value === shellVars.themePreference)}">${t(`theme.${value}`)}</button>`,
  )}</div>`;
}
