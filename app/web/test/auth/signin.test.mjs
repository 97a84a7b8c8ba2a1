// The sign-in screens and flows in Chromium, against the backend stand-in with the real
// supabase-js: form rules before any call, sign-up with and without confirmation, reset and
// the new-password screen, the links' error parameters, Google through the system browser,
// links ignored while signed in, sign-out and the end of the session.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { launchBrowser } from '../harness/browser.mjs';
import { outputDir } from '../harness/dist.mjs';
import { texts } from '../../src/i18n/index.js';
import { fillText } from '../../src/i18n/t.js';
import { DEMO_PASSWORD, SITE } from '../backend/standin.mjs';
import { openApp, startPageWithStandin, withPage } from './harness.mjs';

const DEMO = 'demo@kestrune.test';
const fr = (key, params) => fillText(texts.fr[key], params, 'fr');
const en = (key, params) => fillText(texts.en[key], params, 'en');

let browser;
let env;
let opened = [];

before(async () => {
  env = await startPageWithStandin('auth');
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await env?.close();
});
afterEach(async () => {
  for (const o of opened) {
    assert.deepEqual(o.problems, [], 'no uncaught exception in the page');
    await o.context.close();
  }
  opened = [];
  await env.sb.reset();
});

async function open(options) {
  const o = await openApp(browser, env, options);
  opened.push(o);
  await o.page.waitForSelector('#loginForm');
  return o;
}

const message = (page) =>
  page.$eval('#formMsg', (el) => ({ text: el.textContent, kind: el.className, hidden: el.hidden }));
const waitMessage = (page, text) =>
  page.waitForFunction((t) => document.getElementById('formMsg')?.textContent === t && !document.getElementById('formMsg').hidden, text);
const waitShell = (page) => page.waitForSelector('#root > .app');
const sessions = (page) => page.evaluate(() => window.__sessions);
const focused = (page) => page.evaluate(() => document.activeElement?.id ?? null);
const backendRequests = async () => (await env.sb.log()).filter((e) => !e.path.startsWith('/__standin'));

/** Hands LINKS over as a later start does; resolves once the page has handled each of them. */
async function handOver(page, links) {
  await withPage(
    page,
    (m, list) => {
      const route = m.hooks.routeDeepLink;
      window.__handled = 0;
      m.hooks.routeDeepLink = (url) => {
        const handling = Promise.resolve().then(() => route(url));
        handling.finally(() => window.__handled++).catch(() => {});
        return handling;
      };
      window.__routeDeepLink = route;
      window.__fakeShell.deepLink(list);
    },
    links,
  );
  await page.waitForFunction((n) => window.__handled === n, links.length);
  await withPage(page, (m) => {
    m.hooks.routeDeepLink = window.__routeDeepLink;
  });
}

async function fill(page, email, password) {
  await page.fill('#email', email);
  if (password !== undefined) await page.fill('#password', password);
}

/** Follows a link of the stand-in's e-mail or the provider's address: the app address it ends at. */
async function follow(link) {
  const res = await fetch(link, { redirect: 'manual' });
  return res.headers.get('location');
}

