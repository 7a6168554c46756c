// Drives the outcrop page in headless Chromium against the real program that tests/page/run
// started: tuning on images made here, live updates, messages, guidance, the batch run with every
// file's outcome, cancelling and trying first, narrow windows and an accessibility audit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { writeBmp, writePng, shapes, lightBackground, oneObject, grainyObject, texturedObject, scannedPage, frameFillingCross, spotOnLight } from './images.mjs';

const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

const URL = process.env.OUTCROP_URL || 'http://127.0.0.1:8080/';
const SITE = process.env.OUTCROP_SITE;
const SHOTS = process.env.OUTCROP_SCREENSHOTS;
const CHROMIUM = process.env.OUTCROP_CHROMIUM || '/usr/bin/chromium';
const STEP_ROUTES = ['/load', '/gray', '/binary', '/ContourArea', '/MinAreaRect', '/crop', '/chain'];
const WAIT = { timeout: 20000 };

let browser;
let page;
let inFlight = 0;
let maxInFlight = 0;

function isStep(request) {
  return STEP_ROUTES.includes(new globalThis.URL(request.url()).pathname);
}

before(async () => {
  assert.ok(SITE, 'OUTCROP_SITE names the folder outcrop runs in');
  writeBmp(path.join(SITE, 'shapes.bmp'), shapes());
  writeBmp(path.join(SITE, 'light.bmp'), lightBackground());
  fs.mkdirSync(path.join(SITE, 'batch'));
  writeBmp(path.join(SITE, 'batch', 'a.bmp'), shapes());
  writeBmp(path.join(SITE, 'batch', 'b.bmp'), oneObject(200, 150, 30, 20, 90, 70));
  fs.writeFileSync(path.join(SITE, 'batch', 'broken.bmp'), 'this is not an image\n');
  writeBmp(path.join(SITE, 'batch', 'c.bmp'), oneObject(260, 180, 100, 40, 60, 110));
  fs.mkdirSync(path.join(SITE, 'stop'));
  writeBmp(path.join(SITE, 'stop', '1.bmp'), shapes());
  writeBmp(path.join(SITE, 'stop', '2.bmp'), oneObject(200, 150, 30, 20, 90, 70));
  writeBmp(path.join(SITE, 'stop', '3.bmp'), shapes());
  writeBmp(path.join(SITE, 'big.bmp'), oneObject(3000, 2000, 500, 400, 1200, 900));
  fs.mkdirSync(path.join(SITE, 'scans'));
  writeBmp(path.join(SITE, 'scans', 'page.bmp'), scannedPage());
  // One file of each outcome, in the order a run takes them.
  for (const dir of ['mixed', 'trial']) {
    fs.mkdirSync(path.join(SITE, dir));
    writeBmp(path.join(SITE, dir, 'a.bmp'), shapes());
    writeBmp(path.join(SITE, dir, 'b.bmp'), lightBackground());
    fs.writeFileSync(path.join(SITE, dir, 'c.bmp'), 'this is not an image\n');
    writeBmp(path.join(SITE, dir, 'd.bmp'), oneObject(200, 150, 30, 20, 90, 70));
    writeBmp(path.join(SITE, dir, 'e.bmp'), oneObject(60, 60, 0, 0, 0, 0));
    writeBmp(path.join(SITE, dir, 'f.bmp'), shapes());
  }
  fs.mkdirSync(path.join(SITE, 'mixed', 'crop', 'd.bmp'), { recursive: true }); // d's cut-out cannot be written
  fs.mkdirSync(path.join(SITE, 'many'));
  writePng(path.join(SITE, 'many', '000.png'), grainyObject(1600, 1200, 200, 150, 1000, 800));
  for (let i = 1; i < 40; i++) {
    fs.copyFileSync(path.join(SITE, 'many', '000.png'), path.join(SITE, 'many', `${String(i).padStart(3, '0')}.png`));
  }
  // A run long enough to reload the page in the middle of it, and to open another tab: files
  // whose cut-outs take a while to encode (links to one file, so they take no room).
  fs.mkdirSync(path.join(SITE, 'long'));
  writePng(path.join(SITE, 'slow.png'), texturedObject(2000, 1500, 200, 150, 1600, 1200));
  for (let i = 0; i < 160; i++) {
    fs.linkSync(path.join(SITE, 'slow.png'), path.join(SITE, 'long', `${String(i).padStart(3, '0')}.png`));
  }
  // Folders that give a run no file, each for its own reason.
  fs.mkdirSync(path.join(SITE, 'empty'));
  fs.writeFileSync(path.join(SITE, 'afile'), 'a file where a folder was meant\n');
  fs.mkdirSync(path.join(SITE, 'camera'));
  for (const name of ['IMG_0001.JPG', 'IMG_0002.JPEG', 'IMG_0003.jpeg']) {
    fs.copyFileSync(path.join(SITE, 'shapes.bmp'), path.join(SITE, 'camera', name));
  }
  // Cut-outs that are the whole frame for either reason, and a speck.
  fs.mkdirSync(path.join(SITE, 'wholes'));
  writeBmp(path.join(SITE, 'wholes', 'a.bmp'), shapes());
  writeBmp(path.join(SITE, 'wholes', 'b.bmp'), lightBackground());
  writeBmp(path.join(SITE, 'wholes', 'c.bmp'), lightBackground());
  writeBmp(path.join(SITE, 'cross.bmp'), frameFillingCross());
  writeBmp(path.join(SITE, 'spot.bmp'), spotOnLight());

  browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  page = await context.newPage();
  page.on('request', (r) => { if (isStep(r)) maxInFlight = Math.max(maxInFlight, ++inFlight); });
  page.on('requestfinished', (r) => { if (isStep(r)) inFlight--; });
  page.on('requestfailed', (r) => { if (isStep(r)) inFlight--; });
  await page.goto(URL);
});

after(async () => {
  await browser?.close();
});

async function shot(name, p = page) {
  await p.screenshot({ path: path.join(SHOTS, `${name}.png`) });
}

// Waits until no edit is pending and the chain has stopped running.
async function settled(p = page) {
  await p.waitForFunction(() => document.body.dataset.busy === '', null, WAIT);
}

async function stepStates(p = page) {
  return p.$$eval('.step', (els) => els.map((e) => e.dataset.state));
}

async function cropSize(p = page) {
  const text = await p.textContent('#crop-size');
  const m = /(\d+) × (\d+)/.exec(text);
  assert.ok(m, `crop size shown, got "${text}"`);
  return [Number(m[1]), Number(m[2])];
}

// A cut-out's size, allowing the one pixel that a fitted box may differ by.
function assertNear(actual, expected, what) {
  const ok = Math.abs(actual[0] - expected[0]) <= 1 && Math.abs(actual[1] - expected[1]) <= 1;
  assert.ok(ok, `${what}: ${actual.join('×')} should be about ${expected.join('×')}`);
}

