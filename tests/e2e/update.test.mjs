// The self-update flow in the real window against the fake update endpoint: the start-up check
// opens the update dialog, "Remind Me Later" holds across a restart, the manual check of the About
// tab opens it again, and a package signed by another key ends in "Update Failed" with its details,
// the program unchanged; a good package replaces a copy of the program and the window restarts into
// the new version. Needs a build configured with LANTERNIX_TEST_OVERRIDES (scripts/test).

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import { appBinary, launchApp, makeHome, saveScreenshot, waitForStarted } from './support/app.mjs';
import { startFakeBackend } from './support/backend.mjs';
import { startKeyring } from './support/keyring.mjs';
import { $, bodyHas, click, gone, shown, textOf, type, waitFor } from './support/page.mjs';

// The release tooling: signs a package for the version it is released as.
const signUpdate = fileURLToPath(new URL('../../scripts/sign-update', import.meta.url));
const known = { email: 'ada@example.com', password: 'Engine1843', name: 'Ada' };
const base64 = (text) => Buffer.from(text).toString('base64');

const logLines = (appData) => {
  const file = join(appData, 'logs', 'update.log');
  return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
};
const messages = (appData) => logLines(appData).map((line) => line.replace(/^\[[^\]]+\] /, ''));

describe('self-update', () => {
  let updates;
  let backend;
  let keyring;
  let home;
  let env;
  let app;
  const program = appBinary();
  const programBefore = readFileSync(program);

  before(async () => {
    updates = mkdtempSync(join(tmpdir(), 'lanternix-updates-'));
    for (const name of ['trusted', 'other']) {
      execFileSync('minisign', ['-G', '-W', '-p', join(updates, `${name}.pub`), '-s', join(updates, `${name}.key`)], {
        stdio: 'ignore'
      });
    }
    writeFileSync(join(updates, 'package'), 'a package from someone else');
    execFileSync(signUpdate, [join(updates, 'other.key'), join(updates, 'package'), '9.0.0'], { stdio: 'ignore' });

    backend = await startFakeBackend({ accounts: [known], updateDir: updates });
    writeFileSync(
      join(updates, 'release.json'),
      JSON.stringify({
        version: '9.0.0',
        notes: 'Faster start.\nSmaller downloads.',
        date: '2026-12-01T12:00:00Z',
        url: `${backend.baseUrl}/updates/package`,
        signature: base64(readFileSync(join(updates, 'package.minisig'), 'utf8'))
      })
    );

    ({ home, env } = makeHome());
    keyring = await startKeyring(env);
    env = {
      ...keyring.env,
      VEXA_API_BASE: backend.baseUrl,
      LANTERNIX_TEST_UPDATE_ENDPOINT: `${backend.baseUrl}/api/update/{{target}}/{{arch}}/{{current_version}}`,
      LANTERNIX_TEST_UPDATER_PUBKEY: base64(readFileSync(join(updates, 'trusted.pub'), 'utf8'))
    };
    app = await launchApp({ home, env });
    await waitForStarted(app.driver);
  });

  after(async () => {
    await app?.close();
    await keyring?.stop();
    await backend?.stop();
    if (home) rmSync(home, { recursive: true, force: true, maxRetries: 10 });
    if (updates) rmSync(updates, { recursive: true, force: true, maxRetries: 10 });
  });

  it('offers the update at start, and "Remind Me Later" holds across a restart', async () => {
    let { driver } = app;
    await shown(driver, '[data-testid=update-dialog]');
    assert.equal(await textOf(driver, '[data-testid=update-version]'), 'v9.0.0');
    assert.equal(await textOf(driver, '[data-testid=update-notes]'), 'Faster start.\nSmaller downloads.');
    await bodyHas(driver, 'Update Available');
    await saveScreenshot(driver, 'update-dialog-light.png');

    await click(driver, '[data-testid=update-remind-later]');
    await gone(driver, '[data-testid=update-dialog]');
    const record = JSON.parse(await driver.executeScript("return localStorage.getItem('lanternix_update')"));
    assert.equal(record.skippedVersion, null);
    assert.ok(record.postponedUntil > Date.now() + 6 * 24 * 3600 * 1000);

    await app.close();
    app = await launchApp({ home, env });
    driver = app.driver;
    await waitForStarted(driver);
    // The second start checks and logs the update again, but keeps the dialog closed.
    await driver.wait(
      async () => messages(app.appData).filter((m) => m.startsWith('INFO: Update available')).length === 2,
      20_000,
      'the second "Update available" entry'
    );
    assert.equal(await driver.executeScript("return !!document.querySelector('[data-testid=update-dialog]')"), false);
  });

  it('opens again on a manual check, and refuses a package signed by another key', async () => {
    const { driver } = app;
    await click(driver, '[data-testid=sign-in-guard] button');
    await shown(driver, '[data-testid=login-form]');
    await type(driver, '#login-email', known.email);
    await type(driver, '#login-password', known.password);
    await (await $(driver, '#login-password')).sendKeys(Key.ENTER);
    await gone(driver, '[data-testid=login-form]');

    await click(driver, 'a[href="/settings"]');
    await shown(driver, '[data-testid=settings-panel-general]');
    await click(driver, '[data-testid=settings-tab-about]');
    await waitFor(driver, "return location.search === '?tab=about'", 'the About tab in the address');
    await shown(driver, '[data-testid=about-card]');
    assert.equal(await textOf(driver, '[data-testid=about-version]'), 'v1.6.2');
    await click(driver, '[data-testid=check-for-updates]');
    await shown(driver, '[data-testid=update-dialog]');
    assert.equal(await textOf(driver, '[data-testid=update-status]'), 'Update available — v9.0.0');

    await click(driver, '[data-testid=update-now]');
    await shown(driver, '[data-testid=update-error-details]');
    await bodyHas(driver, 'Update Failed');
    await (await $(driver, '[data-testid=update-error-details] summary')).click();
    assert.match(await textOf(driver, '[data-testid=update-error-details] pre'), /signed with key/);
    await saveScreenshot(driver, 'update-failed-light.png');
    await driver.executeScript("document.documentElement.classList.add('dark')");
    await saveScreenshot(driver, 'update-failed-dark.png');
    await driver.executeScript("document.documentElement.classList.remove('dark')");

    assert.deepEqual(readFileSync(program), programBefore, 'the program is unchanged');
    const log = messages(app.appData);
    const manual = log.lastIndexOf('INFO: Update check started | {"manual":true}');
    assert.ok(manual >= 0, log.join('\n'));
    assert.deepEqual(
      log.slice(manual, manual + 3).map((m) => m.split(' | ')[0]),
      ['INFO: Update check started', 'INFO: Update available', 'INFO: Download started']
    );
    assert.ok(log.slice(manual).some((m) => m.startsWith('ERROR: Install failed | ')));
    assert.ok(statSync(join(app.appData, 'logs', 'update.log')).size > 0);
  });
});

