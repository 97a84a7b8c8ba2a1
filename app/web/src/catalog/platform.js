/**
 * The backend's platform tag: "windows" when the user agent says Windows (any case), else
 * "macos". The backend client sends the same value; the catalogue reads it here so that
 * its model does not depend on the client.
 */
export function platformTag() {
  const agent = globalThis.navigator?.userAgent ?? '';
  return /windows/i.test(agent) ? 'windows' : 'macos';
}
