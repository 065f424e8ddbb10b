// The element helper runs in a real engine: Debian's Chromium, loading the module from the served web/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveWeb, launchBrowser } from '../e2e/support.mjs';

let server;
let browser;
let page;

before(async () => {
  server = await serveWeb();
  browser = await launchBrowser();
  page = await browser.newPage();
  await page.goto(`${server.url}/js/domNode.mjs`);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('domNode builds one element from props and children; text never becomes markup', async () => {
  const result = await page.evaluate(async () => {
    const { domNode } = await import('/js/domNode.mjs');
    const clicks = [];
    const child = domNode('em', null, 'dentro');
    const el = domNode('button', {
      class: 'pill live-on', dataset: { side: 'left', count: 3, skip: null }, onClick: () => clicks.push('click'),
      title: 'dica', disabled: true, 'aria-label': 'rótulo', type: 'button', hidden: null, value: undefined,
      onMouseOver: 'window.__hit = 1', onfocus: 'window.__hit = 2',
    }, '<b>negrito</b>', null, 0, child, undefined, ['a', ['b', domNode('i', {}, 'c')]]);
    el.disabled = false;
    el.click();
    el.dispatchEvent(new MouseEvent('mouseover'));
    el.dispatchEvent(new FocusEvent('focus'));
    return {
      handlers: el.getAttributeNames().filter((name) => name.startsWith('on')), hit: window.__hit ?? null,
      html: el.outerHTML, clicks, className: el.className, side: el.dataset.side, count: el.dataset.count,
      hasSkip: 'skip' in el.dataset, title: el.title, aria: el.getAttribute('aria-label'),
      hidden: el.hidden, boldTags: el.querySelectorAll('b').length, text: el.textContent,
    };
  });
  assert.deepEqual(result.clicks, ['click']);
  assert.deepEqual([result.handlers, result.hit], [[], null], 'a text on an on… prop never becomes code');
  assert.equal(result.className, 'pill live-on');
  assert.deepEqual([result.side, result.count, result.hasSkip], ['left', '3', false]);
  assert.deepEqual([result.title, result.aria, result.hidden], ['dica', 'rótulo', false]);
  assert.equal(result.boldTags, 0);
  assert.equal(result.text, '<b>negrito</b>0dentroabc');
  assert.match(result.html, /&lt;b&gt;negrito&lt;\/b&gt;0<em>dentro<\/em>ab<i>c<\/i><\/button>$/);
});

test('replaceChildren swaps all children the same way and returns the parent', async () => {
  const result = await page.evaluate(async () => {
    const { domNode, replaceChildren } = await import('/js/domNode.mjs');
    const list = domNode('ul', { id: 'lista' }, domNode('li', null, 'velho'), domNode('li', null, 'velho 2'));
    const same = replaceChildren(list, domNode('li', null, 'novo'), null, '<script>x</script>');
    const emptied = replaceChildren(domNode('p', null, 'texto')).childNodes.length;
    return { same: same === list, html: list.innerHTML, emptied, id: list.id };
  });
  assert.deepEqual(result, { same: true, html: '<li>novo</li>&lt;script&gt;x&lt;/script&gt;', emptied: 0, id: 'lista' });
});
