// The chart gallery, docs/charts.png: the page of day charts that chart_gallery_page writes
// (bars over 30, 400 and 3660 days, a quiet counter, a list of sparklines), screenshotted by
// Chromium in the light and the dark colour scheme at a phone's width (390 px) and a desktop's
// (1280 px), and put side by side.
// Usage: VORMEL_BUILD_BIN=<build>/bin node chart_gallery.mjs [OUT.png]
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './host.mjs';

const bin = process.env.VORMEL_BUILD_BIN;
if (!bin) throw new Error('VORMEL_BUILD_BIN is not set');
const out = process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), '../../docs/charts.png');

async function shot(browser, html, width, scheme) {
  const page = await browser.newPage({ viewport: { width, height: 600 }, colorScheme: scheme });
  await page.setContent(html);
  const png = await page.screenshot({ fullPage: true });
  await page.close();
  return png;
}

async function main() {
  const html = execFileSync(join(bin, 'chart_gallery_page'), { encoding: 'utf8' });
  const browser = await launchChromium();
  try {
    const shots = [];
    for (const width of [390, 1280]) {
      for (const scheme of ['light', 'dark']) {
        shots.push({ label: `${width} px, ${scheme}`, png: await shot(browser, html, width, scheme) });
      }
    }
    // The phone shots side by side, the desktop shots below them.
    const figure = (s) => `<figure><figcaption>${s.label}</figcaption>
      <img src="data:image/png;base64,${s.png.toString('base64')}"></figure>`;
    const page = await browser.newPage({ viewport: { width: 2700, height: 1200 }, colorScheme: 'light' });
    await page.setContent(`<!doctype html><style>body{margin:0;background:#d0d7de;display:inline-block;
      padding:16px;font:14px sans-serif;color:#24292f}.row{display:flex;gap:16px;align-items:flex-start;
      margin-bottom:16px}figure{margin:0}img{display:block}</style>
      <div class="row">${shots.filter((s) => s.label.startsWith('390')).map(figure).join('')}</div>
      <div class="row">${shots.filter((s) => s.label.startsWith('1280')).map(figure).join('')}</div>`);
    await page.waitForFunction(() => [...document.images].every((i) => i.complete));
    writeFileSync(out, await page.locator('body').screenshot());
    console.log(`wrote ${out}`);
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
