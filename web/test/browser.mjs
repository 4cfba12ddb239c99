// Shared set-up of the browser tests: the site served on loopback and
// Debian's Chromium driven headless by playwright-core (no browser
// download: executablePath points at the system's browser).
import { chromium } from 'playwright-core';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serve } from '../serve.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const root = join(here, '..', '..');
export const site = process.env.WEB_SITE_DIR || join(root, 'build', 'web');
export const nativeTwin = (program) => join(process.env.HOST_BUILD_DIR || join(root, 'build', 'host'), 'twin', program);

const BROWSER = process.env.CHROMIUM || ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((p) => existsSync(p));

export async function start(dir = site) {
  const server = await serve(dir, 0);
  const browser = await chromium.launch({
    executablePath: BROWSER,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const base = `http://127.0.0.1:${server.address().port}/`;
  return {
    base,
    browser,
    // options: a browser context's (viewport, isMobile, hasTouch, ...).
    async page(query = '', options = null) {
      const page = options ? await (await browser.newContext(options)).newPage() : await browser.newPage();
      const errors = [];
      page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
      page.on('pageerror', (e) => errors.push(String(e)));
      await page.goto(`${base}${query}`);
      await page.evaluate(() => window.twin.ready());
      return { page, errors };
    },
    async close() {
      await browser.close();
      server.close();
    },
  };
}