test('the sign-in screen: its parts, focus, and the e-mail and password rules before any call', async () => {
  const { page } = await open();
  const shape = await page.evaluate(() => ({
    art: !!document.querySelector('.login > .login-art[data-drag-region] > canvas#sea'),
    eyebrow: document.querySelector('.login-art .eyebrow')?.textContent,
    form: document.querySelector('form#loginForm.login-form')?.noValidate,
    order: [...document.querySelectorAll('#loginForm > *')].map((e) => e.id || e.className || e.tagName.toLowerCase()),
    email: ['type', 'autocomplete'].map((a) => document.getElementById('email').getAttribute(a)),
    password: ['type', 'autocomplete', 'minlength'].map((a) => document.getElementById('password').getAttribute(a)),
    auth: [...document.querySelectorAll('[data-auth]')].map((b) => b.dataset.auth),
    google: document.querySelector('#googleBtn.btn.google svg') !== null,
  }));
  assert.deepEqual(shape, {
    art: true,
    eyebrow: 'Kestrune Audio',
    form: true,
    order: ['lang-switch', 'login-brand', 'h2', 'label', 'label', 'formMsg', 'loginSubmit', 'or', 'googleBtn', 'small', 'small'],
    email: ['email', 'email'],
    password: ['password', 'current-password', '8'],
    auth: ['signup', 'reset'],
    google: true,
  });
  assert.equal(await page.textContent('h2'), fr('login.title.signin'));
  assert.equal(await focused(page), 'email');
  assert.equal((await message(page)).hidden, true);
  await page.waitForFunction(() => document.getElementById('sea').width > 0);

  await env.sb.clearLog();
  for (const [email, password, text] of [
    ['ana@kestrune', 'long enough', fr('login.badEmail')],
    ['an a@kestrune.test', 'long enough', fr('login.badEmail')],
    ['', 'long enough', fr('login.badEmail')],
    ['  demo@kestrune.test  ', '7 chars', fr('login.shortPassword')],
  ]) {
    await fill(page, email, password);
    await page.click('#loginSubmit');
    await waitMessage(page, text);
    assert.equal((await message(page)).kind, 'form-msg error');
  }
  assert.deepEqual(await backendRequests(), [], 'nothing was sent');

  // The button stays disabled while the request runs, so the form is not sent twice.
  await env.sb.fault({ path: '/auth/v1/token', delayMs: 600 });
  await fill(page, '  demo@kestrune.test ', 'wrong password');
  await page.click('#loginSubmit');
  assert.equal(await page.isDisabled('#loginSubmit'), true);
  await waitMessage(page, fr('err.badCredentials'));
  assert.equal(await page.isEnabled('#loginSubmit'), true);
  await page.screenshot({ path: join(outputDir, 'signin-error.png') });

  await fill(page, ' demo@kestrune.test ', DEMO_PASSWORD);
  await page.click('#loginSubmit');
  await waitShell(page);
  assert.equal(await sessions(page), 1);
  const [token] = (await backendRequests()).filter((e) => e.path === '/auth/v1/token' && e.status === 200);
  assert.equal(token.body.email, DEMO);
  assert.equal(token.headers.origin, env.server.url);
});

test('mode switches keep the typed address; the language switch redraws in English', async () => {
  const { page } = await open();
  await page.fill('#email', 'ana@kestrune.test');
  await page.click('[data-auth="signup"]');
  assert.equal(await page.textContent('h2'), fr('login.title.signup'));
  assert.equal(await page.inputValue('#email'), 'ana@kestrune.test');
  assert.equal(await page.getAttribute('#password', 'autocomplete'), 'new-password');
  assert.equal(await focused(page), 'password');
  assert.deepEqual(await page.$$eval('[data-auth]', (b) => b.map((x) => x.dataset.auth)), ['signin']);
  await page.click('[data-auth="signin"]');
  await page.click('[data-auth="reset"]');
  assert.deepEqual(
    await page.evaluate(() => [!!document.getElementById('password'), !!document.getElementById('googleBtn'), document.querySelector('#loginSubmit').textContent]),
    [false, false, texts.fr['login.submit.reset']],
  );
  await page.click('[data-lang="en"]');
  assert.equal(await page.textContent('h2'), en('login.title.reset'));
  assert.equal(await page.inputValue('#email'), 'ana@kestrune.test');
});

