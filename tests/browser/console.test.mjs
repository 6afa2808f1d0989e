// The sign-in page and the console in a real Chromium against vormel-host, at a phone's width
// (390 px) and a desktop's (1280 px), light and dark: sign in, add, reset with a bad value and a
// good one, delete with its confirmation, search, sort, export and import, each showing its
// result, a reload repeating nothing; every page passes axe-core (a label on every field,
// contrast) and scrolls only downwards; a phone sorts its cards, sees today's bar in the charts
// and a refused value beside its field; the snippets show whole and copy; the sign-in page tells a refused import why, and a
// locked-out address for how long. With VORMEL_UPDATE_DOCS=1 some screenshots are copied to
// docs/ for the README.
// Usage: VORMEL_BUILD_BIN=<build>/bin node console.test.mjs
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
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

// The README shows these; the others stay in the build's artifacts.
const DOCS = new Set([
  'sign-in-phone-dark', 'console-sign-in-locked', 'console-desktop-light', 'console-desktop-dark', 'console-phone-light',
  'console-counter-phone-dark', 'console-counter-desktop-light',
]);

async function shoot(page, name) {
  const path = join(artifacts, `${name}.png`);
  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path, fullPage: true });
  // The pictures in docs/ are refreshed only on request, so a test run leaves the tree clean.
  if (process.env.VORMEL_UPDATE_DOCS === '1' && DOCS.has(name)) {
    copyFileSync(path, join(here, '..', '..', 'docs', `${name}.png`));
  }
}

async function valueOf(base, name) {
  const response = await fetch(`${base}cgi-bin/Vormel.dll?value?name=${encodeURIComponent(name)}`);
  return response.status === 200 ? (await response.json()).value : null;
}

// The result line a console page shows: its text and whether it is an error.
async function resultOf(page) {
  const line = page.locator('.msg').first();
  if (!(await line.count())) return { text: '', error: false };
  return { text: (await line.textContent()).trim(), error: await line.evaluate((e) => e.classList.contains('err')) };
}

// A submit that navigates: waits for the page it leads to (after the redirect).
async function submit(page, button) {
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), button.click()]);
}

async function listedNames(page) {
  return page.evaluate(() => [...document.querySelectorAll('table.list tbody tr')].map(
    (row) => row.querySelector('td').textContent.trim()));
}

// The charts fit the width: nothing to scroll inside them, and today's bar (the last) in view.
async function checkCharts(page, label) {
  const charts = await page.evaluate(() => [...document.querySelectorAll('.chart')]
    .filter((chart) => chart.offsetParent !== null)
    .map((chart) => {
      const bars = chart.querySelectorAll('.vormel-bars rect');
      const last = bars[bars.length - 1].getBoundingClientRect();
      return { days: bars.length, spare: chart.clientWidth - chart.scrollWidth,
               todayInView: last.right <= document.documentElement.clientWidth };
    }));
  check(charts.length === 1 && charts[0].spare >= 0 && charts[0].todayInView,
        `${label}: the chart fits the width, today in view (${JSON.stringify(charts)})`);
}

// Every snippet shows whole, and its Copy button puts it on the clipboard.
async function checkSnippets(page, label) {
  for (const summary of await page.locator('summary').all()) {
    if (!(await summary.evaluate((e) => e.parentElement.open))) await summary.click();
  }
  const cut = await page.evaluate(() => [...document.querySelectorAll('.embed textarea')]
    .filter((box) => box.scrollHeight > box.clientHeight + 1 || box.scrollWidth > box.clientWidth + 1)
    .map((box) => box.id));
  check(cut.length === 0, `${label}: every snippet shows whole (${cut.join(' ') || 'none cut'})`);
  // The script shows the button; the clipboard starts empty, so only the click can fill it.
  const copy = page.getByRole('button', { name: 'Copy Badge in Markdown, for a README' });
  await page.evaluate(() => navigator.clipboard.writeText(''));
  await copy.click();
  await page.waitForFunction(async () => (await navigator.clipboard.readText()) !== '');
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  const shown = await page.locator('#embed-markdown').inputValue();
  check(copied === shown && shown.startsWith('![views]('), `${label}: Copy copies "${copied}"`);
}

