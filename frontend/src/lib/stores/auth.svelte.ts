// Who is signed in. The interface holds no token and no password: it asks the core, sends the
// account commands and keeps the answer here. Every failure of an operation ends in `error` as a
// locale key of the `auth.errors` family and is rethrown to the page; `initialize` never fails.
// Whenever the user held changes (a sign-in, a sign-out, a switch) every user-bound store is
// emptied and what was started for the previous user is dropped (user-bound.ts).
//
// The window never waits for the network to show itself. The start asks the core who is signed in
// (`get_current_user`, which asks the server about the stored sign-in); when no answer has come
// within START_WAIT_MS the start ends anyway and the pages show, `server` saying the server is
// being reached, until the answer signs the stored user in (or out). A check that cannot reach the
// server (a Network failure) signs nobody out: the window says so and asks again by itself,
// UNREACHABLE_RETRY_MS after each answer, one question at a time, until the server answers. An
// answer marked `offline` (the stored sign-in's account, kept on this machine, while the server
// cannot be reached) signs the user in to their own library, and the server is asked again every
// OFFLINE_RECHECK_MS: an answer without the mark ends the offline state, and no signed-in user
// (the server refused the stored sign-in) signs out with the "session expired" message. A system
// keychain that is locked or does not answer keeps the stored sign-in out of reach: nobody is signed
// in, the window says why (`keychain`) and asks again by itself as for a server out of reach, until
// the keychain gives it. A refusal the server gave a reason for (an account suspended, a sign-in
// revoked: the core has ended that sign-in as a sign-out does) signs out at any point with that
// reason on the sign-in page. A sign-in, a sign-out or another account's sign-in ends this watch at
// once: its timer is dropped and the answer of a question still out is ignored.

import { tracker } from '$lib/analytics/track';
import * as api from '$lib/ipc';
import { describeError, isCommandError, type AuthResponseDto, type UserProfileDto } from '$lib/ipc';
import { keychainHoldsTheSignIn, tellsOfLockedKeychain } from '$lib/errors/explain';
import { changeUser } from './user-bound';

/** How long the start waits for the core's answer before it shows the pages anyway. */
export const START_WAIT_MS = 2_500;
/** After a check that could not reach the server, the next one asks this long after its answer. */
export const UNREACHABLE_RETRY_MS = 10_000;
/** While signed in offline, the server is asked again this long after each answer. */
export const OFFLINE_RECHECK_MS = 30_000;

/**
 * Where the window stands with the server about the stored sign-in: `reached` (it answered, or
 * nothing waits for it), `connecting` (the start's question is still out), `unreachable` (it could
 * not be reached: asked again by itself), `keychain` (the system keychain is locked or did not
 * answer, so the stored sign-in could not be read: asked again by itself), `offline` (signed in from
 * the account kept here).
 */
export type ServerState = 'reached' | 'connecting' | 'unreachable' | 'keychain' | 'offline';

/** The failure of a check that did not reach the server (nothing said about the stored sign-in). */
function unreachable(error: unknown): boolean {
  return isCommandError(error) && error.type === 'Network';
}

/**
 * The server's refusal of the stored sign-in (its answer with a reason, or an expired one): the core
 * has ended the sign-in, and the window shows the sign-in page with the reason.
 */
function refusedSignIn(error: unknown): boolean {
  if (!isCommandError(error)) return false;
  if (error.type === 'Authentication') return true;
  if (error.type !== 'ApiError') return false;
  const status = (error.data as { status?: unknown }).status;
  return status === 401 || status === 403;
}

export type AuthErrorKey =
  | 'auth.errors.invalidCredentials'
  | 'auth.errors.emailInUse'
  | 'auth.errors.networkError'
  | 'auth.errors.sessionExpired'
  | 'auth.errors.accountSuspended'
  | 'auth.errors.sessionRevoked'
  | 'auth.errors.signInRefused'
  | 'auth.errors.weakPassword'
  | 'auth.errors.invalidEmail'
  | 'auth.errors.generic'
  | 'auth.errors.forgotPasswordFailed';

const KEYS_BY_CODE: Record<string, AuthErrorKey> = {
  INVALID_CREDENTIALS: 'auth.errors.invalidCredentials',
  EMAIL_IN_USE: 'auth.errors.emailInUse',
  NETWORK_ERROR: 'auth.errors.networkError',
  UNAUTHORIZED: 'auth.errors.sessionExpired',
  WEAK_PASSWORD: 'auth.errors.weakPassword',
  INVALID_EMAIL: 'auth.errors.invalidEmail',
  SESSION_EXPIRED: 'auth.errors.sessionExpired',
  ACCOUNT_SUSPENDED: 'auth.errors.accountSuspended',
  TOKEN_REVOKED: 'auth.errors.sessionRevoked'
};