// No serious or critical finding of axe-core in the page as it stands.
async function audit(state, p = page) {
  if (!(await p.evaluate(() => typeof window.axe === 'object'))) await p.addScriptTag({ path: AXE });
  const found = await p.evaluate(async () => (await window.axe.run(document, { resultTypes: ['violations'] }))
    .violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 4).map((n) => n.target.join(' ')).join(' | ')}`));
  assert.deepEqual(found, [], `axe-core, ${state}:\n${found.join('\n')}`);
}

async function marksOf(list, p = page) {
  return p.$$eval(`${list} li[data-mark]`, (els) => els.map((e) => e.dataset.mark));
}

async function previewNatural(p = page) {
  return p.$eval('#preview', (img) => (img.hidden ? null : [img.naturalWidth, img.naturalHeight]));
}

async function loadPath(file) {
  await page.fill('#path', file);
  await page.press('#path', 'Enter');
  await settled();
}

test('the start shows the demo picture, a line of guidance and the defaults', async () => {
  await page.waitForFunction(() => {
    const img = document.getElementById('preview');
    return !img.hidden && img.naturalWidth > 0;
  }, null, WAIT);
  assert.deepEqual(await previewNatural(), [384, 303]);
  assert.match(await page.textContent('#view-title'), /Demo/);
  assert.match(await page.textContent('#guide'), /Load an image.*Find settings/);
  assert.equal(await page.inputValue('#path'), 'demo.png');
  assert.equal(await page.inputValue('#thresh'), '127');
  assert.equal(await page.inputValue('#maxvalue'), '255');
  assert.equal(await page.inputValue('#rank'), '0');
  assert.deepEqual(await stepStates(), ['idle', 'idle', 'idle', 'idle', 'idle', 'idle']);
  assert.equal((await page.textContent('h1')).trim(), 'outcrop');
  await shot('01-start');
  await audit('at the start');
});

test('every control has a label and nothing overflows at 1280×800', async () => {
  const unlabelled = await page.$$eval('input, select, button', (els) => els
    .filter((e) => !(e.labels && e.labels.length) && !e.getAttribute('aria-label') &&
      !e.getAttribute('aria-labelledby') && !e.textContent.trim())
    .map((e) => e.id || e.outerHTML.slice(0, 60)));
  assert.deepEqual(unlabelled, []);
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(overflow <= 0, `page is ${overflow}px wider than the window`);
  const offscreen = await page.$$eval('#path, #load, #thresh, #rank, #dir, #batch-start, #zoom-actual', (els) =>
    els.filter((e) => { const r = e.getBoundingClientRect(); return r.right > window.innerWidth || r.left < 0; })
      .map((e) => e.id));
  assert.deepEqual(offscreen, []);
});

test('loading an image runs the chain through Crop', async () => {
  await loadPath('shapes.bmp');
  assert.deepEqual(await stepStates(), ['done', 'done', 'done', 'done', 'done', 'done']);
  // Rank 0 at threshold 127 is the bright 80×60 inner rectangle.
  assertNear(await cropSize(), [80, 60], 'cut-out');
  assertNear(await previewNatural(), [80, 60], 'preview of the crop');
  assert.match(await page.textContent('#view-size'), /\d+ × \d+ px/);
  assert.equal(await page.isVisible('#advice'), false);
  await shot('02-chain');

  await page.click('#step-load .step-head');
  assert.deepEqual(await previewNatural(), [320, 240]);
  await page.click('#zoom-actual');
  assert.match(await page.textContent('#view-size'), /320 × 240 px · 100%/);
  await page.click('#zoom-fit');
  await page.click('#step-crop .step-head');
  await audit('after a whole chain');
});

test('previews come at the size shown, thumbnails from them, the actual pixels only when asked', async () => {
  const asked = [];
  const onRequest = (r) => { if (isStep(r)) asked.push(new globalThis.URL(r.url()).searchParams.get('fit')); };
  page.on('request', onRequest);
  try {
    await loadPath('big.bmp');
  } finally {
    page.off('request', onRequest);
  }
  assert.deepEqual(await stepStates(), ['done', 'done', 'done', 'done', 'done', 'done']);
  const stage = await page.$eval('#stage', (el) => Math.max(el.clientWidth, el.clientHeight) * devicePixelRatio);
  assert.equal(asked.length, 1, 'one request runs the whole chain');
  for (const fit of asked) assert.equal(Number(fit), Math.ceil(stage), `fit=${fit} is the stage's longer side`);
  // The sizes shown are the picture's, not the preview's.
  assertNear(await cropSize(), [1200, 900], 'cut-out');
  assert.match(await page.textContent('#crop-size'), /of 3000 × 2000/);
  await page.click('#step-load .step-head');
  const [w, h] = await previewNatural();
  assert.ok(Math.max(w, h) <= Math.ceil(stage) && w > 100, `load preview ${w}×${h} fits ${stage}`);
  assert.match(await page.textContent('#view-size'), /3000 × 2000 px/);
  const thumb = await page.$eval('#step-load .thumb img', (img) => [img.naturalWidth, img.naturalHeight, img.src.length]);
  assert.ok(thumb[0] <= 104 && thumb[1] <= 74, `thumbnail ${thumb[0]}×${thumb[1]}`);
  assert.ok(thumb[2] < 20000, `thumbnail data ${thumb[2]} characters`);

  await page.click('#zoom-actual');
  await page.waitForFunction(() => document.getElementById('preview').naturalWidth === 3000, null, WAIT);
  await settled();
  assert.deepEqual(await previewNatural(), [3000, 2000]);
  assert.match(await page.textContent('#view-size'), /3000 × 2000 px · 100%/);
  await page.click('#zoom-fit');
  await page.click('#step-crop .step-head');
  await loadPath('shapes.bmp');
});

test('moving the threshold re-runs the chain and the cut-out follows, one request at a time', async () => {
  maxInFlight = 0;
  // Drag the slider down in small moves, as a hand would.
  for (const v of [120, 110, 100, 90, 80, 70, 60]) {
    await page.$eval('#thresh-range', (el, value) => {
      el.value = String(value);
      el.dispatchEvent(new Event('input', { bubbles: true }));
    }, v);
    await page.waitForTimeout(40);
  }
  assert.equal(await page.inputValue('#thresh'), '60');
  await settled();
  assert.deepEqual(await stepStates(), ['done', 'done', 'done', 'done', 'done', 'done']);
  // At 60 the gray 160×140 rectangle joins the bright one and becomes the largest contour.
  assertNear(await cropSize(), [160, 140], 'cut-out at threshold 60');
  assert.equal(maxInFlight, 1, 'step requests never overlap');
  await shot('03-threshold');

  await page.fill('#thresh', '127');
  await settled();
  assertNear(await cropSize(), [80, 60], 'cut-out back at threshold 127');
});

