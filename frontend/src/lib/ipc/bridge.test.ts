import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeBridge } from './testing/fake-bridge';

// The bridge keeps its loaded functions for the life of the page: every test gets a fresh module.
async function freshBridge() {
  vi.resetModules();
  return import('./bridge');
}

describe('invoke facility', () => {
  beforeEach(() => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => {
    removeBridge();
    vi.restoreAllMocks();
  });

  it('fails every call with the desktop-only text when the shell is absent, and stays failed', async () => {
    removeBridge();
    const { invoke, DESKTOP_REQUIRED } = await freshBridge();
    await expect(invoke('list_assistants')).rejects.toThrow(DESKTOP_REQUIRED);
    expect(DESKTOP_REQUIRED).toBe(
      'This application requires the desktop version. Browser mode is not fully supported.'
    );
    // The shell appearing later does not revive a failed load.
    const fake = installFakeBridge();
    fake.on('list_assistants', () => []);
    await expect(invoke('list_assistants')).rejects.toThrow(DESKTOP_REQUIRED);
    expect(fake.invoke).not.toHaveBeenCalled();
    expect(console.warn).toHaveBeenCalledTimes(1);
  });

  it('shares one load between concurrent calls and sends no argument object when none is given', async () => {
    const fake = installFakeBridge();
    fake.on('a', () => 1);
    fake.on('b', (args) => args);
    const { invoke } = await freshBridge();
    const results = await Promise.all([invoke('a'), invoke('b', { id: 'x' })]);
    expect(results).toEqual([1, { id: 'x' }]);
    expect(fake.invoke.mock.calls[0]).toEqual(['a']);
    expect(fake.invoke.mock.calls[1]).toEqual(['b', { id: 'x' }]);
  });

  it('reports a shell object without an invoke function as not initialised', async () => {
    window.__LANTERNIX_IPC__ = {};
    const { invoke } = await freshBridge();
    await expect(invoke('x')).rejects.toThrow(/not initialised properly/);
  });

  it('passes a rejection through unchanged, whatever its shape', async () => {
    const fake = installFakeBridge();
    const commandError = { type: 'Unauthorized', data: { message: 'User not authenticated' } };
    fake.on('list_prompts', () => {
      throw commandError;
    });
    const { invoke } = await freshBridge();
    await expect(invoke('list_prompts')).rejects.toBe(commandError);
    await expect(invoke('plugin:shell|open')).rejects.toBe('Command plugin:shell|open not found');
  });

  it('listens through the shell and answers its remover', async () => {
    const fake = installFakeBridge();
    const { listen } = await freshBridge();
    const seen: unknown[] = [];
    const unlisten = await listen<{ n: number }>('chat-message', (e) => seen.push(e.payload));
    fake.emit('chat-message', { n: 1 });
    unlisten();
    fake.emit('chat-message', { n: 2 });
    expect(seen).toEqual([{ n: 1 }]);
  });
});