/** What the sign-in page says of a refused sign-in: the server's reason where it is known. */
function refusalKey(error: unknown): AuthErrorKey {
  const key = authErrorKey(error);
  if (key !== 'auth.errors.generic') return key;
  return isCommandError(error) && error.type === 'ApiError' ? 'auth.errors.signInRefused' : 'auth.errors.sessionExpired';
}

/**
 * What the user is told when the system keychain did not take a sign-in or sign-out in time: it did
 * not answer, or it is locked.
 */
export type KeychainNoticeKey =
  | 'auth.keychain.signInPending'
  | 'auth.keychain.signOutPending'
  | 'auth.keychain.signInLocked'
  | 'auth.keychain.signOutLocked';

/** The locale key for a failure: the backend's code of an ApiError where we know it. */
export function authErrorKey(error: unknown): AuthErrorKey {
  const code = api.getApiErrorCode(error);
  return (code !== null && Object.hasOwn(KEYS_BY_CODE, code) ? KEYS_BY_CODE[code] : undefined) ?? 'auth.errors.generic';
}

/**
 * The password rule of registration and password change: at least 8 characters, among them an
 * upper-case and a lower-case letter of A to Z and a digit.
 */
export function isStrongPassword(password: string): boolean {
  return [...password].length >= 8 && /[A-Z]/.test(password) && /[a-z]/.test(password) && /[0-9]/.test(password);
}

function track(event: string): void {
  tracker.track(event);
}

/**
 * The name given at registration becomes the display name of the new user's settings, which the
 * assistants address the user by and the settings show, unless one is stored already. The account
 * stands whatever happens here: a failure is only logged.
 */
async function keepNameForChats(user: UserProfileDto): Promise<void> {
  const name = user.name?.trim() ?? '';
  if (name === '') return;
  try {
    if (await api.getDisplayName()) return;
    await api.saveDisplayName({ name });
  } catch (error) {
    console.warn('Failed to keep the registered name as the display name:', describeError(error));
  }
}

export class AuthStore {
  user = $state<UserProfileDto | null>(null);
  isAuthenticated = $state(false);
  error = $state<AuthErrorKey | null>(null);
  /** True while the start-up check runs (at most START_WAIT_MS); the sign-in guard waits only for that. */
  isInitializing = $state(false);
  readonly userId = $derived(this.user?.id ?? null);
  /** Where the window stands with the server about the stored sign-in (see `ServerState`). */
  server = $state<ServerState>('reached');
  /** Why the server could not be reached (or the keychain not read), while `server` is `unreachable` (`keychain`). */
  serverError = $state.raw<unknown>(null);
  /**
   * The server refused the stored sign-in while the window worked offline: the sign-in page says
   * the session expired, until the next sign-in.
   */
  sessionExpired = $state(false);
  /** Why the session ended, while `sessionExpired`: the server's reason, or that it expired. */
  sessionEndedBecause = $state<AuthErrorKey>('auth.errors.sessionExpired');
  /**
   * The system keychain did not take the last sign-in or sign-out in time: it stands here, and the
   * keychain follows once it answers. Cleared by the next account operation.
   */
  keychainNotice = $state<KeychainNoticeKey | null>(null);
  /** The start is over and nobody is signed in yet, but the stored sign-in waits for the server or the keychain. */
  readonly connecting = $derived(
    !this.isAuthenticated &&
      (this.server === 'connecting' || this.server === 'unreachable' || this.server === 'keychain')
  );

