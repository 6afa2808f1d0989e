// Badge texts fit their boxes in Chromium: about 200 label and value strings (digits, wide and
// narrow letters, blanks, Latin, Greek, Cyrillic, symbols, glyphs DejaVu Sans lacks) in the four
// styles, fetched from a vormel-host and laid out inline; each text's getBBox must lie inside
// its rectangle, with at most SLACK px more than the style's padding on either side. The texts
// are measured again without textLength: Chromium's own advance of DejaVu Sans
// (getComputedTextLength) must match the width the badge computed, so the font table and the
// SVG's font settings (no kerning, no ligatures) agree.
// Usage: VORMEL_BUILD_BIN=<build>/bin node badge.test.mjs
import { launchChromium, startHost } from './host.mjs';

const bin = process.env.VORMEL_BUILD_BIN;
if (!bin) throw new Error('VORMEL_BUILD_BIN is not set');
const SLACK = 2;          // px beyond the padding, either side
const NATURAL_SLACK = 1;  // px between the computed and Chromium's natural width

const PADDING = { flat: 6, 'flat-square': 6, plastic: 6, 'for-the-badge': 10 };
const STYLES = Object.keys(PADDING);

const LABELS = [
  'views', 'W', 'i', 'WWWWWWWW', 'iiiiiiiiiiii', 'MMmm@@', 'lIl|1!.,:;', 'a b', 'a    b',
  '  leading and trailing  ', 'downloads', 'Visitors since 2019', 'café crème', 'Grüße aus Köln',
  'ελληνικά', 'Кириллица', 'ŁÓDŹ żółć', 'Ærøskøbing', '½ ¾ © ® ±', '€ £ ¥ ₹', '→ ★ ✓ ♥',
  '“quotes” ‘and’ — dashes…', 'TOTAL', 'x'.repeat(60),
];
const VALUES = [
  '0', '7', '42', '1234', '99999', '1234567', '2147483647', '-5', '1,234,567', '1.2k', '3.4M',
  '111111', '888888', 'no such counter', 'release 2.0', 'Ωμέγα', 'ЖЖЖ', '日本語', '😀 ok',
];

function cases() {
  const list = [];
  let i = 0;
  for (const label of LABELS) {
    for (let j = 0; j < 8; j += 1) {
      const value = VALUES[(i * 5 + j * 3) % VALUES.length];
      list.push({ label, value, style: STYLES[i % STYLES.length] });
      i += 1;
    }
  }
  return list;
}

let failures = 0;
function check(condition, what) {
  if (!condition) {
    console.log(`FAIL ${what}`);
    failures += 1;
  }
}