test('a change made while a chain is on its way waits for it, then the latest change runs', async () => {
  // Hold the first chain long enough for the user to move on twice.
  const froms = [];
  const chain = /\/chain(\?|$)/;
  await page.route(chain, async (route) => {
    froms.push(new globalThis.URL(route.request().url()).searchParams.get('from'));
    if (froms.length === 1) await new Promise((r) => setTimeout(r, 600));
    await route.continue();
  });
  await page.evaluate(() => {
    window.shownCrops = [];
    new MutationObserver(() => window.shownCrops.push(document.getElementById('crop-size').textContent))
      .observe(document.getElementById('crop-size'), { childList: true, characterData: true, subtree: true });
  });
  maxInFlight = 0;
  const setSlider = (v) => page.$eval('#thresh-range', (el, value) => {
    el.value = String(value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }, v);
  // Edits run at once, so the wait starts before the edit that sends the request.
  const first = page.waitForRequest(chain);
  await setSlider(100); // 100 cuts the 160×140 rectangle
  await first;
  await setSlider(110);
  const box = await page.inputValue('#box');
  await page.selectOption('#box', box === 'tight' ? 'upright' : 'tight');
  await page.selectOption('#box', box);
  await setSlider(127);
  await settled();
  await page.unroute(chain);
  // The held chain was not given up: its cut-out showed, then one chain ran with the latest
  // settings, from the earliest step they changed.
  assert.deepEqual(froms, ['binary', 'binary']);
  assert.equal(maxInFlight, 1, 'step requests never overlap');
  assertNear(await cropSize(), [80, 60], 'cut-out of the latest threshold');
  const shown = await page.evaluate(() => window.shownCrops);
  assert.ok(shown.some((t) => /16\d × 14\d/.test(t)), `the held chain's cut-out showed: ${shown.join(' | ')}`);
  assert.deepEqual(await stepStates(), ['done', 'done', 'done', 'done', 'done', 'done']);
});

test('a change made while the last answer is still being painted runs too', async () => {
  await settled();
  // The next answer's first preview takes 600 ms to decode, so that Load lands while the page
  // paints every time.
  await page.evaluate(() => {
    const Real = window.Image;
    window.paintHeld = 'next';
    window.Image = function Image() {
      const img = new Real();
      if (window.paintHeld !== 'next') return img;
      window.paintHeld = 'now';
      let onload = null;
      Object.defineProperty(img, 'onload', { get: () => onload, set: (f) => { onload = f; } });
      img.addEventListener('load', (e) => setTimeout(() => {
        window.paintHeld = 'done';
        if (onload) onload(e);
      }, 600));
      return img;
    };
  });
  const froms = [];
  const listen = (r) => {
    if (/\/chain(\?|$)/.test(r.url())) froms.push(new globalThis.URL(r.url()).searchParams.get('from'));
  };
  page.on('request', listen);
  try {
    await page.$eval('#thresh-range', (el) => {
      el.value = String(Number(el.value) === 100 ? 110 : 100);
      el.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await page.waitForFunction(() => window.paintHeld === 'now', null, WAIT);
    await page.click('#load');
    await settled();
    assert.deepEqual(froms, ['binary', 'load'], 'the load made while painting ran');
    assert.deepEqual(await stepStates(), ['done', 'done', 'done', 'done', 'done', 'done']);
  } finally {
    page.off('request', listen);
  }
});

test('a page whose picture another window replaced says so and loads its own again', async () => {
  const a = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const b = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const load = async (p, file) => {
    await p.goto(URL);
    await p.fill('#path', file);
    await p.press('#path', 'Enter');
    await settled(p);
  };
  try {
    await load(a, 'shapes.bmp');
    const mine = await a.textContent('#crop-size');
    await load(b, 'light.bmp');
    await a.$eval('#thresh-range', (el) => {
      el.value = String(Number(el.value) - 1);
      el.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await settled(a);
    assert.match(await a.textContent('#stage-msg'), /Another window loaded another picture/);
    assert.equal(await a.getAttribute('#step-binary', 'data-state'), 'failed');
    await a.click('#stage-msg button');
    await settled(a);
    assert.deepEqual(await stepStates(a), ['done', 'done', 'done', 'done', 'done', 'done']);
    assert.equal(await a.textContent('#crop-size'), mine, 'its own picture again');
  } finally {
    await a.close();
    await b.close();
    // The other tests' page had its picture replaced too: it loads its own again.
    await page.click('#load');
    await settled();
  }
});

test('a step whose preview came during a drag gets its thumbnail once the steps settle', async () => {
  // Share of the Threshold step's thumbnail that is white.
  const whiteOfThumb = () => page.$eval('#step-binary .thumb img', (img) => {
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    let white = 0;
    for (let k = 0; k < d.length; k += 4) if (d[k] > 127) white++;
    return white / (d.length / 4);
  });
  const at127 = await whiteOfThumb();
  // A threshold change is held on its way while the box changes: the next chain runs from the
  // Box step only, so the Threshold step keeps the held chain's preview, shown while that next
  // chain was on its way.
  const chain = /\/chain(\?|$)/;
  const froms = [];
  await page.route(chain, async (route) => {
    froms.push(new globalThis.URL(route.request().url()).searchParams.get('from'));
    if (froms.length === 1) await new Promise((r) => setTimeout(r, 400));
    await route.continue();
  });
  const box = await page.inputValue('#box');
  const first = page.waitForRequest(chain);
  await page.$eval('#thresh-range', (el) => { el.value = '100'; el.dispatchEvent(new Event('input', { bubbles: true })); });
  await first;
  await page.selectOption('#box', box === 'tight' ? 'upright' : 'tight');
  await settled();
  await page.unroute(chain);
  assert.deepEqual(froms, ['binary', 'MinAreaRect']);
  // At 100 the gray rectangle turns white too: the thumbnail is the held chain's, not 127's.
  const at100 = await whiteOfThumb();
  assert.ok(at100 > at127 + 0.1, `Threshold thumbnail white share ${at100.toFixed(2)} at 100, ${at127.toFixed(2)} at 127`);
  await page.selectOption('#box', box);
  await page.fill('#thresh', '127');
  await settled();
});

test('an automatic threshold disables the threshold field', async () => {
  await page.selectOption('#tauto', '8');
  assert.equal(await page.isDisabled('#thresh'), true);
  assert.equal(await page.isDisabled('#thresh-range'), true);
  await settled();
  assert.equal(await page.getAttribute('#step-binary', 'data-state'), 'done');
  await page.selectOption('#tauto', '0');
  assert.equal(await page.isDisabled('#thresh'), false);
  await settled();
});

test('stepping the rank past the last contour shows a message instead of a picture', async () => {
  await page.click('#rank-next');
  await settled();
  assert.equal(await page.inputValue('#rank'), '1');
  assertNear(await cropSize(), [40, 40], 'rank 1 is the small square');

  // Left and Right belong to the rank control only.
  for (const elsewhere of ['#stage', '#thresh-range', '#path']) {
    await page.focus(elsewhere);
    await page.keyboard.press('ArrowRight');
    await settled();
    assert.equal(await page.inputValue('#rank'), '1', `ArrowRight in ${elsewhere}`);
  }
  await page.fill('#path', 'shapes.bmp');
  await page.$eval('#thresh-range', (el) => { el.value = '127'; el.dispatchEvent(new Event('input', { bubbles: true })); });
  await settled();
  await page.focus('#rank');
  await page.keyboard.press('ArrowRight');
  await settled();
  assert.equal(await page.inputValue('#rank'), '2');
  assert.equal(await page.getAttribute('#step-contour', 'data-state'), 'failed');
  assert.equal(await previewNatural(), null, 'no broken image');
  const message = await page.textContent('#stage-msg');
  assert.match(message, /rank 2/);
  assert.match(message, /only 2 contours/);
  assert.match(await page.textContent('#step-contour .step-msg'), /rank 2/);
  await shot('04-rank-beyond');
  await audit('with a failed step');

  await page.click('#fix-rank-prev-stage');
  await settled();
  assert.equal(await page.inputValue('#rank'), '1');
  assert.equal(await page.getAttribute('#step-crop', 'data-state'), 'done');
  // Far beyond them, the fix offers the last rank at once, as outcrop counts them.
  await page.fill('#rank', '999');
  await settled();
  assert.match(await page.textContent('#stage-msg'), /only 2 contours \(ranks 0 to 1\)/);
  assert.equal(await page.textContent('#fix-rank-prev-stage'), 'Use rank 1');
  await page.click('#fix-rank-prev-stage');
  await settled();
  assert.equal(await page.inputValue('#rank'), '1');
  // A path pasted in quotes, as "Copy as path" gives it, is the path.
  await page.fill('#path', '  "shapes.bmp" ');
  await page.press('#path', 'Enter');
  await settled();
  assert.equal(await page.inputValue('#path'), 'shapes.bmp');
  assert.equal(await page.getAttribute('#step-crop', 'data-state'), 'done');
  await page.focus('#rank-prev');
  await page.keyboard.press('ArrowLeft');
  await settled();
  assert.equal(await page.inputValue('#rank'), '0');
});

test('a file that does not load is named in a clear message', async () => {
  await loadPath('no-such-file.png');
  assert.equal(await page.getAttribute('#step-load', 'data-state'), 'failed');
  assert.match(await page.textContent('#step-load .step-msg'), /no-such-file\.png/);
  const message = await page.textContent('#stage-msg');
  assert.match(message, /“no-such-file\.png” did not load/);
  assert.equal(await previewNatural(), null);
  assert.match(message, /no file or folder of that name/);
  await shot('05-load-error');
  // A folder and a file that is no image get their own words.
  for (const [file, words] of [['batch', /it is a folder/], ['batch/broken.bmp', /not a PNG, JPG or BMP image/]]) {
    await loadPath(file);
    assert.match(await page.textContent('#stage-msg'), words, file);
  }
});

test('a light background gets guidance and a one-click fix', async () => {
  await loadPath('light.bmp');
  assert.deepEqual(await cropSize(), [300, 200]);
  assert.equal(await page.isVisible('#advice'), true);
  assert.match(await page.textContent('#advice'), /whole image/);
  assert.match(await page.textContent('#crop-size'), /whole image/);
  await shot('06-light-guidance');

  await page.click('#fix-invert');
  await settled();
  assert.equal(await page.inputValue('#ttype'), '1');
  assertNear(await cropSize(), [80, 80], 'cut-out with the inverted threshold');
  assert.equal(await page.isVisible('#advice'), false);
  await shot('07-light-fixed');
});

test('the parameters persist across visits', async () => {
  await page.reload();
  // The preview outcrop still holds is the last step's of the earlier visit, not the demo.
  await page.waitForFunction(() => !document.getElementById('preview').hidden, null, WAIT);
  assert.equal(await page.textContent('#view-title'), 'Last preview');
  assert.equal(await page.inputValue('#path'), 'light.bmp');
  assert.equal(await page.inputValue('#ttype'), '1');
  assert.equal(await page.inputValue('#rank'), '0');
  const saved = page.waitForRequest('**/SaveParam', WAIT);
  await page.click('#save');
  await saved;
  await page.waitForFunction(() => document.getElementById('save-msg').textContent !== '', null, WAIT);
  assert.equal(await page.textContent('#save-msg'), 'Parameters saved in this browser');
  await page.selectOption('#ttype', '0');
  await settled();
});

test('while a batch runs the bar, counts and marks follow the status', async () => {
  // Hold the run's answer and show a status from the middle of a run, to see the page mid-way.
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route('**/batch', async (route) => { await held; await route.fulfill({ status: 200, contentType: 'text/plain', body: 'ok' }); });
  let polls = 0;
  await page.route('**/getstatu', (route) => (polls++, route.fulfill({
    status: 200,
    contentType: 'application/json',
    body: JSON.stringify({
      f: [{ path: 'x/1.bmp', statu: true }, { path: 'x/2.bmp', statu: false },
        { path: 'x/3.bmp', statu: true }, { path: 'x/4.bmp', statu: false }, { path: 'x/5.bmp', statu: false }],
      statu: false,
    }),
  })));
  await page.fill('#dir', 'x');
  const disabledAtOnce = await page.evaluate(() => {
    document.getElementById('batch-start').click();
    return document.getElementById('batch-start').disabled;
  });
  assert.equal(disabledAtOnce, true, 'Start is disabled while the run is under way');
  await page.waitForFunction(() => document.querySelectorAll('#batch-files li[data-mark]').length === 5, null, WAIT);
  const marks = await page.$$eval('#batch-files li', (els) => els.map((e) => e.dataset.mark));
  assert.deepEqual(marks, ['done', 'failed', 'done', 'current', 'waiting']);
  assert.equal(await page.getAttribute('#batch-bar', 'aria-valuenow'), '60');
  assert.match(await page.textContent('#batch-count'), /3 \/ 5/);
  assert.match(await page.textContent('#batch-time'), /elapsed/);
  // The rows stay across polls, so that a click on a name is not lost to the next one.
  await page.evaluate(() => { window.firstRow = document.querySelector('#batch-files li'); });
  const seen = polls;
  for (let i = 0; i < 200 && polls < seen + 2; i++) await page.waitForTimeout(50);
  assert.ok(polls >= seen + 2, 'the page went on polling');
  assert.equal(await page.evaluate(() => window.firstRow.isConnected), true, 'first row kept');
  await shot('08-batch-running');
  release();
  await page.waitForFunction(() => !document.getElementById('batch-summary').hidden, null, WAIT);
  await page.unroute('**/batch');
  await page.unroute('**/getstatu');
});

test('a batch over a folder reaches 100% with every file marked', async () => {
  await page.fill('#dir', 'batch');
  await page.click('#batch-start');
  await page.waitForFunction(() => !document.getElementById('batch-start').disabled, null, WAIT);
  assert.equal(await page.getAttribute('#batch-bar', 'aria-valuenow'), '100');
  const rows = await page.$$eval('#batch-files li', (els) => els.map((e) => [e.querySelector('.name').textContent, e.dataset.mark]));
  assert.deepEqual(rows, [['a.bmp', 'done'], ['b.bmp', 'done'], ['broken.bmp', 'failed'], ['c.bmp', 'done']]);
  const summary = await page.textContent('#batch-summary');
  assert.match(summary, /3 of 4 cropped/);
  assert.match(summary, /1 could not be read/);
  for (const name of ['a.bmp', 'b.bmp', 'c.bmp']) {
    assert.ok(fs.existsSync(path.join(SITE, 'batch', 'crop', name)), `crop/${name} written`);
  }
  await page.waitForTimeout(400); // let the bar finish its last move
  await shot('09-batch-done');
});

test('a batch stopped by a file names the file and the reason', async () => {
  await page.uncheck('#perfile');  // the chain's own settings for every file, as a script runs them
  await page.fill('#rank', '1');
  await settled();
  await page.fill('#dir', 'stop');
  await page.click('#batch-start');
  await page.waitForFunction(() => !document.getElementById('batch-start').disabled, null, WAIT);
  const marks = await page.$$eval('#batch-files li', (els) => els.map((e) => e.dataset.mark));
  assert.deepEqual(marks, ['done', 'stopped', 'unreached']);
  const summary = await page.textContent('#batch-summary');
  assert.match(summary, /2\.bmp/);
  assert.match(summary, /no contour at rank 1/);
  await shot('10-batch-stopped');

  // One click loads the file that stopped the run, to tune on it.
  await page.click('#batch-tune-stopped');
  await settled();
  assert.equal(await page.inputValue('#path'), 'stop/2.bmp');
  assert.equal(await page.getAttribute('#step-contour', 'data-state'), 'failed');
  await page.fill('#rank', '0');
  await settled();
});

test('every outcome of a run shows in the list, with cut-out thumbnails and counts', async () => {
  await page.fill('#dir', 'mixed');
  await page.click('#batch-start');
  await page.waitForFunction(() => !document.getElementById('batch-start').disabled, null, WAIT);
  assert.deepEqual(await marksOf('#batch-files'), ['done', 'whole', 'failed', 'unwritable', 'stopped', 'unreached']);
  const what = await page.$$eval('#batch-files .what', (els) => els.map((e) => e.textContent));
  assert.match(what[0], /cropped, 8\d × 6\d of 320 × 240/);
  assert.match(what[1], /whole frame, 300 × 200 of 300 × 200/);
  assert.deepEqual(what.slice(2), ['could not be read', 'could not be written', 'stopped the run here', 'not reached']);
  assert.equal(await page.textContent('#batch-counts'),
    '1 cropped · 1 whole frame — check the threshold · 1 could not be read · 1 could not be written · 1 stopped the run · 1 not reached');
  // Thumbnails of the two cut-outs written, none for the rest.
  await page.waitForFunction(() => [...document.querySelectorAll('#batch-files .cut img')].filter((i) => i.naturalWidth > 0).length === 2, null, WAIT);
  const thumbs = await page.$$eval('#batch-files li', (els) => els.map((e) => {
    const img = e.querySelector('.cut img');
    return img ? [img.naturalWidth, img.naturalHeight] : null;
  }));
  assertNear(thumbs[0], [80, 60], 'thumbnail of a.bmp');
  assert.deepEqual(thumbs[1], [128, 85]);
  assert.deepEqual(thumbs.slice(2), [null, null, null, null]);
  await shot('12-batch-outcomes');
  await audit('with the outcomes of a run');

  // A row loads its source into the tuner.
  await page.click('#batch-files li:nth-child(2) .name');
  await settled();
  assert.equal(await page.inputValue('#path'), 'mixed/b.bmp');
  assert.equal(await page.isVisible('#advice'), true, 'the whole-frame advice shows for it');
});

test('with settings per file, a file the settings miss gets its own and the run goes on', async () => {
  await page.check('#perfile');
  assert.match(await page.textContent('#batch-uses'), /elsewhere with settings found for that file/);
  await page.fill('#dir', 'mixed');
  await page.click('#batch-start');
  await page.waitForFunction(() => !document.getElementById('batch-start').disabled, null, WAIT);
  // The whole frame of b.bmp and the missing rank of the next file no longer stop or spoil it.
  const marks = await marksOf('#batch-files');
  assert.equal(marks[0], 'done');
  assert.equal(marks[1], 'done');
  assert.deepEqual(marks.slice(2, 4), ['failed', 'unwritable']);
  assert.ok(!marks.includes('stopped') && !marks.includes('unreached'), marks.join(' '));
  const what = await page.$$eval('#batch-files .what', (els) => els.map((e) => e.textContent));
  assert.match(what[1], /cropped, .* · found: /, 'the row says which settings the file got');
  await shot('12b-batch-per-file');
  await audit('with a run of settings per file');
  await page.uncheck('#perfile');
});

// A fresh page's run over dir with settings per file, to its end.
async function runPerFile(p, dir) {
  await p.goto(URL);
  await p.check('#perfile');
  await p.fill('#dir', dir);
  await p.click('#batch-start');
  await p.waitForFunction(() => !document.getElementById('batch-start').disabled, null, WAIT);
}

test('a cut outcrop is unsure of is marked "check it" and counted apart', async () => {
  const p = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  // outcrop's judgement as /outcomes gives it, made doubtful for the run's first file.
  await p.route('**/outcomes', async (route) => {
    const res = await route.fetch();
    const o = await res.json();
    if (o.files && o.files[0]) Object.assign(o.files[0], { confidence: 0.31, review: true });
    await route.fulfill({ response: res, json: o });
  });
  try {
    await runPerFile(p, 'mixed');
    const what = await p.$$eval('#batch-files .what', (els) => els.map((e) => e.textContent));
    assert.match(what[0], /check it: outcrop is unsure of this cut/);
    assert.doesNotMatch(what[1], /check it/);
    assert.match(await p.textContent('#batch-counts'), / · 1 to check$/);
  } finally {
    await p.close();
  }
});

test('a file of the run opens with the settings it was cut with, and says so', async () => {
  const p = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  try {
    await runPerFile(p, 'mixed');
    const files = (await (await fetch(`${URL}outcomes`)).json()).files;
    const k = files.findIndex((f) => f.suggested);
    assert.ok(k >= 0, 'the run gave a file settings of its own');
    const own = files[k].settings;
    await p.click(`#batch-files li[data-path]:nth-child(${k + 1}) .name`);
    await settled(p);
    assert.equal(await p.inputValue('#path'), files[k].path);
    assert.equal(await p.inputValue('#detect'), own.detect || 'threshold');
    assert.equal(await p.inputValue('#box'), own.box);
    assert.equal(Number(await p.inputValue('#thresh')), own.threshold.thresh);
    assert.match(await p.textContent('#view-note'), /settings .* was cut with/);
    // However long the note, it stays inside the preview, at 1024 × 768 too.
    await p.setViewportSize({ width: 1024, height: 768 });
    const inside = await p.$eval('#view-note', (note) => {
      const n = note.getBoundingClientRect(), v = note.parentElement.getBoundingClientRect();
      return n.left >= v.left && n.right <= v.right && note.scrollWidth <= note.clientWidth;
    });
    assert.equal(inside, true, 'the note fits the preview');
    // Any change of the user's own is the user's: the note goes.
    await p.selectOption('#box', own.box === 'tight' ? 'upright' : 'tight');
    await settled(p);
    assert.equal(await p.isHidden('#view-note'), true);
    // Written again alone with the settings as they are now: its row says so.
    assert.equal(await p.isVisible('#write-file'), true);
    await p.click('#write-file');
    await p.waitForFunction(() => /written again with these settings/.test(document.getElementById('batch-notice').textContent), null, WAIT);
    const row = await p.textContent(`#batch-files li[data-path]:nth-child(${k + 1}) .what`);
    assert.match(row, /written again by hand/);
    const after = (await (await fetch(`${URL}outcomes`)).json()).files[k];
    assert.equal(after.by_hand, true);
  } finally {
    await p.close();
  }
});

test('find settings suggests cut-outs of the object and one click applies one', async () => {
  await loadPath('mixed/b.bmp');  // a light ground: the chain's defaults give the whole frame
  assert.equal(await page.isVisible('#advice'), true);
  await page.click('#fix-find');
  await page.waitForSelector('#suggest:not([hidden]) button.cand', WAIT);
  const reasons = await page.$$eval('#suggest button.cand', (els) => els.map((e) => e.textContent));
  assert.ok(reasons.length >= 1 && reasons.length <= 4, reasons.join(' | '));
  await shot('12c-suggestions');
  await audit('with suggestions shown');
  // The keyboard focus is never dropped to the page: it stays on the button pressed, or, where
  // that went, on Find settings.
  assert.notEqual(await page.evaluate(() => document.activeElement.tagName), 'BODY');
  await page.click('#suggest button.cand');
  await settled();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'find');
  assert.equal(await page.isVisible('#advice'), false, 'the suggestion is not the whole frame');
  assert.equal(await page.inputValue('#box'), 'tight');
  const path = await page.inputValue('#path');
  await page.click('#reset');
  await settled();
  assert.equal(await page.inputValue('#path'), path, 'the picture stays loaded');
});

test('scanned prints: every print numbered on the Box step, straightened, and in the trial', async () => {
  await page.selectOption('#kind', 'scan');
  await loadPath('scans/page.bmp');
  assert.equal(await page.inputValue('#detect'), 'scan');
  assert.equal(await page.isChecked('#straighten'), true);
  assert.equal(await page.getAttribute('#step-crop', 'data-state'), 'done');
  await page.click('#step-box .step-head');
  await shot('13a-scan-boxes');
  // The words say what is cut: each print's tilted rectangle, turned straight, shown side by side.
  assert.equal(await page.textContent('#box-line'), 'Cuts each object\'s tilted rectangle, turned straight');
  assert.match(await page.textContent('#crop-size'), /^Each object's cut-out, side by side \(\d+ × \d+ px in all\)$/);
  await page.click('#step-crop .step-head');
  await shot('13b-scan-prints');
  await page.fill('#dir', 'scans');
  await page.click('#batch-try');
  await page.waitForSelector('#trial:not([hidden]) ul', WAIT);
  const pictures = await page.$$eval('#trial li .pic img', (els) => els.map((e) => e.alt));
  assert.deepEqual(pictures, ['trial cut-out 1 of page.bmp', 'trial cut-out 2 of page.bmp']);
  await audit('with scanned prints tried');
  await page.selectOption('#kind', 'one');
  await page.click('#reset');
  await settled();
});

test('a run can be cancelled; the files left stay as they were', async () => {
  await loadPath('shapes.bmp');
  await page.fill('#dir', 'many');
  await page.click('#batch-start');
  await page.waitForSelector('#batch-cancel:not([hidden])', WAIT);
  await page.waitForFunction(() => document.querySelector('#batch-files li[data-mark="done"]'), null, WAIT);
  await page.click('#batch-cancel');
  await page.waitForFunction(() => !document.getElementById('batch-start').disabled, null, WAIT);
  assert.equal(await page.isHidden('#batch-cancel'), true);
  const marks = await marksOf('#batch-files');
  const done = marks.filter((m) => m === 'done').length;
  assert.ok(done >= 1 && done < 40, `${done} of 40 cropped before the cancel`);
  assert.deepEqual(marks, [...Array(done).fill('done'), ...Array(40 - done).fill('cancelled')]);
  assert.match(await page.textContent('#batch-summary'), new RegExp(`Cancelled after .*: ${done} of 40 cropped`));
  assert.equal(await page.textContent('#batch-counts'), `${done} cropped · ${40 - done} cancelled`);
  const written = fs.readdirSync(path.join(SITE, 'many', 'crop')).filter((n) => !n.startsWith('.'));
  assert.equal(written.length, done);
  await shot('13-batch-cancelled');
});

test('trying the settings on a few files shows their cut-outs and writes nothing', async () => {
  await page.uncheck('#perfile');
  await page.fill('#dir', 'trial');
  await page.click('#batch-try');
  await page.waitForSelector('#trial:not([hidden]) ul', WAIT);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'batch-try', 'the focus is kept');
  assert.match(await page.textContent('#trial h3'), /first 4 of 6 files: nothing was written/);
  assert.deepEqual(await marksOf('#trial'), ['done', 'whole', 'failed', 'done']);
  assert.match(await page.textContent('#trial .counts'), /2 cropped · 1 whole frame — check the threshold · 1 could not be read/);
  const pictures = await page.$$eval('#trial li', (els) => els.map((e) => !!e.querySelector('img')));
  assert.deepEqual(pictures, [true, true, false, true]);
  await page.waitForFunction(() => [...document.querySelectorAll('#trial img')].every((i) => i.naturalWidth > 0), null, WAIT);
  assert.equal(fs.existsSync(path.join(SITE, 'trial', 'crop')), false, 'no crop folder');
  // The list of the last run is untouched.
  assert.equal(await page.$$eval('#batch-files li[data-mark]', (els) => els.length), 40);
  await shot('14-trial');
  await audit('with a trial shown');
});

test('at 800 px wide the preview stays the largest thing and nothing overflows', async () => {
  const narrow = await browser.newPage({ viewport: { width: 800, height: 600 } });
  try {
    await narrow.goto(URL);
    await narrow.fill('#path', 'shapes.bmp');
    await narrow.press('#path', 'Enter');
    await settled(narrow);
    const box = (sel) => narrow.$eval(sel, (el) => { const r = el.getBoundingClientRect(); return { w: r.width, h: r.height, top: r.top, bottom: r.bottom }; });
    const stage = await box('#stage'), chain = await box('.chain'), batch = await box('.batch');
    assert.ok(stage.w >= 400, `preview ${stage.w}px wide`);
    assert.ok(stage.w * stage.h > chain.w * chain.h / 2 && stage.w > chain.w, `preview ${stage.w}×${stage.h}, steps ${chain.w}×${chain.h}`);
    assert.ok(batch.top >= stage.bottom - 1, 'the batch goes below the preview');
    const overflow = await narrow.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `page is ${overflow}px wider than the window`);
    const offscreen = await narrow.$$eval('#path, #load, #thresh, #rank, #dir, #batch-start, #batch-try, #zoom-actual', (els) =>
      els.filter((e) => { const r = e.getBoundingClientRect(); return r.right > window.innerWidth || r.left < 0; }).map((e) => e.id));
    assert.deepEqual(offscreen, []);
    // Nor is any control cut off by the edge of its column.
    const clipped = await narrow.$$eval('.chain input, .chain button, .chain select, .batch input, .batch button', (els) =>
      els.filter((e) => {
        const r = e.getBoundingClientRect(), c = e.closest('.col').getBoundingClientRect();
        return r.width > 0 && (r.right > c.right + 0.5 || r.left < c.left - 0.5);
      }).map((e) => e.id || e.textContent.trim()));
    assert.deepEqual(clipped, []);
    await shot('15-narrow', narrow);
    await audit('at 800 px', narrow);
  } finally {
    await narrow.close();
  }
});

test('the page reads well at 1920×1080', async () => {
  const wide = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
  try {
    await wide.goto(URL);
    await wide.fill('#path', 'shapes.bmp');
    await wide.press('#path', 'Enter');
    await settled(wide);
    assert.deepEqual(await stepStates(wide), ['done', 'done', 'done', 'done', 'done', 'done']);
    const overflow = await wide.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0);
    const fontSize = await wide.evaluate(() => parseFloat(getComputedStyle(document.body).fontSize));
    assert.ok(fontSize >= 14, `body text ${fontSize}px`);
    await shot('11-wide', wide);
  } finally {
    await wide.close();
  }
});

// Whether an element is in the window and not covered, at its centre.
async function inSight(p, sel) {
  return p.$eval(sel, (el) => {
    const r = el.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0 && r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth)) return false;
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return !!hit && (el.contains(hit) || hit.contains(el));
  });
}

