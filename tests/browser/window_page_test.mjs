// The window's page in headless Chromium with a stand-in bridge: errors stay on screen until the
// person acts again, and in view at the window's default size.
// Usage: node window_page_test.mjs <ui directory> <directory for screenshots>
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { launchChromium, openWindowPage, serveUi, statusReads } from './support.mjs';

const [uiDir, shots] = process.argv.slice(2);
assert.ok(uiDir && shots, 'usage: node window_page_test.mjs <ui directory> <screenshot directory>');

const STORE_ERROR = 'store error: remove credential.json: Is a directory (os error 21)';

const focusedId = (page) => page.evaluate(() => document.activeElement.id);

async function errorBox(page) {
  return page.evaluate(() => {
    const box = document.getElementById('errorBox');
    const r = box.getBoundingClientRect();
    return {
      shown: !box.hidden && r.height > 0,
      text: box.textContent,
      top: r.top,
      bottom: r.bottom,
      viewport: window.innerHeight,
    };
  });
}

function assertInView(box) {
  assert.ok(box.shown, 'the error box is hidden');
  assert.ok(box.top >= 0 && box.bottom <= box.viewport, `error box at ${box.top}..${box.bottom}`);
}

const ui = await serveUi(uiDir);
const browser = await launchChromium();
try {
  // A failed unbind, with a code pending (the tallest idle page), in both languages.
  const languages = [
    {
      locale: 'en-US', prefix: 'Something went wrong: ', begin: 'Start pairing',
      unbind: 'Unbind this computer', code: 'Pairing code 0 0 4 2 1 7',
    },
    {
      locale: 'zh-CN', prefix: '出错了：', begin: '发起配对', unbind: '解绑这台电脑',
      code: '配对短码 0 0 4 2 1 7',
    },
  ];
  for (const lang of languages) {
    const { page, context, problems } = await openWindowPage(browser, ui, {
      locale: lang.locale,
      fail: { cmd_unbind: STORE_ERROR },
    });
    await page.getByRole('button', { name: lang.begin }).click();
    await page.waitForFunction(() => !document.getElementById('pendingBox').hidden);
    // The disabled button hands the focus to the code, named digit by digit.
    assert.equal(await focusedId(page), 'pendingCode', lang.locale);
    assert.equal(await page.locator('#pendingCode').textContent(), '004217');
    assert.equal(await page.getByRole('img', { name: lang.code }).count(), 1, lang.locale);
    await page.getByRole('button', { name: lang.unbind }).click();
    // Qt's engine announces no alert: the error is read because it takes the focus.
    await page.waitForFunction(() => document.activeElement.id === 'errorBox');
    assert.equal(await page.getByRole('alert').textContent(), lang.prefix + STORE_ERROR);
    await page.waitForTimeout(5000);

    const box = await errorBox(page);
    assert.equal(box.text, lang.prefix + STORE_ERROR, lang.locale);
    assertInView(box);
    const reads = await page.evaluate(() => {
      const calls = window.kestrowStub.calls;
      return calls.slice(calls.indexOf('cmd_unbind')).filter((c) => c === 'cmd_status').length;
    });
    assert.ok(reads >= 2, `only ${reads} status reads after the failure`);
    await page.screenshot({ path: join(shots, `unbind-error-${lang.locale}.png`) });
    assert.deepEqual(problems, []);
    await context.close();
  }

  // Who clears what: an action's error outlives good status reads and goes with the next
  // action or switch change; a failed status read shows its own error until the next good one.
  {
    const { page, context, problems } = await openWindowPage(browser, ui, {
      view: { pending_code: '123456' },
    });
    const prefix = 'Something went wrong: ';
    const shown = async () => {
      const box = await errorBox(page);
      return box.shown && box.text;
    };
    const setFail = (name, text) =>
      page.evaluate(([n, t]) => {
        if (t === null) delete window.kestrowStub.fail[n];
        else window.kestrowStub.fail[n] = t;
      }, [name, text]);

    await setFail('cmd_status', 'bridge closed');
    await statusReads(page, 1);
    assert.equal(await shown(), `${prefix}bridge closed`);
    await setFail('cmd_status', null);
    await statusReads(page, 1);
    assert.equal(await shown(), false, 'a good status read keeps the failed read\'s error');

    await setFail('cmd_unbind', STORE_ERROR);
    await page.getByRole('button', { name: 'Unbind this computer' }).click();
    await statusReads(page, 2);
    assert.equal(await shown(), prefix + STORE_ERROR);

    // A failing read adds its own error and takes only that away again.
    await setFail('cmd_status', 'bridge closed');
    await statusReads(page, 1);
    assert.equal(await shown(), `${prefix + STORE_ERROR}\n${prefix}bridge closed`);
    await setFail('cmd_status', null);
    await statusReads(page, 1);
    assert.equal(await shown(), prefix + STORE_ERROR);

    // A switch change that works is the person acting again.
    await page.getByRole('checkbox').click();
    await page.waitForFunction(() => document.getElementById('errorBox').hidden);
    assert.equal(await page.getByRole('checkbox').isChecked(), true);

    // A refused switch change: its error stays, the box shows the system's state.
    await setFail('cmd_set_autostart', 'autostart error: refused');
    await page.getByRole('checkbox').click();
    await page.waitForFunction(() => !document.getElementById('errorBox').hidden);
    await statusReads(page, 2);
    assert.equal(await shown(), `${prefix}autostart error: refused`);
    assert.equal(await page.getByRole('checkbox').isChecked(), true);

    // The next action that works clears it.
    await setFail('cmd_unbind', null);
    await page.getByRole('button', { name: 'Unbind this computer' }).click();
    await page.waitForFunction(() => document.getElementById('errorBox').hidden);
    assert.equal(await page.locator('#pendingBox').isHidden(), true);
    assert.deepEqual(problems, []);
    await context.close();
  }

  // The switch's first read failing counts with the switch changes: the status reads that
  // follow at once must not take its error away.
  {
    const { page, context } = await openWindowPage(browser, ui, {
      autostart: true,
      fail: { cmd_get_autostart: 'autostart error: no session bus' },
    });
    await statusReads(page, 2);
    const box = await errorBox(page);
    assert.equal(box.shown && box.text, 'Something went wrong: autostart error: no session bus');
    assert.equal(await page.getByRole('checkbox').isChecked(), false);
    await context.close();
  }

  // Where the focus goes when the pressed button disables itself, from the keyboard; a poll
  // moves it nowhere, whether or not it changes what is shown.
  {
    const { page, context, problems } = await openWindowPage(browser, ui, {
      view: { paired: true, link_id: 'lnk-1', session_active: true },
    });
    const press = async (id, then) => {
      await page.locator(`#${id}`).focus();
      await page.keyboard.press('Space');
      await page.waitForFunction((want) => document.activeElement.id === want, then);
    };
    await press('btnEndSession', 'chkAutostart');
    await press('btnUnbind', 'btnBegin');
    await press('btnBegin', 'pendingCode');

    // The code stays focused over an unchanged poll and over one that changes the page.
    await statusReads(page, 1);
    assert.equal(await focusedId(page), 'pendingCode');
    await page.evaluate(() => Object.assign(window.kestrowStub.view, { session_active: true }));
    await statusReads(page, 1);
    assert.equal(await focusedId(page), 'pendingCode');

    // A poll that takes the focused code away hands the focus to the next control.
    await page.evaluate(() => Object.assign(window.kestrowStub.view, { pending_code: null }));
    await page.waitForFunction(() => document.activeElement.id === 'btnBegin');

    // A failing poll's error takes the focus once; the same failure again leaves the focus
    // where the person put it; the good read that takes the box away gives the focus back.
    await page.locator('#chkAutostart').focus();
    await page.evaluate(() => { window.kestrowStub.fail.cmd_status = 'bridge closed'; });
    await page.waitForFunction(() => document.activeElement.id === 'errorBox');
    await page.locator('#btnExit').focus();
    await statusReads(page, 1);
    assert.equal(await focusedId(page), 'btnExit');
    await page.locator('#errorBox').focus();
    await page.evaluate(() => { delete window.kestrowStub.fail.cmd_status; });
    await page.waitForFunction(() => document.getElementById('errorBox').hidden);
    assert.equal(await focusedId(page), 'chkAutostart');

    // An action that fails as the last one did is still read again.
    await page.evaluate(() => { window.kestrowStub.fail.cmd_end_session = 'link error: busy'; });
    for (let i = 0; i < 2; i++) {
      await page.locator('#btnEndSession').focus();
      await page.keyboard.press('Space');
      await page.waitForFunction(() => document.activeElement.id === 'errorBox');
    }
    assert.deepEqual(problems, []);
    await context.close();
  }

  console.log('browser window page: ok');
} finally {
  await browser.close();
  ui.close();
}
