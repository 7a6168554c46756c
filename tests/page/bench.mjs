// Benchmark of the page in headless Chromium against the real program (tests/page/run --bench):
// the time from a threshold slider move to the new cut-out on the page, on a 12 MP picture and on
// the demo picture, and, while the slider is dragged without a pause for 3 s on the 12 MP picture,
// how often the cut-out shown changes and the main thread's long tasks. Measures only; the
// figures go to bench/RESULTS.md by hand.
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

// 4000 × 3000, a dome of light on a dark ground: each threshold cuts it at another size, so a drag
// over the threshold changes the cut-out with every value.
function dome12mp() {
  return {
    width: 4000,
    height: 3000,
    gray: (x, y) => {
      const grain = ((x * 7919 + y * 104729) ^ (x * y)) % 8;
      const d = Math.sqrt((x - 2000) ** 2 / 1400 ** 2 + (y - 1500) ** 2 / 1000 ** 2);
      return d < 1 ? Math.round(230 - 110 * d) + grain : 30 + grain;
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

// Milliseconds from one slider move to the cut-out of that value on the page. Each move waits
// for the page to settle first, so that it starts a chain of its own.
async function sliderToCutOut(page, value) {
  return page.evaluate((v) => new Promise((resolve) => {
    const slider = document.getElementById('thresh-range');
    const crop = document.getElementById('step-crop');
    const t0 = performance.now();
    slider.value = String(v);
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    const check = () => {
      // Done: the cut-out of this value is on the stage (its thumbnail may follow a frame later).
      if (crop.dataset.state === 'done') resolve(performance.now() - t0);
      else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  }), value);
}

async function latency(page) {
  const times = [];
  for (let i = 0; i < REPS; i++) {
    await settled(page);
    times.push(await sliderToCutOut(page, i % 2 ? 120 : 134));
  }
  return times;
}

// A drag of `ms` milliseconds, one move a frame, sweeping the threshold over the dome's slope, so
// that every chain gives another cut-out.
// Counts the changes of the cut-out shown (the stage shows the Crop step) and the chains sent
// while the drag lasts, and every long task the main thread ran until the page settled.
async function drag(page, ms) {
  await page.click('#step-crop .step-head');
  await page.evaluate(() => performance.clearResourceTimings());
  return page.evaluate((length) => new Promise((resolve) => {
    const stalls = [];
    const observer = new PerformanceObserver((list) => { for (const e of list.getEntries()) stalls.push(e.duration); });
    observer.observe({ type: 'longtask' });
    let updates = 0;
    const shown = new MutationObserver(() => updates++);
    shown.observe(document.getElementById('preview'), { attributes: true, attributeFilter: ['src'] });
    const slider = document.getElementById('thresh-range');
    const t0 = performance.now();
    let i = 0;
    const move = () => {
      if (performance.now() - t0 >= length) {
        shown.disconnect();
        const chains = performance.getEntriesByType('resource').filter((e) => e.name.includes('/chain'));
        const wait = () => {
          if (document.body.dataset.busy === '') {
            setTimeout(() => {
              observer.disconnect();
              // The page's own time per update: from one chain's last byte to the next chain's start.
              const gaps = chains.slice(1).map((e, k) => e.startTime - chains[k].responseEnd);
              const trips = chains.map((e) => e.responseEnd - e.startTime);
              resolve({ updates, chains: chains.length, gaps, trips, stalls });
            }, 200);
          }
          else setTimeout(wait, 20);
        };
        wait();
        return;
      }
      const phase = i++ % 80;
      slider.value = String(140 + (phase < 40 ? phase : 80 - phase));
      slider.dispatchEvent(new Event('input', { bubbles: true }));
      setTimeout(move, 16);
    };
    move();
  }), ms);
}

function report(name, times, target) {
  const ms = times.map((t) => t.toFixed(0)).join(' ');
  console.log(`${name}: median ${median(times).toFixed(0)} ms (target ≤ ${target} ms); each: ${ms}`);
}

writeBmp(path.join(SITE, 'photo12mp.bmp'), photo12mp());
writeBmp(path.join(SITE, 'dome12mp.bmp'), dome12mp());
const browser = await chromium.launch({
  executablePath: CHROMIUM,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(URL);
  await load(page, 'photo12mp.bmp');
  report('slider → cut-out, 12 MP', await latency(page), 100);
  if (process.env.OUTCROP_BENCH_DETAIL) {
    await page.evaluate(() => performance.clearResourceTimings());
    await sliderToCutOut(page, 127);
    const steps = await page.evaluate(() => performance.getEntriesByType('resource')
      .map((e) => `${new URL(e.name).pathname} start ${e.startTime.toFixed(0)} wait ${(e.responseStart - e.requestStart).toFixed(0)} body ${(e.responseEnd - e.responseStart).toFixed(0)} size ${e.encodedBodySize}`));
    console.log(steps.join('\n'));
  }
  await load(page, 'dome12mp.bmp');
  const seconds = 3;
  const { updates, chains, gaps, trips, stalls } = await drag(page, seconds * 1000);
  console.log(`drag on 12 MP for ${seconds} s: the cut-out changed ${updates} times, ${(updates / seconds).toFixed(1)} per second (target >= 8), from ${chains} chains`);
  console.log(`  each chain: request to last byte median ${median(trips).toFixed(0)} ms; the page's own time from one answer to the next request median ${median(gaps).toFixed(1)} ms, longest ${Math.max(...gaps).toFixed(1)} ms`);
  console.log(`drag on 12 MP: ${stalls.length} long tasks, longest ${stalls.length ? Math.max(...stalls).toFixed(0) : 0} ms (target none over 50 ms)`);
  await load(page, 'demo.png');
  report('slider → cut-out, demo', await latency(page), 40);
} finally {
  await browser.close();
}
