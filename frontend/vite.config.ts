import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { svelteTesting } from '@testing-library/svelte/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [tailwindcss(), sveltekit(), svelteTesting()],
  server: { port: 5183, strictPort: true, host: '127.0.0.1' },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
    // The first test of a file pays for the first render of its components: on a busy machine
    // that alone can pass the default 5 s, so the limits leave room (a hung test still fails).
    testTimeout: 30_000,
    hookTimeout: 30_000
  }
});