  #running = $state(0);
  readonly isLoading = $derived(this.#running > 0);

  #initialized = false;
  #pending: Promise<void> | null = null;

  // The watch of the stored sign-in: the questions it asks belong to `#watch` (a new number ends
  // the previous watch), and `#timer` holds its next question.
  #watch = 0;
  #timer: ReturnType<typeof setTimeout> | null = null;

  /**
   * Asks the core who is signed in and switches it to that user; runs once per page life. Settles
   * when the answer is taken or START_WAIT_MS have passed, whichever comes first: the pages show
   * then, and a later answer is taken as it comes.
   */
  initialize(): Promise<void> {
    if (this.#pending !== null) return this.#pending;
    if (this.#initialized) return Promise.resolve();
    this.#initialized = true;
    this.#pending = this.#runInitialize().finally(() => {
      this.#pending = null;
    });
    return this.#pending;
  }

  async #runInitialize(): Promise<void> {
    this.isInitializing = true;
    this.#running++;
    this.error = null;
    const watch = this.#startWatch();
    let answered = false;
    const checked = this.#check(watch).finally(() => (answered = true));
    let timer: ReturnType<typeof setTimeout> | undefined;
    const waited = new Promise<void>((resolve) => {
      timer = setTimeout(() => {
        if (!answered && watch === this.#watch) this.server = 'connecting';
        resolve();
      }, START_WAIT_MS);
    });
    try {
      await Promise.race([checked, waited]);
    } finally {
      clearTimeout(timer);
      this.#running--;
      this.isInitializing = false;
    }
  }

  /** Begins a new watch of the stored sign-in; what the previous one had out is ignored. */
  #startWatch(): number {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
    return ++this.#watch;
  }

