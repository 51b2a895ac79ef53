import { fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UserProfileDto } from '$lib/ipc';
import { installFakeBridge, removeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { authStore } from '$lib/stores/auth.svelte';
import { toast } from '$lib/components/ui/notifications.svelte';
import { setLocale } from '$lib/i18n';
import ConnectionNotice from './ConnectionNotice.svelte';
import ProfileDialog from './ProfileDialog.svelte';
import SignInDialog from './SignInDialog.svelte';
import SignInGuard from './SignInGuard.svelte';
import GuardedForm from './testing/GuardedForm.svelte';

const ada: UserProfileDto = {
  id: 'u-1',
  email: 'ada@example.com',
  name: 'Ada',
  emailVerified: true,
  createdAt: '2026-01-02T03:04:05Z'
};

let bridge: FakeBridge;

beforeAll(() => {
  bridge = installFakeBridge();
});
afterAll(() => removeBridge());
beforeEach(() => {
  bridge.invoke.mockClear();
  for (const cmd of ['switch_user_context', 'logout', 'clear_user_caches', 'clear_user_context', 'forgot_password'])
    bridge.on(cmd, () => null);
  bridge.on('login', () => ({ profile: ada }));
  bridge.on('register', () => ({ profile: ada }));
  bridge.on('update_profile', (args) => ({ ...ada, name: args?.name }));
  for (const level of ['log', 'warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(async () => {
  if (authStore.isAuthenticated) await authStore.logout();
  vi.restoreAllMocks();
});

const input = (id: string) => document.getElementById(id) as HTMLInputElement;
const submitOf = (form: string) =>
  document.querySelector(`[data-testid=${form}] button[type=submit]`) as HTMLButtonElement;

async function typeInto(id: string, value: string) {
  await fireEvent.input(input(id), { target: { value } });
}

describe('SignInDialog', () => {
  it('sends the e-mail without blanks and in lower case, and the password as typed', async () => {
    render(SignInDialog, { open: true });
    await typeInto('login-email', '  Ada@Example.COM ');
    await typeInto('login-password', ' Secret 1 ');
    await fireEvent.submit(submitOf('login-form').form!);
    await waitFor(() => expect(authStore.isAuthenticated).toBe(true));
    expect(bridge.invoke).toHaveBeenCalledWith('login', { email: 'ada@example.com', password: ' Secret 1 ' });
  });

  // [name, password, confirmation] -> submit enabled, mismatch line shown
  const registrations: [string, string, string, boolean, boolean][] = [
    ['', 'Abcdefg1', 'Abcdefg1', true, false],
    ['', 'Abcdef1', 'Abcdef1', false, false],
    ['', 'Abcdefg1', 'Abcdefg2', false, true],
    ['', 'Abcdefg1', '', false, false],
    ['', 'abcdefg1', 'abcdefg1', false, false]
  ];
  it.each(registrations)('registration %j %j %j: enabled %s, mismatch shown %s', async (name, password, confirm, enabled, mismatch) => {
    render(SignInDialog, { open: true, defaultTab: 'register' });
    await typeInto('register-name', name);
    await typeInto('register-email', 'ada@example.com');
    await typeInto('register-password', password);
    await typeInto('register-confirm', confirm);
    expect(submitOf('register-form').disabled).toBe(!enabled);
    expect(screen.queryByText('Passwords do not match') !== null).toBe(mismatch);
  });

  it.each([
    ['', null],
    ['  ', '  ']
  ])('registers with the name %j sent as %j', async (name, sent) => {
    render(SignInDialog, { open: true, defaultTab: 'register' });
    await typeInto('register-name', name);
    await typeInto('register-email', ' ADA@example.com');
    await typeInto('register-password', 'Abcdefg1');
    await typeInto('register-confirm', 'Abcdefg1');
    await fireEvent.submit(submitOf('register-form').form!);
    await waitFor(() => expect(authStore.isAuthenticated).toBe(true));
    expect(bridge.invoke).toHaveBeenCalledWith('register', { email: 'ada@example.com', password: 'Abcdefg1', name: sent });
  });

  it('shows the refusal under the fields and keeps them', async () => {
    bridge.on('login', () => {
      throw { type: 'ApiError', data: { message: 'no', code: 'INVALID_CREDENTIALS' } };
    });
    render(SignInDialog, { open: true });
    await typeInto('login-email', 'ada@example.com');
    await typeInto('login-password', 'nope');
    await fireEvent.submit(submitOf('login-form').form!);
    expect((await screen.findByTestId('auth-error')).textContent).toBe('Invalid email or password');
    expect(input('login-email').value).toBe('ada@example.com');
    // The fields were disabled during the attempt: the focus goes back to the password, not the page.
    await waitFor(() => expect(document.activeElement).toBe(input('login-password')));
    expect([input('login-password').selectionStart, input('login-password').selectionEnd]).toEqual([0, 4]);
  });

  it.each([
    ['login-form', 'login'],
    ['register-form', 'register']
  ])("tells a failure with no known code in the shared words, with the core's text under Details (%s)", async (form, cmd) => {
    bridge.on(cmd, () => {
      throw { type: 'Network', data: { message: 'HTTP error 503: Service Unavailable', retryable: false } };
    });
    render(SignInDialog, { open: true, defaultTab: form === 'login-form' ? 'login' : 'register' });
    await typeInto(form === 'login-form' ? 'login-email' : 'register-email', 'ada@example.com');
    if (form === 'login-form') await typeInto('login-password', 'Abcdefg1');
    else for (const id of ['register-password', 'register-confirm']) await typeInto(id, 'Abcdefg1');
    await fireEvent.submit(submitOf(form).form!);
    const line = await screen.findByTestId('auth-error');
    expect(within(line).getByTestId('error-summary').textContent).toBe('The server has a problem — please try again later');
    expect(within(line).getByTestId('error-details').textContent).toContain('HTTP error 503: Service Unavailable');
    expect(toast.items.slice(-1).map((n) => [n.kind, n.text, n.details])).toEqual([
      ['error', 'The server has a problem — please try again later', 'HTTP error 503: Service Unavailable']
    ]);
  });

  it('opens on the sign-in view again after closing in the reset view', async () => {
    const view = render(SignInDialog, { open: true });
    await fireEvent.click(screen.getByText('Forgot password?'));
    await typeInto('reset-email', 'ada@example.com');
    await fireEvent.submit(submitOf('forgot-password-form').form!);
    await screen.findByTestId('reset-sent');
    expect(bridge.invoke).toHaveBeenCalledWith('forgot_password', { email: 'ada@example.com' });

    await fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByTestId('reset-sent')).toBeNull());
    await view.rerender({ open: true });
    await tick();
    expect(await screen.findByTestId('login-form')).toBeTruthy();
  });
});

describe('forms that validate themselves', () => {
  afterEach(() => setLocale('en'));

  it.each([
    ['en', 'Please enter a valid email address'],
    ['de', 'Bitte geben Sie eine gültige E-Mail-Adresse ein'],
    ['uk', 'Введіть правильну адресу ел. пошти']
  ])('explains a malformed e-mail address under the field in %s and sends nothing', async (code, text) => {
    setLocale(code);
    render(SignInDialog, { open: true });
    const form = submitOf('login-form').form!;
    expect(form.noValidate).toBe(true);
    await typeInto('login-email', 'ada@');
    await typeInto('login-password', 'Secret 1');
    await fireEvent.submit(form);
    const message = await screen.findByRole('alert');
    expect(message.id).toBe('login-email-message');
    expect(message.textContent?.trim()).toBe(text);
    expect(input('login-email').getAttribute('aria-invalid')).toBe('true');
    expect(input('login-email').getAttribute('aria-describedby')).toBe('login-email-message');
    expect(document.activeElement).toBe(input('login-email'));
    expect(bridge.invoke).not.toHaveBeenCalledWith('login', expect.anything());

    // A valid address takes the message away as it is typed.
    await typeInto('login-email', 'ada@example.com');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows the password rule once a new password that breaks it is left, and while Enter is pressed', async () => {
    render(SignInDialog, { open: true, defaultTab: 'register' });
    await typeInto('register-email', 'ada@example.com');
    await typeInto('register-password', 'abcdefg1');
    await typeInto('register-confirm', 'abcdefg1');
    expect(screen.queryByRole('alert')).toBeNull();
    await fireEvent.keyDown(input('register-confirm'), { key: 'Enter' });
    const rule = await screen.findByRole('alert');
    expect(rule.id).toBe('register-password-message');
    expect(rule.textContent?.trim()).toBe(
      'Password must be at least 8 characters and include uppercase, lowercase, and a number'
    );
    expect(document.activeElement).toBe(input('register-password'));

    await typeInto('register-password', 'Abcdefg1');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('Minimum 8 characters with uppercase, lowercase, and number')).toBeTruthy();
    await typeInto('register-password', 'short');
    await fireEvent.blur(input('register-password'));
    expect((await screen.findByRole('alert')).id).toBe('register-password-message');
  });
});

