import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import type { AssistantResponse } from '$lib/ipc';
import { installFakeBridge, removeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { trackRequest } from '$lib/analytics/core';
import { authStore } from '$lib/stores/auth.svelte';
import { decideNewChat, favouritesFirst } from './new-chat';
import NewChatPicker from './NewChatPicker.svelte';

vi.mock('$app/navigation', () => ({ goto: vi.fn(async () => {}) }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://localhost/support') } }));

const assistant = (id: string, name: string, isFavorite = false) => ({ id, name, isFavorite }) as AssistantResponse;
const one = [assistant('a1', 'Solo')];
const two = [assistant('a1', 'Solo'), assistant('a2', 'Duo')];

describe('New Chat', () => {
  it.each([
    ['/assistants/x9', two, { kind: 'context', assistantId: 'x9' }],
    ['/assistants/x9/edit', [], { kind: 'context', assistantId: 'x9' }],
    ['/assistants/new', two, { kind: 'picker' }],
    ['/assistants/new', one, { kind: 'single', assistantId: 'a1' }],
    ['/assistants/published/p1', two, { kind: 'picker' }],
    ['/conversations/c1', one, { kind: 'single', assistantId: 'a1' }],
    ['/support', [], { kind: 'quick' }],
    ['/settings', two, { kind: 'picker' }]
  ])('on %s with %j assistants: %j', (path, assistants, choice) => {
    expect(decideNewChat(path, assistants)).toEqual(choice);
  });

  describe('signed out', () => {
    let bridge: FakeBridge;
    beforeAll(() => {
      bridge = installFakeBridge();
    });
    afterAll(removeBridge);

    it('leads to signing in instead of asking the core for a chat', async () => {
      authStore.isAuthenticated = false;
      const onSignIn = vi.fn();
      render(NewChatPicker, { onSignIn });
      await fireEvent.click(screen.getByTestId('new-chat'));
      expect(onSignIn).toHaveBeenCalledOnce();
      expect(bridge.invoke.mock.calls.map(([cmd]) => cmd)).not.toContain('create_new_conversation');
    });
  });

  it('lists favourites first, then by name', () => {
    const sorted = favouritesFirst([assistant('1', 'beta'), assistant('2', 'Zulu', true), assistant('3', 'alpha')]);
    expect(sorted.map((a) => a.name)).toEqual(['Zulu', 'alpha', 'beta']);
  });
});

describe('analytics events for the core', () => {
  it.each([
    [undefined, null],
    [{}, '{}'],
    [{ assistantId: 'a1', isFavorite: true }, '{"assistantId":"a1","isFavorite":true}']
  ])('properties %j travel as %j', (properties, text) => {
    expect(trackRequest('sidebar.context_favorite_toggled', properties)).toEqual({
      request: { eventName: 'sidebar.context_favorite_toggled', properties: text }
    });
  });
});
