// The web page in a real browser: Debian's Chromium, driven by playwright-core, loads web/ from
// one origin and talks to the built service on another, so that the browser enforces the
// cross-origin rules exactly as it does for the design tool.
//
//   node page_test.mjs SERVICE_EXE WEB_DIR FONT_DIR ARTIFACT_DIR NPM_DIR
//
// SERVICE_EXE is the built service; a copy of its bundle, without key file and launch-agent
// file, runs here with a random key. FONT_DIR holds the real fonts copied into the folder that
// the page lists. ARTIFACT_DIR receives the preview's screenshot. NPM_DIR holds node_modules.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

const [serviceExe, webDir, fontSourceDir, artifactDir, npmDir] = process.argv.slice(2);
if (!npmDir) {
  console.error('usage: node page_test.mjs SERVICE_EXE WEB_DIR FONT_DIR ARTIFACT_DIR NPM_DIR');
  process.exit(2);
}
const { chromium } = createRequire(path.join(npmDir, 'package.json'))('playwright-core');

const PORTS = [31248, 32496, 34992, 39984, 49968];
const FONTS = ['DejaVuSans.ttf', 'DejaVuSans-Bold.ttf', 'DejaVuSansMono.ttf'];
// Long enough for any honest wait; it only keeps a broken run from hanging.
const WAIT_MS = 20000;

function signedQuery(keyHex, urlPath, params = {}) {
  const t = String(Math.floor(Date.now() / 1000));
  const r = crypto.randomBytes(8).toString('hex');
  const s = crypto.createHmac('sha256', Buffer.from(keyHex, 'hex')).update(urlPath + t + r)
    .digest('hex');
  return `${urlPath}?${new URLSearchParams({ ...params, t, r, s })}`;
}

// A copy of the built bundle: the executable and its Resources, but neither a key (the test's
// comes from the environment) nor the launch-agent file (a test must not install an agent that
// points into a temporary folder).
function makeBundle(dir) {
  const macos = path.join(dir, 'TavroLocalFont.app/Contents/MacOS');
  const resources = path.join(dir, 'TavroLocalFont.app/Contents/Resources');
  fs.mkdirSync(macos, { recursive: true });
  fs.mkdirSync(resources, { recursive: true });
  const exe = path.join(macos, path.basename(serviceExe));
  fs.copyFileSync(serviceExe, exe);
  fs.chmodSync(exe, 0o755);
  const built = path.join(path.dirname(serviceExe), '../Resources');
  for (const name of fs.readdirSync(built)) {
    if (name === 'signing.key' || name.startsWith('com.morvalent.')) continue;
    fs.cpSync(path.join(built, name), path.join(resources, name), { recursive: true });
  }
  return exe;
}

function versionAnswer(port, keyHex) {
  return new Promise((resolve) => {
    const req = http.get({ host: '127.0.0.1', port, path: signedQuery(keyHex, '/font/version'),
      timeout: 300 }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve(res.statusCode === 200 ? body : null));
    });
    req.on('timeout', () => req.destroy());
    req.on('error', () => resolve(null));
  });
}