// The part of the preview's picture that is in the window and not covered, in CSS pixels.
async function previewInSight(p) {
  return p.$eval('#preview', (img) => {
    const r = img.getBoundingClientRect();
    const w = Math.min(r.right, innerWidth) - Math.max(r.left, 0), h = Math.min(r.bottom, innerHeight) - Math.max(r.top, 0);
    if (img.hidden || w <= 0 || h <= 0) return [0, 0];
    const x = Math.max(r.left, 0) + w / 2, y = Math.max(r.top, 0) + h / 2;
    return document.elementFromPoint(x, y) === img ? [Math.round(w), Math.round(h)] : [0, 0];
  });
}

const SIZES = [[800, 600], [1024, 768], [1440, 900], [390, 844]];

for (const [width, height] of SIZES) {
  test(`at ${width}×${height} the cut-out stays in sight while tuning, and the run's progress after Start`, async () => {
    const p = await browser.newPage({ viewport: { width, height } });
    try {
      await p.goto(URL);
      await p.fill('#path', 'shapes.bmp');
      await p.press('#path', 'Enter');
      await settled(p);
      if (width <= 1100) {
        const inner = await p.$eval('.chain', (el) => el.scrollHeight - el.clientHeight);
        assert.ok(inner <= 1, `the steps scroll inside their column by ${inner}px`);
      }
      // Every control of the steps can be brought into sight with the cut-out beside it.
      for (const sel of ['#thresh-range', '#rank', '#box', '#crop-size', '#reset']) {
        await p.$eval(sel, (el) => el.scrollIntoView({ block: 'center' }));
        assert.ok(await inSight(p, sel), `${sel} in sight`);
        const [w, h] = await previewInSight(p);
        assert.ok(w >= 40 && h >= 30, `at ${sel} the cut-out shows ${w}×${h} px`);
      }
      // The threshold's slider is wide enough for a click to land on a value near the thumb.
      const track = await p.$eval('#thresh-range', (el) => { el.scrollIntoView({ block: 'center' }); const r = el.getBoundingClientRect(); return { x: r.left, y: r.top + r.height / 2, w: r.width }; });
      assert.ok(track.w >= 180, `slider ${track.w}px wide for 256 values`);
      assert.equal(await p.inputValue('#thresh'), '127');
      const thumb = 16;  // the track's ends are half a thumb in
      await p.mouse.click(track.x + thumb / 2 + (145 / 255) * (track.w - thumb), track.y);
      await settled(p);
      const value = Number(await p.inputValue('#thresh'));
      assert.ok(Math.abs(value - 145) <= 3, `a click 18 values past the thumb set ${value}`);
      await shot(`16-size-${width}x${height}`, p);

      await p.fill('#dir', 'batch');
      await p.click('#batch-start');
      assert.ok(await inSight(p, '#batch-bar'), 'the bar in sight after Start');
      assert.ok(await inSight(p, '#batch-count'), 'the counts in sight after Start');
      await p.waitForFunction(() => !document.getElementById('batch-summary').hidden, null, WAIT);
      assert.ok(await inSight(p, '#batch-count'), 'the counts in sight at the end');
      await shot(`17-size-${width}x${height}-run`, p);
      await audit(`at ${width}×${height}`, p);
    } finally {
      await p.close();
    }
  });
}

