// Talks to the local font service from a web page: every request is a plain GET without custom
// headers, so that the browser sends it without a preflight (the service answers OPTIONS like
// any other request, and would refuse an unsigned preflight).
//
// A classic script rather than a module, so that the page also works opened from a file.
'use strict';

class FontServiceError extends Error {
  // kind: 'key' (the key is not 32 hex digits), 'insecure' (no WebCrypto here), 'timeout',
  // 'unreachable' (the request failed; the browser does not tell why), 'status' (an answer that
  // the page could read, but not a success), 'format' (a success that is not what was asked).
  constructor(kind, message) {
    super(message);
    this.name = 'FontServiceError';
    this.kind = kind;
  }
}

class FontServiceClient {
  // address: "http://127.0.0.1:31248"; keyHex: the 32 hex digits shared with the service.
  constructor(address, keyHex, { timeoutMs = 3000 } = {}) {
    this.address = address.replace(/\/+$/, '');
    this.keyHex = keyHex.trim();
    this.timeoutMs = timeoutMs;
    this.cryptoKey = null;
  }

  async key() {
    if (this.cryptoKey) return this.cryptoKey;
    if (!/^[0-9a-fA-F]{32}$/.test(this.keyHex)) {
      throw new FontServiceError('key', 'the key must be 32 hexadecimal digits (16 bytes)');
    }
    if (!globalThis.crypto || !crypto.subtle) {
      throw new FontServiceError('insecure',
        'WebCrypto is not available: open the page from https, localhost or a file');
    }
    const bytes = new Uint8Array(16);
    for (let i = 0; i < 16; i++) bytes[i] = parseInt(this.keyHex.substr(2 * i, 2), 16);
    this.cryptoKey = await crypto.subtle.importKey(
      'raw', bytes, { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
    return this.cryptoKey;
  }

  // The signature of path + t + r, as the service expects it: lower-case hex HMAC-SHA256.
  async sign(path) {
    const t = String(Math.floor(Date.now() / 1000));
    const random = crypto.getRandomValues(new Uint8Array(8));
    const r = Array.from(random, (b) => b.toString(16).padStart(2, '0')).join('');
    const mac = await crypto.subtle.sign('HMAC', await this.key(),
      new TextEncoder().encode(path + t + r));
    const s = Array.from(new Uint8Array(mac), (b) => b.toString(16).padStart(2, '0')).join('');
    return { t, r, s };
  }

  async url(path, params = {}) {
    const query = new URLSearchParams(params);
    const { t, r, s } = await this.sign(path);
    query.set('t', t);
    query.set('r', r);
    query.set('s', s);
    return `${this.address}${path}?${query}`;
  }

  // A successful Response, or a FontServiceError that says what the page can know.
  async get(path, params) {
    const url = await this.url(path, params);
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), this.timeoutMs);
    let response;
    try {
      response = await fetch(url, { signal: abort.signal });
    } catch (e) {
      if (e.name === 'AbortError') {
        throw new FontServiceError('timeout',
          `no answer from ${this.address} within ${this.timeoutMs / 1000} s`);
      }
      // The service's refusals ("sign wrong", "time wrong") and its "cannot find font" carry
      // no cross-origin headers, so they fail here exactly like a service that is not running.
      throw new FontServiceError('unreachable',
        `the request to ${this.address}${path} failed: the service is not running there, or ` +
        'it refused the request (wrong key, clock off by more than 15 s, or no such font; ' +
        'the browser does not tell which)');
    } finally {
      clearTimeout(timer);
    }
    if (!response.ok) {
      throw new FontServiceError('status',
        `${this.address}${path} answered ${response.status} ${response.statusText}`);
    }
    return response;
  }

  async version() {
    const body = await (await this.get('/font/version')).json();
    if (typeof body !== 'string') throw new FontServiceError('format', 'the version is not a string');
    return body;
  }

  // Every face of the standard font folders, or of the folder `folder` when it is given.
  async list(folder) {
    const response = folder ? await this.get('/font/list/path', { path: folder })
                            : await this.get('/font/list');
    const faces = await response.json();
    if (!Array.isArray(faces)) throw new FontServiceError('format', 'the listing is not an array');
    return faces;
  }

  // The bytes of a font file, by path or name, with the type that the service sniffed.
  async file(fn) {
    const response = await this.get('/font/file', { fn });
    return {
      bytes: await response.arrayBuffer(),
      type: response.headers.get('Content-Type') || '',
    };
  }
}

// The family a face is shown under: the first family name the service gives, else its name.
function familyOf(face) {
  const names = Array.isArray(face.FamilyName) ? face.FamilyName : [];
  return (names[0] && names[0].font_family) || face.FontName || face.PostScript || '?';
}

// Families in name order, each with its faces from light to heavy, upright before slanted.
function groupByFamily(faces) {
  const families = new Map();
  for (const face of faces) {
    const name = familyOf(face);
    if (!families.has(name)) families.set(name, []);
    families.get(name).push(face);
  }
  for (const list of families.values()) {
    list.sort((a, b) => (a.Weight - b.Weight) || (a.Slant - b.Slant) || (a.Stretch - b.Stretch));
  }
  return new Map([...families.entries()].sort((a, b) => a[0].localeCompare(b[0])));
}