// Every action of the console once, for one width and scheme, on a counter it adds and deletes
// again.
async function consoleFlow(page, base, home, label, shot, blogValue) {
  const name = 'news';
  const narrow = page.viewportSize().width < 720;
  await page.goto(base);
  // By keyboard: Enter in the password field is the form's first button, Sign in.
  await page.fill('#pass', PASSWORD);
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.press('#pass', 'Enter')]);
  check((await page.locator('h1').first().textContent()) === 'Counters', `${label}: signed in to the console`);
  await checkAccessible(page, `${label} counter list`);

  // Add: a name with a blank is refused with the reason, then the right one is added.
  await page.getByLabel('Name', { exact: true }).fill('my news');
  await submit(page, page.getByRole('button', { name: 'Add counter' }));
  let result = await resultOf(page);
  check(result.error && result.text.includes('blank'), `${label}: a blank in a name is refused ("${result.text}")`);
  check((await valueOf(base, 'mynews')) === null, `${label}: nothing was added`);
  await page.getByLabel('Name', { exact: true }).fill(name);
  await page.getByLabel('Description (optional)').fill('Daily news');
  await submit(page, page.getByRole('button', { name: 'Add counter' }));
  result = await resultOf(page);
  check(!result.error && result.text === `Counter ${name} added.`, `${label}: add says "${result.text}"`);
  check((await listedNames(page)).includes(name), `${label}: the new counter is listed`);
  // On a card the name is the title: first, bold and at the left.
  const title = await page.locator('table.list tbody tr td').first().evaluate((e) => {
    const style = getComputedStyle(e);
    const box = e.getBoundingClientRect();
    const link = e.querySelector('a').getBoundingClientRect();
    return { weight: Number(style.fontWeight), left: link.left - box.left };
  });
  check(!narrow || (title.weight >= 700 && title.left < 2),
        `${label}: the name leads its row (weight ${title.weight}, ${title.left} px in)`);
  const ok = await page.locator('.msg').first().evaluate((e) => getComputedStyle(e).color);
  check(/^rgb\((\d+), (\d+), (\d+)\)$/.test(ok) && (() => {
    const [r, g, b] = ok.match(/\d+/g).map(Number);
    return g > r && g > b;
  })(), `${label}: success is green (${ok})`);
  await shoot(page, `console-${shot}`);
  // A reload shows the page again and adds nothing.
  await page.reload({ waitUntil: 'load' });
  check((await listedNames(page)).filter((n) => n === name).length === 1, `${label}: a reload repeats nothing`);

  // Its page: reset with a bad value (the error shows, the value stays), then a good one.
  await submit(page, page.getByRole('link', { name, exact: true }));
  await checkAccessible(page, `${label} counter page`);
  await checkCharts(page, label);
  await checkSnippets(page, label);
  await page.getByLabel('New value').fill('12x');
  await submit(page, page.getByRole('button', { name: 'Reset counter' }));
  // The refusal stands beside the field, which keeps 12x, is marked and is in view.
  const field = await page.locator('#reset-value').evaluate((e) => {
    const box = e.getBoundingClientRect();
    const said = (e.getAttribute('aria-describedby') || '').split(' ')
      .map((id) => document.getElementById(id)?.textContent || '').join(' ');
    return { value: e.value, invalid: e.getAttribute('aria-invalid'), said,
             inView: box.top >= 0 && box.bottom <= window.innerHeight,
             border: getComputedStyle(e).borderTopColor };
  });
  check(field.said.includes('The new value must be a whole number') && field.invalid === 'true',
        `${label}: reset to 12x is refused beside the field ("${field.said}")`);
  check(field.value === '12x' && field.inView, `${label}: the field keeps "${field.value}", in view: ${field.inView}`);
  check(/^rgb\((\d+), (\d+), (\d+)\)$/.test(field.border) && (() => {
    const [r, g, b] = field.border.match(/\d+/g).map(Number);
    return r > g && r > b;
  })(), `${label}: the refused field has a red border (${field.border})`);
  check((await valueOf(base, name)) === 0, `${label}: the value stays 0`);
  await checkAccessible(page, `${label} counter page with a refused value`);
  await shoot(page, `console-counter-${shot}`);
  await page.getByLabel('New value').fill('40');
  await submit(page, page.getByRole('button', { name: 'Reset counter' }));
  result = await resultOf(page);
  check(!result.error && result.text === `Counter ${name} reset.`, `${label}: reset says "${result.text}"`);
  check((await valueOf(base, name)) === 40, `${label}: the value is 40`);

  // Delete asks first: without the tick the form is not sent.
  const url = page.url();
  await page.getByRole('button', { name: 'Delete counter' }).click();
  await page.waitForTimeout(200);
  check(page.url() === url && (await valueOf(base, name)) === 40, `${label}: delete without the tick deletes nothing`);
  await page.getByLabel(/Yes, delete/).check();
  await submit(page, page.getByRole('button', { name: 'Delete counter' }));
  result = await resultOf(page);
  check(!result.error && result.text.startsWith(`Counter ${name}`) && result.text.includes('deleted'),
        `${label}: delete says "${result.text}"`);
  check((await valueOf(base, name)) === null && !(await listedNames(page)).includes(name),
        `${label}: the counter is gone`);

  // Search, then sort by value: the largest first.
  await page.getByLabel('Search names and descriptions').fill('blog');
  await submit(page, page.getByRole('button', { name: 'Search' }));
  check(JSON.stringify(await listedNames(page)) === '["blog"]', `${label}: search finds blog alone`);
  await page.goto(`${base}cgi-bin/Vormel.dll?console`);
  // The table's column heads; the cards of a phone, which hide them, have a form instead.
  const sortLink = page.locator('th a', { hasText: 'Value' });
  const sortBy = page.getByLabel('Sort by');
  check((await sortLink.isVisible()) !== (await sortBy.isVisible()),
        `${label}: one sort control shows (${narrow ? 'the form' : 'the column heads'})`);
  if (narrow) {
    await sortBy.selectOption('-value');
    await submit(page, page.getByRole('button', { name: 'Sort', exact: true }));
  } else {
    await submit(page, sortLink);
  }
  const values = await page.evaluate(() => [...document.querySelectorAll('table.list tbody tr')].map(
    (row) => Number(row.querySelectorAll('td')[1].textContent)));
  check(values.length >= 2 && values.every((v, i) => i === 0 || values[i - 1] >= v),
        `${label}: sorted by value, largest first (${values.join(' ')})`);

  // Export: a download of every counter; import: a file that sets blog, shown on the page.
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('link', { name: /export/i }).click(),
  ]);
  const saved = join(home, `export-${name}.csv`);
  await download.saveAs(saved);
  const csv = readFileSync(saved, 'latin1');
  check(csv.startsWith('name,value,description,created\r\n') && csv.includes('\r\nblog,'),
        `${label}: export downloads the counters (${download.suggestedFilename()})`);
  const file = join(home, 'import.csv');
  writeFileSync(file, `name,value,description,created\r\nblog,${blogValue},My blog,2026/02/03\r\n`);
  await page.setInputFiles('#import-file', file);
  await submit(page, page.getByRole('button', { name: 'Import file' }));
  result = await resultOf(page);
  check(!result.error && result.text.startsWith('Imported 1 counters'), `${label}: import says "${result.text}"`);
  check((await valueOf(base, 'blog')) === blogValue, `${label}: the imported value is live`);
}