test('at 1440×900 a trial gives way to the run: the bar and the list keep their room', async () => {
  const p = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  try {
    await p.goto(URL);
    await p.fill('#dir', 'trial');
    await p.click('#batch-try');
    await p.waitForSelector('#trial:not([hidden]) ul', WAIT);
    // Another folder: the trial was of the one before.
    await p.fill('#dir', 'tria');
    assert.equal(await p.isHidden('#trial'), true, 'the trial goes with its folder');
    await p.fill('#dir', 'trial');
    await p.click('#batch-try');
    await p.waitForSelector('#trial:not([hidden]) ul', WAIT);
    await p.fill('#dir', 'many');
    await p.click('#batch-try');
    await p.waitForSelector('#trial:not([hidden]) ul', WAIT);
    await p.click('#batch-start');
    assert.equal(await p.isHidden('#trial'), true, 'a run clears the trial');
    await p.waitForFunction(() => !document.getElementById('batch-summary').hidden, null, { timeout: 60000 });
    const bar = await p.$eval('#batch-bar', (el) => el.getBoundingClientRect().height);
    const list = await p.$eval('#batch-files', (el) => el.getBoundingClientRect().height);
    const row = await p.$eval('#batch-files li', (el) => el.getBoundingClientRect().height);
    assert.ok(bar >= 8, `bar ${bar}px high`);
    assert.ok(list >= 4 * row, `list ${list}px high, ${(list / row).toFixed(1)} rows`);
    await shot('18-trial-then-run', p);
  } finally {
    await p.close();
  }
});

