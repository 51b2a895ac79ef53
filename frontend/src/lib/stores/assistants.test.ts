import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AssistantResponse, InstallListItemDto } from '$lib/ipc';
import { installFakeBridge, removeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { AssistantStore } from './assistants.svelte';
import { authStore } from './auth.svelte';

const assistant = (id: string, name: string, marketplaceId?: string): AssistantResponse =>
  ({
    id,
    name,
    marketplaceId,
    isDefault: false,
    isFavorite: false,
    enableContextInjection: false,
    enableWebSearch: false,
    contextStrategy: {},
    createdAt: '2026-01-01T00:00:00Z',
    updatedAt: '2026-01-01T00:00:00Z'
  }) as unknown as AssistantResponse;

const install = (id: string, marketplaceId: string, hasUpdate: boolean): InstallListItemDto =>
  ({
    id,
    assistantId: marketplaceId,
    installType: 'copy',
    installedAt: '2026-01-01T00:00:00Z',
    assistant: { currentVersion: { versionNumber: 3 } },
    installedVersion: { versionNumber: 2 },
    hasUpdate
  }) as unknown as InstallListItemDto;

let bridge: FakeBridge;
beforeAll(() => {
  bridge = installFakeBridge();
});
afterAll(() => removeBridge());
beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  authStore.isAuthenticated = true;
});
afterEach(() => {
  vi.restoreAllMocks();
  authStore.isAuthenticated = false;
});

describe('AssistantStore', () => {
  it('sorts by name with a locale-aware comparison', async () => {
    bridge.on('list_assistants', () => [assistant('1', 'zeta'), assistant('2', 'Äpfel'), assistant('3', 'beta')]);
    const store = new AssistantStore();
    await store.loadAssistants();
    expect(store.assistants.map((a) => a.name)).toEqual(['Äpfel', 'beta', 'zeta']);
  });

  it('reads every install page and counts only updates of local copies', async () => {
    bridge.on('list_assistants', () => [assistant('l1', 'One', 'm1'), assistant('l2', 'Two', 'm2')]);
    const cursors: unknown[] = [];
    bridge.on('marketplace_list_installs', (args) => {
      cursors.push(args?.cursor ?? null);
      return args?.cursor
        ? { items: [install('i2', 'm2', true), install('i3', 'm-unknown', true)], nextCursor: null, hasMore: false }
        : { items: [install('i1', 'm1', false)], nextCursor: 'c2', hasMore: true };
    });
    const store = new AssistantStore();
    await store.loadAssistants();
    expect(await store.checkForUpdates()).toBe(1);
    expect(cursors).toEqual([null, 'c2']);
    expect(store.hasUpdate('l2')).toBe(true);
    expect(store.hasUpdate('l1')).toBe(false);
    expect(store.marketplaceInstalls.get('l2')?.currentVersionNumber).toBe(3);
  });

  it('stops when a page claims more without a cursor', async () => {
    let calls = 0;
    bridge.on('marketplace_list_installs', () => {
      calls++;
      return { items: [], nextCursor: null, hasMore: true };
    });
    expect(await new AssistantStore().checkForUpdates()).toBe(0);
    expect(calls).toBe(1);
  });

  it('answers 0 signed out without asking the core', async () => {
    authStore.isAuthenticated = false;
    bridge.invoke.mockClear();
    expect(await new AssistantStore().checkForUpdates()).toBe(0);
    expect(bridge.invoke).not.toHaveBeenCalled();
  });

  it('counts an update done even when the reload after it fails', async () => {
    let listed = 0;
    bridge.on('list_assistants', () => {
      if (listed++ > 0) throw { type: 'Database', data: { message: 'locked' } };
      return [assistant('l1', 'One', 'm1')];
    });
    bridge.on('marketplace_list_installs', () => ({ items: [install('i1', 'm1', true)], nextCursor: null, hasMore: false }));
    bridge.on('marketplace_update_install', () => ({}));
    const store = new AssistantStore();
    await store.loadAssistants();
    await store.checkForUpdates();
    expect(await store.updateAll()).toBe(1);
  });

  it('drops an answer that lands after a reset', async () => {
    let release!: (value: AssistantResponse[]) => void;
    bridge.on('list_assistants', () => new Promise<AssistantResponse[]>((resolve) => (release = resolve)));
    const store = new AssistantStore();
    const loading = store.loadAssistants();
    await vi.waitFor(() => expect(release).toBeDefined());
    store.reset();
    release([assistant('a', 'Old user')]);
    await loading;
    expect(store.assistants).toEqual([]);
    expect(store.isLoaded).toBe(false);
  });

  it('answers false when a delete fails and keeps the record', async () => {
    bridge.on('list_assistants', () => [assistant('a', 'Kept')]);
    bridge.on('delete_assistant', () => {
      throw { type: 'NotFound', data: { message: 'gone' } };
    });
    const store = new AssistantStore();
    await store.loadAssistants();
    expect(await store.deleteAssistant('a')).toBe(false);
    expect(store.assistants).toHaveLength(1);
  });
});