async function signInPage(page, base, label) {
  await page.goto(base);
  check((await page.title()) === 'Vormel sign-in', `${label}: the sign-in page`);
  await checkAccessible(page, `${label} sign-in page`);
}

// The console's own sign-in page (after a sign-out): a Sign in button as wide as its field, and
// the compatible manager reached with the same password.
async function consoleSignIn(page, label) {
  await submit(page, page.getByRole('button', { name: 'Sign out' }));
  const [field, button] = await Promise.all(['#pass', 'button[type=submit]'].map((selector) =>
    page.locator(selector).first().evaluate((e) => e.getBoundingClientRect().width)));
  check(Math.abs(field - button) < 1, `${label}: Sign in is as wide as the field (${button} of ${field} px)`);
  await page.fill('#pass', PASSWORD);
  await submit(page, page.getByRole('button', { name: 'Compatible service manager' }));
  check((await page.title()).includes('Service Manager'), `${label}: the console's sign-in leads to the manager`);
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
  // Sign in with it: the console's own sign-in page says so, with 403.
  const [response] = await Promise.all([
    page.waitForNavigation({ waitUntil: 'load' }),
    page.getByRole('button', { name: 'Sign in' }).click(),
  ]);
  const result = await resultOf(page);
  check(response.status() === 403 && result.error && result.text.includes('password is not right'),
        `${label}: the console's sign-in refuses it: ${response.status()} "${result.text}"`);
  await checkAccessible(page, `${label} console sign-in`);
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
  // The console's own sign-in, reached by the page's Sign in, says the same with the right
  // password.
  const [response] = await Promise.all([
    page.waitForNavigation({ waitUntil: 'load' }),
    page.getByRole('button', { name: 'Sign in' }).click(),
  ]);
  const result = await resultOf(page);
  check(response.status() === 429 && result.error && /locked for (5\d|60) more seconds/.test(result.text),
        `locked out, the console's sign-in: ${response.status()} "${result.text}"`);
  await shoot(page, 'console-sign-in-locked');
  await page.close();
}

async function main() {
  const home = mkdtempSync(join(tmpdir(), 'vormel-console-'));
  writeFileSync(
    join(home, 'vormel.ini'),
    `[global]\r\npass=${PASSWORD}\r\ncommit=1\r\nhistory=400\r\n` +
      '[counter]\r\nsample=1234\r\nblog=87\r\n' +
      '[desc]\r\nsample=The samples,2026/01/02\r\nblog=My blog,2026/02/03\r\n',
  );
  const { host, base: listening } = spawnHost(bin, home);
  let browser;
  try {
    const base = await listening;
    // Today's hits, so the list's figures and charts show something.
    for (const [name, views] of [['blog', 5], ['sample', 12]]) {
      for (let i = 0; i < views; ++i) await fetch(`${base}cgi-bin/Vormel.dll?counter?p=df=${name}`);
    }
    browser = await launchChromium();
    for (const width of [390, 1280]) {
      for (const colorScheme of ['light', 'dark']) {
        const label = `${width} px ${colorScheme}`;
        const context = await browser.newContext({
          viewport: { width, height: width < 600 ? 844 : 900 },
          colorScheme,
          acceptDownloads: true,
          permissions: ['clipboard-read', 'clipboard-write'],
        });
        const page = await context.newPage();
        const shot = `${width < 600 ? 'phone' : 'desktop'}-${colorScheme}`;
        await signInPage(page, base, label);
        await shoot(page, `sign-in-${shot}`);
        await consoleFlow(page, base, home, label, shot, width + (colorScheme === 'dark' ? 1 : 0));
        if (colorScheme === 'light') await consoleSignIn(page, label);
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
