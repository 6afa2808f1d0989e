// The badge gallery, docs/badges.png: real badges from a vormel-host, every style in the light
// and the dark theme on a page of that theme, screenshotted by Chromium at 1x and at 2x and
// put side by side. Usage: VORMEL_BUILD_BIN=<build>/bin node badge_gallery.mjs [OUT.png]
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium, startHost } from './host.mjs';

const bin = process.env.VORMEL_BUILD_BIN;
if (!bin) throw new Error('VORMEL_BUILD_BIN is not set');
const out = process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), '../../docs/badges.png');

const STYLES = ['flat', 'flat-square', 'plastic', 'for-the-badge'];
const ROWS = [
  (style) => `df=home,count=no,style=${style}`,
  (style) => `df=home,style=${style},count=no,label=downloads,color=brightgreen,format=short`,
  (style) => `df=home,style=${style},count=no,label=visitors,color=orange,format=grouped`,
  (style) => `lit=Ελληνικά · Кириллица,style=${style},label=déjà vu,color=9f4bd8`,
  (style) => `df=nosuch,style=${style}`,
];

function panel(url, theme) {
  const cells = STYLES.map((style) => `<span class="name">${style}</span>` + ROWS.map((row) => {
    const src = `${url}cgi-bin/Vormel.dll?badge?p=${encodeURIComponent(row(style) + `,theme=${theme}`)}`;
    return `<img src="${src}">`;
  }).join(''));
  return `<div class="panel ${theme}">${cells.map((c) => `<div class="row">${c}</div>`).join('')}</div>`;
}

async function shot(browser, url, scale) {
  const page = await browser.newPage({ deviceScaleFactor: scale, viewport: { width: 900, height: 400 } });
  await page.route(`${url}gallery.html`, (route) => route.fulfill({
    contentType: 'text/html',
    body: `<!doctype html><style>
      body { margin: 0; font: 13px sans-serif; display: inline-block; }
      .panel { padding: 14px 16px; } .light { background: #ffffff; } .dark { background: #0d1117; }
      .row { display: flex; gap: 8px; align-items: center; margin: 8px 0; }
      .name { width: 92px; color: #6e7781; } .dark .name { color: #8b949e; }
      </style>${panel(url, 'light')}${panel(url, 'dark')}`,
  }));
  await page.goto(`${url}gallery.html`, { waitUntil: 'load' });
  const shotPng = await page.locator('body').screenshot();
  await page.close();
  return shotPng;
}

async function main() {
  const host = await startHost(bin,
    '[global]\r\npass=gallery\r\n[counter]\r\nhome=1234566\r\n');
  const browser = await launchChromium();
  try {
    const one = await shot(browser, host.url, 1);
    const two = await shot(browser, host.url, 2);
    // Both shots on one page at their own pixel size: 1x above 2x.
    const page = await browser.newPage({ deviceScaleFactor: 1, viewport: { width: 1800, height: 1200 } });
    await page.setContent(`<!doctype html><style>body{margin:0;background:#f6f8fa;display:inline-flex;
      flex-direction:column;gap:16px;padding:16px;font:14px sans-serif;color:#57606a}
      figure{margin:0}img{display:block;image-rendering:pixelated}</style>
      <figure><figcaption>1x</figcaption><img src="data:image/png;base64,${one.toString('base64')}"></figure>
      <figure><figcaption>2x</figcaption><img src="data:image/png;base64,${two.toString('base64')}"></figure>`);
    await page.waitForFunction(() => [...document.images].every((i) => i.complete));
    writeFileSync(out, await page.locator('body').screenshot());
    console.log(`wrote ${out}`);
  } finally {
    await browser.close();
    host.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