  /** Ends the watch: no timer, no question out counts, and the server counts as reached. */
  #endWatch(): void {
    this.#startWatch();
    this.server = 'reached';
    this.serverError = null;
  }

  /** Asks again `delay` ms from now, unless the watch has ended by then. */
  #askAgain(watch: number, delay: number): void {
    if (watch !== this.#watch) return;
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = setTimeout(() => {
      this.#timer = null;
      if (watch === this.#watch) void this.#check(watch);
    }, delay);
  }

  /** One question about the stored sign-in, and what its answer does; never fails. */
  async #check(watch: number): Promise<void> {
    // The profile, marked `offline` when it comes from the account kept on this machine.
    let current: UserProfileDto | null;
    try {
      current = await api.getCurrentUser();
    } catch (error) {
      if (watch !== this.#watch) return;
      if (refusedSignIn(error)) {
        // The server refused the stored sign-in with a reason: the core has ended it.
        this.#endWatch();
        this.#signedOut();
        this.#sessionEnded(refusalKey(error));
        await this.#clearContext();
        return;
      }
      if (this.isAuthenticated) {
        // Signed in offline: the library stays open, and the server is asked again later.
        console.warn('Failed to check the stored sign-in:', describeError(error));
        this.#askAgain(watch, OFFLINE_RECHECK_MS);
      } else if (unreachable(error) || keychainHoldsTheSignIn(error)) {
        // Nothing is known of the stored sign-in: it stays, and the server (or the keychain) is
        // asked again.
        this.server = unreachable(error) ? 'unreachable' : 'keychain';
        this.serverError = error;
        this.#askAgain(watch, UNREACHABLE_RETRY_MS);
      } else {
        console.error('Failed to check authentication status:', describeError(error));
        this.#endWatch();
        this.#signedOut();
      }
      return;
    }
    if (watch !== this.#watch) return;
    if (current === null) {
      const wasSignedIn = this.isAuthenticated;
      this.#endWatch();
      this.#signedOut();
      if (wasSignedIn) {
        // Signed in offline, and now the server refused the stored sign-in.
        this.#sessionEnded('auth.errors.sessionExpired');
        await this.#clearContext();
      }
      return;
    }
    const { offline, ...user } = current;
    if (user.id !== this.userId) {
      try {
        await api.switchUserContext({ userId: user.id });
      } catch (error) {
        if (watch !== this.#watch) return;
        // The core could not open this user's data: showing the user as signed in would show
        // nothing of theirs. The stored session stays, so a later start can try again.
        console.warn('Failed to switch user context on init:', describeError(error));
        this.#endWatch();
        this.error = authErrorKey(error);
        this.#signedOut();
        await this.#clearContext();
        return;
      }
      // A sign-in, a sign-out or another account's sign-in began meanwhile: theirs is the word.
      if (watch !== this.#watch) return;
    }
    this.#hold(user);
    if (offline === true) {
      this.server = 'offline';
      this.serverError = null;
      this.#askAgain(watch, OFFLINE_RECHECK_MS);
    } else {
      this.#endWatch();
    }
  }

  /**
   * Ends the watch for an account operation that changes who is signed in; gives what puts it
   * back should the operation fail with the same user held (nothing when no watch ran).
   */
  #pauseWatch(): () => void {
    const server = this.server;
    const serverError = this.serverError;
    const userId = this.userId;
    this.#endWatch();
    if (server === 'reached') return () => {};
    return () => {
      if (this.userId !== userId || this.server !== 'reached') return;
      const watch = this.#startWatch();
      this.server = server;
      this.serverError = serverError;
      this.#askAgain(watch, server === 'offline' ? OFFLINE_RECHECK_MS : UNREACHABLE_RETRY_MS);
    };
  }

  login(email: string, password: string): Promise<UserProfileDto> {
    return this.#signIn(() => api.login({ email, password }), 'auth.login');
  }

  async register(email: string, password: string, name?: string | null): Promise<UserProfileDto> {
    const user = await this.#signIn(() => api.register({ email, password, name: name ?? null }), 'auth.register');
    await keepNameForChats(user);
    return user;
  }

  async #signIn(send: () => Promise<AuthResponseDto>, event: string): Promise<UserProfileDto> {
    return this.#operation(async () => {
      // Another account's sign-in overtakes the stored one's: from now on its answer is ignored.
      const resume = this.#pauseWatch();
      this.keychainNotice = null;
      let user: UserProfileDto;
      try {
        const answer = await send();
        user = answer.profile;
        if (answer.keychain) {
          this.keychainNotice = tellsOfLockedKeychain(answer.keychain)
            ? 'auth.keychain.signInLocked'
            : 'auth.keychain.signInPending';
        }
      } catch (error) {
        this.#signedOut();
        resume();
        throw error;
      }
      try {
        await api.switchUserContext({ userId: user.id });
      } catch (error) {
        // Signed in at the backend, but the core still holds the previous data: undo the sign-in.
        console.warn('Failed to switch user context:', describeError(error));
        this.#signedOut();
        await this.#endSession();
        await this.#clearContext();
        throw error;
      }
      this.#signedIn(user);
      track(event);
      return user;
    });
  }

  async logout(): Promise<void> {
    await this.#operation(async () => {
      const resume = this.#pauseWatch();
      this.keychainNotice = null;
      try {
        const answer = await api.logout();
        if (answer?.keychain) {
          this.keychainNotice = tellsOfLockedKeychain(answer.keychain)
            ? 'auth.keychain.signOutLocked'
            : 'auth.keychain.signOutPending';
        }
      } catch (error) {
        resume();
        throw error;
      }
      track('auth.logout');
      try {
        await api.clearUserCaches();
      } catch (error) {
        console.warn('Failed to clear backend caches:', describeError(error));
      }
      await this.#clearContext();
      this.#signedOut();
    });
  }

  async updateProfile(fields: { name?: string | null; email?: string | null }): Promise<UserProfileDto> {
    return this.#operation(async () => {
      const user = await api.updateProfile({ name: fields.name ?? null, email: fields.email ?? null });
      this.#hold(user);
      if (fields.name !== undefined && fields.name !== null) track('settings.display_name_changed');
      return user;
    });
  }

  async changePassword(currentPassword: string, newPassword: string): Promise<void> {
    await this.#operation(() => api.changePassword({ currentPassword, newPassword }));
  }

  async forgotPassword(email: string): Promise<void> {
    await this.#operation(
      () => api.forgotPassword({ email }),
      () => 'auth.errors.forgotPasswordFailed'
    );
  }

  /** Runs an account operation: busy meanwhile, the error key recorded and the failure rethrown. */
  async #operation<T>(body: () => Promise<T>, keyOf: (error: unknown) => AuthErrorKey = authErrorKey): Promise<T> {
    this.#running++;
    this.error = null;
    try {
      return await body();
    } catch (error) {
      this.error = keyOf(error);
      throw error;
    } finally {
      this.#running--;
    }
  }

  #signedIn(user: UserProfileDto): void {
    this.#hold(user);
  }

  /** The sign-in page says why the session ended. */
  #sessionEnded(because: AuthErrorKey): void {
    this.error = because;
    this.sessionEndedBecause = because;
    this.sessionExpired = true;
  }

  #signedOut(): void {
    this.#hold(null);
  }

  /** Holds `user` (or nobody); a change of user empties every user-bound store. */
  #hold(user: UserProfileDto | null): void {
    const changed = (user?.id ?? null) !== (this.user?.id ?? null);
    if (user !== null) this.sessionExpired = false;
    this.user = user;
    this.isAuthenticated = user !== null;
    if (changed) changeUser();
  }

  async #endSession(): Promise<void> {
    try {
      await api.logout();
    } catch (error) {
      console.warn('Failed to end the session:', describeError(error));
    }
  }

  async #clearContext(): Promise<void> {
    try {
      await api.clearUserContext();
    } catch (error) {
      console.warn('Failed to clear user context:', describeError(error));
    }
  }
}

export const authStore = new AuthStore();
