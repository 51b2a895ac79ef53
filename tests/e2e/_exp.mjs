import { readFileSync, readdirSync } from 'node:fs';
import { appBinary, launchApp, waitForStarted } from './support/app.mjs';
function programProcess(binary, home) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const argv = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      if (argv[0] !== binary) continue;
      const environment = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (environment.includes(`HOME=${home}`)) return Number(entry);
    } catch {}
  }
  return null;
}
function ended(pid) {
  try { const stat = readFileSync(`/proc/${pid}/stat`, 'utf8'); return /^[ZX]$/.test(stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3)); } catch { return true; }
}
const app = await launchApp({});
await waitForStarted(app.driver);
const pid = programProcess(appBinary(), app.home);
console.log('pid', pid);
const t0 = performance.now();
try { await app.driver[process.argv[2] ?? 'close'](); } catch (e) { console.log('close error', e.message); }
console.log('close returned after', performance.now() - t0);
while (!ended(pid)) await new Promise((r) => setTimeout(r, 10));
console.log('ended after', performance.now() - t0);
await new Promise((r) => setTimeout(r, 500));
console.log('LOG TAIL:\n' + app.logged().split('\n').slice(-15).join('\n'));
await app.close().catch((e) => console.log('app.close error', e.message));
