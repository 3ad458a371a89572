// The page's own renderer, error line and interactions on the shared table of render cases, error
// sequences and interaction cases (tests/page/render_cases.json), which the native page model
// and presenter are held to as well. Each status reaches the page as the bridge's answer.
// Usage: node render_cases_test.mjs <ui directory> <render_cases.json>
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { FRESH, launchChromium, openWindowPage, serveUi } from './support.mjs';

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

async function pollInterval(browser, ui) {
  const { page, context } = await openWindowPage(browser, ui);
  const ms = await page.evaluate(() => POLL_MS);
  await context.close();
  return ms;
}

// A case's answer as the stub takes it: a status in full, a value, or an error.
function scripted(answer) {
  if ('status' in answer) return { value: { ...FRESH, ...answer.status } };
  return answer;
}

const settled = (page) =>
  page.waitForFunction(() => window.kestrowStub.calls.length === window.kestrowStub.answered.length);

// One interaction case: each step a press (focus, then click) or a poll, with the commands
// answering as the step says. The page announces what it must be read out by focusing it (its
// engine reads no live region), so an announcement is a focus on the code or the error line, and
// the focus an error took to be read counts where it was taken from.
async function runInteraction(browser, ui, c) {
  const { page, context, problems } = await openWindowPage(browser, ui, {
    view: scripted(c.start.cmd_status).value,
    autostart: c.start.cmd_get_autostart.value,
  });
  await settled(page);
  await page.evaluate(() => {
    window.kestrowAnnounced = [];
    for (const id of ['pendingCode', 'errorBox']) {
      document.getElementById(id).addEventListener('focus', () => window.kestrowAnnounced.push(id));
    }
  });
  for (const [i, step] of c.steps.entries()) {
    const what = `${c.name}, step ${i + 1}`;
    const script = Object.fromEntries(
      Object.entries(step.answers).map(([name, answer]) => [name, scripted(answer)]),
    );
    await page.evaluate(([s, press]) => {
      window.kestrowStub.script = s;
      window.kestrowAnnounced = [];
      if (press) {
        const el = document.getElementById(press);
        el.focus();
        el.click();
      } else {
        refresh();
      }
    }, [script, step.press || null]);
    await settled(page);
    const got = await page.evaluate(() => {
      const box = document.getElementById('errorBox');
      const active = document.activeElement;
      const where = active === box ? focusBeforeError : active;
      return {
        focus: where && where !== document.body ? where.id : null,
        announced: window.kestrowAnnounced,
        errorShown: !box.hidden,
        checked: document.getElementById('chkAutostart').checked,
      };
    });
    // Between steps the stand-in answers as the world now is: the last status, or the status
    // read's failure until a step says otherwise.
    const failing = step.answers.cmd_status && 'error' in step.answers.cmd_status;
    await page.evaluate((s) => {
      window.kestrowStub.script = s;
    }, failing ? { cmd_status: step.answers.cmd_status } : {});
    assert.equal(got.focus, step.focus, `${what}: focus`);
    assert.deepEqual(got.announced, step.announces, `${what}: announced`);
    assert.equal(got.errorShown, step.error_shown, `${what}: error line`);
    if ('checked' in step) assert.equal(got.checked, step.checked, `${what}: switch`);
  }
  assert.deepEqual(problems, []);
  await context.close();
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
  assert.equal(await pollInterval(browser, ui), table.poll_interval_ms);
  for (const c of table.interactions) await runInteraction(browser, ui, c);
  console.log('browser render cases: ok');
} finally {
  await browser.close();
  ui.close();
}