test('sign-up with confirmation: the info message, then the e-mail link signs in on this computer', async () => {
  const { page } = await open();
  await page.click('[data-auth="signup"]');
  await fill(page, 'new@kestrune.test', 'long enough');
  await page.click('#loginSubmit');
  await waitMessage(page, fr('login.created', { email: 'new@kestrune.test' }));
  assert.deepEqual(await message(page), { text: fr('login.created', { email: 'new@kestrune.test' }), kind: 'form-msg info', hidden: false });
  assert.equal(await page.textContent('h2'), fr('login.title.signin'));
  const [signup] = (await backendRequests()).filter((e) => e.path === '/auth/v1/signup');
  assert.equal(signup.query.redirect_to, `${SITE}/mirl/compte-confirme/`);
  assert.deepEqual(signup.body.data, { locale: 'fr' });

  const [mail] = await env.sb.mail();
  const link = await follow(mail.link);
  assert.match(link, /^kestrunemirl:\/\/confirmed\?code=/);
  // On another computer the code cannot be exchanged: the user is asked to sign in.
  const other = await open();
  await other.page.evaluate((l) => window.__fakeShell.deepLink([l]), link);
  await waitMessage(other.page, fr('confirm.signIn'));
  assert.equal((await message(other.page)).kind, 'form-msg info');

  // On this one, where the sign-up was asked, the same link completes the sign-in.
  await page.evaluate((l) => window.__fakeShell.deepLink([l]), link);
  await waitShell(page);
  assert.equal(await page.textContent('#toast'), fr('confirm.done'));
  assert.equal(await sessions(page), 1);
  // A confirmation link arriving while signed in does nothing.
  await env.sb.clearLog();
  await handOver(page, [link]);
  assert.deepEqual(await backendRequests(), []);
});

test('sign-up on a backend without confirmation signs in at once; an existing account is refused', async () => {
  await env.sb.config({ confirmEmail: false });
  const { page } = await open({ locale: 'en-US' });
  await page.click('[data-auth="signup"]');
  await fill(page, DEMO, 'long enough');
  await page.click('#loginSubmit');
  await waitMessage(page, en('err.alreadyRegistered'));
  await fill(page, 'quick@kestrune.test', 'long enough');
  await page.click('#loginSubmit');
  await waitShell(page);
  const [signup] = (await backendRequests()).filter((e) => e.path === '/auth/v1/signup' && e.status === 200);
  assert.equal(signup.query.redirect_to, `${SITE}/en/mirl/account-confirmed/`);
});

test('reset: the link opens the new-password screen; a reused password is refused; saving signs in', async () => {
  const { page } = await open();
  await page.click('[data-auth="reset"]');
  await page.fill('#email', DEMO);
  await page.click('#loginSubmit');
  await waitMessage(page, fr('login.resetSent', { email: DEMO }));
  assert.equal((await message(page)).kind, 'form-msg info');
  assert.equal(await page.textContent('h2'), fr('login.title.signin'));
  const [mail] = await env.sb.mail();
  assert.equal(mail.redirect_to, `${SITE}/mirl/mot-de-passe/`);
  const link = await follow(mail.link);
  assert.match(link, /^kestrunemirl:\/\/reset\?code=/);

  await page.evaluate((l) => window.__fakeShell.deepLink([l]), link);
  await page.waitForSelector('#newPasswordForm');
  assert.equal(await page.textContent('#newPasswordForm p.small'), fr('reset.lead', { email: DEMO }));
  assert.equal(await focused(page), 'newPassword');
  assert.equal(await withPage(page, (m) => m.ui.newPasswordOpen), true);
  await page.screenshot({ path: join(outputDir, 'new-password.png') });
  // While the screen is shown, render leaves it alone.
  await withPage(page, (m) => m.render());
  assert.ok(await page.$('#newPasswordForm'));

  await page.fill('#newPassword', 'short');
  await page.click('#newPasswordSubmit');
  await waitMessage(page, fr('login.shortPassword'));
  await page.fill('#newPassword', DEMO_PASSWORD);
  await page.click('#newPasswordSubmit');
  await waitMessage(page, fr('err.samePassword'));
  assert.equal(await page.isEnabled('#newPasswordSubmit'), true);
  await page.fill('#newPassword', 'a new password');
  await page.click('#newPasswordSubmit');
  await waitShell(page);
  assert.equal(await page.textContent('#toast'), fr('reset.done'));
  assert.equal(await withPage(page, (m) => m.ui.newPasswordOpen), false);
  const res = await fetch(`${env.sb.standin.url}/auth/v1/token?grant_type=password`, {
    method: 'POST',
    headers: { apikey: env.sb.standin.anonKey, 'content-type': 'application/json' },
    body: JSON.stringify({ email: DEMO, password: 'a new password' }),
  });
  assert.equal(res.status, 200);
});