test('a folder that gives no file says why, the same in a run and in a trial', async () => {
  const where = SITE.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const cases = [
    ['nowhere', new RegExp(`There is no folder “nowhere” in ${where}`)],
    ['afile', /“afile” is a file, not a folder/],
    ['empty', /“empty” is empty of pictures/],
    ['camera', /IMG_0001\.JPG, IMG_0002\.JPEG and IMG_0003\.jpeg were left out: the match is case-sensitive.*\.jpeg, \.tif and \.webp are not among the patterns.*Tick “Every picture” to include them/],
  ];
  const said = [];
  for (const [dir, words] of cases) {
    await page.fill('#dir', dir);
    await page.click('#batch-start');
    await page.waitForFunction(() => !document.getElementById('batch-start').disabled &&
      /folder|pictures|left out/.test(document.getElementById('batch-summary').textContent), null, WAIT);
    const summary = await page.textContent('#batch-summary');
    assert.match(summary, words, dir);
    assert.equal(await page.textContent('#batch-count'), 'No files to crop');
    assert.equal(await page.textContent('#batch-time'), '', 'no clock for a run of no file');
    assert.equal(await page.getAttribute('#batch-bar', 'aria-valuenow'), '0');
    said.push(summary);
    await page.click('#batch-try');
    await page.waitForSelector('#trial:not([hidden]) h3', WAIT);
    assert.equal(await page.textContent('#trial h3'), summary, `the trial of ${dir} says the same`);
  }
  assert.equal(new Set(said).size, cases.length, 'each folder has its own message');
  // The working folder, where relative paths start, is named beside the hints.
  assert.equal(await page.textContent('.folder-hint .working-folder'), fs.realpathSync(SITE));
  await shot('19-camera-folder');
  await audit('with a folder that gives no file');

  // Once a folder left pictures out, the page offers every picture; chosen, the run takes them.
  assert.equal(await page.isVisible('#pictures-all'), true);
  const sent = page.waitForRequest('**/batch', WAIT);
  await page.check('#pictures-all');
  await page.click('#batch-start');
  assert.equal((await sent).postDataJSON().pictures, 'all');
  await page.waitForFunction(() => !document.getElementById('batch-start').disabled, null, WAIT);
  assert.deepEqual(await marksOf('#batch-files'), ['done', 'done', 'done']);
  await page.uncheck('#pictures-all');
});

test('the summary of a run is one statement with its counts', async () => {
  await page.uncheck('#perfile');
  await loadPath('shapes.bmp');
  await page.fill('#dir', 'wholes');
  await page.click('#batch-start');
  await page.waitForFunction(() => !document.getElementById('batch-start').disabled, null, WAIT);
  const summary = await page.textContent('#batch-summary');
  const counts = await page.textContent('#batch-counts');
  assert.match(summary, /1 of 3 cropped and 2 written as the whole frame/);
  assert.equal(counts, '1 cropped · 2 whole frame — check the threshold');
  // Each number of the headline is the count's own, and the counts add up to the files.
  const numbers = counts.split(' · ').map((c) => Number(c.split(' ')[0]));
  assert.equal(numbers.reduce((a, b) => a + b, 0), 3);
  assert.equal(/(\d+) of 3 cropped/.exec(summary)[1], String(numbers[0]));
});

test('the whole-frame advice tells a frame-filling object from the ground, and says when a fix gives a speck', async () => {
  // A light ground turned white: the advice and its fixes.
  await page.selectOption('#ttype', '0');
  await loadPath('spot.bmp');
  assert.equal(await page.isVisible('#advice'), true);
  assert.match(await page.textContent('#advice'), /light background/);
  // The fix gives a speck: the advice says so, naming the fix.
  await page.click('#fix-invert');
  await settled();
  assertNear(await cropSize(), [8, 8], 'the spot');
  assert.equal(await page.isVisible('#advice'), true, 'the advice stays, with words for the speck');
  assert.match(await page.textContent('#advice'), /After “Invert the threshold \(Binary inverted\)”, the cut-out is a speck: 8 × 8 px/);
  assert.match(await page.textContent('#crop-size'), /a speck/);
  await shot('20-speck');
  await audit('with the speck advice');

  // A silhouette cropped to its edges: its cut-out is the whole frame, and rightly so.
  await loadPath('cross.bmp');
  assert.deepEqual(await cropSize(), [240, 180]);
  assert.equal(await page.isVisible('#advice'), true);
  assert.match(await page.textContent('#advice'), /The object reaches the edges of the picture/);
  const buttons = await page.$$eval('#advice button', (els) => els.map((e) => e.textContent));
  assert.deepEqual(buttons, ['Find settings'], 'no button leads back to the whole frame');
  await shot('21-frame-filling');
  await page.selectOption('#ttype', '0');
  await settled();
});

