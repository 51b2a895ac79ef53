import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { formatLogLine, resetUpdateLogger } from './logger';
import { formatSize } from './size';
import { POSTPONE_MS, POSTPONE_STORAGE_KEY, UpdateStore } from './update.svelte';

const APP_DATA = '/home/ada/.local/share/app.lanternix';
const LOG = `${APP_DATA}/logs/update.log`;

const release = {
  rid: 3,
  currentVersion: '1.6.2',
  version: '1.7.0',
  date: '2026-05-01T12:00:00Z',
  body: 'Faster.',
  rawJson: {}
};

let bridge: FakeBridge;
let written: string[];

/** The messages of the log lines written so far, with their details. */
const logged = () => written.map((line) => line.replace(/^\[[^\]]+\] /, '').trimEnd());

beforeAll(() => {
  bridge = installFakeBridge();
});
afterAll(removeBridge);

beforeEach(() => {
  localStorage.clear();
  resetUpdateLogger();
  written = [];
  bridge.invoke.mockClear();
  bridge.on('plugin:path|resolve_directory', () => APP_DATA);
  bridge.on('plugin:fs|mkdir', () => null);
  bridge.on('plugin:fs|write_text_file', (args) => {
    expect(args).toMatchObject({ path: LOG, options: { append: true } });
    written.push(args!.contents as string);
    return null;
  });
  bridge.on('plugin:updater|check', () => release);
  bridge.on('plugin:process|restart', () => null);
  for (const level of ['log', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

/** Lets queued log appends finish. */
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('size text', () => {
  it.each([
    [null, ''],
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [10_485_760, '10 MB'],
    [1_234_567, '1.18 MB'],
    [3 * 1024 ** 3, '3 GB']
  ])('%s bytes read %s', (bytes, text) => expect(formatSize(bytes)).toBe(text));
});

describe('update log', () => {
  it('writes "[time] LEVEL: message | details" lines', () => {
    const at = new Date('2026-05-01T12:00:00.123Z');
    expect(formatLogLine('INFO', 'Already up-to-date', undefined, at)).toBe('[2026-05-01T12:00:00.123Z] INFO: Already up-to-date');
    expect(formatLogLine('ERROR', 'Update check failed', { message: 'down' }, at)).toBe(
      '[2026-05-01T12:00:00.123Z] ERROR: Update check failed | {"message":"down"}'
    );
  });

  it('appends in the order of the calls, creating the folder once; failures are silent', async () => {
    const { log } = await import('./logger');
    let failResolve = true;
    bridge.on('plugin:path|resolve_directory', () => {
      if (failResolve) throw 'no directory';
      return APP_DATA;
    });
    await log('INFO', 'dropped');
    failResolve = false;
    let slow = true;
    bridge.on('plugin:fs|write_text_file', async (args) => {
      // The first append is slow; the second must still come after it.
      if (slow) {
        slow = false;
        await new Promise((r) => setTimeout(r, 20));
      }
      written.push(args!.contents as string);
      return null;
    });
    void log('INFO', 'one');
    await log('INFO', 'two');
    expect(logged()).toEqual(['INFO: one', 'INFO: two']);
    const mkdirs = bridge.invoke.mock.calls.filter(([cmd]) => cmd === 'plugin:fs|mkdir');
    expect(mkdirs).toEqual([['plugin:fs|mkdir', { path: `${APP_DATA}/logs`, options: { recursive: true } }]]);

    bridge.on('plugin:fs|write_text_file', () => {
      throw 'disk full';
    });
    await expect(log('ERROR', 'lost')).resolves.toBeUndefined();
  });
});

describe('update store', () => {
  it('offers a newer version, logs the check and opens the dialog', async () => {
    const store = new UpdateStore();
    await store.checkForUpdates();
    await settle();
    expect(store.checkStatus).toBe('update-available');
    expect([store.available, store.version, store.notes]).toEqual([true, '1.7.0', 'Faster.']);
    expect(store.shouldShow).toBe(true);
    expect(logged()).toEqual(['INFO: Update check started | {"manual":false}', 'INFO: Update available | {"version":"1.7.0"}']);
  });

  it('reports no update and a failed check in the check status only', async () => {
    const store = new UpdateStore();
    bridge.on('plugin:updater|check', () => null);
    await store.checkForUpdates();
    expect([store.checkStatus, store.available, store.version]).toEqual(['up-to-date', false, null]);

    bridge.on('plugin:updater|check', () => {
      throw 'the update endpoint answered 503 Service Unavailable';
    });
    await store.checkForUpdates({ manual: true });
    await settle();
    expect([store.checkStatus, store.lastCheckError, store.shouldShow]).toEqual([
      'error',
      'the update endpoint answered 503 Service Unavailable',
      false
    ]);
    expect(console.error).toHaveBeenCalledWith('[Lanternix] Update check failed:', 'the update endpoint answered 503 Service Unavailable');
    expect(logged()).toContain('ERROR: Update check failed | {"message":"the update endpoint answered 503 Service Unavailable"}');
  });

  it('keeps a postponement for seven days across restarts; a manual check clears it', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1_000_000);
    const store = new UpdateStore();
    await store.checkForUpdates();
    store.postpone();
    expect(store.shouldShow).toBe(false);
    expect(JSON.parse(localStorage.getItem(POSTPONE_STORAGE_KEY)!)).toEqual({
      postponedUntil: 1_000_000 + POSTPONE_MS,
      skippedVersion: null
    });

    const restarted = new UpdateStore();
    await restarted.checkForUpdates();
    expect([restarted.available, restarted.shouldShow]).toEqual([true, false]);

    vi.setSystemTime(1_000_000 + POSTPONE_MS);
    expect(restarted.shouldShow).toBe(true);
    await Promise.resolve();
    expect(restarted.postponedUntil).toBeNull();
    expect(JSON.parse(localStorage.getItem(POSTPONE_STORAGE_KEY)!).postponedUntil).toBeNull();

    restarted.postpone();
    await restarted.checkForUpdates({ manual: true });
    expect(restarted.shouldShow).toBe(true);
  });

  it('downloads with progress, logs each new quarter once, installs and relaunches', async () => {
    bridge.on('plugin:updater|download_and_install', async (args) => {
      const send = bridge.channels.get(args!.onEvent as number)!;
      expect(args!.rid).toBe(3);
      send({ event: 'Started', data: { contentLength: 1000 } });
      send({ event: 'Progress', data: { chunkLength: 200 } });
      expect([store.downloading, store.progress, store.downloadedSize, store.totalSize]).toEqual([true, 20, 200, 1000]);
      send({ event: 'Progress', data: { chunkLength: 600 } });
      send({ event: 'Progress', data: { chunkLength: 200 } });
      send({ event: 'Finished' });
      expect([store.downloading, store.installing, store.progress]).toEqual([false, true, 100]);
      return null;
    });
    const store = new UpdateStore();
    await store.checkForUpdates();
    await store.installUpdate();
    await settle();
    expect(bridge.invoke).toHaveBeenLastCalledWith('plugin:process|restart');
    expect(bridge.channels.size).toBe(0);
    expect(logged().slice(2)).toEqual([
      'INFO: Download started | {"version":"1.7.0"}',
      'INFO: Download progress: Started | {"contentLength":1000}',
      'INFO: Download progress: 80%',
      'INFO: Download progress: 100%',
      'INFO: Download finished, starting install',
      'INFO: Install complete, relaunching'
    ]);
  });

  it('shows 0% without a length and ends in the failed state on an error', async () => {
    bridge.on('plugin:updater|download_and_install', async (args) => {
      const send = bridge.channels.get(args!.onEvent as number)!;
      send({ event: 'Started', data: { contentLength: null } });
      send({ event: 'Progress', data: { chunkLength: 500 } });
      expect([store.progress, store.totalSize, store.downloadedSize]).toEqual([0, null, 500]);
      throw "the update was refused: the update package's signature does not verify";
    });
    const store = new UpdateStore();
    await store.installUpdate();
    expect(store.error).toBe('No update available');

    await store.checkForUpdates();
    await store.installUpdate();
    await settle();
    expect([store.error, store.downloading, store.installing, store.progress]).toEqual([
      "the update was refused: the update package's signature does not verify",
      false,
      false,
      0
    ]);
    expect(store.shouldShow).toBe(true);
    expect(bridge.invoke).not.toHaveBeenCalledWith('plugin:process|restart');
    expect(logged()).toContain('INFO: Download progress: Started | {"contentLength":null}');
    expect(logged().at(-1)).toBe(
      'ERROR: Install failed | {"raw":"the update was refused: the update package\'s signature does not verify"}'
    );

    store.retry();
    expect([store.error, store.downloading, store.installing, store.progress, store.downloadedSize]).toEqual([
      null,
      false,
      false,
      0,
      0
    ]);
  });

  it('does nothing outside the desktop shell', async () => {
    removeBridge();
    try {
      const store = new UpdateStore();
      await store.checkForUpdates();
      expect(store.checkStatus).toBe('idle');
    } finally {
      window.__LANTERNIX_IPC__ = { invoke: bridge.invoke, listen: bridge.listen, channel: bridge.channel };
    }
  });
});
