import { defineConfig } from 'vitest/config'
import { fileURLToPath } from 'node:url'
import vue from '@vitejs/plugin-vue'

// The host's web view is Qt 6.4's Chromium 102: every script and style sheet
// must run there, so the syntax is lowered to that engine, not to a newer one.
const engine = 'chrome102'

export default defineConfig({
  // The host serves the pages at the site root of http://localhost:<port>.
  base: '/',
  plugins: [vue()],
  resolve: { alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) } },
  esbuild: { target: engine },
  optimizeDeps: { esbuildOptions: { target: engine } },
  build: {
    target: [engine],
    cssTarget: [engine],
    outDir: 'dist',
    // VORLAN_READABLE_BUILD=1 keeps the code as written, for readable profiles.
    minify: process.env.VORLAN_READABLE_BUILD ? false : 'esbuild',
    emptyOutDir: true,
  },
  test: {
    environment: 'node',
    // The shell's own page scripts are tested here too.
    include: ['src/**/*.test.ts', '../src/shell/**/*.test.mjs'],
    // A first import of a large module (the server link) can take seconds on a
    // loaded two-core machine; a wait is not a speed check.
    testTimeout: 20_000,
  },
})
