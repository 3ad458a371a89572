// The loopback status page in headless Chromium: load it, press "Start pairing", and see the
// code come back as JSON and then on the page. Usage: node status_page_test.mjs <kestrow binary>
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { freePort, launchChromium, startKestrow } from './support.mjs';

const program = process.argv[2];
assert.ok(program, 'usage: node status_page_test.mjs <kestrow binary>');

const root = mkdtempSync(join(tmpdir(), 'kestrow-browser-'));
let kestrow;
let browser;
let other;
try {
  const port = await freePort();
  kestrow = await startKestrow(program, root, port);
  const base = `http://127.0.0.1:${port}`;

  browser = await launchChromium();
  const page = await browser.newPage();
  page.setDefaultTimeout(10000);

  const first = await page.goto(`${base}/`);
  assert.equal(first.status(), 200);
  const fresh = await page.content();
  assert.match(fresh, /<p>Pairing: not paired<\/p><p>Update: not_checked<\/p>/);
  assert.doesNotMatch(fresh, /<strong>/);

  // The form posts with the page's own origin, which the Host and Origin rule lets through.
  const [answer] = await Promise.all([
    page.waitForResponse((r) => r.url() === `${base}/api/local/pairing/begin`),
    page.getByRole('button', { name: 'Start pairing' }).click(),
  ]);
  assert.equal(answer.status(), 200);
  assert.equal(answer.headers()['content-type'], 'application/json');
  const view = await answer.json();
  assert.match(view.pending_code, /^[0-9]{6}$/);
  assert.deepEqual(Object.keys(view), [
    'link_id', 'paired', 'pending_code', 'pending_expires_at', 'session_active',
    'update_verdict', 'version',
  ]);

  await page.goto(`${base}/`);
  assert.ok((await page.content()).includes(`<strong>${view.pending_code}</strong>`));

  // A page of another local origin cannot frame the status page and click its buttons.
  other = createHttpServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(`<!DOCTYPE html><title>other</title><iframe src="${base}/"></iframe>`);
  });
  await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
  const framing = await browser.newPage();
  await framing.goto(`http://localhost:${other.address().port}/`);
  await framing.waitForTimeout(1000);
  const frame = framing.frames().find((f) => f !== framing.mainFrame());
  assert.ok(frame, 'no frame');
  const framed = await frame.content().catch(() => '');
  assert.ok(!framed.includes('Start pairing'), 'the status page rendered inside a frame');

  console.log('browser status page: ok');
} finally {
  if (browser) await browser.close();
  if (other) other.close();
  if (kestrow) kestrow.kill('SIGKILL');
  rmSync(root, { recursive: true, force: true });
}