describe('self-update with a good package', () => {
  let updates;
  let backend;
  let keyring;
  let home;
  let app;
  const program = appBinary();

  after(async () => {
    // The restarted program runs outside the driver's session: end it by the id it wrote.
    const pidFile = updates && join(updates, 'restarted.pid');
    if (pidFile && existsSync(pidFile)) {
      try {
        process.kill(Number(readFileSync(pidFile, 'utf8').trim()), 'SIGTERM');
      } catch {
        // already gone
      }
    }
    await app?.close().catch(() => {});
    await keyring?.stop();
    await backend?.stop();
    if (home) rmSync(home, { recursive: true, force: true, maxRetries: 10 });
    if (updates) rmSync(updates, { recursive: true, force: true, maxRetries: 10 });
  });

  it('installs it over the program and restarts into the new version', async () => {
    updates = mkdtempSync(join(tmpdir(), 'lanternix-updates-'));
    execFileSync('minisign', ['-G', '-W', '-p', join(updates, 'trusted.pub'), '-s', join(updates, 'trusted.key')], {
      stdio: 'ignore'
    });
    // The installed copy runs from a folder of its own, so the build's program is never replaced.
    const copy = join(updates, 'bin', 'lanternix');
    mkdirSync(join(updates, 'bin'));
    copyFileSync(program, copy);
    chmodSync(copy, 0o755);
    // The package stands in for version 9.0.0: it notes its process id and runs the program as that
    // version, without the driver's automation mode, so the restarted window opens on its own.
    const packageText = [
      '#!/bin/sh',
      `echo $$ > '${join(updates, 'restarted.pid')}'`,
      `LANTERNIX_TEST_VERSION=9.0.0 exec '${program}'`,
      ''
    ].join('\n');
    writeFileSync(join(updates, 'package'), packageText);
    execFileSync(signUpdate, [join(updates, 'trusted.key'), join(updates, 'package'), '9.0.0'], { stdio: 'ignore' });

    backend = await startFakeBackend({ accounts: [known], updateDir: updates });
    writeFileSync(
      join(updates, 'release.json'),
      JSON.stringify({
        version: '9.0.0',
        notes: 'Faster start.',
        date: '2026-12-01T12:00:00Z',
        url: `${backend.baseUrl}/updates/package`,
        signature: base64(readFileSync(join(updates, 'package.minisig'), 'utf8'))
      })
    );

    let env;
    ({ home, env } = makeHome());
    keyring = await startKeyring(env);
    env = {
      ...keyring.env,
      VEXA_API_BASE: backend.baseUrl,
      LANTERNIX_TEST_UPDATE_ENDPOINT: `${backend.baseUrl}/api/update/{{target}}/{{arch}}/{{current_version}}`,
      LANTERNIX_TEST_UPDATER_PUBKEY: base64(readFileSync(join(updates, 'trusted.pub'), 'utf8'))
    };
    app = await launchApp({ home, env, binary: copy });
    const { driver } = app;
    await waitForStarted(driver);
    await shown(driver, '[data-testid=update-dialog]');
    await click(driver, '[data-testid=update-now]');

    // The restarted program is version 9.0.0: its own start-up check asks the endpoint as that version.
    const checks = () => (existsSync(join(updates, 'checks.log')) ? readFileSync(join(updates, 'checks.log'), 'utf8') : '');
    const deadline = Date.now() + 120_000;
    while (!checks().includes('/9.0.0') && Date.now() < deadline) await new Promise((r) => setTimeout(r, 200));
    assert.match(checks(), /\/1\.6\.2\n[^]*\/9\.0\.0/, 'a start-up check of the new version after the old one');
    assert.equal(readFileSync(copy, 'utf8'), packageText, 'the package took the program\'s place');
    assert.equal(statSync(copy).mode & 0o777, 0o755);
    const log = messages(app.appData);
    assert.ok(log.some((m) => m.startsWith('INFO: Install complete, relaunching')), log.join('\n'));
  });
});