async function main() {
  const host = await startHost(bin, '[global]\r\npass=badge test password\r\n[counter]\r\na=0\r\n');
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    await page.route(`${host.url}fit.html`, (route) => route.fulfill({
      contentType: 'text/html', body: '<!doctype html><body><div id=box></div></body>',
    }));
    await page.goto(`${host.url}fit.html`);
    const all = cases();
    let worstInside = Infinity;   // the smallest gap between a text and its box's edge
    let worstExtra = -Infinity;   // the largest gap beyond the padding
    let worstNatural = 0;         // the largest difference of Chromium's width from the badge's
    for (const c of all) {
      const p = `lit=${c.value},label=${c.label},style=${c.style},count=no`;
      const url = `${host.url}cgi-bin/Vormel.dll?badge?p=${encodeURIComponent(p)}`;
      const result = await page.evaluate(async (src) => {
        const text = await (await fetch(src)).text();
        const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
        if (doc.querySelector('parsererror')) return { error: 'not well-formed' };
        const box = document.getElementById('box');
        box.replaceChildren(document.importNode(doc.documentElement, true));
        const svg = box.firstChild;
        const rects = [...svg.querySelectorAll('rect')].filter(
          (r) => r.getAttribute('fill')?.startsWith('#') && !r.hasAttribute('rx'));
        const texts = [...svg.querySelectorAll('text')].filter((t) => !t.hasAttribute('aria-hidden'));
        const sections = texts.map((t, i) => {
          const b = t.getBBox();
          const r = rects[i];
          const natural = t.cloneNode(true);
          natural.removeAttribute('textLength');
          t.parentNode.appendChild(natural);
          const advance = natural.getComputedTextLength();
          natural.remove();
          return {
            text: t.textContent, textLength: Number(t.getAttribute('textLength') ?? 0),
            x: b.x, y: b.y, width: b.width, height: b.height, natural: advance,
            rx: Number(r.getAttribute('x') ?? 0), rw: Number(r.getAttribute('width')),
            rh: Number(r.getAttribute('height')),
          };
        });
        return { sections };
      }, url);
      const what = `${c.style} "${c.label}" "${c.value}"`;
      if (result.error) {
        check(false, `${what}: ${result.error}`);
        continue;
      }
      const padding = PADDING[c.style];
      for (const s of result.sections) {
        if (s.text === '') continue;
        const left = s.x - s.rx;
        const right = s.rx + s.rw - (s.x + s.width);
        worstInside = Math.min(worstInside, left, right);
        worstExtra = Math.max(worstExtra, left - padding, right - padding);
        check(left >= 0 && right >= 0, `${what}: "${s.text}" overflows (${left.toFixed(2)}, ${right.toFixed(2)})`);
        check(left - padding <= SLACK && right - padding <= SLACK,
          `${what}: "${s.text}" leaves a gap (${left.toFixed(2)}, ${right.toFixed(2)})`);
        check(s.y >= 0 && s.y + s.height <= s.rh + 0.5,
          `${what}: "${s.text}" leaves its height (${s.y.toFixed(2)} + ${s.height.toFixed(2)})`);
        // Letter spacing of for-the-badge is textLength's work; the letters alone are measured.
        const tracking = c.style === 'for-the-badge' ? [...s.text].length - 1 : 0;
        // Glyphs DejaVu Sans lacks come from whatever font the machine has: not measured.
        if (!/[\u3000-\u9fff\u{1F000}-\u{1FFFF}]/u.test(s.text)) {
          const off = Math.abs(s.natural - (s.textLength - tracking));
          worstNatural = Math.max(worstNatural, off);
          check(off <= NATURAL_SLACK,
            `${what}: "${s.text}" is ${s.natural.toFixed(2)} px in Chromium, ${(s.textLength - tracking).toFixed(2)} computed`);
        }
      }
    }
    // theme=auto follows the viewer's scheme from inside the SVG.
    const autoUrl = `${host.url}cgi-bin/Vormel.dll?badge?p=${encodeURIComponent('lit=1,theme=auto')}`;
    for (const [scheme, label, value] of [['light', 'rgb(85, 85, 85)', 'rgb(0, 126, 198)'],
      ['dark', 'rgb(61, 68, 77)', 'rgb(31, 111, 235)']]) {
      await page.emulateMedia({ colorScheme: scheme });
      const fills = await page.evaluate(async (src) => {
        const doc = new DOMParser().parseFromString(await (await fetch(src)).text(), 'image/svg+xml');
        const box = document.getElementById('box');
        box.replaceChildren(document.importNode(doc.documentElement, true));
        return [...box.querySelectorAll('rect[class]')].map((r) => getComputedStyle(r).fill);
      }, autoUrl);
      check(fills[0] === label && fills[1] === value,
        `theme=auto in a ${scheme} scheme draws ${label} and ${value}, not ${fills.join(', ')}`);
    }
    console.log(`${all.length} badges; nearest edge ${worstInside.toFixed(2)} px, widest gap ` +
      `${worstExtra.toFixed(2)} px beyond the padding, natural width off by at most ` +
      `${worstNatural.toFixed(2)} px`);
  } finally {
    await browser.close();
    host.stop();
  }
  console.log(failures === 0 ? 'browser_badge: all checks passed' : `${failures} checks failed`);
  process.exitCode = failures === 0 ? 0 : 1;
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
