import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeBridge, type FakeBridge } from './testing/fake-bridge';

let fake: FakeBridge;
let contract: typeof import('./commands.generated');

// The bridge keeps the shell's functions for the life of the page: every test gets fresh modules.
beforeEach(async () => {
  fake = installFakeBridge();
  vi.resetModules();
  contract = await import('./commands.generated');
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  removeBridge();
  vi.restoreAllMocks();
});

const snakeCase = (name: string) => name.replace(/[A-Z]/g, (c) => '_' + c.toLowerCase());

describe('generated wrappers', () => {
  it('each call the command of their own name and hand on its answer', async () => {
    type Wrapper = (args?: object) => Promise<unknown>;
    const wrappers = Object.entries(contract as Record<string, unknown>).filter(
      (entry): entry is [string, Wrapper] => typeof entry[1] === 'function' && entry[0] !== 'listenTo'
    );
    expect(wrappers.length).toBeGreaterThan(0);
    for (const [name, wrapper] of wrappers) {
      fake.on(snakeCase(name), () => ({ answered: name }));
      await expect(wrapper({})).resolves.toEqual({ answered: name });
      expect(fake.invoke.mock.lastCall?.[0]).toBe(snakeCase(name));
    }
  });

  it('leave absent members out, keep null, and send no object for a command without arguments', async () => {
    fake.on('update_profile', () => ({ id: 'u', email: 'e@x', emailVerified: false, createdAt: 't' }));
    fake.on('logout', () => null);
    await contract.updateProfile({ name: null, email: undefined });
    await contract.updateProfile();
    await contract.logout();
    expect(fake.invoke.mock.calls).toEqual([['update_profile', { name: null }], ['update_profile', {}], ['logout']]);
  });
});

describe('failures', () => {
  it.each([
    [
      'a CommandError as its type and message',
      { type: 'Unauthorized', data: { message: 'User not authenticated' } },
      'Unauthorized: User not authenticated'
    ],
    ['a plain text as it is', 'Command login not found', 'Command login not found'],
    ['an exception as its name and message', new TypeError('bad'), 'TypeError: bad'],
    ['anything else as its JSON text', { status: 500 }, '{"status":500}']
  ])('are logged with the prefix of the command and %s, and rethrown unchanged', async (_, error, logged) => {
    fake.on('login', () => {
      throw error;
    });
    const thrown = await contract.login({ email: 'e@x', password: 'pw' }).catch((e: unknown) => e);
    expect(thrown).toBe(error);
    expect(console.error).toHaveBeenCalledWith('Login failed:', logged);
  });

  it('of a command without a prefix of its own name the command', async () => {
    fake.on('refresh_tokens', () => {
      throw { type: 'Network', data: { message: 'offline', retryable: true } };
    });
    await expect(contract.refreshTokens()).rejects.toMatchObject({ type: 'Network' });
    expect(console.error).toHaveBeenCalledWith('Command refresh_tokens failed:', 'Network: offline');
  });
});
