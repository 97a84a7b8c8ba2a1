// The page may carry only the backend's anonymous key: the build refuses any other key (a
// service key would give every user full access to the backend).

/** The role claim of a JWT, or null when the value is not a JWT with a JSON payload. */
export function jwtRole(key) {
  const parts = String(key ?? '').split('.');
  if (parts.length !== 3 || parts.some((p) => !/^[A-Za-z0-9_-]+$/.test(p))) return null;
  try {
    const payload = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
    return payload && typeof payload === 'object' && typeof payload.role === 'string' ? payload.role : null;
  } catch {
    return null;
  }
}

/** Answers the settings unchanged, or throws when backendAnonKey is not an "anon" JWT. */
export function checkAnonKey(settings) {
  const role = jwtRole(settings.backendAnonKey);
  if (role !== 'anon') {
    throw new Error(
      `settings: backendAnonKey must be the backend's anonymous key (a JWT whose role is "anon"); ` +
        `the key of profile ${settings.profile ?? '?'} has ${role === null ? 'no readable role' : `the role "${role}"`}`,
    );
  }
  return settings;
}