test('a run goes on through a reload, which shows it; Start during it says so', async () => {
  await loadPath('shapes.bmp');
  await page.fill('#dir', 'long');
  await page.click('#batch-start');
  await page.waitForFunction(() => document.querySelector('#batch-files li[data-mark="done"]'), null, WAIT);
  await page.reload();
  // The page asks whether a run is under way and shows it, with its Cancel.
  await page.waitForSelector('#batch-cancel:not([hidden])', WAIT);
  assert.match(await page.textContent('#batch-notice'), /A run over “long” was under way when this page opened/);
  await page.waitForFunction(() => document.querySelectorAll('#batch-files li[data-mark]').length === 160, null, WAIT);
  assert.equal(await page.isDisabled('#batch-start'), true);
  // A tab opened during the run shows it as well, and asks for no run of its own.
  const other = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  try {
    await other.goto(URL);
    let posted = 0;
    other.on('request', (r) => { if (new globalThis.URL(r.url()).pathname === '/batch') posted++; });
    await other.waitForSelector('#batch-cancel:not([hidden])', WAIT);
    await other.waitForFunction(() => document.getElementById('batch-files').children.length === 160, null, WAIT);
    assert.equal(posted, 0);
    assert.equal(await other.isDisabled('#batch-start'), true, 'Start waits for the run shown');
  } finally {
    await other.close();
  }
  await shot('22-run-after-reload');
  await page.click('#batch-cancel');
  await page.waitForFunction(() => !document.getElementById('batch-start').disabled, null, { timeout: 60000 });
  const marks = await marksOf('#batch-files');
  const done = marks.filter((m) => m === 'done').length;
  assert.ok(done >= 1 && done < 160, `${done} cropped before the cancel`);
  assert.deepEqual(marks, [...Array(done).fill('done'), ...Array(160 - done).fill('cancelled')]);
  assert.match(await page.textContent('#batch-summary'), new RegExp(`Cancelled: ${done} of 160 cropped`));
  await audit('after a run followed through a reload');
});

test('Start while another run is under way says so and starts nothing', async () => {
  const other = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  try {
    await other.goto(URL);  // opened before the run: it knows of none
    await page.fill('#dir', 'long');
    await page.click('#batch-start');
    await page.waitForFunction(() => document.querySelector('#batch-files li[data-mark="done"]'), null, WAIT);
    let posted = 0;
    other.on('request', (r) => { if (new globalThis.URL(r.url()).pathname === '/batch') posted++; });
    await other.fill('#dir', 'batch');
    await other.click('#batch-start');
    await other.waitForSelector('#batch-notice:not([hidden])', WAIT);
    assert.match(await other.textContent('#batch-notice'), /A run over “long” is under way, so this one did not start/);
    await other.waitForFunction(() => document.querySelectorAll('#batch-files li[data-mark]').length === 160, null, WAIT);
    assert.equal(posted, 0, 'no second run was asked for');
    // Its Cancel stops the run it shows.
    await other.click('#batch-cancel');
    await page.waitForFunction(() => !document.getElementById('batch-start').disabled, null, { timeout: 60000 });
    assert.match(await page.textContent('#batch-summary'), /Cancelled after/);
    await other.waitForFunction(() => !document.getElementById('batch-start').disabled, null, WAIT);
    assert.match(await other.textContent('#batch-summary'), /Cancelled: \d+ of 160 cropped/);
  } finally {
    await other.close();
  }
});

// A page of its own, with what this browser stored before (null: nothing) and /rules answered by
// `rules` (a function of the server's own answer, or null for no answer at all).
async function pageWith(stored, rules) {
  const p = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  if (stored) {
    await p.addInitScript((text) => {
      if (!sessionStorage.getItem('seeded')) { localStorage.setItem('outcrop.settings', text); sessionStorage.setItem('seeded', '1'); }
    }, JSON.stringify(stored));
  }
  await p.route('**/rules', async (route) => {
    if (!rules) { await route.fulfill({ status: 500, contentType: 'text/plain', body: 'no rules' }); return; }
    const res = await route.fetch();
    await route.fulfill({ response: res, json: rules(await res.json()) });
  });
  await p.goto(URL);
  return p;
}