test('cancelling the new-password screen signs the recovery session out', async () => {
  const { page } = await open({ locale: 'en-US' });
  await page.click('[data-auth="reset"]');
  await page.fill('#email', DEMO);
  await page.click('#loginSubmit');
  await waitMessage(page, en('login.resetSent', { email: DEMO }));
  const [mail] = await env.sb.mail();
  await page.evaluate(async (l) => window.__fakeShell.deepLink([l]), await follow(mail.link));
  await page.waitForSelector('#newPasswordForm');
  assert.equal(await page.textContent('#newPasswordForm p.small'), en('reset.lead', { email: DEMO }));
  await env.sb.clearLog();
  await page.click('#newPasswordCancel');
  await page.waitForSelector('#loginForm');
  assert.equal(await page.textContent('h2'), en('login.title.signin'));
  const [logout] = (await backendRequests()).filter((e) => e.path === '/auth/v1/logout');
  assert.deepEqual(logout.query, { scope: 'local' });
  assert.equal(await withPage(page, (m) => m.services.backend.currentEmail()), null);
  assert.equal(await withPage(page, (m) => m.ui.newPasswordOpen), false);
});

test('links with error parameters are never exchanged; a reset link that fails while signed in ends in a toast', async () => {
  const { page } = await open();
  await env.sb.clearLog();
  await page.evaluate(() => window.__fakeShell.deepLink(['kestrunemirl://confirmed#error=access_denied&error_code=otp_expired&error_description=Email+link+is+invalid']));
  await waitMessage(page, fr('confirm.expired'));
  assert.equal((await message(page)).kind, 'form-msg error');
  await page.evaluate(() => window.__fakeShell.deepLink(['kestrunemirl://reset?error=access_denied&error_code=otp_expired']));
  await waitMessage(page, fr('reset.expired'));
  assert.equal(await page.textContent('h2'), fr('login.title.reset'));
  // A code made for another computer.
  await page.evaluate(() => window.__fakeShell.deepLink(['kestrunemirl://reset?code=0000']));
  await waitMessage(page, fr('reset.otherMac'));
  assert.deepEqual(await backendRequests(), [], 'no exchange is sent: neither for error links nor without a verifier here');

  await page.click('[data-auth="signin"]');
  await fill(page, DEMO, DEMO_PASSWORD);
  await page.click('#loginSubmit');
  await waitShell(page);
  await page.evaluate(() => window.__fakeShell.deepLink(['kestrunemirl://reset#error_description=expired']));
  await page.waitForFunction((t) => document.getElementById('toast').textContent === t, fr('reset.expiredShort'));
  assert.ok(await page.$('#root > .app'), 'the shell stays');
  assert.equal(await withPage(page, (m) => m.ui.newPasswordOpen), false);
});

