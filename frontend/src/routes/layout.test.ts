import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { render } from '@testing-library/svelte';
import { createRawSnippet } from 'svelte';
import Layout from './+layout.svelte';
import { setAnalyticsRecorder } from '$lib/analytics/track';
import { installFakeBridge, removeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';

let fake: FakeBridge;

beforeAll(() => {
  fake = installFakeBridge();
  fake.on('is_authenticated', () => false);
});
afterAll(removeBridge);
afterEach(() => {
  setAnalyticsRecorder(() => {});
  vi.restoreAllMocks();
});

const children = createRawSnippet(() => ({ render: () => '<p>page</p>' }));

describe('the root layout', () => {
  it('ends the session on unload: the last event is recorded, then the core sends what it holds', async () => {
    const order: string[] = [];
    setAnalyticsRecorder((eventName) => order.push(eventName));
    fake.on('flush_analytics', () => {
      order.push('flush_analytics');
      return { accepted: 2, rejected: 0, hadEvents: true };
    });
    render(Layout, { props: { children } });

    window.dispatchEvent(new Event('beforeunload'));
    await vi.waitFor(() => expect(order).toContain('flush_analytics'));
    expect(order).toEqual(['app.session_started', 'app.session_ended', 'flush_analytics']);
    expect(fake.invoke).toHaveBeenCalledWith('flush_analytics');
  });

  it('lets the page go when the send fails, with one line in the log', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const failure = { type: 'Network', data: { message: 'offline', retryable: true } };
    fake.on('flush_analytics', () => {
      throw failure;
    });
    render(Layout, { props: { children } });

    window.dispatchEvent(new Event('beforeunload'));
    await vi.waitFor(() =>
      expect(console.error).toHaveBeenCalledWith('Command flush_analytics failed:', 'Network: offline')
    );
  });
});
