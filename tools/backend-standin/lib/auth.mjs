// The authentication service (/auth/v1) as supabase-js calls it: password, refresh and PKCE
// grants, sign-up with or without e-mail confirmation, recovery, the e-mail links, the user,
// logout and the authorize step of the Google sign-in.
import { createHash, randomBytes, randomUUID } from 'node:crypto';
import { signJwt, verifyJwt } from './jwt.mjs';
import { checkPassword, hashPassword } from './passwords.mjs';
import { bearer, isObject, redirect, sendJson } from './http.mjs';

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const CODE_LIFETIME_S = 300;
const LINK_LIFETIME_S = 3600;

const token = (bytes = 24) => randomBytes(bytes).toString('base64url');
const nowS = () => Math.floor(Date.now() / 1000);
const iso = (s = nowS()) => new Date(s * 1000).toISOString();

/** An error answer in the form of the 2024-01-01 API version. */
function authError(res, status, code, message) {
  sendJson(res, status, { code, error_code: code, msg: message, message }, { 'X-Supabase-Api-Version': '2024-01-01' });
}

export function publicUser(user) {
  return {
    id: user.id,
    aud: 'authenticated',
    role: 'authenticated',
    email: user.email,
    email_confirmed_at: user.confirmedAt ? iso(user.confirmedAt) : null,
    confirmed_at: user.confirmedAt ? iso(user.confirmedAt) : null,
    last_sign_in_at: user.lastSignIn ? iso(user.lastSignIn) : null,
    phone: '',
    app_metadata: { provider: user.providers[0], providers: [...user.providers] },
    user_metadata: { ...user.metadata },
    identities: [],
    created_at: iso(user.createdAt),
    updated_at: iso(user.updatedAt),
    is_anonymous: false,
  };
}

/** Creates a user record (not yet stored). */
// The subject of each mail the backend sends, in the account's language (French unless it
// chose English).
const SUBJECTS = {
  signup: { fr: 'Confirme ton adresse e-mail', en: 'Confirm your e-mail address' },
  recovery: { fr: 'Choisis un nouveau mot de passe', en: 'Choose a new password' },
};

export function mailSubject(type, locale) {
  const texts = SUBJECTS[type] ?? { fr: type, en: type };
  return locale === 'en' ? texts.en : texts.fr;
}

export function makeUser({ email, password, confirmed = true, metadata = {}, provider = 'email' }) {
  const t = nowS();
  return {
    id: randomUUID(),
    email: String(email).toLowerCase(),
    passwordHash: password == null ? null : hashPassword(password),
    confirmedAt: confirmed ? t : null,
    metadata: { ...metadata },
    providers: [provider],
    createdAt: t,
    updatedAt: t,
    lastSignIn: null,
  };
}

function pkceMatches(challenge, method, verifier) {
  if (typeof verifier !== 'string' || verifier === '') return false;
  if (String(method).toLowerCase() === 's256') {
    return createHash('sha256').update(verifier).digest('base64url') === challenge;
  }
  if (String(method).toLowerCase() === 'plain') return verifier === challenge;
  return false;
}