// The port on which our copy answers a signed version request.
async function waitForService(child, keyHex) {
  const deadline = Date.now() + 10000;
  while (Date.now() < deadline && child.exitCode === null && child.signalCode === null) {
    for (const port of PORTS) {
      if (await versionAnswer(port, keyHex) === '"v1.0.3"') return port;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`the service did not come up (exit ${child.exitCode}, ${child.signalCode})`);
}

function serveFolder(root) {
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8' };
  const server = http.createServer((req, res) => {
    const urlPath = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = path.join(root, path.normalize(urlPath === '/' ? '/index.html' : urlPath));
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

describe('the web page against the service, across origins', () => {
  const keyHex = crypto.randomBytes(16).toString('hex');
  let tmp;
  let fontDir;
  let service;
  let servicePort;
  let serviceOrigin;
  let pageServer;
  let pageOrigin;
  let silentServer;
  const silentSockets = [];
  let context;
  let page;

  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tavro-browser-'));
    fontDir = path.join(tmp, 'fonts');
    fs.mkdirSync(fontDir);
    for (const f of FONTS) fs.copyFileSync(path.join(fontSourceDir, f), path.join(fontDir, f));

    service = spawn(makeBundle(tmp), [], {
      env: { ...process.env, TAVRO_FONT_SIGNING_KEY: keyHex },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    service.stdout.resume();
    service.stderr.pipe(process.stderr);
    servicePort = await waitForService(service, keyHex);
    serviceOrigin = `http://127.0.0.1:${servicePort}`;

    pageServer = await serveFolder(path.resolve(webDir));
    // "localhost" and "127.0.0.1" are different origins: the browser applies CORS between them.
    pageOrigin = `http://localhost:${pageServer.address().port}`;

    // A port that takes connections and never answers, like a program that holds a port.
    silentServer = net.createServer((s) => silentSockets.push(s));
    await new Promise((r) => silentServer.listen(0, '127.0.0.1', r));

    context = await chromium.launchPersistentContext(path.join(tmp, 'profile'), {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
      viewport: { width: 1000, height: 700 },
    });
    page = context.pages()[0] || await context.newPage();
    page.setDefaultTimeout(WAIT_MS);
    const query = new URLSearchParams({ service: serviceOrigin, path: fontDir });
    await page.goto(`${pageOrigin}/index.html?${query}`);
  });

  after(async () => {
    if (context) await context.close();
    if (pageServer) pageServer.close();
    for (const s of silentSockets) s.destroy();
    if (silentServer) silentServer.close();
    if (service && service.exitCode === null && service.signalCode === null) service.kill('SIGKILL');
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  });

  async function connectTo(address, key) {
    await page.fill('#address', address);
    await page.fill('#key', key);
    await page.click('#connect-button');
    await page.waitForSelector('body[data-busy="no"]');
  }

  test('reads the version and the folder listing cross-origin', async () => {
    assert.notEqual(new URL(page.url()).origin, serviceOrigin);
    await connectTo(serviceOrigin, keyHex);
    assert.equal(await page.isHidden('#error'), true, await page.textContent('#error'));
    assert.equal(await page.textContent('#version'), 'v1.0.3');
    const families = await page.$$eval('#families .family', (items) => items.map((li) => ({
      family: li.querySelector('.family-name').textContent,
      styles: [...li.querySelectorAll('.face')].map((b) => b.textContent),
      paths: [...li.querySelectorAll('.face')].map((b) => b.dataset.path),
    })));
    assert.deepEqual(families, [
      { family: 'DejaVu Sans', styles: ['Book', 'Bold'],
        paths: [path.join(fontDir, 'DejaVuSans.ttf'), path.join(fontDir, 'DejaVuSans-Bold.ttf')] },
      { family: 'DejaVu Sans Mono', styles: ['Book'],
        paths: [path.join(fontDir, 'DejaVuSansMono.ttf')] },
    ]);
  });

  test('a face loads from /font/file through FontFace and renders in it', async () => {
    await page.click(`.face[data-path="${path.join(fontDir, 'DejaVuSansMono.ttf')}"]`);
    await page.waitForSelector('#preview-line[data-state="loaded"]');
    const seen = await page.evaluate(() => {
      const line = document.getElementById('preview-line');
      const family = line.dataset.family;
      const width = () => {
        const range = document.createRange();
        range.selectNodeContents(line);
        return range.getBoundingClientRect().width;
      };
      const inFace = width();
      const chosen = line.style.fontFamily;
      line.style.fontFamily = 'sans-serif';  // the fallback of the preview line
      const inFallback = width();
      line.style.fontFamily = chosen;
      const face = [...document.fonts].find((f) => f.family === family);
      return { family, status: face && face.status, inFace, inFallback,
        info: document.getElementById('preview-info').textContent };
    });
    assert.match(seen.family, /^tavro-preview-\d+$/);
    assert.equal(seen.status, 'loaded');
    assert.match(seen.info, /font\/ttf, \d+ bytes/);
    assert.ok(Math.abs(seen.inFace - seen.inFallback) > 1,
      `the face renders as wide as the fallback: ${seen.inFace} px vs ${seen.inFallback} px`);
    fs.mkdirSync(artifactDir, { recursive: true });
    const shot = path.join(artifactDir, 'browser-preview.png');
    await page.screenshot({ path: shot, fullPage: true });
    console.log(`preview screenshot: ${shot} (text ${seen.inFace.toFixed(1)} px wide in the face, ` +
      `${seen.inFallback.toFixed(1)} px in the fallback)`);
  });

  test('the service\'s refusals reach the page only as failed requests', async () => {
    const otherKey = crypto.randomBytes(16).toString('hex');
    const cases = [
      { what: 'unsigned', target: '/font/version', status: 500, body: 'time wrong\n' },
      { what: 'signed with another key', target: signedQuery(otherKey, '/font/version'),
        status: 500, body: 'sign wrong\n' },
      { what: 'a font that is not there', target: signedQuery(keyHex, '/font/file',
        { fn: 'no-such-font-here.ttf' }), status: 500,
        body: "cannot find font 'no-such-font-here.ttf' in user or system directories\n" },
      { what: 'signed right', target: signedQuery(keyHex, '/font/version'), status: 200,
        body: '"v1.0.3"' },
    ];
    for (const c of cases) {
      // Outside the browser the answer is plain to see...
      const direct = await fetch(serviceOrigin + c.target);
      assert.equal(direct.status, c.status, c.what);
      assert.equal(await direct.text(), c.body, c.what);
      // ...in the page, only a success can be read.
      const inPage = await page.evaluate(async (url) => {
        try {
          const r = await fetch(url);
          return { status: r.status, body: await r.text() };
        } catch (e) {
          return { rejected: e.name };
        }
      }, serviceOrigin + c.target);
      assert.deepEqual(inPage, c.status === 200 ? { status: 200, body: c.body }
                                                : { rejected: 'TypeError' }, c.what);
    }

    // The page itself says so when its key is wrong.
    await connectTo(serviceOrigin, otherKey);
    assert.match(await page.textContent('#error'), /failed.*refused the request/);
    assert.equal(await page.textContent('#version'), '');
  });

  test('a silent port and a stopped service are reported, not waited on', async () => {
    const cases = [
      { what: 'a port that never answers',
        address: () => `http://127.0.0.1:${silentServer.address().port}`,
        prepare: async () => {}, error: /no answer from .* within 3 s/ },
      { what: 'the service, stopped',
        address: () => serviceOrigin,
        prepare: async () => {
          service.kill('SIGKILL');
          await new Promise((r) => (service.exitCode !== null || service.signalCode !== null
            ? r() : service.once('exit', r)));
        },
        error: /failed: the service is not running there/ },
    ];
    for (const c of cases) {
      await c.prepare();
      await connectTo(c.address(), keyHex);
      assert.match(await page.textContent('#error'), c.error, c.what);
      assert.equal(await page.isEnabled('#connect-button'), true, c.what);
    }
  });
});
