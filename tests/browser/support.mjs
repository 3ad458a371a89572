// Shared by the browser tests: headless Chromium from the system, the headless program, and the
// window's page served from ui/ with a stand-in for the shell's command bridge.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { createServer } from 'node:net';
import { extname, join } from 'node:path';
import { chromium } from 'playwright-core';

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Starts the headless program and resolves once it serves.
export function startKestrow(program, root, port) {
  const child = spawn(program, [], {
    env: {
      ...process.env,
      KESTROW_HEADLESS: '1',
      KESTROW_HOME: join(root, 'home'),
      XDG_DATA_HOME: join(root, 'data'),
      KESTROW_PORT: String(port),
    },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`no start-up line: ${out}`)), 10000);
    child.once('exit', (code) => reject(new Error(`kestrow exited with ${code}: ${out}`)));
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('local web on')) {
        clearTimeout(timer);
        resolve(child);
      }
    });
  });
}

export function launchChromium() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    timeout: 30000,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

const MIME = {
  '.html': 'text/html',
  '.css': 'text/css',
  '.js': 'text/javascript',
  '.png': 'image/png',
};

// Serves the four page files the program embeds, and nothing else, on 127.0.0.1.
export async function serveUi(dir) {
  const server = createHttpServer((req, res) => {
    const path = req.url === '/' ? '/index.html' : req.url;
    if (path === '/favicon.ico') {
      res.writeHead(204).end(); // the browser asks on its own; the shell's scheme has none
      return;
    }
    const type = MIME[extname(path)];
    const known = ['/index.html', '/styles.css', '/app.js', '/icon.png'].includes(path);
    if (req.method !== 'GET' || !known || !type) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': type }).end(readFileSync(join(dir, path)));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/index.html`;
  return { url, close: () => server.close() };
}

export const FRESH = {
  version: '0.2.0',
  paired: false,
  link_id: null,
  pending_code: null,
  pending_expires_at: null,
  session_active: false,
  update_verdict: 'not_checked',
};

// Runs in the page before its scripts, as the shell's bridge does. It answers the seven
// commands from a small state; `window.kestrowStub` lets a test make a command fail (`fail`,
// name -> error text) and see which commands the page called (`calls`) and which have been
// answered (`answered`).
function installStubBridge(config) {
  const stub = {
    view: { ...config.view },
    autostart: config.autostart === true,
    fail: { ...config.fail },
    // Answers by command name, {value} or {error}, taking the place of the stand-in's own.
    script: {},
    calls: [],
    answered: [],
  };
  const copy = () => JSON.parse(JSON.stringify(stub.view));
  const commands = {
    cmd_status: () => copy(),
    cmd_begin_pairing: () => {
      stub.view.pending_code = '004217';
      stub.view.pending_expires_at = 1893456000;
      return copy();
    },
    cmd_unbind: () => {
      Object.assign(stub.view, {
        paired: false, link_id: null, pending_code: null, pending_expires_at: null,
      });
      return copy();
    },
    cmd_end_session: () => {
      stub.view.session_active = false;
      return copy();
    },
    cmd_get_autostart: () => stub.autostart,
    cmd_set_autostart: (args) => {
      if (!args || typeof args.on !== 'boolean') throw new Error('invalid arguments');
      stub.autostart = args.on;
      return stub.autostart;
    },
    cmd_exit_app: () => null,
  };
  const invoke = (name, args) =>
    new Promise((resolve, reject) => {
      stub.calls.push(name);
      // Answers arrive later, as they do across the shell's channel.
      setTimeout(() => {
        stub.answered.push(name);
        if (Object.prototype.hasOwnProperty.call(stub.script, name)) {
          // A scripted answer, which the stand-in's state then follows.
          const a = stub.script[name];
          if ('error' in a) {
            reject(a.error);
          } else if (typeof a.value === 'boolean') {
            stub.autostart = a.value;
            resolve(a.value);
          } else {
            stub.view = JSON.parse(JSON.stringify(a.value));
            resolve(copy());
          }
        } else if (Object.prototype.hasOwnProperty.call(stub.fail, name)) {
          reject(stub.fail[name]);
        } else if (!Object.prototype.hasOwnProperty.call(commands, name)) {
          reject(`unknown command: ${name}`);
        } else {
          try {
            resolve(commands[name](args));
          } catch (e) {
            reject(String(e.message));
          }
        }
      }, 5);
    });
  Object.defineProperty(window, 'kestrowBridge', { value: Object.freeze({ invoke }) });
  window.kestrowStub = stub;
}

// A new page at the window's default size, in the given language and colour scheme, showing
// the page with the stub bridge in the given state; resolves once the first status is shown.
export async function openWindowPage(browser, ui, options = {}) {
  const context = await browser.newContext({
    viewport: { width: 520, height: 700 },
    locale: options.locale || 'en-US',
    colorScheme: options.colorScheme || 'light',
  });
  const page = await context.newPage();
  page.setDefaultTimeout(10000);
  await page.addInitScript(installStubBridge, {
    view: { ...FRESH, ...options.view },
    autostart: options.autostart,
    fail: options.fail,
  });
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(m.text());
  });
  await page.goto(ui.url);
  await page.waitForFunction(() => document.getElementById('version').textContent !== '');
  return { page, context, problems };
}

// Resolves once `count` more status reads have been answered and handled by the page.
export async function statusReads(page, count) {
  const answered = () => window.kestrowStub.answered.filter((c) => c === 'cmd_status').length;
  const start = await page.evaluate(answered);
  await page.waitForFunction(
    (want) => window.kestrowStub.answered.filter((c) => c === 'cmd_status').length >= want,
    start + count,
    { timeout: 2000 * count + 3000 },
  );
}
