// axe-core at WCAG 2.1 A and AA on the loopback status page (served by the headless program) and
// on the window's page (with a stand-in bridge), in the states a person meets; and every control
// reached with Tab, showing where the focus is.
// Usage: node accessibility_test.mjs <kestrow binary> <ui directory>
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import axe from 'axe-core';
import { freePort, launchChromium, openWindowPage, serveUi, startKestrow } from './support.mjs';

const [program, uiDir] = process.argv.slice(2);
assert.ok(program && uiDir, 'usage: node accessibility_test.mjs <kestrow binary> <ui directory>');

const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

// The page's own policy forbids injected script elements; evaluating goes around it.
async function axeViolations(page) {
  await page.evaluate(axe.source);
  const result = await page.evaluate(
    (tags) => window.axe.run(document, { runOnly: { type: 'tag', values: tags } }),
    TAGS,
  );
  const undecided = result.incomplete.filter((r) => r.id === 'color-contrast');
  assert.equal(undecided.length, 0,
    `contrast axe could not decide: ${JSON.stringify(undecided, null, 1)}`);
  return result.violations.map((v) => ({
    rule: v.id,
    nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary}`),
  }));
}

// Tabs through the page from its start until the focus comes round again. Returns each stop,
// whether the browser brought it into view uncovered, and whether it looks different focused
// than unfocused.
async function tabStops(page) {
  // A click on the heading starts the walk at the top, wherever the focus was.
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.locator('h1').click();
  const stops = [];
  for (let i = 0; i < 20; i++) {
    await page.keyboard.press('Tab');
    const stop = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      const r = el.getBoundingClientRect();
      const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return {
        id: el.id || el.textContent,
        seen: r.top >= 0 && r.bottom <= window.innerHeight && top !== null && el.contains(top),
        clip: { x: r.x - 6, y: r.y - 6, width: r.width + 12, height: r.height + 12 },
      };
    });
    if (!stop || stops.some((s) => s.id === stop.id)) break;
    const focused = await page.screenshot({ clip: stop.clip });
    await page.evaluate(() => {
      const el = document.activeElement;
      el.blur();
      window.kestrowBlurred = el;
    });
    const unfocused = await page.screenshot({ clip: stop.clip });
    await page.evaluate(() =>
      window.kestrowBlurred.focus({ focusVisible: true, preventScroll: true }));
    stops.push({ id: stop.id, seen: stop.seen, ring: !focused.equals(unfocused) });
  }
  return stops;
}

function checkTabStops(stops, want, where) {
  assert.deepEqual(stops.map((s) => s.id), want, `${where}: Tab order`);
  for (const s of stops) {
    assert.ok(s.seen, `${where}: ${s.id} focused out of view or covered`);
    assert.ok(s.ring, `${where}: no visible focus on ${s.id}`);
  }
}

const root = mkdtempSync(join(tmpdir(), 'kestrow-axe-'));
const browser = await launchChromium();
const ui = await serveUi(uiDir);
let kestrow;
const failures = [];
try {
  // The loopback page: fresh, then with a code pending (nothing in this system pairs).
  {
    const port = await freePort();
    kestrow = await startKestrow(program, root, port);
    const base = `http://127.0.0.1:${port}`;
    const page = await browser.newPage({ viewport: { width: 520, height: 700 } });
    page.setDefaultTimeout(10000);
    for (const state of ['fresh', 'pending code']) {
      if (state === 'pending code') {
        const answer = await page.request.post(`${base}/api/local/pairing/begin`, {
          headers: { Origin: base },
        });
        assert.equal(answer.status(), 200);
      }
      await page.goto(`${base}/`);
      if (state === 'pending code') assert.ok((await page.content()).includes('<strong>'));
      const found = await axeViolations(page);
      if (found.length) failures.push({ page: 'loopback', state, found });
      // The page sets no focus style of its own: the browser's ring must show.
      checkTabStops(await tabStops(page), [
        'Start pairing', 'Unbind this device', 'End current session (this device only)',
      ], `loopback ${state}`);
    }
    await page.close();
  }

  // The window's page, in both languages and both colour schemes.
  const STATES = [
    { name: 'fresh', view: {}, stops: ['btnBegin', 'chkAutostart', 'btnExit'] },
    {
      name: 'pending code',
      view: { pending_code: '004217', pending_expires_at: 1893456000 },
      stops: ['btnUnbind', 'chkAutostart', 'btnExit'],
    },
    {
      name: 'paired',
      view: { paired: true, link_id: 'lnk-1', session_active: true, update_verdict: 'available' },
      autostart: true,
      stops: ['btnUnbind', 'btnEndSession', 'chkAutostart', 'btnExit'],
    },
    {
      name: 'error shown',
      view: { pending_code: '004217' },
      fail: { cmd_unbind: 'store error: remove credential.json: Is a directory (os error 21)' },
      stops: ['btnUnbind', 'chkAutostart', 'btnExit'],
    },
  ];
  for (const locale of ['en-US', 'zh-CN']) {
    for (const colorScheme of ['light', 'dark']) {
      for (const state of STATES) {
        const where = `window ${locale} ${colorScheme} ${state.name}`;
        const { page, context, problems } = await openWindowPage(browser, ui, {
          locale, colorScheme, view: state.view, fail: state.fail, autostart: state.autostart,
        });
        if (state.fail) {
          await page.locator('#btnUnbind').click();
          await page.waitForFunction(() => !document.getElementById('errorBox').hidden);
          // Pinned, the box covers card text, and axe cannot judge the contrast of covered
          // text; at the end of the page every text shows in its own place.
          await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
        }
        const found = await axeViolations(page);
        if (found.length) failures.push({ page: where, found });
        checkTabStops(await tabStops(page), state.stops, where);
        assert.deepEqual(problems, [], where);
        await context.close();
      }
    }
  }

  assert.deepEqual(failures, [], JSON.stringify(failures, null, 2));
  console.log('browser accessibility: ok');
} finally {
  await browser.close();
  ui.close();
  if (kestrow) kestrow.kill('SIGKILL');
  rmSync(root, { recursive: true, force: true });
}
