// The page build itself refuses a settings profile whose key is not the anonymous key.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { build } from 'vite';
import { outputDir, webRoot } from '../harness/dist.mjs';

test('a service key in the settings stops the page build', async () => {
  mkdirSync(outputDir, { recursive: true });
  const settings = JSON.parse(readFileSync(join(webRoot, '..', '..', 'config', 'settings.json'), 'utf8'));
  const service = `eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.${Buffer.from(JSON.stringify({ role: 'service_role', ref: 'x' })).toString('base64url')}.c2lnbmF0dXJl`;
  settings.profiles.leaky = { ...settings.profiles.test, backendAnonKey: service };
  const file = join(outputDir, 'settings-leaky.json');
  writeFileSync(file, JSON.stringify(settings));
  const saved = { ...process.env };
  process.env.MIRL_SETTINGS_FILE = file;
  process.env.MIRL_SETTINGS_PROFILE = 'leaky';
  try {
    await assert.rejects(
      build({ root: webRoot, configFile: join(webRoot, 'vite.config.js'), logLevel: 'silent', build: { outDir: join(outputDir, 'dist-leaky'), write: false } }),
      /backendAnonKey must be the backend's anonymous key .*the role "service_role"/,
    );
  } finally {
    for (const k of ['MIRL_SETTINGS_FILE', 'MIRL_SETTINGS_PROFILE']) {
      if (saved[k] === undefined) delete process.env[k];
      else process.env[k] = saved[k];
    }
  }
});