test('Google: the provider opens in the system browser; its return signs in, its refusal is shown; stray links are ignored', async () => {
  const { page } = await open();
  await page.click('#googleBtn');
  await waitMessage(page, fr('login.googlePending'));
  assert.equal((await message(page)).kind, 'form-msg info');
  const [opened] = await page.evaluate(() => window.__fakeShell.calls.filter((c) => c.kind === 'open'));
  const address = new URL(opened.args.url);
  assert.equal(`${address.origin}${address.pathname}`, `${env.sb.standin.url}/auth/v1/authorize`);
  assert.deepEqual(
    ['provider', 'redirect_to', 'prompt', 'code_challenge_method'].map((k) => address.searchParams.get(k)),
    ['google', `${SITE}/mirl/connexion/`, 'select_account', 's256'],
  );
  assert.equal(await withPage(page, (m) => m.ui.googlePending), true);

  // Refused at the provider: the description is shown.
  await env.sb.config({ google: { error: 'Accès refusé par le compte' } });
  await page.evaluate(async (l) => window.__fakeShell.deepLink([l]), await follow(address));
  await waitMessage(page, fr('err.googleRefused', { err: 'Accès refusé par le compte' }));
  assert.equal(await withPage(page, (m) => m.ui.googlePending), false);

  await env.sb.config({ google: { error: null } });
  await page.click('#googleBtn');
  await waitMessage(page, fr('login.googlePending'));
  const second = (await page.evaluate(() => window.__fakeShell.calls.filter((c) => c.kind === 'open'))).at(-1).args.url;
  const back = await follow(second);
  assert.match(back, /^kestrunemirl:\/\/auth\?code=/);
  await page.evaluate((l) => window.__fakeShell.deepLink([l]), back);
  await waitShell(page);
  assert.equal(await sessions(page), 1);

  // Signed in and nothing pending: an auth link is ignored, nothing is exchanged.
  await env.sb.clearLog();
  await handOver(page, ['kestrunemirl://auth?code=stray', 'kestrunemirl://elsewhere?code=x']);
  assert.deepEqual(await backendRequests(), []);
  assert.ok(await page.$('#root > .app'));
});

test('Google pressed twice while its address is asked for: one sign-in, whose return still signs in', async () => {
  const { page } = await open();
  // The provider's address is held until both presses are in.
  await withPage(page, (m) => {
    const backend = m.services.backend;
    const ask = backend.googleSignInUrl.bind(backend);
    window.__googleAsks = 0;
    window.__googleGate = new Promise((r) => (window.__openGoogleGate = r));
    backend.googleSignInUrl = async () => {
      window.__googleAsks++;
      await window.__googleGate;
      return ask();
    };
  });
  await page.dblclick('#googleBtn');
  await page.click('#googleBtn', { force: true });
  await page.evaluate(() => window.__openGoogleGate());
  await waitMessage(page, fr('login.googlePending'));
  // The sign-in's end: the browser opened and the button free again.
  await page.waitForFunction(() => window.__fakeShell.calls.some((c) => c.kind === 'open') && !document.getElementById('googleBtn').disabled);
  assert.equal(await page.evaluate(() => window.__googleAsks), 1);
  const opened = await page.evaluate(() => window.__fakeShell.calls.filter((c) => c.kind === 'open').map((c) => c.args.url));
  assert.equal(opened.length, 1);
  assert.equal(await page.$eval('#googleBtn', (b) => b.disabled), false, 'the button is free again once the browser opened');
  // The code verifier kept is the one of the address that was opened.
  const back = await follow(opened[0]);
  assert.match(back, /^kestrunemirl:\/\/auth\?code=/);
  await page.evaluate((l) => window.__fakeShell.deepLink([l]), back);
  await waitShell(page);
  assert.equal(await sessions(page), 1);
});

