// The content-security policy the application sends with the page document, as the shell
// completes it. The backend domain and address and the shell's loopback command origin are
// settings of the build; tests use these stand-ins (the backend address: the test profile's).
export const testSettings = {
  backendDomain: 'backend.test',
  commandOrigin: 'http://ipc.localhost',
  backendUrl: 'http://127.0.0.1:54321',
};

export function pagePolicy({ backendDomain, commandOrigin, backendUrl = testSettings.backendUrl } = testSettings, scriptHashes = []) {
  const directives = [
    ['default-src', "'self'"],
    [
      'connect-src',
      "'self'",
      'ipc:',
      commandOrigin,
      `https://*.${backendDomain}`,
      `wss://*.${backendDomain}`,
      backendUrl,
    ],
    ['img-src', "'self'", 'data:', 'https:'],
    ['style-src', "'self'", "'unsafe-inline'"],
    ['font-src', "'self'"],
    // Added by the shell: its own injected scripts are admitted by hash.
    ['script-src', "'self'", ...scriptHashes.map((h) => `'sha256-${h}'`)],
  ];
  return directives.map((d) => d.join(' ')).join('; ');
}