describe('dialogs', () => {
  it('open with the focus in their first field', async () => {
    render(SignInDialog, { open: true });
    await waitFor(() => expect(document.activeElement).toBe(input('login-email')));
  });

  it('skip a disabled field for the first one that takes input', async () => {
    await authStore.login('ada@example.com', 'Abcdefg1');
    render(ProfileDialog, { open: true });
    await waitFor(() => expect(document.activeElement).toBe(input('profile-name')));
  });
});

describe('SignInGuard', () => {
  it('offers the sign-in for the named feature while signed out', async () => {
    render(SignInGuard, { featureName: 'assistants' });
    expect(screen.getByRole('dialog', { name: 'Sign in required' })).toBeTruthy();
    expect(screen.getByText('Sign in to access assistants')).toBeTruthy();
  });

  it('keeps the guarded content, and what was typed into it, while an account operation runs', async () => {
    await authStore.login('ada@example.com', 'Abcdefg1');
    render(GuardedForm);
    await typeInto('draft', 'half-written answer');
    let release!: () => void;
    bridge.on('update_profile', () => new Promise((resolve) => (release = () => resolve({ ...ada, name: 'Ada L.' }))));
    const saving = authStore.updateProfile({ name: 'Ada L.' });
    await tick();
    expect(authStore.isLoading).toBe(true);
    expect(screen.queryByText('Loading...')).toBeNull();
    expect(input('draft').value).toBe('half-written answer');
    await waitFor(() => expect(release).toBeTypeOf('function'));
    release();
    await saving;
    expect(input('draft').value).toBe('half-written answer');
  });
});