test('the detector list, its hints and words, the scanned prints\' threshold and the margin limit come from the server\'s rules', async () => {
  const level = (thresh) => ({ thresh, maxvalue: 255, threshold_type: 0 });
  const p = await pageWith({ detect: 'dots' }, (r) => ({
    ...r,
    max_margin: 500,
    detectors: [
      ...r.detectors.map((d) => ({
        ...d, label: `Label of ${d.name}`, step: `Step of ${d.name}`,
        levels: d.name === 'scan' ? [level(61)] : d.name === 'edges' ? [level(37), level(74)] : d.levels,
      })),
      // One the HTML's own list lacks: the list is the server's, and a setting stored with it stays.
      { name: 'dots', label: 'Dots on the page', step: 'Count the dots', hint: 'Dots.', usual: 'About {level} dots.', levels: [level(9)] },
    ],
  }));
  try {
    // Every row the server lists, in its order, then the one added here.
    const names = (await (await fetch(`${URL}rules`)).json()).detectors.map((d) => d.name);
    await p.waitForFunction((n) => document.querySelectorAll('#detect option').length === n, names.length + 1, WAIT);
    const options = await p.$$eval('#detect option', (els) => els.map((e) => [e.value, e.textContent]));
    assert.deepEqual(options, [...names.map((n) => [n, `Label of ${n}`]), ['dots', 'Dots on the page']]);
    assert.deepEqual(names.slice(0, 4), ['threshold', 'ground', 'scan', 'edges']);
    assert.equal(await p.inputValue('#detect'), 'dots');
    assert.equal(await p.textContent('#detect-hint'), 'Dots. About 9 dots.');
    assert.equal(await p.textContent('#gray-line'), 'Count the dots');
    assert.match(await p.textContent('#batch-uses'), /^With dots on the page, Binary, threshold 127,/);

    // The edges' hint takes the first of its levels; a detector without a usual level has none.
    await p.selectOption('#detect', 'edges');
    await settled(p);
    assert.match(await p.textContent('#detect-hint'), /A threshold of about 37 \(twice the ground's grain\) suits most photos\.$/);
    assert.equal(await p.textContent('#gray-line'), 'Step of edges');
    assert.match(await p.textContent('#batch-uses'), /^With label of edges, /);
    await p.selectOption('#detect', 'ground');
    await settled(p);
    assert.match(await p.textContent('#detect-hint'), /Otsu usually finds the threshold\.$/);

    await p.selectOption('#kind', 'scan');
    await settled(p);
    assert.equal(await p.inputValue('#detect'), 'scan');
    assert.equal(await p.inputValue('#thresh'), '61');
    assert.match(await p.textContent('#detect-hint'), /A threshold of about 61 suits most scans\.$/);
    assert.match(await p.textContent('#batch-uses'), /^With label of scan, Binary, threshold 61,/);

    assert.equal(await p.getAttribute('#margin', 'max'), '500');
    await p.fill('#margin', '900');
    await p.press('#margin', 'Tab');
    assert.equal(await p.inputValue('#margin'), '500');
    await settled(p);
    await p.fill('#margin', '0');
    await p.press('#margin', 'Tab');
    await settled(p);
  } finally {
    await p.close();
  }
});

test('without the rules the page keeps its own list and tunes; settings stored under the old name load', async () => {
  const p = await pageWith({ auto: 8, detect: 'edges', thresh: 90, demo: 'shapes.bmp' }, null);
  try {
    await p.waitForFunction(() => !document.getElementById('preview').hidden, null, WAIT);
    const options = await p.$$eval('#detect option', (els) => els.map((e) => e.value));
    assert.deepEqual(options, ['threshold', 'ground', 'scan', 'edges']);
    assert.equal(await p.inputValue('#detect'), 'edges');
    assert.equal(await p.textContent('#detect-hint'), '');
    assert.equal(await p.getAttribute('#margin', 'max'), null);
    assert.equal(await p.inputValue('#tauto'), '8');
    assert.equal(await p.isDisabled('#thresh'), true);
    assert.match(await p.textContent('#batch-uses'), /^With sharp edges around the object, Binary \+ Otsu,/);

    // The body the chain is sent is the one it always was: the automatic threshold in its type.
    const sent = p.waitForRequest((r) => new globalThis.URL(r.url()).pathname === '/chain', WAIT);
    await p.click('#load');
    const body = (await sent).postDataJSON();
    assert.deepEqual(Object.keys(body).sort(),
      ['Port', 'box', 'contour_index', 'demo', 'detect', 'dir', 'margin', 'objects', 'straighten', 'threshold']);
    assert.deepEqual(body.threshold, { thresh: 90, maxvalue: 255, threshold_type: 8 });
    await settled(p);
    assert.equal(await p.getAttribute('#step-crop', 'data-state'), 'done');
    // What is stored again has the new name alone.
    const stored = JSON.parse(await p.evaluate(() => localStorage.getItem('outcrop.settings')));
    assert.equal(stored.threshAuto, 8);
    assert.equal('auto' in stored, false);
  } finally {
    await p.close();
  }
});

test('the model file is kept across a reload and sent with the crop options only when one is named', async () => {
  const p = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  // The bodies of the routes that carry the crop options, the last of each; outcrop's answers to
  // the suggestions, the trial and the run are made up here: only what the page sends counts.
  const ROUTES = ['/chain', '/suggest', '/try', '/batch'];
  let bodies = {};
  p.on('request', (r) => {
    const at = new globalThis.URL(r.url()).pathname;
    if (ROUTES.includes(at)) bodies[at] = r.postData();
  });
  await p.route(/\/(suggest|try|batch)$/, (route) => {
    const at = new globalThis.URL(route.request().url()).pathname;
    if (at === '/batch') return route.fulfill({ status: 200, contentType: 'text/plain', body: 'ok' });
    return route.fulfill({ json: at === '/try' ? { total: 0, files: [] } : { size: [320, 240], candidates: [] } });
  });
  // Each of the four, once, with the settings as they are.
  const sendEach = async () => {
    bodies = {};
    await p.click('#load');
    await settled(p);
    const asked = p.waitForRequest('**/suggest', WAIT);
    await p.click('#find');
    await asked;
    await p.click('#batch-try');
    await p.waitForFunction(() => !document.getElementById('batch-try').disabled, null, WAIT);
    await p.click('#batch-start');
    await p.waitForFunction(() => !document.getElementById('batch-start').disabled, null, WAIT);
    assert.deepEqual(Object.keys(bodies).sort(), [...ROUTES].sort());
    return bodies;
  };
  const enterModel = async (text) => {
    await p.fill('#model', text);
    await p.press('#model', 'Enter');
    await settled(p);
  };
  try {
    await p.goto(URL);
    await p.fill('#path', 'shapes.bmp');
    await p.fill('#dir', 'batch');
    const plain = await sendEach();
    for (const at of ROUTES) assert.equal(JSON.parse(plain[at]).model, undefined, `${at} without a model file`);
    assert.deepEqual(Object.keys(JSON.parse(plain['/chain'])),
      ['demo', 'Port', 'threshold', 'contour_index', 'dir', 'box', 'detect', 'objects', 'straighten', 'margin', 'lossless']);

    // Blanks name no file: every body stays the one it was, to the byte.
    await enterModel('   ');
    assert.deepEqual(await sendEach(), plain);

    // A named file goes with every one of them, and nothing else changes.
    const typed = ' /models/net.onnx ';
    const sent = p.waitForRequest((r) => /\/chain\?from=gray&/.test(r.url()), WAIT);
    await enterModel(typed);
    assert.equal((await sent).postDataJSON().model, '/models/net.onnx', 'entering it runs the steps again from Gray');
    const check = (named, when) => {
      for (const at of ROUTES) {
        const { model, ...rest } = JSON.parse(named[at]);
        assert.equal(model, '/models/net.onnx', `${at} ${when}`);
        assert.equal(JSON.stringify(rest), plain[at], `${at} ${when}: the same body besides the model`);
      }
    };
    check(await sendEach(), 'with a model file');

    await p.reload();
    await p.waitForFunction(() => document.querySelector('#detect option[value="salient"]'), null, WAIT);
    assert.equal(await p.inputValue('#model'), typed);
    check(await sendEach(), 'after a reload');

    // Emptied, the field names no file again.
    await p.fill('#model', '');
    await p.press('#model', 'Tab');
    await settled(p);
    assert.deepEqual(await sendEach(), plain);
    assert.equal(JSON.parse(await p.evaluate(() => localStorage.getItem('outcrop.settings'))).model, '');
  } finally {
    await p.close();
  }
});

test('a run loses nothing unless told otherwise, and a damaged file shows the decoder\'s words', async () => {
  fs.mkdirSync(path.join(SITE, 'damaged'), { recursive: true });
  writePng(path.join(SITE, 'damaged', 'a.png'), oneObject(200, 150, 30, 20, 90, 70));
  writeBmp(path.join(SITE, 'damaged', 'b.bmp'), oneObject(200, 150, 30, 20, 90, 70));
  const whole = fs.readFileSync(path.join(SITE, 'damaged', 'a.png'));
  fs.writeFileSync(path.join(SITE, 'damaged', 'a.png'), whole.subarray(0, whole.indexOf('IDAT') + 40));
  const p = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const bodies = [];
  const chains = [];
  p.on('request', (r) => {
    const route = new globalThis.URL(r.url()).pathname;
    if (route === '/batch') bodies.push(r.postDataJSON());
    if (route === '/chain') chains.push(r.postDataJSON());
  });
  const run = async () => {
    await p.click('#batch-start');
    await p.waitForFunction(() => !document.getElementById('batch-start').disabled, null, WAIT);
  };
  try {
    await p.goto(URL);
    await p.fill('#path', 'shapes.bmp');
    await p.fill('#dir', '"damaged"');  // pasted in quotes, as "Copy as path" gives it
    assert.equal(await p.isChecked('#lossless'), true, 'on by default');
    assert.match(await p.getAttribute('#lossless', 'title'), /without encoding it again; depth, transparency, colour profile, resolution and metadata stay/);
    await run();
    assert.equal(bodies.at(-1).lossless, true);
    assert.equal(bodies.at(-1).dir, 'damaged');
    // The Crop step is told too, so that it shows what a run cuts.
    await p.click('#load');
    await settled(p);
    assert.ok(chains.length > 0 && chains.every((b) => b.lossless === true), JSON.stringify(chains));
    assert.deepEqual(await marksOf('#batch-files', p), ['damaged', 'done']);
    const what = await p.$$eval('#batch-files .what', (els) => els.map((e) => e.textContent));
    assert.match(what[0], /^damaged, not cut: \S/);
    assert.match(await p.textContent('#batch-counts'), /1 damaged, not cut/);

    // Turned off, the run's body is the one it was before the key came, and the choice is kept.
    const before = chains.length;
    await p.uncheck('#lossless');
    await settled(p);
    assert.ok(chains.length > before, 'the Crop step runs again');
    assert.equal('lossless' in chains.at(-1), false);
    await run();
    assert.equal('lossless' in bodies.at(-1), false);
    await p.reload();
    await p.waitForFunction(() => document.querySelector('#detect option[value="salient"]'), null, WAIT);
    assert.equal(await p.isChecked('#lossless'), false);
    await p.check('#lossless');
  } finally {
    await p.close();
  }
});

test('the learned detector comes from the rules with its hint; the page asks for its model file and shows outcrop\'s refusals', async () => {
  const rules = await (await fetch(`${URL}rules`)).json();
  const learned = rules.detectors.find((d) => d.name === 'learned');
  assert.ok(learned && learned.model === true, 'outcrop lists the learned detector, which needs a model file');
  const p = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  try {
    await p.goto(URL);
    await p.waitForFunction(() => document.querySelector('#detect option[value="learned"]'), null, WAIT);
    assert.deepEqual(await p.$$eval('#detect option', (els) => els.map((e) => e.value)), rules.detectors.map((d) => d.name));
    assert.equal(await p.textContent('#detect option[value="learned"]'), learned.label);
    await p.fill('#path', 'shapes.bmp');
    await p.press('#path', 'Enter');
    await settled(p);
    assert.equal(await p.isVisible('#model-need'), false, 'no word of a model file for the grayscale');

    await p.selectOption('#detect', 'learned');
    await settled(p);
    assert.ok((await p.textContent('#detect-hint')).startsWith(learned.hint), await p.textContent('#detect-hint'));
    assert.equal(await p.textContent('#gray-line'), learned.step);
    assert.equal(await p.isVisible('#model-need'), true);
    assert.equal(await p.textContent('#model-need'), 'The learned detector needs a model file.');
    await shot('23-learned-without-model', p);
    await audit('with the learned detector and no model file', p);

    // What outcrop answers, for the detector without a model file and for a file that does not
    // load, shows where the steps', the trial's, the run's and the suggestions' words go.
    await p.fill('#dir', 'trial');
    const missing = path.join(SITE, 'no-such-model.onnx');
    const cases = [
      ['', /the learned detector needs a model file \(the key model\)/, false],
      [missing, new RegExp(`model ${missing.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}: \\S`), true],
    ];
    for (const [model, words, noSuggestions] of cases) {
      await p.fill('#model', model);
      await p.press('#model', 'Enter');
      await settled(p);
      assert.equal(await p.isVisible('#model-need'), !model);
      assert.equal(await p.getAttribute('#step-gray', 'data-state'), 'failed', model);
      assert.match(await p.textContent('#stage-msg'), words, `the steps, ${model}`);
      await p.click('#batch-try');
      await p.waitForFunction(() => !document.getElementById('batch-try').disabled, null, WAIT);
      assert.match(await p.textContent('#trial h3'), words, `the trial, ${model}`);
      assert.match(await p.textContent('#trial h3'), /^The trial did not run: /);
      await p.click('#batch-start');
      await p.waitForFunction(() => !document.getElementById('batch-start').disabled, null, WAIT);
      assert.match(await p.textContent('#batch-summary'), words, `the run, ${model}`);
      assert.match(await p.textContent('#batch-summary'), /^The run did not start: /);
      // The suggestions try every detector, so only a file that does not load keeps them back.
      const answered = p.waitForResponse('**/suggest', WAIT);
      await p.click('#find');
      await answered;
      await p.waitForFunction(() => !document.getElementById('find').disabled, null, WAIT);
      const said = await p.textContent('#suggest h3');
      if (noSuggestions) assert.match(said, words, `the suggestions, ${model}`);
      else assert.doesNotMatch(said, /model/, said);
    }
    assert.equal(fs.existsSync(path.join(SITE, 'trial', 'crop')), false, 'a refused run writes nothing');
    await shot('24-model-not-loaded', p);
  } finally {
    await p.close();
  }
});
