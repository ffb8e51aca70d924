#!/usr/bin/env node
// Local fake of the cloud platform for the tests: HTTPS on a loopback port, answers
// from the JSON fixtures in tests/fixtures/cloud. A throw-away CA and server
// certificate are made with openssl at start-up; nothing private is kept.
//
//   node cloud_fake.js [--fixtures DIR] [--workdir DIR] [--lifetime SECONDS]
//
// Prints one line when it listens:
//   {"ready":true,"port":N,"base":"https://127.0.0.1:N/","ca":"<ca.pem>"}
// then one line per request it answered: {"request":{method,path,query,headers,body,status}}.
// Control (no cookie needed):
//   POST /__control/override {"method","path","status","body","contentType","headers","delayMs","times",
//        "cutHalfway" (the answer breaks off after its body, short of its length)}
//   POST /__control/mark     answers at once; the fixture waits for its report line
//   POST /__control/reset    drops the overrides, the sessions and the broadcast states
//   POST /__control/broadcast {"id","status","hold"}: the status the details of that
//        broadcast answer; with "hold" a start or stop leaves it as it is
//   POST /__control/held {"path","file","parts","cutAt"}: a GET of "path" answers the local
//        "file" in "parts" pieces, the first at once and each further one after a release;
//        at piece "cutAt" (when given) the connection drops instead
//   POST /__control/release {"path"}: lets the next piece of that held answer go
// A broadcast's details answer its fixture with the status its last start ("testing" for a
// test start, else "streaming") or stop ("stopped") set.
// Fixture texts may hold "{{base}}" (the server's own base URL, with a trailing slash).
// Stops by itself after --lifetime seconds (default 600) or when its parent goes.
'use strict';

const https = require('https');
const fs = require('fs');
const os = require('os');
const path = require('path');
const crypto = require('crypto');
const { execFileSync } = require('child_process');
const { makeOidc } = require('./oidc_fake');