// What the pages show while the stored sign-in waits for the server, and while the user works
// offline (the store's own tests drive these states through the core's answers).
describe('the connection notice', () => {
  afterEach(() => {
    authStore.server = 'reached';
    authStore.serverError = null;
  });

  it('says the server is being reached or cannot be, asks no sign-in, and offers another account', async () => {
    const onSignIn = vi.fn();
    authStore.server = 'connecting';
    render(ConnectionNotice, { onSignIn });
    render(SignInGuard, { featureName: 'assistants' });
    const notice = screen.getByTestId('connection-notice');
    expect(notice.textContent).toContain('Connecting to the server');
    expect(screen.getByTestId('sign-in-guard-connecting').textContent).toContain('Waiting for the server');
    expect(screen.queryByRole('dialog', { name: 'Sign in required' })).toBeNull();

    authStore.server = 'unreachable';
    authStore.serverError = { type: 'Network', data: { message: 'Network request failed: the server took too long: no answer within 30 seconds' } };
    await tick();
    expect(notice.dataset.state).toBe('unreachable');
    expect(notice.textContent).toContain('The server cannot be reached');
    expect(screen.getByTestId('connection-reason').textContent).toBe('The server took too long to answer — try again');
    await fireEvent.click(screen.getByTestId('connection-other-account'));
    expect(onSignIn).toHaveBeenCalledOnce();
  });

  it('shows a quiet note while the user works offline, and nothing once the server answers', async () => {
    await authStore.login('ada@example.com', 'Abcdefg1');
    authStore.server = 'offline';
    render(ConnectionNotice, { onSignIn: () => {} });
    expect(screen.getByTestId('connection-notice').textContent).toContain('Working offline');
    expect(screen.queryByTestId('connection-other-account')).toBeNull();
    authStore.server = 'reached';
    await tick();
    expect(screen.queryByTestId('connection-notice')).toBeNull();
  });
});
