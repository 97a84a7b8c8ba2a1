// The page's version order: major.minor.patch with an optional pre-release part, ordered
// as the core library orders them (numbers first, a release above its pre-releases,
// pre-release identifiers one by one, letters-then-digits identifiers below any other form),
// with two differences of the page's own: numbers of any length are read (no 64-bit limit),
// and a version that does not parse never counts as newer (isNewer answers false instead of
// raising).

const VERSION = /^(\d+)\.(\d+)\.(\d+)(?:-([0-9A-Za-z.]+))?$/;
const IDENT = /^([A-Za-z]*)(\d*)$/;

// The Unicode White_Space characters, the set the core trims. String.prototype.trim differs
// from it (it keeps U+0085 and removes U+FEFF), so the page trims with this set.
const WHITE_SPACE = "\t\n\v\f\r \u0085\u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000";

function trimWhiteSpace(text) {
  let start = 0;
  let end = text.length;
  while (start < end && WHITE_SPACE.includes(text[start])) start += 1;
  while (end > start && WHITE_SPACE.includes(text[end - 1])) end -= 1;
  return text.slice(start, end);
}

/**
 * @typedef {{ major: bigint, minor: bigint, patch: bigint, pre: string | null }} Version
 */

/**
 * Reads a version text; null when it is not one.
 * @param {unknown} text
 * @returns {Version | null}
 */
export function parseVersion(text) {
  if (typeof text !== "string") return null;
  const m = VERSION.exec(trimWhiteSpace(text));
  if (!m) return null;
  return { major: BigInt(m[1]), minor: BigInt(m[2]), patch: BigInt(m[3]), pre: m[4] ?? null };
}

function sign(a, b) {
  if (a < b) return -1;
  return a > b ? 1 : 0;
}

// Letters and number of an identifier of the form letters-then-digits (number null when
// there are no digits); null for any other identifier.
function splitIdent(ident) {
  const m = IDENT.exec(ident);
  if (!m) return null;
  return { letters: m[1], number: m[2] === "" ? null : BigInt(m[2]) };
}

function comparePre(a, b) {
  const xs = a.split(".");
  const ys = b.split(".");
  for (let i = 0; ; i += 1) {
    if (i >= xs.length && i >= ys.length) return 0;
    if (i >= xs.length) return -1;
    if (i >= ys.length) return 1;
    const x = splitIdent(xs[i]);
    const y = splitIdent(ys[i]);
    if (!x && !y) {
      // Identifiers hold only ASCII here, so code-unit order is byte order.
      const c = sign(xs[i], ys[i]);
      if (c !== 0) return c;
      continue;
    }
    // Letters-then-digits below any other form, as the core orders them: comparing such a
    // pair as bytes would make a cycle (a9 < a10 by number, a10 < a1x and a1x < a9 as bytes).
    if (!x) return 1;
    if (!y) return -1;
    const letters = sign(x.letters, y.letters);
    if (letters !== 0) return letters;
    if (x.number === null || y.number === null) {
      if (x.number !== y.number) return x.number === null ? -1 : 1;
    } else {
      const c = sign(x.number, y.number);
      if (c !== 0) return c;
    }
  }
}

/**
 * Orders two version texts: -1, 0 or 1. Throws "Version invalide : {v}" when one does not
 * parse (a first, then b).
 * @param {string} a
 * @param {string} b
 * @returns {-1 | 0 | 1}
 */
export function compareVersion(a, b) {
  const x = parseVersion(a);
  if (!x) throw new Error(`Version invalide : ${a}`);
  const y = parseVersion(b);
  if (!y) throw new Error(`Version invalide : ${b}`);
  const core = sign(x.major, y.major) || sign(x.minor, y.minor) || sign(x.patch, y.patch);
  if (core !== 0) return core;
  if (x.pre === null && y.pre === null) return 0;
  if (x.pre === null) return 1;
  if (y.pre === null) return -1;
  return comparePre(x.pre, y.pre);
}

/**
 * Whether version a is above version b; false when either does not parse.
 * @param {unknown} a
 * @param {unknown} b
 */
export function isNewer(a, b) {
  try {
    return compareVersion(/** @type {string} */ (a), /** @type {string} */ (b)) === 1;
  } catch {
    return false;
  }
}

/**
 * A major update: both versions known and their texts before the first "." differ (a text
 * comparison, so "01.0.0" against "1.2.0" counts).
 * @param {string | null | undefined} installed
 * @param {string | null | undefined} latest
 */
export function isMajorUpdate(installed, latest) {
  if (!installed || !latest) return false;
  return String(installed).split(".")[0] !== String(latest).split(".")[0];
}
