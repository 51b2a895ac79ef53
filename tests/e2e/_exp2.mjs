import { createServer } from 'node:http';
import { readFileSync, readdirSync } from 'node:fs';
import { appBinary, launchApp, homeEnv, waitForStarted } from './support/app.mjs';
import { mkdtempSync } from 'node:fs'; import { tmpdir } from 'node:os'; import { join } from 'node:path';
const seen = [];
const server = createServer((req) => { seen.push(req.method + ' ' + req.url); });
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;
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
const home = mkdtempSync(join(tmpdir(), 'lanternix-exp-'));
const app = await launchApp({ home, env: { ...homeEnv(home), VEXA_API_BASE: base, OPENAI_API_BASE: base } });
await waitForStarted(app.driver);
await app.driver.executeScript("location.href = '/explore'");
const t = Date.now();
while (!seen.some((s) => s.includes('marketplace')) && Date.now() - t < 60000) await new Promise((r) => setTimeout(r, 100));
console.log('seen', seen);
const pid = programProcess(appBinary(), app.home);
console.log('pid', pid);
const t0 = performance.now();
try { await app.driver[process.argv[2] ?? 'close'](); } catch (e) { console.log('close error', e.message); }
console.log('close returned after', performance.now() - t0);
while (!ended(pid)) await new Promise((r) => setTimeout(r, 10));
console.log('ended after', performance.now() - t0);
console.log('LOG TAIL:\n' + app.logged().split('\n').slice(-12).join('\n'));
await app.close().catch((e) => console.log('app.close error', e.message));
server.closeAllConnections(); server.close();
