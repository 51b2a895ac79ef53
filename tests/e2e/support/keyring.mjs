// A private session bus with an unlocked Secret Service (gnome-keyring) for one home directory, so
// that the application keeps its session tokens in a keychain that belongs to the test alone. The
// keyring lives in the home's data directory; it outlives restarts of the application.

import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';

async function firstLine(child, what) {
  const lines = createInterface({ input: child.stdout });
  const exited = once(child, 'exit').then(([code]) => {
    throw new Error(`${what} exited with ${code}`);
  });
  exited.catch(() => {});
  const [line] = await Promise.race([once(lines, 'line'), exited]);
  return line;
}

function hasSecretService(env) {
  return new Promise((resolve) =>
    execFile(
      'dbus-send',
      ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
        'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'],
      { env },
      (error, stdout) => resolve(!error && /boolean true/.test(stdout))
    )
  );
}

async function secretServiceOnBus(env) {
  const deadline = Date.now() + 60_000;
  while (!(await hasSecretService(env))) {
    if (Date.now() > deadline) throw new Error('the Secret Service did not appear on the session bus');
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** `env` holds HOME and the XDG directories; answers {env, stop} where env adds the bus address. */
export async function startKeyring(env) {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    env,
    stdio: ['ignore', 'pipe', 'ignore']
  });
  const address = await firstLine(bus, 'dbus-daemon');
  const withBus = { ...env, DBUS_SESSION_BUS_ADDRESS: address };

  const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env: withBus,
    stdio: ['pipe', 'pipe', 'ignore']
  });
  keyring.stdin.end('e2e-keyring');
  await firstLine(keyring, 'gnome-keyring-daemon');
  await secretServiceOnBus(withBus);

  return {
    env: withBus,
    async stop() {
      for (const child of [keyring, bus]) {
        if (child.exitCode === null && child.signalCode === null) {
          const done = once(child, 'exit');
          child.kill('SIGTERM');
          await done;
        }
      }
    }
  };
}
