// Where the built page lives and how to find its hashed files.
import { readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const webRoot = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
// The built page: the one `npm run build` writes (dist/), or the one a native build made in its
// tree (MIRL_PAGE_DIST, e.g. build/app/native/page, as scripts/test gives).
export const distDir = process.env.MIRL_PAGE_DIST ? resolve(process.env.MIRL_PAGE_DIST) : join(webRoot, 'dist');
export const outputDir = join(webRoot, 'test-output');

export const HASHED = /^(.+)-([0-9a-f]{8})\.([a-z0-9]+)$/;

/** The one file of dist/assets with this base name and extension. */
export function asset(base, ext) {
  const found = readdirSync(join(distDir, 'assets')).filter((f) => {
    const m = HASHED.exec(f);
    return m && m[1] === base && m[3] === ext;
  });
  if (found.length !== 1) throw new Error(`expected one ${base}-*.${ext}, found ${found.length}`);
  return `/assets/${found[0]}`;
}
