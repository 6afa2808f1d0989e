// Helpers of the browser scripts: a vormel-host on a free loopback port with a home of its own,
// and Debian's chromium through playwright-core.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

// Starts vormel-host from `bin` on `home`; `base` resolves to its URL once it listens.
export function spawnHost(bin, home) {
  const host = spawn(join(bin, 'vormel-host'), ['--listen', '127.0.0.1:0', '--home', home], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const base = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('vormel-host printed no address')), 20000);
    host.once('exit', (code) => reject(new Error(`vormel-host exited with ${code}`)));
    createInterface({ input: host.stdout }).once('line', (line) => {
      clearTimeout(timer);
      const match = /^listening on (http:\/\/127\.0\.0\.1:\d+\/)$/.exec(line);
      if (match) resolve(match[1]);
      else reject(new Error(`unexpected first line: ${line}`));
    });
  });
  return { host, base };
}

// The same on a fresh home holding `settings` (vormel.ini); resolves to { url, stop }.
export async function startHost(bin, settings) {
  const home = mkdtempSync(join(tmpdir(), 'vormel-badge-'));
  writeFileSync(join(home, 'vormel.ini'), settings);
  const { host, base } = spawnHost(bin, home);
  const url = await base;
  return {
    url,
    stop() {
      host.kill('SIGTERM');
      rmSync(home, { recursive: true, force: true });
    },
  };
}

export async function launchChromium() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}
