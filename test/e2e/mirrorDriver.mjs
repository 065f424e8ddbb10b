// Chromium as broadcasting software's browser source, driven by a native end-to-end test over stdin/stdout:
// one JSON command a line in, one JSON answer a line out. Not a test file of its own.
import readline from 'node:readline';
import fs from 'node:fs/promises';
import { launchBrowser } from './support.mjs';

const browser = await launchBrowser();
/** @type {Map<string, import('playwright-core').Page>} */
const pages = new Map();
/** @type {Map<string, string[]>} */
const errors = new Map();

// Reads one pixel of a PNG by drawing it on a canvas in a blank page.
async function pixel(file, x, y) {
  const page = await browser.newPage();
  try {
    const data = (await fs.readFile(file)).toString('base64');
    return await page.evaluate(async ({ data, x, y }) => {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      return [...context.getImageData(x, y, 1, 1).data];
    }, { data, x, y });
  } finally {
    await page.close();
  }
}

// Scales a window capture up to the source's size, as broadcasting software scales a captured window.
async function upscale(from, to, width, height) {
  const page = await browser.newPage({ viewport: { width, height } });
  try {
    const data = (await fs.readFile(from)).toString('base64');
    await page.setContent(`<body style="margin:0;background:#000"><img style="width:${width}px;height:${height}px;display:block" src="data:image/png;base64,${data}"></body>`);
    await page.evaluate(() => document.querySelector('img').decode());
    await page.screenshot({ path: to });
  } finally {
    await page.close();
  }
}

const commands = {
  async open({ name, url, width, height }) {
    const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: 1 });
    const page = await context.newPage();
    const list = [];
    errors.set(name, list);
    page.on('pageerror', (error) => list.push(String(error)));
    page.on('console', (message) => { if (message.type() === 'error') list.push(message.text()); });
    const response = await page.goto(url);
    pages.set(name, page);
    return { status: response ? response.status() : 0 };
  },
  async eval({ name, body }) {
    return pages.get(name).evaluate(`(async () => { ${body} })()`);
  },
  // Checked once a frame: the page's policy refuses the string evaluation waitForFunction relies on.
  async waitFor({ name, expression, timeout = 10000 }) {
    const page = pages.get(name);
    const deadline = Date.now() + timeout;
    let last;
    while (Date.now() < deadline) {
      last = await page.evaluate(expression);
      if (last) return true;
      await page.evaluate('new Promise((done) => requestAnimationFrame(() => done()))');
    }
    throw new Error(`esperado ${expression}; último valor ${JSON.stringify(last)}`);
  },
  async shot({ name, path, omitBackground = false }) {
    await pages.get(name).screenshot({ path, omitBackground });
    return true;
  },
  async close({ name }) {
    await pages.get(name).context().close();
    pages.delete(name);
    return true;
  },
  errors: ({ name }) => errors.get(name) ?? [],
  pixel: ({ path, x, y }) => pixel(path, x, y),
  upscale: ({ from, to, width, height }) => upscale(from, to, width, height),
};

const lines = readline.createInterface({ input: process.stdin });
for await (const line of lines) {
  const { cmd, ...args } = JSON.parse(line);
  let answer;
  try {
    answer = { ok: true, value: (await commands[cmd](args)) ?? null };
  } catch (error) {
    answer = { ok: false, error: String(error && error.message ? error.message : error) };
  }
  process.stdout.write(`${JSON.stringify(answer)}\n`);
}
await browser.close();