function arg(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const fixturesDir = path.resolve(arg('--fixtures', path.join(__dirname, '..', 'fixtures', 'cloud')));
const ownWorkdir = !process.argv.includes('--workdir');
const workdir = ownWorkdir ? fs.mkdtempSync(path.join(os.tmpdir(), 'cloud-fake-'))
                           : path.resolve(arg('--workdir'));
const lifetimeSec = Number(arg('--lifetime', '600'));

function openssl(args) {
  execFileSync('openssl', args, { cwd: workdir, stdio: ['ignore', 'ignore', 'pipe'] });
}

function makeCertificates() {
  const ext = path.join(workdir, 'server.ext');
  fs.writeFileSync(ext, [
    'basicConstraints=CA:FALSE',
    'keyUsage=digitalSignature,keyEncipherment',
    'extendedKeyUsage=serverAuth',
    'subjectAltName=IP:127.0.0.1,DNS:localhost',
    '',
  ].join('\n'));
  openssl(['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem',
           '-days', '2', '-subj', '/CN=Strevio Test CA',
           '-addext', 'basicConstraints=critical,CA:TRUE',
           '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  openssl(['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', 'server.key', '-out', 'server.csr',
           '-subj', '/CN=127.0.0.1']);
  openssl(['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key',
           '-CAcreateserial', '-out', 'server.pem', '-days', '2', '-extfile', ext]);
  fs.unlinkSync(path.join(workdir, 'ca.key'));  // nothing more is signed
}

let base = '';
const sessions = new Set();
let overrides = [];
let broadcastStates = new Map();  // id text -> {status, hold}
let uploadedOverlays = new Map();  // cloud id text -> metadata of an uploaded library item
let overlayUploads = 0;            // counts creates and registrations (ids, times)

function setBroadcastStatus(id, status) {
  const state = broadcastStates.get(String(id));
  if (state && state.hold) return;
  broadcastStates.set(String(id), { status, hold: false });
}

function fixture(name) {
  const file = path.join(fixturesDir, path.basename(name));
  if (!fs.existsSync(file)) return null;
  return JSON.parse(fs.readFileSync(file, 'utf8').split('{{base}}').join(base));
}

const accounts = () => fixture('accounts.json') || [];
const oidc = makeOidc(fixture);
const notSignedIn = { success: false, error: { code: 401, message: 'Not signed in' } };
const ok = { success: true };

function cookieSession(req) {
  const header = req.headers.cookie || '';
  for (const part of header.split(';')) {
    const [k, v] = part.trim().split('=');
    if (k === 'fake_session' && sessions.has(v)) return v;
  }
  return null;
}

function startSession(res) {
  const id = crypto.randomBytes(16).toString('hex');
  sessions.add(id);
  res.setHeader('Set-Cookie', `fake_session=${id}; Path=/; Secure; HttpOnly`);
}

function knownSite(slug) {
  const sites = (fixture('sites.json') || {}).sites || [];
  return sites.some((s) => s.slug === slug);
}

// Answers [status, body] for one request; body null means no answer body.
function route(req, url, body) {
  const p = url.pathname;
  const q = url.searchParams;
  if (req.method === 'POST' && p === '/api/vorn/login') {
    const acct = accounts().find((a) => a.email === body.email && a.password === body.password);
    if (!acct) return [401, { success: false, error: { code: 401, message: 'Invalid e-mail or password' } }];
    startSession(this.res);
    return [200, fixture(acct.login || 'login.json')];
  }
  if (req.method === 'POST' && p === '/api/vorn/authorizeuser') {
    const auth = req.headers.authorization || '';
    const signedIn = oidc.userForToken(auth.replace(/^Bearer /, ''));
    const acct = signedIn ? (accounts().find((a) => a.email === signedIn.email) || { email: signedIn.email })
                          : accounts().find((a) => a.token && auth === `Bearer ${a.token}`);
    if (!acct) return [200, { success: false, error: { code: 403, message: 'Invalid token' } }];
    startSession(this.res);
    return [200, fixture(acct.login || 'login.json')];
  }
  if (p.startsWith('/oidc/')) {
    const answer = oidc.route(req, url, this.raw, this.res);
    if (answer) return answer;
  }
  if (p.startsWith('/eula/')) {
    if (req.method === 'POST') this.res.setHeader('NZ-EULA-Accepted', 'true');
    return [200, '<html><body><form method="post"><button>Accept</button></form></body></html>'];
  }
  if (p === '/api/keepalive') return [200, ok];
  if (req.method === 'GET' && p.startsWith('/packages/')) {
    // Overlay packages, as a storage service hands them out: no session needed.
    const file = path.join(__dirname, '..', 'fixtures', 'overlay_packages', path.basename(p));
    return fs.existsSync(file) ? [200, fs.readFileSync(file)] : [404, { success: false, error: { code: 404, message: 'No such package' } }];
  }

  if (!cookieSession(req)) return [401, notSignedIn];
  const perSite = p.startsWith('/api/broadcast/') && !p.startsWith('/api/broadcast/log/');
  if (perSite && !knownSite(q.get('site'))) {
    return [200, { success: false, error: { code: 404, message: 'Unknown site' } }];
  }
  switch (`${req.method} ${p}`) {
    case 'GET /api/sites': return [200, fixture('sites.json')];
    case 'GET /api/broadcast/index':
      return [200, fixture(`broadcasts_${q.get('site')}.json`) || fixture('broadcasts.json')];
    case 'POST /api/broadcast/details': {
      const d = fixture(`details_${body.id}.json`);
      const state = broadcastStates.get(String(body.id));
      if (d && state) d.status = state.status;
      return d ? [200, d] : [200, { success: false, error: { code: 404, message: 'No such broadcast' } }];
    }
    case 'POST /api/broadcast/start': {
      const s = fixture(`start_${body.id}.json`);
      if (s) setBroadcastStatus(body.id, body.test_mode ? 'testing' : 'streaming');
      return s ? [200, s] : [200, { success: false, error: { code: 404, message: 'No such broadcast' } }];
    }
    case 'POST /api/broadcast/stop':
      setBroadcastStatus(body.id, 'stopped');
      return [200, ok];
    case 'GET /web/broadcast/edit':
    case 'GET /web/broadcast/after':
      this.res.setHeader('NZ-Broadcast-id', q.get('id') || '');
      return [200, `<html><body><h1>Broadcast ${q.get('id')}</h1><form method="post"><button>Save</button></form></body></html>`];
    case 'POST /web/broadcast/edit':
    case 'POST /web/broadcast/after': {
      // A saved new broadcast (id 0) goes on to the edit page of broadcast 502.
      if (q.get('id') === '0') {
        const next = new URL(url);
        next.searchParams.set('id', '502');
        this.res.setHeader('Location', next.pathname + next.search);
        return [303, ''];
      }
      this.res.setHeader('NZ-Broadcast-id', q.get('id') || '');
      return [200, `<html><body><h1>Broadcast ${q.get('id')} saved</h1></body></html>`];
    }
    case 'POST /api/broadcast/golive':
    case 'POST /api/broadcast/insertad':
    case 'POST /api/broadcast/chattoken':
    case 'POST /api/broadcast/log/event':
    case 'POST /api/broadcast/log/warning':
    case 'POST /api/broadcast/log/error':
    case 'POST /api/auth/logout':
      return [200, ok];
    case 'GET /api/overlays': return [200, fixture('overlays.json') || { success: true, overlays: [] }];
    case 'POST /api/overlays': {
      // The overlay index, two items a page; "pages" tells how many there are.
      const all = (fixture('overlay_index.json') || { overlays: [] }).overlays;
      const params = body.search_params || {};
      const wanted = params.id !== undefined ? all.filter((o) => o.id === params.id) : all;
      const page = Number.isInteger(body.page) ? body.page : 0;
      const pages = Math.max(1, Math.ceil(wanted.length / 2));
      return [200, { success: true, overlays: wanted.slice(page * 2, page * 2 + 2), page, pages,
                     request_time: '2016-06-05T00:00:00+0000' }];
    }
    // Overlay upload: create or update the metadata, storage handshake, registration.
    case 'POST /api/client/overlay/create': {
      const id = 900 + (++overlayUploads);
      uploadedOverlays.set(String(id), { id, type: body.type, title: body.title, description: body.description,
                                         section: body.section_id ? { id: body.section_id, title: 'Uploaded' } : undefined });
      return [200, { success: true, overlay: { id } }];
    }
    case 'POST /api/client/overlay/update': {
      const known = uploadedOverlays.get(String(body.id)) || { id: body.id, type: 'Overlay' };
      uploadedOverlays.set(String(body.id), { ...known, title: body.title, description: body.description });
      return [200, ok];
    }
    case 'GET /api/client/overlay/s3handshake':
      return [200, { success: true, access_key: 'S3RVER', secret: 'S3RVER', token: 'session-token',
                     region: 'eu-central-1', bucket: 'strevio-overlays', key: `uploads/${q.get('filename')}`,
                     id: `tmp-${q.get('filename')}` }];
    case 'GET /api/client/overlay/upload': {
      const known = uploadedOverlays.get(q.get('id'));
      if (!known) return [200, { success: false, error: { code: 404, message: 'No such overlay' } }];
      const minute = String(++overlayUploads % 60).padStart(2, '0');
      const item = { ...known, last_modified: `2017-01-01T10:${minute}:00+0000`,
                     url: `${base}packages/${q.get('tmp_file_name').split('/').pop()}`,
                     owner: { id: 1, title: 'Ann', type: 'user' } };
      return [200, { success: true, overlay: item }];
    }
    case 'POST /api/client/overlay/delete':
      uploadedOverlays.delete(String(body.id));
      return [200, ok];
    default: return [404, { success: false, error: { code: 404, message: 'Not found' } }];
  }
}

function takeOverride(method, p) {
  const i = overrides.findIndex((o) => (!o.method || o.method === method) && o.path === p);
  if (i < 0) return null;
  const o = overrides[i];
  if (o.times !== undefined && --o.times <= 0) overrides.splice(i, 1);
  return o;
}

function handle(req, res) {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const raw = Buffer.concat(chunks).toString('utf8');
    const url = new URL(req.url, base);
    let body = {};
    if (raw.length) {
      try { body = JSON.parse(raw); } catch (e) { body = { _unparsed: raw }; }
    }
    const send = (status, payload, contentType, cut) => {
      const binary = Buffer.isBuffer(payload);
      const text = typeof payload === 'string' || binary ? payload : JSON.stringify(payload);
      const type = contentType || (binary ? 'application/zip'
                                          : typeof payload === 'string' ? 'text/html' : 'application/json');
      if (!res.headersSent) {
        res.statusCode = status;
        res.setHeader('Content-Type', type);
      }
      const query = {};
      for (const [k, v] of url.searchParams) query[k] = v;
      const line = {
        request: {
          method: req.method, path: url.pathname, query, rawQuery: url.search,
          headers: {
            'content-type': req.headers['content-type'] || '',
            authorization: req.headers.authorization || '',
            cookie: cookieSession(req) ? 'session' : (req.headers.cookie ? 'unknown' : ''),
          },
          body, status,
        },
      };
      process.stdout.write(JSON.stringify(line) + '\n');  // before the answer leaves
      if (cut) {
        // Promises more than it sends, then drops the connection half-way.
        res.setHeader('Content-Length', String(Buffer.byteLength(text) * 2 + 1024));
        res.write(text);
        setImmediate(() => res.socket && res.socket.destroy());
        return;
      }
      res.end(text);
    };

    if (url.pathname === '/__control/override' && req.method === 'POST') {
      overrides.push(body);
      return send(200, ok);
    }
    if (url.pathname === '/__control/oidc' && req.method === 'POST') {
      oidc.setControl(body);
      return send(200, ok);
    }
    if (url.pathname === '/__control/broadcast' && req.method === 'POST') {
      broadcastStates.set(String(body.id), { status: body.status, hold: !!body.hold });
      return send(200, ok);
    }
    if (url.pathname === '/__control/mark' && req.method === 'POST') {
      return send(200, ok);  // its report follows every earlier one
    }
    if (url.pathname === '/__control/reset' && req.method === 'POST') {
      // An answer an earlier test delayed never arrives (nor is reported) in the next one.
      for (const delayed of delayedAnswers) {
        clearTimeout(delayed.timer);
        delayed.res.destroy();
      }
      delayedAnswers.clear();
      oidc.reset();
      overrides = [];
      broadcastStates = new Map();
      uploadedOverlays = new Map();
      overlayUploads = 0;
      sessions.clear();
      return send(200, ok);
    }
    if (url.pathname === '/__control/held' && req.method === 'POST') {
      heldAnswers.set(body.path, { ...body, released: 0, next: null });
      return send(200, ok);
    }
    if (url.pathname === '/__control/release' && req.method === 'POST') {
      const held = heldAnswers.get(body.path);
      if (!held) return send(404, { success: false, error: { code: 404, message: 'Nothing held' } });
      held.released += 1;
      if (held.next) held.next();
      return send(200, ok);
    }
    if (req.method === 'GET' && heldAnswers.has(url.pathname)) {
      return serveHeld(heldAnswers.get(url.pathname), req, res, url, body);
    }
    const o = takeOverride(req.method, url.pathname);
    if (o) {
      const reply = () => {
        if (res.destroyed) return;
        for (const [name, value] of Object.entries(o.headers || {})) res.setHeader(name, value);
        send(o.status || 200, o.body === undefined ? ok : o.body, o.contentType, o.cutHalfway);
      };
      if (!o.delayMs) return reply();
      const delayed = { res, timer: null };
      delayed.timer = setTimeout(() => { delayedAnswers.delete(delayed); reply(); }, o.delayMs);
      delayedAnswers.add(delayed);
      return;
    }
    try {
      const [status, payload] = route.call({ res, raw }, req, url, body);
      send(status, payload === null ? notSignedIn : payload);
    } catch (e) {
      send(500, { success: false, error: { code: 500, message: String(e.message || e) } });
    }
  });
}

