import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '$lib/i18n';
import { installFakeBridge, removeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { toast } from '$lib/components/ui/notifications.svelte';
import UpdateDialog from '$lib/components/update/UpdateDialog.svelte';
import { UpdateStore } from '$lib/update/update.svelte';
import AboutTab from './AboutTab.svelte';
import DisplayNameCard from './DisplayNameCard.svelte';
import { settingsTab } from './tabs';

let bridge: FakeBridge;

beforeAll(() => {
  bridge = installFakeBridge();
});
afterAll(removeBridge);
beforeEach(() => {
  setLocale('en');
  localStorage.clear();
  bridge.invoke.mockClear();
  toast.items = [];
  bridge.on('plugin:path|resolve_directory', () => '/data/app.lanternix');
  bridge.on('plugin:fs|mkdir', () => null);
  bridge.on('plugin:fs|write_text_file', () => null);
  for (const level of ['log', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const toasts = () => toast.items.map((item) => [item.kind, item.text]);

describe('settings tabs', () => {
  it.each([
    [null, 'general'],
    ['general', 'general'],
    ['appearance', 'appearance'],
    ['about', 'about'],
    ['sync', 'general'],
    ['', 'general']
  ])('"tab" %s shows %s', (value, tab) => expect(settingsTab(value)).toBe(tab));
});

describe('DisplayNameCard', () => {
  const field = () => document.getElementById('displayName') as HTMLInputElement;
  const form = () => screen.getByTestId('display-name-form') as HTMLFormElement;

  it('fills the stored name and saves the trimmed name once, also when sent twice', async () => {
    bridge.on('get_display_name', () => 'Ada');
    let release!: () => void;
    bridge.on('save_display_name', () => new Promise((r) => (release = () => r(null))));
    render(DisplayNameCard);
    await waitFor(() => expect(field().value).toBe('Ada'));

    await fireEvent.input(field(), { target: { value: '  Ada Lovelace ' } });
    await fireEvent.submit(form());
    await fireEvent.submit(form());
    expect(screen.getByRole('button').textContent?.trim()).toBe('Saving...');
    release();
    await waitFor(() => expect(toasts()).toEqual([['success', 'Display name saved']]));
    const saves = bridge.invoke.mock.calls.filter(([cmd]) => cmd === 'save_display_name');
    expect(saves).toEqual([['save_display_name', { name: 'Ada Lovelace' }]]);
    expect(field().value).toBe('  Ada Lovelace ');
  });

  it('clears the name with null, and reports a failed save', async () => {
    bridge.on('get_display_name', () => {
      throw { type: 'Storage', data: { message: 'locked' } };
    });
    bridge.on('save_display_name', () => null);
    render(DisplayNameCard);
    await fireEvent.input(field(), { target: { value: '   ' } });
    await fireEvent.submit(form());
    await waitFor(() => expect(toasts()).toEqual([['success', 'Display name saved']]));
    expect(bridge.invoke).toHaveBeenCalledWith('save_display_name', { name: null });

    bridge.on('save_display_name', () => {
      throw { type: 'Unauthorized', data: { message: 'User not authenticated' } };
    });
    await fireEvent.submit(form());
    await waitFor(() => expect(toasts().at(-1)).toEqual(['error', 'Failed to save display name']));
    expect(screen.getByRole('button')).not.toHaveProperty('disabled', true);
  });
});

describe('AboutTab', () => {
  it('shows the version and the result of a manual check', async () => {
    bridge.on('plugin:app|version', () => '1.6.2');
    bridge.on('plugin:updater|check', () => null);
    const store = new UpdateStore();
    render(AboutTab, { props: { store } });
    await waitFor(() => expect(screen.getByTestId('about-version').textContent).toBe('v1.6.2'));
    await fireEvent.click(screen.getByTestId('check-for-updates'));
    await waitFor(() => expect(screen.getByText("You're running the latest version")).toBeTruthy());

    bridge.on('plugin:updater|check', () => {
      throw 'offline';
    });
    await fireEvent.click(screen.getByTestId('check-for-updates'));
    await waitFor(() =>
      expect(screen.getByText('Could not check for updates. Please check your internet connection and try again.')).toBeTruthy()
    );
  });

  it('falls back to the built version when the shell cannot tell it', async () => {
    bridge.on('plugin:app|version', () => {
      throw 'Command plugin:app|version not allowed by ACL';
    });
    render(AboutTab, { props: { store: new UpdateStore() } });
    await waitFor(() => expect(screen.getByTestId('about-version').textContent).toBe('v1.6.2'));
  });
});

describe('UpdateDialog', () => {
  async function offered() {
    bridge.on('plugin:updater|check', () => ({
      rid: 1,
      currentVersion: '1.6.2',
      version: '1.7.0',
      date: null,
      body: 'Faster.\nSafer.',
      rawJson: {}
    }));
    const store = new UpdateStore();
    await store.checkForUpdates();
    render(UpdateDialog, { props: { store } });
    return store;
  }

  it('offers the version with its notes; Escape postpones', async () => {
    const store = await offered();
    expect(screen.getByText('Update Available')).toBeTruthy();
    expect(screen.getByTestId('update-version').textContent).toBe('v1.7.0');
    expect(screen.getByTestId('update-notes').textContent).toBe('Faster.\nSafer.');
    await fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByTestId('update-dialog')).toBeNull());
    expect(store.postponedUntil).not.toBeNull();
  });

  it('shows the failure with its details, and Retry returns to the offer', async () => {
    bridge.on('plugin:updater|download_and_install', () => {
      throw 'the update was refused: the update signature\'s trusted comment does not verify';
    });
    const store = await offered();
    await fireEvent.click(screen.getByTestId('update-now'));
    await waitFor(() => expect(screen.getByText('Update Failed')).toBeTruthy());
    expect(screen.getByTestId('update-error-details').textContent).toContain('trusted comment does not verify');
    await fireEvent.click(screen.getByTestId('update-retry'));
    await waitFor(() => expect(screen.getByText('Update Available')).toBeTruthy());
    expect(store.error).toBeNull();
  });
});
