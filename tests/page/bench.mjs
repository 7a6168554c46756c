// Benchmark of the page in headless Chromium against the real program (tests/page/run --bench):
// the time from a threshold slider move to the new cut-out on the page, on a 12 MP picture and on
// the demo picture, and the longest main-thread stall while the slider is dragged. Measures only;
// the figures go to the README by hand.
import path from 'node:path';
import { chromium } from 'playwright-core';
import { writeBmp } from './images.mjs';

const URL = process.env.OUTCROP_URL || 'http://127.0.0.1:8080/';
const SITE = process.env.OUTCROP_SITE;
const CHROMIUM = process.env.OUTCROP_CHROMIUM || '/usr/bin/chromium';
const REPS = Number(process.env.OUTCROP_BENCH_REPS || 15);

// 4000 × 3000, a textured ground with a lighter object: a photo's size and enough contours to count.
function photo12mp() {
  return {
    width: 4000,
    height: 3000,
    gray: (x, y) => {
      const grain = ((x * 7919 + y * 104729) ^ (x * y)) % 40;
      const inside = (x - 2000) ** 2 / 1400 ** 2 + (y - 1500) ** 2 / 1000 ** 2 < 1;
      return inside ? 150 + grain + ((x >> 6) % 3) * 20 : 30 + grain;
    },
  };
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

async function settled(page) {
  await page.waitForFunction(() => document.body.dataset.busy === '', null, { timeout: 60000 });
}

async function load(page, file) {
  await page.fill('#path', file);
  await page.press('#path', 'Enter');
  await page.waitForFunction(() => document.getElementById('step-crop').dataset.state === 'done', null, { timeout: 60000 });
  await settled(page);
}

// Milliseconds from one slider move to the cut-out of that value on the page.
async function sliderToCutOut(page, value) {
  return page.evaluate((v) => new Promise((resolve) => {
    const slider = document.getElementById('thresh-range');
    const crop = document.getElementById('step-crop');
    const t0 = performance.now();
    slider.value = String(v);
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    const check = () => {
      if (document.body.dataset.busy === '' && crop.dataset.state === 'done') resolve(performance.now() - t0);
      else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  }), value);
}

async function latency(page) {
  const times = [];
  for (let i = 0; i < REPS; i++) times.push(await sliderToCutOut(page, i % 2 ? 120 : 134));
  return times;
}

// A drag of 40 moves, one a frame, with every long task the main thread ran meanwhile.
async function dragStalls(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const stalls = [];
    const observer = new PerformanceObserver((list) => { for (const e of list.getEntries()) stalls.push(e.duration); });
    observer.observe({ type: 'longtask' });
    const slider = document.getElementById('thresh-range');
    let i = 0;
    const move = () => {
      slider.value = String(100 + (i % 40));
      slider.dispatchEvent(new Event('input', { bubbles: true }));
      if (++i < 40) { setTimeout(move, 16); return; }
      const wait = () => {
        if (document.body.dataset.busy === '') setTimeout(() => { observer.disconnect(); resolve(stalls); }, 200);
        else setTimeout(wait, 20);
      };
      wait();
    };
    move();
  }));
}

function report(name, times, target) {
  const ms = times.map((t) => t.toFixed(0)).join(' ');
  console.log(`${name}: median ${median(times).toFixed(0)} ms (target ≤ ${target} ms); each: ${ms}`);
}

writeBmp(path.join(SITE, 'photo12mp.bmp'), photo12mp());
const browser = await chromium.launch({
  executablePath: CHROMIUM,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(URL);
  await load(page, 'photo12mp.bmp');
  report('slider → cut-out, 12 MP', await latency(page), 250);
  if (process.env.OUTCROP_BENCH_DETAIL) {
    await page.evaluate(() => performance.clearResourceTimings());
    await sliderToCutOut(page, 127);
    const steps = await page.evaluate(() => performance.getEntriesByType('resource')
      .map((e) => `${new URL(e.name).pathname} start ${e.startTime.toFixed(0)} wait ${(e.responseStart - e.requestStart).toFixed(0)} body ${(e.responseEnd - e.responseStart).toFixed(0)} size ${e.encodedBodySize}`));
    console.log(steps.join('\n'));
  }
  const stalls = await dragStalls(page);
  console.log(`drag on 12 MP: ${stalls.length} long tasks, longest ${stalls.length ? Math.max(...stalls).toFixed(0) : 0} ms (target none over 100 ms)`);
  await load(page, 'demo.png');
  report('slider → cut-out, demo', await latency(page), 120);
} finally {
  await browser.close();
}