export function createAuth(standin) {

  // A new session, or new tokens for the session `sessionId` (a refresh): tokens issued
  // before stay valid until they expire or the session ends.
  function issueSession(res, user, method, sessionId = randomUUID()) {
    const t = nowS();
    const refresh = token(16);
    standin.state.refreshTokens.set(refresh, { userId: user.id, sessionId, used: false, revoked: false });
    standin.state.sessions.set(sessionId, { userId: user.id });
    user.lastSignIn = t;
    const lifetime = standin.state.config.tokenLifetime;
    const accessToken = signJwt(
      {
        aud: 'authenticated',
        exp: t + lifetime,
        iat: t,
        iss: `${standin.url}/auth/v1`,
        sub: user.id,
        email: user.email,
        phone: '',
        app_metadata: { provider: user.providers[0], providers: [...user.providers] },
        user_metadata: { ...user.metadata },
        role: 'authenticated',
        aal: 'aal1',
        amr: [{ method, timestamp: t }],
        session_id: sessionId,
        is_anonymous: false,
      },
      standin.state.secret,
    );
    sendJson(res, 200, {
      access_token: accessToken,
      token_type: 'bearer',
      expires_in: lifetime,
      expires_at: t + lifetime,
      refresh_token: refresh,
      user: publicUser(user),
    });
  }

  /** The user and session of a valid access token in the Authorization header, or null. */
  function sessionOf(req) {
    const claims = verifyJwt(bearer(req), standin.state.secret);
    if (!claims || claims.role !== 'authenticated') return null;
    const session = standin.state.sessions.get(claims.session_id);
    const user = standin.userById(claims.sub);
    if (!session || !user) return null;
    return { user, sessionId: claims.session_id, claims };
  }

  /** The app address for a return page, or null when `redirectTo` is not an allowed one. */
  function appLinkFor(redirectTo) {
    let url;
    try {
      url = new URL(redirectTo);
    } catch {
      return null;
    }
    const settings = standin.data.settings;
    if (!standin.state.config.siteUrls.some((site) => url.origin === new URL(site).origin)) return null;
    return settings.returnPages?.[url.pathname] ?? null;
  }

  function sendMail(user, type, redirectTo, body) {
    const mailToken = token(18);
    standin.state.mailTokens.set(mailToken, {
      userId: user.id,
      type,
      redirectTo,
      challenge: body.code_challenge ?? null,
      method: body.code_challenge_method ?? null,
      expires: nowS() + LINK_LIFETIME_S,
      used: false,
    });
    const q = new URLSearchParams({ token: mailToken, type });
    if (redirectTo) q.set('redirect_to', redirectTo);
    const mail = {
      to: user.email,
      type,
      subject: mailSubject(type, user.metadata?.locale),
      redirect_to: redirectTo ?? null,
      link: `${standin.url}/auth/v1/verify?${q}`,
      sent_at: iso(),
    };
    standin.state.mail.push(mail);
    standin.onMail?.(mail);
  }

  function newCode(user, challenge, method, kind) {
    const code = randomUUID();
    standin.state.codes.set(code, { userId: user.id, challenge, method, kind, expires: nowS() + CODE_LIFETIME_S, used: false });
    return code;
  }

  const handlers = {
    'GET /settings': (req, res) =>
      sendJson(res, 200, { external: { email: true, google: true }, disable_signup: false, mailer_autoconfirm: !standin.state.config.confirmEmail }),

    'POST /signup': (req, res, { body, query }) => {
      const email = String(body?.email ?? '').trim().toLowerCase();
      const password = body?.password;
      if (!EMAIL.test(email)) return authError(res, 400, 'validation_failed', 'Unable to validate email address: invalid format');
      if (typeof password !== 'string' || password.length < 6)
        return authError(res, 422, 'weak_password', 'Password should be at least 6 characters.');
      const redirectTo = query.get('redirect_to');
      const metadata = isObject(body?.data) ? body.data : {};
      let user = standin.userByEmail(email);
      if (user?.confirmedAt) return authError(res, 422, 'user_already_exists', 'User already registered');
      if (!user) {
        user = makeUser({ email, password, confirmed: !standin.state.config.confirmEmail, metadata });
        standin.addUser(user);
      } else {
        // An unconfirmed account asked again: new password and metadata, a new link.
        user.passwordHash = hashPassword(password);
        user.metadata = { ...user.metadata, ...metadata };
        user.updatedAt = nowS();
        if (!standin.state.config.confirmEmail) user.confirmedAt = nowS();
      }
      if (!standin.state.config.confirmEmail) return issueSession(res, user, 'password');
      sendMail(user, 'signup', redirectTo, body ?? {});
      return sendJson(res, 200, publicUser(user));
    },

    'POST /token': (req, res, { body, query }) => {
      const grant = query.get('grant_type');
      if (grant === 'password') {
        const user = standin.userByEmail(String(body?.email ?? '').trim());
        if (!user || !user.passwordHash || !checkPassword(body?.password ?? '', user.passwordHash))
          return authError(res, 400, 'invalid_credentials', 'Invalid login credentials');
        if (!user.confirmedAt) return authError(res, 400, 'email_not_confirmed', 'Email not confirmed');
        return issueSession(res, user, 'password');
      }
      if (grant === 'refresh_token') {
        const entry = standin.state.refreshTokens.get(body?.refresh_token);
        if (!entry || entry.revoked || !standin.state.sessions.has(entry.sessionId))
          return authError(res, 400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
        if (entry.used) return authError(res, 400, 'refresh_token_already_used', 'Invalid Refresh Token: Already Used');
        entry.used = true;
        const user = standin.userById(entry.userId);
        if (!user) return authError(res, 400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
        // The session keeps its id: only the tokens are renewed.
        return issueSession(res, user, 'token_refresh', entry.sessionId);
      }
      if (grant === 'pkce') {
        const code = body?.auth_code;
        const verifier = body?.code_verifier;
        if (!code || !verifier)
          return authError(res, 400, 'validation_failed', 'invalid request: both auth code and code verifier should be non-empty');
        const flow = standin.state.codes.get(code);
        if (!flow || flow.used || flow.expires <= nowS())
          return authError(res, 404, 'flow_state_not_found', 'invalid flow state, no valid flow state found');
        if (!pkceMatches(flow.challenge, flow.method, verifier))
          return authError(res, 403, 'bad_code_verifier', 'code challenge does not match previously saved code verifier');
        flow.used = true;
        const user = standin.userById(flow.userId);
        if (!user) return authError(res, 404, 'user_not_found', 'User not found');
        return issueSession(res, user, flow.kind === 'recovery' ? 'recovery' : flow.kind === 'google' ? 'oauth' : 'otp');
      }
      return authError(res, 400, 'unsupported_grant_type', 'unsupported_grant_type');
    },

    'POST /recover': (req, res, { body, query }) => {
      const email = String(body?.email ?? '').trim().toLowerCase();
      if (!EMAIL.test(email)) return authError(res, 400, 'validation_failed', 'Unable to validate email address: invalid format');
      const user = standin.userByEmail(email);
      // Unknown addresses get the same answer, so the form tells nobody who has an account.
      if (user) sendMail(user, 'recovery', query.get('redirect_to'), body ?? {});
      return sendJson(res, 200, {});
    },

    'GET /verify': (req, res, { query }) => {
      const entry = standin.state.mailTokens.get(query.get('token') ?? '');
      const redirectTo = query.get('redirect_to') ?? entry?.redirectTo ?? '';
      const fallback = query.get('type') === 'recovery' ? 'kestrunemirl://reset' : 'kestrunemirl://confirmed';
      const app = appLinkFor(redirectTo) ?? appLinkFor(entry?.redirectTo ?? '') ?? fallback;
      if (!entry || entry.used || entry.expires <= nowS() || entry.type !== query.get('type')) {
        const q = new URLSearchParams({
          error: 'access_denied',
          error_code: 'otp_expired',
          error_description: 'Email link is invalid or has expired',
        });
        return redirect(res, `${app}#${q}`);
      }
      entry.used = true;
      const user = standin.userById(entry.userId);
      if (!user) return redirect(res, `${app}#error=server_error&error_description=User+not+found`);
      if (entry.type === 'signup' && !user.confirmedAt) user.confirmedAt = nowS();
      if (!entry.challenge) {
        const q = new URLSearchParams({ error: 'invalid_request', error_description: 'PKCE flow required' });
        return redirect(res, `${app}#${q}`);
      }
      const code = newCode(user, entry.challenge, entry.method, entry.type);
      return redirect(res, `${app}?code=${encodeURIComponent(code)}`);
    },

    'GET /authorize': (req, res, { query }) => {
      if (query.get('provider') !== 'google') return authError(res, 400, 'validation_failed', 'Unsupported provider: provider is not enabled');
      const app = appLinkFor(query.get('redirect_to') ?? '');
      if (app !== 'kestrunemirl://auth') return authError(res, 400, 'validation_failed', 'redirect_to is not an allowed address');
      const challenge = query.get('code_challenge');
      const method = query.get('code_challenge_method');
      if (!challenge || !method) return authError(res, 400, 'validation_failed', 'PKCE flow required');
      const google = standin.state.config.google;
      if (google.error) {
        const q = new URLSearchParams({ error: 'access_denied', error_code: 'provider_error', error_description: google.error });
        return redirect(res, `${app}?${q}`, 302);
      }
      let user = standin.userByEmail(google.email);
      if (!user) {
        user = makeUser({ email: google.email, password: null, provider: 'google', metadata: { full_name: google.name ?? '' } });
        standin.addUser(user);
      } else if (!user.providers.includes('google')) {
        user.providers.push('google');
        if (!user.confirmedAt) user.confirmedAt = nowS();
      }
      const code = newCode(user, challenge, method, 'google');
      return redirect(res, `${app}?code=${encodeURIComponent(code)}`, 302);
    },

    'GET /user': (req, res) => {
      const s = sessionOf(req);
      if (!s) return authError(res, 403, 'bad_jwt', 'invalid JWT: unable to parse or verify signature, token is expired');
      return sendJson(res, 200, publicUser(s.user));
    },

    'PUT /user': (req, res, { body }) => {
      const s = sessionOf(req);
      if (!s) return authError(res, 403, 'bad_jwt', 'invalid JWT: unable to parse or verify signature, token is expired');
      const { user } = s;
      if (body?.password !== undefined) {
        if (typeof body.password !== 'string' || body.password.length < 6)
          return authError(res, 422, 'weak_password', 'Password should be at least 6 characters.');
        if (user.passwordHash && checkPassword(body.password, user.passwordHash))
          return authError(res, 422, 'same_password', 'New password should be different from the old password.');
        user.passwordHash = hashPassword(body.password);
      }
      if (body?.data !== undefined) {
        if (!isObject(body.data)) return authError(res, 400, 'validation_failed', 'data must be an object');
        user.metadata = { ...user.metadata, ...body.data };
      }
      user.updatedAt = nowS();
      return sendJson(res, 200, publicUser(user));
    },

    'POST /logout': (req, res, { query }) => {
      const s = sessionOf(req);
      if (!s) return authError(res, 403, 'bad_jwt', 'invalid JWT: unable to parse or verify signature, token is expired');
      const scope = query.get('scope') ?? 'global';
      for (const [id, session] of standin.state.sessions) {
        if (session.userId !== s.user.id) continue;
        const mine = id === s.sessionId;
        if (scope === 'global' || (scope === 'local' && mine) || (scope === 'others' && !mine)) standin.state.sessions.delete(id);
      }
      res.writeHead(204).end();
    },
  };

  return { handlers, sessionOf, authError };
}
