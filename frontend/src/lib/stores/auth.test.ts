import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setAnalyticsRecorder } from '$lib/analytics/track';
import type { CommandError, UserProfileDto } from '$lib/ipc';
import { installFakeBridge, removeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { errorSummary } from '$lib/errors/explain';
import {
  AuthStore,
  authErrorKey,
  isStrongPassword,
  OFFLINE_RECHECK_MS,
  START_WAIT_MS,
  UNREACHABLE_RETRY_MS
} from './auth.svelte';
import { registerUserBoundStore, SIGN_OUT_ORDER, unregisterUserBoundStore } from './user-bound';

const ada: UserProfileDto = {
  id: 'u-1',
  email: 'ada@example.com',
  name: 'Ada',
  emailVerified: true,
  createdAt: '2026-01-02T03:04:05Z'
};

const apiError = (code: string): CommandError => ({ type: 'ApiError', data: { message: code, code, status: 400 } });
const failure = (type: string, message = 'boom'): CommandError => ({ type, data: { message } });

let bridge: FakeBridge;
/** Commands and analytics events in the order they were sent, the events as "track:<name>". */
let log: string[] = [];

function sent(): string[] {
  return log;
}

function answerAccount(overrides: Record<string, (args: Record<string, unknown> | undefined) => unknown> = {}) {
  const handlers: Record<string, (args: Record<string, unknown> | undefined) => unknown> = {
    get_current_user: () => null,
    login: () => ({ profile: ada }),
    register: () => ({ profile: ada }),
    switch_user_context: () => null,
    logout: () => null,
    clear_user_caches: () => null,
    clear_user_context: () => null,
    update_profile: (args) => ({ ...ada, name: args?.name ?? ada.name }),
    change_password: () => null,
    forgot_password: () => null,
    get_display_name: () => null,
    save_display_name: () => null,
    ...overrides
  };
  for (const [cmd, handler] of Object.entries(handlers))
    bridge.on(cmd, (args) => {
      log.push(cmd);
      return handler(args);
    });
}

const thrower = (error: unknown) => () => {
  throw error;
};

const state = (store: AuthStore) => ({
  userId: store.userId,
  isAuthenticated: store.isAuthenticated,
  isLoading: store.isLoading,
  error: store.error
});

// One bridge for the file: the command client keeps the shell's functions once it has found them.
beforeAll(() => {
  bridge = installFakeBridge();
});
afterAll(() => removeBridge());

beforeEach(() => {
  bridge.invoke.mockClear();
  log = [];
  setAnalyticsRecorder((eventName: string, properties?: unknown) => {
    expect(properties).toBeUndefined();
    log.push(`track:${eventName}`);
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'debug').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe('password rule', () => {
  it.each([
    ['Abcdefg1', true],
    ['Abcdef1', false],
    ['abcdefg1', false],
    ['ABCDEFG1', false],
    ['Abcdefgh', false],
    ['Ab1 !?#$', true],
    ['ÄÖÜäöüß1', false],
    ['Äbcdefg1', false],
    ['Żółw1234', false],
    ['aB3€€€€€', true]
  ])('%j -> %s', (password, ok) => {
    expect(isStrongPassword(password)).toBe(ok);
  });
});

describe('error keys', () => {
  it.each([
    [apiError('INVALID_CREDENTIALS'), 'auth.errors.invalidCredentials'],
    [apiError('EMAIL_IN_USE'), 'auth.errors.emailInUse'],
    [apiError('NETWORK_ERROR'), 'auth.errors.networkError'],
    [apiError('UNAUTHORIZED'), 'auth.errors.sessionExpired'],
    [apiError('SESSION_EXPIRED'), 'auth.errors.sessionExpired'],
    [apiError('WEAK_PASSWORD'), 'auth.errors.weakPassword'],
    [apiError('INVALID_EMAIL'), 'auth.errors.invalidEmail'],
    [apiError('RATE_LIMITED'), 'auth.errors.generic'],
    [apiError('toString'), 'auth.errors.generic'],
    [{ type: 'Network', data: { message: 'down', retryable: true } }, 'auth.errors.generic'],
    [{ type: 'Authentication', data: { message: 'x', code: 'INVALID_CREDENTIALS' } }, 'auth.errors.generic'],
    ['Command login not found', 'auth.errors.generic'],
    [new Error('x'), 'auth.errors.generic']
  ])('%j -> %s', (error, key) => {
    expect(authErrorKey(error)).toBe(key);
  });
});

describe('start-up check', () => {
  it.each([
    ['a stored session', { get_current_user: () => ada }, ['get_current_user', 'switch_user_context'], 'u-1', null],
    ['no stored session', {}, ['get_current_user'], null, null],
    ['a failing check', { get_current_user: thrower(failure('Storage')) }, ['get_current_user'], null, null],
    [
      'a failing switch',
      { get_current_user: () => ada, switch_user_context: thrower(failure('Storage')) },
      ['get_current_user', 'switch_user_context', 'clear_user_context'],
      null,
      'auth.errors.generic'
    ]
  ])('%s', async (_, answers, commands, userId, error) => {
    answerAccount(answers);
    const store = new AuthStore();
    await store.initialize();
    expect(sent()).toEqual(commands);
    expect(state(store)).toEqual({ userId, isAuthenticated: userId !== null, isLoading: false, error });
    if (userId !== null) expect(bridge.invoke).toHaveBeenCalledWith('switch_user_context', { userId });
  });

  it('runs once: callers during the run share it, later callers return at once', async () => {
    let release!: (user: UserProfileDto) => void;
    answerAccount({ get_current_user: () => new Promise((resolve) => (release = resolve)) });
    const store = new AuthStore();
    const first = store.initialize();
    const second = store.initialize();
    await vi.waitFor(() => expect(store.isInitializing).toBe(true));
    expect(store.isLoading).toBe(true);
    release(ada);
    await Promise.all([first, second]);
    await store.initialize();
    expect(sent()).toEqual(['get_current_user', 'switch_user_context']);
    expect([store.isInitializing, store.isLoading, store.isAuthenticated]).toEqual([false, false, true]);
  });
});

// The window never waits for the network: the start shows the pages after START_WAIT_MS at most,
// a check that cannot reach the server signs nobody out and is asked again, one at a time, and an
// offline answer opens the user's library with a notice until the server answers.
describe('a slow or unreachable server at start', () => {
  type Held = { answer: (user: unknown) => void; fail: (error: unknown) => void };
  /** The questions `get_current_user` was asked, each answered when the test says. */
  let checks: Held[];
  const resets: string[] = [];

  const down = failure('Network', 'Network request failed: Could not connect. Please check your internet connection.');
  const silent = failure('Network', 'Network request failed: the server took too long: no answer within 30 seconds');
  const offlineAda = { ...ada, offline: true };

  /** Lets the promise chains the store has started run on (no time passes). */
  async function until(condition: () => boolean) {
    for (let i = 0; i < 200 && !condition(); i++) await Promise.resolve();
    expect(condition()).toBe(true);
  }

  const watched = (store: AuthStore) => ({
    userId: store.userId,
    isAuthenticated: store.isAuthenticated,
    server: store.server,
    connecting: store.connecting,
    sessionExpired: store.sessionExpired,
    error: store.error
  });

  beforeEach(() => {
    vi.useFakeTimers();
    checks = [];
    answerAccount({
      get_current_user: () => new Promise((answer, fail) => checks.push({ answer, fail }))
    });
    resets.length = 0;
    registerUserBoundStore('assistants', { reset: () => resets.push('assistants') });
  });
  afterEach(() => {
    unregisterUserBoundStore('assistants');
    vi.useRealTimers();
  });

  it('shows the pages while the answer is slow, then signs in when it comes', async () => {
    const store = new AuthStore();
    let shown = false;
    void store.initialize().then(() => (shown = true));
    await vi.advanceTimersByTimeAsync(START_WAIT_MS - 1);
    expect([shown, store.isInitializing]).toEqual([false, true]);
    await vi.advanceTimersByTimeAsync(1);
    expect(shown).toBe(true);
    expect([store.isInitializing, store.isLoading]).toEqual([false, false]);
    expect(watched(store)).toEqual({
      userId: null,
      isAuthenticated: false,
      server: 'connecting',
      connecting: true,
      sessionExpired: false,
      error: null
    });

    // The same question is still out: nothing else is asked meanwhile.
    await vi.advanceTimersByTimeAsync(10 * UNREACHABLE_RETRY_MS);
    expect(checks).toHaveLength(1);
    checks[0]!.answer(ada);
    await until(() => store.isAuthenticated);
    expect(sent()).toEqual(['get_current_user', 'switch_user_context']);
    expect(watched(store)).toMatchObject({ userId: 'u-1', server: 'reached', connecting: false });
    expect(resets).toEqual(['assistants']);
    await vi.advanceTimersByTimeAsync(10 * OFFLINE_RECHECK_MS);
    expect(checks).toHaveLength(1);
  });

  it.each([
    [
      'locked',
      'Keychain access failed: Failed to retrieve access token: Couldn\'t access platform secure storage: the keychain is locked (the item is in a locked collection). The system keychain is locked: the stored sign-in signs nobody in until it is unlocked.',
      'The system keychain is locked — unlock it to use the stored sign-in'
    ],
    [
      'silent',
      'Keychain access failed: the system keychain did not answer within 3000 ms. The stored sign-in signs nobody in until the system keychain answers.',
      'The system keychain did not answer — nobody is signed in until it does'
    ]
  ])('says a %s keychain at start, signs nobody in and asks again until it gives the sign-in', async (_, message, said) => {
    const store = new AuthStore();
    const started = store.initialize();
    await until(() => checks.length === 1);
    const keychain = failure('Storage', message);
    checks[0]!.fail(keychain);
    await started;
    expect(watched(store)).toMatchObject({ userId: null, isAuthenticated: false, server: 'keychain', connecting: true });
    expect(store.serverError).toEqual(keychain);
    expect(errorSummary(store.serverError, 'en')).toBe(said);
    await vi.advanceTimersByTimeAsync(UNREACHABLE_RETRY_MS);
    expect(checks).toHaveLength(2);
    checks[1]!.answer(ada);
    await until(() => store.server === 'reached');
    expect(watched(store)).toMatchObject({ userId: 'u-1', isAuthenticated: true, connecting: false });
  });

  it.each([
    ['signs the stored user in once the server answers', ada, 'u-1', ['switch_user_context']],
    ['shows the sign-in page once the server says nobody is signed in', null, null, []]
  ])('keeps a sign-in it cannot check, asks again one at a time, and %s', async (_, last, userId, after) => {
    const store = new AuthStore();
    const started = store.initialize();
    await until(() => checks.length === 1);
    checks[0]!.fail(down);
    await started;
    expect(watched(store)).toMatchObject({ userId: null, server: 'unreachable', connecting: true, error: null });
    expect(store.serverError).toEqual(down);

    // Asked again UNREACHABLE_RETRY_MS after the answer, and never while a question is out.
    await vi.advanceTimersByTimeAsync(UNREACHABLE_RETRY_MS - 1);
    expect(checks).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(5 * UNREACHABLE_RETRY_MS);
    expect(checks).toHaveLength(2);
    checks[1]!.fail(silent);
    await until(() => store.serverError === silent);
    expect(store.connecting).toBe(true);
    await vi.advanceTimersByTimeAsync(UNREACHABLE_RETRY_MS);
    expect(checks).toHaveLength(3);

    checks[2]!.answer(last);
    await until(() => store.server === 'reached');
    expect(sent()).toEqual(['get_current_user', 'get_current_user', 'get_current_user', ...after]);
    expect(watched(store)).toEqual({
      userId,
      isAuthenticated: userId !== null,
      server: 'reached',
      connecting: false,
      sessionExpired: false,
      error: null
    });
    expect(store.serverError).toBeNull();
    await vi.advanceTimersByTimeAsync(10 * OFFLINE_RECHECK_MS);
    expect(checks).toHaveLength(3);
  });

  it.each([
    ['an answer from the server ends the offline state', ada, { userId: 'u-1', server: 'reached', sessionExpired: false, error: null }, [], []],
    [
      'no signed-in user signs out with the session expired',
      null,
      { userId: null, server: 'reached', sessionExpired: true, error: 'auth.errors.sessionExpired' },
      ['clear_user_context'],
      ['assistants']
    ]
  ])('signs in offline with a notice, asks again every 30 s, and %s', async (_, last, end, after, endResets) => {
    const store = new AuthStore();
    const started = store.initialize();
    await until(() => checks.length === 1);
    checks[0]!.answer(offlineAda);
    await started;
    expect(sent()).toEqual(['get_current_user', 'switch_user_context']);
    expect(watched(store)).toMatchObject({ userId: 'u-1', isAuthenticated: true, server: 'offline', connecting: false });
    // The profile held is the user's own, without the mark.
    expect(store.user).toEqual(ada);
    expect(resets).toEqual(['assistants']);
    resets.length = 0;

    // Still offline, then not even that could be asked: the library stays open.
    for (const [i, answer] of [[1, offlineAda], [2, down]] as const) {
      await vi.advanceTimersByTimeAsync(OFFLINE_RECHECK_MS - 1);
      expect(checks).toHaveLength(i);
      await vi.advanceTimersByTimeAsync(1);
      expect(checks).toHaveLength(i + 1);
      if (answer === down) checks[i]!.fail(down);
      else checks[i]!.answer(answer);
      await vi.advanceTimersByTimeAsync(0);
      expect(watched(store)).toMatchObject({ userId: 'u-1', server: 'offline' });
    }
    await vi.advanceTimersByTimeAsync(OFFLINE_RECHECK_MS);
    expect(checks).toHaveLength(4);
    checks[3]!.answer(last);
    await until(() => store.server === 'reached');
    expect(watched(store)).toMatchObject(end);
    expect(sent()).toEqual(['get_current_user', 'switch_user_context', ...Array(3).fill('get_current_user'), ...after]);
    // Only a change of user empties the stores.
    expect(resets).toEqual(endResets);
    await vi.advanceTimersByTimeAsync(10 * OFFLINE_RECHECK_MS);
    expect(checks).toHaveLength(4);
  });

  const refusal = (code: string): CommandError => ({ type: 'ApiError', data: { message: 'no', code, status: 403 } });

  it.each([
    ['an account suspended', 'ACCOUNT_SUSPENDED', 'auth.errors.accountSuspended'],
    ['a sign-in revoked', 'TOKEN_REVOKED', 'auth.errors.sessionRevoked'],
    ['a reason it has no words for', 'SOMETHING_ELSE', 'auth.errors.signInRefused']
  ])('shows the sign-in page with the reason of a refused sign-in, at the start and offline: %s', async (_, code, key) => {
    for (const offlineFirst of [false, true]) {
      checks = [];
      log = [];
      const store = new AuthStore();
      const started = store.initialize();
      await until(() => checks.length === 1);
      if (offlineFirst) {
        checks[0]!.answer(offlineAda);
        await started;
        expect(watched(store)).toMatchObject({ userId: 'u-1', server: 'offline' });
        await vi.advanceTimersByTimeAsync(OFFLINE_RECHECK_MS);
        await until(() => checks.length === 2);
      }
      checks[checks.length - 1]!.fail(refusal(code));
      await until(() => store.sessionExpired);
      await started;
      expect(watched(store)).toMatchObject({ userId: null, isAuthenticated: false, server: 'reached', error: key });
      expect(store.sessionEndedBecause).toBe(key);
      expect(sent().at(-1)).toBe('clear_user_context');
      await vi.advanceTimersByTimeAsync(10 * OFFLINE_RECHECK_MS);
      expect(checks).toHaveLength(offlineFirst ? 2 : 1);
    }
  });

  it('drops the watch at a sign-out: no timer left, and the question out is ignored', async () => {
    const store = new AuthStore();
    const started = store.initialize();
    await until(() => checks.length === 1);
    checks[0]!.answer(offlineAda);
    await started;
    await vi.advanceTimersByTimeAsync(OFFLINE_RECHECK_MS);
    expect(checks).toHaveLength(2);
    await store.logout();
    expect(watched(store)).toMatchObject({ userId: null, server: 'reached', connecting: false, sessionExpired: false });
    checks[1]!.answer(offlineAda);
    await vi.advanceTimersByTimeAsync(10 * OFFLINE_RECHECK_MS);
    expect(checks).toHaveLength(2);
    expect(store.userId).toBeNull();
    expect(sent().slice(2)).toEqual(['get_current_user', 'logout', 'track:auth.logout', 'clear_user_caches', 'clear_user_context']);
  });

  it.each([
    ['while the start waits for its answer', false],
    ['while the next question waits for its time', true]
  ])("drops the watch at another account's sign-in %s", async (_, failedFirst) => {
    const grace = { ...ada, id: 'u-2', email: 'grace@example.com' };
    bridge.on('login', () => ({ profile: grace }));
    const store = new AuthStore();
    const started = store.initialize();
    await until(() => checks.length === 1);
    if (failedFirst) checks[0]!.fail(down);
    await vi.advanceTimersByTimeAsync(START_WAIT_MS);
    await started;
    expect(store.connecting).toBe(true);

    await store.login('grace@example.com', 'Secret123');
    expect(watched(store)).toMatchObject({ userId: 'u-2', server: 'reached', connecting: false });
    // The stored user's answer, late, changes nothing; nothing more is asked.
    if (!failedFirst) checks[0]!.answer(ada);
    await vi.advanceTimersByTimeAsync(10 * UNREACHABLE_RETRY_MS);
    expect(checks).toHaveLength(1);
    expect(store.userId).toBe('u-2');
    expect(bridge.invoke.mock.calls.filter(([cmd]) => cmd === 'switch_user_context')).toEqual([
      ['switch_user_context', { userId: 'u-2' }]
    ]);
  });

  it('keeps watching the stored sign-in when a sign-in of another account is refused', async () => {
    bridge.on('login', thrower(apiError('INVALID_CREDENTIALS')));
    const store = new AuthStore();
    const started = store.initialize();
    await until(() => checks.length === 1);
    checks[0]!.fail(down);
    await started;
    await expect(store.login('grace@example.com', 'wrong')).rejects.toEqual(apiError('INVALID_CREDENTIALS'));
    expect(watched(store)).toMatchObject({ server: 'unreachable', connecting: true, error: 'auth.errors.invalidCredentials' });
    await vi.advanceTimersByTimeAsync(UNREACHABLE_RETRY_MS);
    expect(checks).toHaveLength(2);
    checks[1]!.answer(ada);
    await until(() => store.isAuthenticated);
    expect(watched(store)).toMatchObject({ userId: 'u-1', server: 'reached' });
  });
});

describe('sign-in and registration', () => {
  it('signs in, switches the core to the user and records the event', async () => {
    answerAccount();
    const store = new AuthStore();
    await expect(store.login('ada@example.com', 'Secret123')).resolves.toEqual(ada);
    expect(sent()).toEqual(['login', 'switch_user_context', 'track:auth.login']);
    expect(bridge.invoke.mock.calls[0]).toEqual(['login', { email: 'ada@example.com', password: 'Secret123' }]);
    expect(bridge.invoke.mock.calls[1]).toEqual(['switch_user_context', { userId: 'u-1' }]);
    expect(state(store)).toEqual({ userId: 'u-1', isAuthenticated: true, isLoading: false, error: null });
  });

  // The account's name, when it has one, becomes the settings' display name of the new user.
  it.each([
    [undefined, null, []],
    ['', null, []],
    ['  ', '  ', []],
    ['Ada', 'Ada', ['get_display_name', 'save_display_name']]
  ])('registers with the name %j sent as %j', async (name, sentName, keeping) => {
    answerAccount({ register: (args) => ({ profile: { ...ada, name: (args?.name as string | null) ?? undefined } }) });
    const store = new AuthStore();
    await store.register('ada@example.com', 'Secret123', name === '' ? null : name);
    expect(bridge.invoke.mock.calls[0]).toEqual(['register', { email: 'ada@example.com', password: 'Secret123', name: sentName }]);
    expect(sent()).toEqual(['register', 'switch_user_context', 'track:auth.register', ...keeping]);
    if (keeping.length > 0) expect(bridge.invoke).toHaveBeenLastCalledWith('save_display_name', { name: 'Ada' });
  });

  it.each([
    ['a display name is stored already', { get_display_name: () => 'Countess' }, ['get_display_name']],
    ['the settings cannot be read', { get_display_name: thrower(failure('Storage')) }, ['get_display_name']],
    ['the name cannot be stored', { save_display_name: thrower(failure('Storage')) }, ['get_display_name', 'save_display_name']]
  ])('keeps the account when %s', async (_, overrides, keeping) => {
    answerAccount(overrides);
    const store = new AuthStore();
    await expect(store.register('ada@example.com', 'Secret123', 'Ada')).resolves.toEqual(ada);
    expect(sent()).toEqual(['register', 'switch_user_context', 'track:auth.register', ...keeping]);
    expect(state(store)).toEqual({ userId: 'u-1', isAuthenticated: true, isLoading: false, error: null });
  });

  it.each([
    ['login', apiError('INVALID_CREDENTIALS'), 'auth.errors.invalidCredentials'],
    ['register', apiError('EMAIL_IN_USE'), 'auth.errors.emailInUse'],
    ['login', failure('Network'), 'auth.errors.generic']
  ] as const)('a refused %s records the key and rethrows', async (cmd, error, key) => {
    answerAccount({ [cmd]: thrower(error) });
    const store = new AuthStore();
    const attempt = cmd === 'login' ? store.login('a@b.c', 'x') : store.register('a@b.c', 'x');
    await expect(attempt).rejects.toEqual(error);
    expect(sent()).toEqual([cmd]);
    expect(state(store)).toEqual({ userId: null, isAuthenticated: false, isLoading: false, error: key });
  });

  it('undoes the sign-in when the core cannot switch to the user', async () => {
    const refused = failure('Validation', 'Invalid user_id: contains disallowed characters');
    answerAccount({ switch_user_context: thrower(refused) });
    const store = new AuthStore();
    await expect(store.login('ada@example.com', 'Secret123')).rejects.toEqual(refused);
    expect(sent()).toEqual(['login', 'switch_user_context', 'logout', 'clear_user_context']);
    expect(state(store)).toEqual({ userId: null, isAuthenticated: false, isLoading: false, error: 'auth.errors.generic' });
  });

  it('clears the previous error when a new attempt starts and is busy meanwhile', async () => {
    answerAccount({ login: thrower(apiError('INVALID_CREDENTIALS')) });
    const store = new AuthStore();
    await store.login('a@b.c', 'x').catch(() => {});
    let release!: () => void;
    bridge.on('login', () => new Promise((resolve) => (release = () => resolve({ profile: ada }))));
    const attempt = store.login('a@b.c', 'y');
    expect([store.isLoading, store.error, store.isInitializing]).toEqual([true, null, false]);
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    release();
    await attempt;
    expect(store.isLoading).toBe(false);
  });
});

describe('sign-out', () => {
  const resets: string[] = [];
  beforeEach(() => {
    resets.length = 0;
    // Registered in another order than the one sign-out uses.
    for (const name of [...SIGN_OUT_ORDER].reverse()) registerUserBoundStore(name, { reset: () => resets.push(name) });
  });
  afterEach(() => {
    for (const name of SIGN_OUT_ORDER) unregisterUserBoundStore(name);
  });

  async function signedIn() {
    answerAccount({ get_current_user: () => ada });
    const store = new AuthStore();
    await store.initialize();
    // Signing in changes the user too: nothing held before it stays.
    expect(resets).toEqual(SIGN_OUT_ORDER);
    resets.length = 0;
    bridge.invoke.mockClear();
    log = [];
    return store;
  }

  it.each([
    ['everything succeeds', {}],
    ['clearing the caches fails', { clear_user_caches: thrower(failure('Internal')) }],
    ['clearing the context fails', { clear_user_context: thrower(failure('Internal')) }]
  ])('ends the session in order when %s', async (_, answers) => {
    const store = await signedIn();
    answerAccount(answers);
    await store.logout();
    expect(sent()).toEqual(['logout', 'track:auth.logout', 'clear_user_caches', 'clear_user_context']);
    expect(state(store)).toEqual({ userId: null, isAuthenticated: false, isLoading: false, error: null });
    expect(resets).toEqual(SIGN_OUT_ORDER);
  });

  it.each([
    [
      'did not answer',
      'Signed out, but the system keychain did not take the sign-out (the keychain did not answer within 250 ms): the stored sign-in is removed once it answers, and signs nobody in meanwhile.',
      'Signed in, but the system keychain did not take the sign-in (the keychain did not answer within 250 ms): it is kept for the next start once the keychain answers.',
      'auth.keychain.signOutPending',
      'auth.keychain.signInPending'
    ],
    [
      'is locked',
      'Signed out, but the system keychain is locked: the stored sign-in is removed once it is unlocked, and signs nobody in meanwhile.',
      'Signed in, but the system keychain is locked: the sign-in is kept for the next start once it is unlocked, and a start before that signs nobody in.',
      'auth.keychain.signOutLocked',
      'auth.keychain.signInLocked'
    ]
  ])('tells when the system keychain %s at the sign-out or the next sign-in', async (_, out, into, outKey, inKey) => {
    const store = await signedIn();
    answerAccount({ logout: () => ({ keychain: out }), login: () => ({ profile: ada, keychain: into }) });
    await store.logout();
    expect(store.userId).toBeNull();
    expect(store.keychainNotice).toBe(outKey);
    await store.login('ada@example.com', 'pw');
    expect(store.userId).toBe('u-1');
    expect(store.keychainNotice).toBe(inKey);
    answerAccount();
    await store.logout();
    expect(store.keychainNotice).toBeNull();
  });

  it('keeps the user and every store when the core refuses the sign-out', async () => {
    const store = await signedIn();
    const refused = failure('Network');
    answerAccount({ logout: thrower(refused) });
    await expect(store.logout()).rejects.toEqual(refused);
    expect(sent()).toEqual(['logout']);
    expect(state(store)).toEqual({ userId: 'u-1', isAuthenticated: true, isLoading: false, error: 'auth.errors.generic' });
    expect(resets).toEqual([]);
  });
});

describe('profile, password and reset link', () => {
  it('saves the name, keeps the answer and records the change', async () => {
    answerAccount({ get_current_user: () => ada });
    const store = new AuthStore();
    await store.initialize();
    await store.updateProfile({ name: 'Ada L.' });
    expect(bridge.invoke).toHaveBeenCalledWith('update_profile', { name: 'Ada L.', email: null });
    expect(store.user?.name).toBe('Ada L.');
    expect(sent().at(-1)).toBe('track:settings.display_name_changed');
  });

  it.each([
    ['updateProfile', 'update_profile', apiError('UNAUTHORIZED'), 'auth.errors.sessionExpired'],
    ['changePassword', 'change_password', apiError('WEAK_PASSWORD'), 'auth.errors.weakPassword'],
    ['forgotPassword', 'forgot_password', apiError('INVALID_EMAIL'), 'auth.errors.forgotPasswordFailed'],
    ['forgotPassword', 'forgot_password', failure('Network'), 'auth.errors.forgotPasswordFailed']
  ] as const)('%s failing records %s', async (operation, cmd, error, key) => {
    answerAccount({ get_current_user: () => ada, [cmd]: thrower(error) });
    const store = new AuthStore();
    await store.initialize();
    const attempt =
      operation === 'updateProfile'
        ? store.updateProfile({ name: 'X' })
        : operation === 'changePassword'
          ? store.changePassword('Old12345', 'New12345')
          : store.forgotPassword('ada@example.com');
    await expect(attempt).rejects.toEqual(error);
    expect(state(store)).toEqual({ userId: 'u-1', isAuthenticated: true, isLoading: false, error: key });
    expect(sent()).not.toContain('track:settings.display_name_changed');
  });

  it('sends the password change and the reset request with their arguments', async () => {
    answerAccount();
    const store = new AuthStore();
    await store.changePassword('Old12345', 'New12345');
    await store.forgotPassword('ada@example.com');
    expect(bridge.invoke.mock.calls).toEqual([
      ['change_password', { currentPassword: 'Old12345', newPassword: 'New12345' }],
      ['forgot_password', { email: 'ada@example.com' }]
    ]);
  });
});
