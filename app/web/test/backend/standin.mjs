// The backend stand-in for the page's tests, started in this process on a free port.
import { startStandin } from '../../../../tools/backend-standin/server.mjs';

export const SITE = 'http://127.0.0.1:54330';
export const DEMO_PASSWORD = 'demo-password-1';

export async function startTestStandin(options = {}) {
  const s = await startStandin({ port: 0, demoPassword: DEMO_PASSWORD, siteUrls: [SITE], ...options });
  async function control(method, path, body) {
    const res = await fetch(`${s.url}/__standin${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!res.ok) throw new Error(`stand-in control ${method} ${path}: ${res.status} ${await res.text()}`);
    return res.json();
  }
  return {
    standin: s,
    control,
    /** The request log, without the stand-in's own controls. */
    log: () => control('GET', '/log'),
    clearLog: () => control('DELETE', '/log'),
    reset: () => control('POST', '/reset'),
    fault: (f) => control('POST', '/faults', f),
    config: (c) => control('PATCH', '/config', c),
    mail: () => control('GET', '/mail'),
  };
}

/** A browser-like storage in memory. */
export function memoryStorage() {
  const m = new Map();
  return {
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => void m.set(k, String(v)),
    removeItem: (k) => void m.delete(k),
    keys: () => [...m.keys()],
  };
}
