// The build settings the page needs, read from config/settings.json as the native build
// reads them: the profile named by MIRL_SETTINGS_PROFILE (default "release"), the file
// named by MIRL_SETTINGS_FILE (default the repository's config/settings.json).
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const webRoot = join(dirname(fileURLToPath(import.meta.url)), '..');
export const defaultSettingsFile = join(webRoot, '..', '..', 'config', 'settings.json');

function origin(profile, key) {
  const value = profile[key];
  let url;
  try {
    url = new URL(value);
  } catch {
    throw new Error(`settings: ${key} is not an address: ${JSON.stringify(value)}`);
  }
  if ((url.protocol !== 'https:' && url.protocol !== 'http:') || url.pathname !== '/' || url.search || url.hash) {
    throw new Error(`settings: ${key} must be an http(s) origin without path: ${value}`);
  }
  return value.replace(/\/$/, '');
}

function text(profile, key) {
  const value = profile[key];
  if (typeof value !== 'string' || value === '') throw new Error(`settings: ${key} is missing`);
  return value;
}

/**
 * The page's settings of one profile.
 * @param {{ file?: string, profile?: string, version?: string }} options
 */
export function pageSettings({
  file = process.env.MIRL_SETTINGS_FILE || defaultSettingsFile,
  profile = process.env.MIRL_SETTINGS_PROFILE || 'release',
  version = JSON.parse(readFileSync(join(webRoot, 'package.json'), 'utf8')).version,
} = {}) {
  const profiles = JSON.parse(readFileSync(file, 'utf8')).profiles ?? {};
  const p = profiles[profile];
  if (!p) throw new Error(`settings: no profile ${JSON.stringify(profile)} in ${file}`);
  const hosts = p.paymentHosts ?? {};
  return {
    profile,
    backendUrl: origin(p, 'backendUrl'),
    backendAnonKey: text(p, 'backendAnonKey'),
    siteUrl: origin(p, 'siteUrl'),
    yselleSiteUrl: origin(p, 'yselleSiteUrl'),
    pennithSiteUrl: origin(p, 'pennithSiteUrl'),
    nimbrethSiteUrl: origin(p, 'nimbrethSiteUrl'),
    sylqueSiteUrl: origin(p, 'sylqueSiteUrl'),
    paymentHosts: ['paymentLink', 'billingPortal', 'hostedCheckout'].map((k) => text(hosts, k)),
    appVersion: version,
  };
}