test('Google pressed again once its page opened: the latest page signs in, an older page\'s return is refused with the page\'s text', async () => {
  for (const [lang, text] of [['fr', fr], ['en', en]]) {
    const { page } = await open({ locale: lang === 'en' ? 'en-US' : 'fr-FR' });
    const pages = () => page.evaluate(() => window.__fakeShell.calls.filter((c) => c.kind === 'open').map((c) => c.args.url));
    await page.click('#googleBtn');
    await waitMessage(page, text('login.googlePending'));
    await page.click('#googleBtn');
    await page.waitForFunction(() => window.__fakeShell.calls.filter((c) => c.kind === 'open').length === 2);
    const [older, latest] = await pages();
    const olderBack = await follow(older);
    const latestBack = await follow(latest);
    assert.match(olderBack, /^kestrunemirl:\/\/auth\?code=/);

    await page.evaluate((l) => window.__fakeShell.deepLink([l]), olderBack);
    await waitMessage(page, text('err.googleOlder'));
    assert.equal((await message(page)).kind, 'form-msg error');
    assert.equal(await withPage(page, (m) => m.ui.googlePending), true, 'the latest page is still awaited');
    await page.screenshot({ path: join(outputDir, `signin-google-older-${lang}.png`) });

    await page.evaluate((l) => window.__fakeShell.deepLink([l]), latestBack);
    await waitShell(page);
    assert.equal(await sessions(page), 1);
    await env.sb.reset();
  }
});

test('Google on a desktop without a browser: the page\'s own text naming the site, the system\'s text only in the console', async () => {
  const { page } = await open({ locale: 'en-US' });
  const notes = [];
  page.on('console', (msg) => msg.type() === 'warning' && notes.push(msg.text()));
  await page.evaluate(() => window.__fakeShell.fail('open', 'Operation not supported'));
  await page.click('#googleBtn');
  const host = new URL(env.sb.standin.url).host;
  await waitMessage(page, en('err.openLink', { host }));
  assert.equal(await withPage(page, (m) => m.ui.googlePending), false);
  assert.equal(notes.length, 1);
  assert.match(notes[0], /^Opening .*\/auth\/v1\/authorize\?.* failed: Operation not supported$/);
});

test('a Google return that cannot be completed here shows the page\'s own text, in French and in English', async () => {
  const { page } = await open();
  // No code verifier on this computer (a link from another sign-in, or an old one).
  await page.evaluate(() => window.__fakeShell.deepLink(['kestrunemirl://auth?code=stale']));
  await waitMessage(page, fr('err.incomplete'));
  assert.equal((await message(page)).kind, 'form-msg error');

  // A code the service no longer knows, while a Google sign-in waits for its return.
  await page.click('[data-lang="en"]');
  await page.click('#googleBtn');
  await waitMessage(page, en('login.googlePending'));
  await env.sb.clearLog();
  await page.evaluate(() => window.__fakeShell.deepLink(['kestrunemirl://auth?code=used-long-ago']));
  await waitMessage(page, en('err.incomplete'));
  assert.equal((await backendRequests()).filter((e) => e.path.startsWith('/auth/v1/token')).length, 1, 'the code was sent and refused');
  assert.equal(await withPage(page, (m) => m.ui.googlePending), false);
});

test('sign-out without the backend still ends the session here; a session that ends shows login.sessionEnded', async () => {
  const { page, context } = await open();
  await fill(page, DEMO, DEMO_PASSWORD);
  await page.click('#loginSubmit');
  await waitShell(page);
  await env.sb.fault({ path: '/auth/v1/logout', drop: true });
  await withPage(page, (m) => m.services.backend.signOut());
  const state = await context.storageState();
  const next = await open({ storageState: state });
  assert.ok(await next.page.$('#loginForm'), 'the next start is signed out');

  // The session ends on the backend: the next refresh fails and the sign-in screen says so.
  await env.sb.config({ tokenLifetime: 1 });
  await fill(next.page, DEMO, DEMO_PASSWORD);
  await next.page.click('#loginSubmit');
  await waitShell(next.page);
  await env.sb.control('POST', '/revoke', { email: DEMO });
  await next.page.waitForTimeout(1100);
  await withPage(next.page, (m) => m.services.backend.currentEmail().catch(() => null));
  await waitMessage(next.page, fr('login.sessionEnded'));
  assert.equal((await message(next.page)).kind, 'form-msg error');
  assert.equal(await withPage(next.page, (m) => m.state.catalog), null);
  await next.page.screenshot({ path: join(outputDir, 'signin-session-ended.png') });
});
