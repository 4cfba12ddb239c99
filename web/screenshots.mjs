// Pictures of the page for the documentation, at desktop and phone width:
// lab 1 a few seconds after button 4 was held. Writes docs/figures/web/*.png
// (a folder of its own: the lab sheets' figure script clears docs/figures).
// Usage: node web/screenshots.mjs [OUT_DIR]   (after make web)
import { join } from 'node:path';
import { root, start } from './test/browser.mjs';

const out = process.argv[2] || join(root, 'docs', 'figures', 'web');
const env = await start();
try {
  // The phone as a phone's browser lays it out (isMobile), not a narrow desktop window.
  for (const [name, options] of [
    ['desktop', { viewport: { width: 1280, height: 900 } }],
    ['phone', { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true }],
  ]) {
    const { page } = await env.page('?program=motor_openloop', options);
    await page.evaluate(async () => {
      await window.twin.runUntil(1);
      window.twin.press(4);
      await window.twin.runUntil(2);
      window.twin.release(4);
      await window.twin.runUntil(5);
    });
    await page.waitForTimeout(1500);  // the glass text and a few frames
    await page.screenshot({ path: join(out, `${name}.png`), fullPage: name === 'desktop' });
    console.log(join(out, `${name}.png`));
    await page.close();
  }
} finally {
  await env.close();
}
