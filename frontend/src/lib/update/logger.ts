// The update log: one line per step of the self-update, appended to "update.log" in the folder
// "logs" of the application-data directory and printed to the console. The file only grows.
// Appends run strictly one after another, in the order of the calls; a failure to resolve the
// directory drops that entry (the next one tries again), and any failure to write is ignored.

import { appDataDir, mkdir, writeTextFile } from '$lib/ipc/plugins';

export type LogLevel = 'INFO' | 'ERROR';

const CONSOLE_PREFIX = '[UpdateLogger] ';

let logPath: string | null = null;
let pending: Promise<void> = Promise.resolve();

/** "[<ISO time>] LEVEL: message", then " | <details as compact JSON>" when there are details. */
export function formatLogLine(level: LogLevel, message: string, details?: unknown, now: Date = new Date()): string {
  const line = `[${now.toISOString()}] ${level}: ${message}`;
  return details === undefined ? line : `${line} | ${JSON.stringify(details)}`;
}

/** The log file's path; resolving it the first time creates its folder. */
export async function getLogPath(): Promise<string> {
  if (logPath !== null) return logPath;
  const dir = await appDataDir();
  const logs = `${dir.replace(/\/+$/, '')}/logs`;
  try {
    await mkdir(logs, { recursive: true });
  } catch {
    // The write below reports nothing either.
  }
  logPath = `${logs}/update.log`;
  return logPath;
}

/** Writes one entry; the promise settles once it is appended (or dropped). Never rejects. */
export function log(level: LogLevel, message: string, details?: unknown): Promise<void> {
  const line = formatLogLine(level, message, details);
  if (level === 'ERROR') {
    console.error(CONSOLE_PREFIX + line);
  } else {
    console.log(CONSOLE_PREFIX + line);
  }
  const append = pending.then(async () => {
    let path: string;
    try {
      path = await getLogPath();
    } catch {
      return;
    }
    try {
      await writeTextFile(path, `${line}\n`, { append: true });
    } catch {
      // Silent by design: the console line is there.
    }
  });
  pending = append;
  return append;
}

/** Forgets the resolved path (tests). */
export function resetUpdateLogger(): void {
  logPath = null;
  pending = Promise.resolve();
}
