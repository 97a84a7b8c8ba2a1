// Demo data: one JSON file per table or function answer. Several folders may be given; a
// file of a later folder replaces the file of the same name from an earlier one, so a build
// step can supply, say, releases.json for packages it made.
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const demoDir = join(dirname(fileURLToPath(import.meta.url)), '..', 'demo');

export const DATA_FILES = [
  'catalog', // answer of mirl-catalog: plugins_visible, products, announcements, offers
  'releases', // answer of mirl-install by product id and channel
  'accounts', // per-account data: preferences, owned products, purchases, credits, services
  'mirl_showcase', // the three tables the page reads
  'mirl_news',
  'mirl_banners',
  'settings', // return pages of the maker's site, checkout addresses
];

/** Reads every data file from `dirs` (later folders win); a missing file gives {}. */
export function loadData(dirs = [demoDir]) {
  const data = {};
  for (const name of DATA_FILES) {
    let found = null;
    for (const dir of dirs) {
      const file = join(dir, `${name}.json`);
      if (existsSync(file)) found = file;
    }
    data[name] = found ? JSON.parse(readFileSync(found, 'utf8')) : {};
  }
  return data;
}
