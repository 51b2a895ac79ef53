// Who is signed in. The interface holds no token and no password: it asks the core, sends the
// account commands and keeps the answer here. Every failure of an operation ends in `error` as a
// locale key of the `auth.errors` family and is rethrown to the page; `initialize` never fails.
// Whenever the user held changes (a sign-in, a sign-out, a switch) every user-bound store is
// emptied and what was started for the previous user is dropped (user-bound.ts).

import { tracker } from '$lib/analytics/track';
import * as api from '$lib/ipc';
import { describeError, type UserProfileDto } from '$lib/ipc';
import { changeUser } from './user-bound';

export type AuthErrorKey =
  | 'auth.errors.invalidCredentials'
  | 'auth.errors.emailInUse'
  | 'auth.errors.networkError'
  | 'auth.errors.sessionExpired'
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
  SESSION_EXPIRED: 'auth.errors.sessionExpired'
};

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
  /** True while the start-up check runs; the sign-in guard waits only for that. */
  isInitializing = $state(false);
  readonly userId = $derived(this.user?.id ?? null);

  #running = $state(0);
  readonly isLoading = $derived(this.#running > 0);

  #initialized = false;
  #pending: Promise<void> | null = null;

  /** Asks the core who is signed in and switches it to that user; runs once per page life. */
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
    try {
      const user = await api.getCurrentUser();
      if (user !== null) {
        try {
          await api.switchUserContext({ userId: user.id });
          this.#signedIn(user);
        } catch (error) {
          // The core could not open this user's data: showing the user as signed in would show
          // nothing of theirs. The stored session stays, so a later start can try again.
          console.warn('Failed to switch user context on init:', describeError(error));
          this.error = authErrorKey(error);
          this.#signedOut();
          await this.#clearContext();
        }
      } else {
        this.#signedOut();
      }
    } catch (error) {
      console.error('Failed to check authentication status:', describeError(error));
      this.#signedOut();
    } finally {
      this.#running--;
      this.isInitializing = false;
    }
  }

  login(email: string, password: string): Promise<UserProfileDto> {
    return this.#signIn(async () => (await api.login({ email, password })).profile, 'auth.login');
  }

  async register(email: string, password: string, name?: string | null): Promise<UserProfileDto> {
    const user = await this.#signIn(
      async () => (await api.register({ email, password, name: name ?? null })).profile,
      'auth.register'
    );
    await keepNameForChats(user);
    return user;
  }

  async #signIn(send: () => Promise<UserProfileDto>, event: string): Promise<UserProfileDto> {
    return this.#operation(async () => {
      let user: UserProfileDto;
      try {
        user = await send();
      } catch (error) {
        this.#signedOut();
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
      await api.logout();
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

  #signedOut(): void {
    this.#hold(null);
  }

  /** Holds `user` (or nobody); a change of user empties every user-bound store. */
  #hold(user: UserProfileDto | null): void {
    const changed = (user?.id ?? null) !== (this.user?.id ?? null);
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
