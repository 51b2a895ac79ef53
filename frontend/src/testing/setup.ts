// Test-run settings shared by every Vitest file.
//
// The suite must pass on a busy machine (the test command runs beside builds on two cores), so no
// wait may depend on the machine's speed: a condition gets half a minute to come true, and a test
// two minutes in all. A test that passes stays as fast as before; only a real failure waits longer.
import { configure } from '@testing-library/svelte';
import { afterEach, vi } from 'vitest';

const CONDITION_TIMEOUT_MS = 30_000;

// findBy… and waitFor of Testing Library.
configure({ asyncUtilTimeout: CONDITION_TIMEOUT_MS });

// vi.waitFor and vi.waitUntil: the same limit where a test gives none.
type WaitOptions = { timeout?: number; interval?: number };
function withLimit(options: number | WaitOptions | undefined): WaitOptions {
  if (typeof options === 'number') return { timeout: options };
  return { timeout: CONDITION_TIMEOUT_MS, ...options };
}
const waitFor = vi.waitFor.bind(vi);
const waitUntil = vi.waitUntil.bind(vi);
vi.waitFor = ((callback: Parameters<typeof vi.waitFor>[0], options?: number | WaitOptions) =>
  waitFor(callback, withLimit(options))) as typeof vi.waitFor;
vi.waitUntil = ((callback: Parameters<typeof vi.waitUntil>[0], options?: number | WaitOptions) =>
  waitUntil(callback, withLimit(options))) as typeof vi.waitUntil;

// The test worker sends its reports to the runner only while it waits on something: a file of
// tests that never wait, run back to back for a minute on a busy machine, makes a report time out
// and fails the run although every test passed. The event loop turns after each test.
afterEach(() => new Promise<void>((resolve) => setImmediate(resolve)));
