// The page's own renderer and error line on the shared table of render cases and error
// sequences (tests/page/render_cases.json), which the native page model is held to as well.
// Each status reaches the page as the bridge's cmd_status answer.
// Usage: node render_cases_test.mjs <ui directory> <render_cases.json>
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { launchChromium, openWindowPage, serveUi } from './support.mjs';

const [uiDir, casesFile] = process.argv.slice(2);
assert.ok(uiDir && casesFile, 'usage: node render_cases_test.mjs <ui directory> <cases file>');
const table = JSON.parse(readFileSync(casesFile, 'utf8'));
const LANGUAGES = [
  { code: 'en', locale: 'en-US' },
  { code: 'zh', locale: 'zh-CN' },
];

function expectedText(element, lang) {
  return typeof element.text === 'string' ? element.text : element.text[lang];
}

// {time} in an expected text stands for the local date and time: any non-empty text.
function assertText(actual, expected, what) {
  if (!expected.includes('{time}')) {
    assert.equal(actual, expected, what);
    return;
  }
  const [before, after] = expected.split('{time}');
  assert.ok(
    actual.startsWith(before) && actual.endsWith(after) &&
      actual.length > before.length + after.length,
    `${what}: ${JSON.stringify(actual)} is not ${JSON.stringify(expected)}`,
  );
}

async function readElements(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const out = {};
    for (const id of ['version', 'pairBadge', 'pairingState', 'pendingCode', 'pendingExpiry',
      'sessionState', 'updateState']) {
      out[id] = { text: $(id).textContent };
    }
    out.pairBadge.on = $('pairBadge').classList.contains('on');
    out.pendingBox = { shown: !$('pendingBox').hidden };
    for (const id of ['btnBegin', 'btnUnbind', 'btnEndSession']) {
      out[id] = { enabled: !$(id).disabled };
    }
    return out;
  });
}

const setFail = (page, name, text) =>
  page.evaluate(([n, t]) => {
    if (t === null || t === undefined) delete window.kestrowStub.fail[n];
    else window.kestrowStub.fail[n] = t;
  }, [name, text]);

const answered = (page, name) =>
  page.evaluate((n) => window.kestrowStub.answered.filter((c) => c === n).length, name);

async function runStep(page, step) {
  if ('read' in step) {
    await setFail(page, 'cmd_status', step.read);
    await page.evaluate(() => refresh());
  } else if ('act' in step) {
    // The status read that follows the action answers as the step says.
    await setFail(page, 'cmd_status', step.read_after);
    await setFail(page, 'cmd_unbind', step.act);
    await page.evaluate(() => act('cmd_unbind'));
    await page.evaluate(() => refresh());
  } else {
    await setFail(page, 'cmd_set_autostart', step.switch);
    const sets = await answered(page, 'cmd_set_autostart');
    const gets = await answered(page, 'cmd_get_autostart');
    await page.evaluate(() => document.getElementById('chkAutostart').click());
    // A refused change reads the system's state back.
    await page.waitForFunction(
      ([s, g, failed]) => {
        const count = (n) => window.kestrowStub.answered.filter((c) => c === n).length;
        return count('cmd_set_autostart') > s && (!failed || count('cmd_get_autostart') > g);
      },
      [sets, gets, step.switch !== null],
    );
  }
}

const ui = await serveUi(uiDir);
const browser = await launchChromium();
try {
  for (const lang of LANGUAGES) {
    const { page, context, problems } = await openWindowPage(browser, ui, { locale: lang.locale });
    for (const c of table.render) {
      const what = `${c.name} (${lang.code})`;
      await page.evaluate((s) => {
        window.kestrowStub.view = s;
        return refresh();
      }, c.status);
      const shown = await readElements(page);
      for (const [id, want] of Object.entries(c.elements)) {
        if ('text' in want) assertText(shown[id].text, expectedText(want, lang.code), `${what}: ${id}`);
        for (const key of ['on', 'shown', 'enabled']) {
          if (key in want) assert.equal(shown[id][key], want[key], `${what}: ${id} ${key}`);
        }
      }
    }
    assert.deepEqual(problems, []);
    await context.close();
  }

  for (const lang of LANGUAGES) {
    for (const sequence of table.errors) {
      const { page, context, problems } = await openWindowPage(browser, ui, {
        locale: lang.locale,
        view: { pending_code: '123456' },
      });
      for (const [i, step] of sequence.steps.entries()) {
        await runStep(page, step);
        const box = await page.evaluate(() => {
          const b = document.getElementById('errorBox');
          return { hidden: b.hidden, text: b.textContent };
        });
        const what = `${sequence.name}, step ${i + 1} (${lang.code})`;
        const want = step.shows[lang.code];
        assert.equal(box.hidden, want === '', `${what}: hidden`);
        if (want !== '') assert.equal(box.text, want, what);
      }
      assert.deepEqual(problems, []);
      await context.close();
    }
  }
  console.log('browser render cases: ok');
} finally {
  await browser.close();
  ui.close();
}
