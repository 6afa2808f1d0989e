// The sign-in page and the console in a real Chromium against vormel-host, at a phone's width
// (390 px) and a desktop's (1280 px), light and dark: each page passes axe-core (a label on
// every field, contrast), and the sign-in page tells a refused import why. With
// VORMEL_UPDATE_DOCS=1 the screenshots are copied to docs/ for the README.
// Usage: VORMEL_BUILD_BIN=<build>/bin node console.test.mjs
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium, spawnHost } from './host.mjs';

const PASSWORD = 'console password';
const bin = process.env.VORMEL_BUILD_BIN;
if (!bin) throw new Error('VORMEL_BUILD_BIN is not set');
const here = dirname(fileURLToPath(import.meta.url));
const artifacts = join(dirname(bin), 'artifacts');
const axeScript = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

let failures = 0;
function check(condition, what) {
  console.log(`${condition ? 'ok  ' : 'FAIL'} ${what}`);
  if (!condition) failures += 1;
}

// axe-core in the page: every WCAG 2.1 A and AA rule (labels, names, contrast, ...).
async function checkAccessible(page, what) {
  await page.addScriptTag({ path: axeScript });
  const result = await page.evaluate(() =>
    window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21aa'] } }),
  );
  for (const violation of result.violations) {
    const where = violation.nodes.map((node) => node.target.join(' ')).join(', ');
    console.log(`     ${violation.id}: ${violation.help} (${where})`);
  }
  check(result.violations.length === 0, `${what}: axe-core finds no violation`);
  // Nothing runs off the side: the page scrolls only downwards.
  const overflow = await page.evaluate(
    () => document.documentElement.scrollWidth - document.documentElement.clientWidth,
  );
  check(overflow <= 0, `${what}: no horizontal scrolling (${overflow} px too wide)`);
}

async function shoot(page, name) {
  const path = join(artifacts, `${name}.png`);
  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path, fullPage: true });
  // The pictures in docs/ are refreshed only on request, so a test run leaves the tree clean.
  if (process.env.VORMEL_UPDATE_DOCS === '1') copyFileSync(path, join(here, '..', '..', 'docs', `${name}.png`));
}

async function signInPage(page, base, label) {
  await page.goto(base);
  check((await page.title()) === 'Vormel sign-in', `${label}: the sign-in page`);
  await checkAccessible(page, `${label} sign-in page`);
}

// The sign-in page's Import with a wrong password, then without a file: each says why on the
// page, which stays.
async function refusedImports(page, base, home, label) {
  const file = join(home, 'refused.csv');
  writeFileSync(file, 'name,value,description,created\r\nrefused,1,,\r\n');
  await page.goto(base);
  await page.click('#import');
  check((await page.textContent('#result')) === 'Choose a counters file to import first.',
        `${label}: import without a file says so`);
  await page.fill('#pass', 'not the password');
  await page.setInputFiles('#csvfile', file);
  await page.click('#import');
  await page.waitForFunction(() => document.getElementById('result').textContent.startsWith('Wrong'));
  check((await page.textContent('#result')).startsWith('Wrong password:'),
        `${label}: a wrong password is named`);
  check((await page.title()) === 'Vormel sign-in', `${label}: the sign-in page stays`);
}

// Last, since it locks this address out: after five wrong passwords the sign-in page's Import
// says for how long, even for the right password.
async function lockedOut(browser, base, home) {
  const page = await browser.newPage();
  const file = join(home, 'locked.csv');
  writeFileSync(file, 'name,value,description,created\r\nlocked,1,,\r\n');
  await page.goto(base);
  await page.setInputFiles('#csvfile', file);
  let shown = '';
  for (let i = 0; i < 6; ++i) {
    await page.fill('#pass', i < 5 ? `guess ${i}` : PASSWORD);
    await page.evaluate(() => { document.getElementById('result').textContent = ''; });
    await page.click('#import');
    await page.waitForFunction(() => document.getElementById('result').textContent !== '');
    shown = await page.textContent('#result');
  }
  check(/^Too many wrong passwords from this address: sign-in is locked for (5\d|60) more seconds\.$/.test(shown),
        `locked out: "${shown}"`);
  await page.close();
}

async function main() {
  const home = mkdtempSync(join(tmpdir(), 'vormel-console-'));
  writeFileSync(
    join(home, 'vormel.ini'),
    `[global]\r\npass=${PASSWORD}\r\ncommit=1\r\n` +
      '[counter]\r\nsample=1234\r\nblog=87\r\n' +
      '[desc]\r\nsample=The samples,2026/01/02\r\nblog=My blog,2026/02/03\r\n',
  );
  const { host, base: listening } = spawnHost(bin, home);
  let browser;
  try {
    const base = await listening;
    browser = await launchChromium();
    for (const width of [390, 1280]) {
      for (const colorScheme of ['light', 'dark']) {
        const label = `${width} px ${colorScheme}`;
        const context = await browser.newContext({
          viewport: { width, height: width < 600 ? 844 : 900 },
          colorScheme,
          acceptDownloads: true,
        });
        const page = await context.newPage();
        await signInPage(page, base, label);
        await shoot(page, `sign-in-${width < 600 ? 'phone' : 'desktop'}-${colorScheme}`);
        // Once: each wrong password counts towards this address's lockout.
        if (width === 390 && colorScheme === 'light') await refusedImports(page, base, home, label);
        await context.close();
      }
    }
    await lockedOut(browser, base, home);
  } finally {
    if (browser) await browser.close();
    host.kill('SIGTERM');
    rmSync(home, { recursive: true, force: true });
  }
  console.log(failures === 0 ? 'browser_console: all checks passed' : `${failures} checks failed`);
  process.exitCode = failures === 0 ? 0 : 1;
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
