import { defineConfig } from 'vite';
import { pageSettings } from './tools/settings.mjs';
import { checkAnonKey } from './tools/anon-key.mjs';


export default defineConfig({
  base: '/',
  // The settings of the build (config/settings.json, profile MIRL_SETTINGS_PROFILE).
  define: { __MIRL_CONFIG__: JSON.stringify(checkAnonKey(pageSettings())) },
  // Development builds of the application load the page from here.
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Every font and image stays a file of its own: the style sheet and scripts name them.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rollupOptions: {
      // The main script is an entry of its own (named "index", loaded by the document) so
      // that its exports, and the logo files they name, are kept.
      preserveEntrySignatures: 'exports-only',
      input: { page: 'index.html', index: 'src/main.js' },
      output: {
        hashCharacters: 'hex',
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
});
