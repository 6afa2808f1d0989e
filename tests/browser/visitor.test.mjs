// Counting people, not reloads, in a real Chromium against vormel-host: a page that embeds one
// counter with window=60 counts one view and nothing on reload; the sign-in page's Export
// downloads the counters and its Import reads a chosen file back.
// Usage: VORMEL_BUILD_BIN=<build>/bin node visitor.test.mjs
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { spawnHost } from './host.mjs';

const PASSWORD = 'pw for the browser';
const bin = process.env.VORMEL_BUILD_BIN;
if (!bin) throw new Error('VORMEL_BUILD_BIN is not set');

let failures = 0;
function check(condition, what) {
  console.log(`${condition ? 'ok  ' : 'FAIL'} ${what}`);
  if (!condition) failures += 1;
}

const startHost = (home) => spawnHost(bin, home);

async function valueOf(base, name) {
  const response = await fetch(`${base}cgi-bin/Vormel.dll?value?name=${name}`);
  return (await response.json()).value;
}

async function main() {
  const home = mkdtempSync(join(tmpdir(), 'vormel-browser-'));
  const profile = mkdtempSync(join(tmpdir(), 'vormel-chromium-'));
  writeFileSync(
    join(home, 'vormel.ini'),
    `[global]\r\npass=${PASSWORD}\r\ncommit=1\r\nwindow=60\r\n` +
      '[counter]\r\nblog=0\r\n[desc]\r\nblog=My blog,2026/01/02\r\n',
  );
  const { host, base } = startHost(home);
  let context;
  try {
    const url = await base;
    context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      acceptDownloads: true,
      args: [
        '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
      ],
    });
    const page = context.pages()[0] ?? (await context.newPage());

    // A blog page, served by the test (at the host's origin: Chromium keeps pages of other
    // origins from loading loopback addresses), embeds the counter.
    const blog = `${url}blog/post.html`;
    await page.route(blog, (route) =>
      route.fulfill({
        contentType: 'text/html',
        body: `<html><body><h1>Post</h1><img id=c src="${url}cgi-bin/Vormel.dll?counter?p=df=blog"></body></html>`,
      }),
    );
    let imageRequests = 0;
    page.on('requestfinished', (request) => {
      if (request.url().includes('counter?p=df=blog')) imageRequests += 1;
    });
    await page.goto(blog, { waitUntil: 'load' });
    const width = await page.evaluate(() => document.getElementById('c').naturalWidth);
    check(width > 0, `the counter image shows (${width} px wide)`);
    check((await valueOf(url, 'blog')) === 1, 'the first view counts');
    for (let i = 0; i < 2; ++i) {
      await page.reload({ waitUntil: 'load' });
    }
    check(imageRequests === 3, `each reload asked for the image again (${imageRequests} requests)`);
    check((await valueOf(url, 'blog')) === 1, 'reloads within the window count nothing');

    // Export from the sign-in page: a download of the counters.
    await page.goto(url);
    await page.fill('input[name=pass]', PASSWORD);
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.click('button:has-text("Export")'),
    ]);
    const saved = join(home, 'download.csv');
    await download.saveAs(saved);
    const csv = readFileSync(saved, 'latin1');
    check(/^vormel-\d{8}\.csv$/.test(download.suggestedFilename()),
          `export named ${download.suggestedFilename()}`);
    check(csv === 'name,value,description,created\r\nblog,1,My blog,2026/01/02\r\n',
          'the export holds the counter');

    // Import a file through the picker: the manager page reports it.
    const file = join(home, 'import.csv');
    writeFileSync(file, 'name,value,description,created\r\nblog,41,x,y\r\nnews,7,"News, daily",2026/02/03\r\n');
    await page.goto(url);
    await page.fill('input[name=pass]', PASSWORD);
    await page.setInputFiles('#csvfile', file);
    await Promise.all([
      page.waitForFunction(() => document.title.includes('Service Manager')),
      page.click('#import'),
    ]);
    const message = await page.locator('font[color=red]').first().textContent();
    check(message.trim() === 'Imported 2 counters (1 added, 1 updated)', `import: "${message.trim()}"`);
    check((await valueOf(url, 'blog')) === 41 && (await valueOf(url, 'news')) === 7,
          'imported values are live');
  } finally {
    if (context) await context.close();
    host.kill('SIGTERM');
    rmSync(profile, { recursive: true, force: true });
    rmSync(home, { recursive: true, force: true });
  }
  console.log(failures === 0 ? 'browser_visitor: all checks passed' : `${failures} checks failed`);
  process.exitCode = failures === 0 ? 0 : 1;
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