const heldAnswers = new Map();  // path -> {file, parts, cutAt, released, next}
const delayedAnswers = new Set();  // {res, timer}: answers an override delays

// Answers a held download piece by piece, each further piece after a release.
function serveHeld(held, req, res, url, body) {
  const data = fs.readFileSync(held.file);
  const parts = Math.max(1, held.parts || 1);
  const query = {};
  for (const [k, v] of url.searchParams) query[k] = v;
  process.stdout.write(JSON.stringify({
    request: { method: req.method, path: url.pathname, query, rawQuery: url.search, headers: {}, body, status: 200 },
  }) + '\n');
  res.statusCode = 200;
  res.setHeader('Content-Type', 'application/zip');
  res.setHeader('Content-Length', String(data.length));
  let sent = 0;  // pieces written
  const step = () => {
    held.next = null;
    while (sent < parts && sent <= held.released) {
      if (held.cutAt !== undefined && sent === held.cutAt) {
        if (res.socket) res.socket.destroy();
        return;
      }
      const from = Math.floor((data.length * sent) / parts);
      const to = Math.floor((data.length * (sent + 1)) / parts);
      sent += 1;
      if (sent === parts) {
        res.end(data.subarray(from, to));
        return;
      }
      res.write(data.subarray(from, to));
    }
    held.next = step;
  };
  held.released = 0;
  step();
}

function main() {
  makeCertificates();
  const server = https.createServer({
    key: fs.readFileSync(path.join(workdir, 'server.key')),
    cert: fs.readFileSync(path.join(workdir, 'server.pem')),
    keepAliveTimeout: 30000,
  }, handle);
  const stop = () => {
    server.close();
    if (ownWorkdir) fs.rmSync(workdir, { recursive: true, force: true });
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  setTimeout(stop, lifetimeSec * 1000).unref();
  const parent = process.ppid;
  setInterval(() => { if (process.ppid !== parent) stop(); }, 1000).unref();

  server.listen(0, '127.0.0.1', () => {
    const port = server.address().port;
    base = `https://127.0.0.1:${port}/`;
    process.stdout.write(JSON.stringify({ ready: true, port, base, ca: path.join(workdir, 'ca.pem') }) + '\n');
  });
  // Keep the process alive while listening even though the timers are unref'd.
}

main();
