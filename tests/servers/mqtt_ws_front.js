#!/usr/bin/env node
// WebSocket front of the local MQTT broker for the tests (Debian's mosquitto has no
// WebSocket listener): TLS on a loopback port with a throw-away CA, an upgrade only for an
// address signed with AWS Signature Version 4 by the test credentials, then MQTT bytes
// relayed both ways to the broker's TCP port. It reads the client's CONNECT, SUBSCRIBE and
// UNSUBSCRIBE packets on the way and reports them.
//
//   node mqtt_ws_front.js --upstream PORT --access-key AK --secret SK --region R
//                         [--token TOKEN] [--lifetime SECONDS]
//
// Prints one JSON line per event: {"ready":true,"port":N,"ca":"<ca.pem>"},
// {"refused":"<why>"}, {"connect":{level,cleanSession,keepAlive,clientId}},
// {"subscribe":[{"topic","qos"}]}, {"unsubscribe":["topic"]}, {"closed":true}.
// Stops by itself after --lifetime seconds (default 600) or when its parent goes.
'use strict';

const https = require('https');
const net = require('net');
const fs = require('fs');
const os = require('os');
const path = require('path');
const crypto = require('crypto');
const { execFileSync } = require('child_process');
let ws;
try { ws = require('ws'); } catch (e) { ws = require('/usr/share/nodejs/ws'); }  // Debian's node-ws

function arg(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}
const upstreamPort = Number(arg('--upstream'));
const accessKey = arg('--access-key');
const secret = arg('--secret');
const region = arg('--region');
const token = arg('--token', '');
const lifetimeSec = Number(arg('--lifetime', '600'));
const workdir = fs.mkdtempSync(path.join(os.tmpdir(), 'mqtt-ws-front-'));

function report(event) { process.stdout.write(JSON.stringify(event) + '\n'); }

function openssl(args) { execFileSync('openssl', args, { cwd: workdir, stdio: ['ignore', 'ignore', 'pipe'] }); }
function makeCertificates() {
  fs.writeFileSync(path.join(workdir, 'server.ext'), ['basicConstraints=CA:FALSE',
    'keyUsage=digitalSignature,keyEncipherment', 'extendedKeyUsage=serverAuth',
    'subjectAltName=DNS:localhost', ''].join('\n'));
  openssl(['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', 'ca.key',
           '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Strevio Test MQTT CA',
           '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  openssl(['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', 'server.key',
           '-out', 'server.csr', '-subj', '/CN=localhost']);
  openssl(['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
           '-out', 'server.pem', '-days', '2', '-extfile', 'server.ext']);
  fs.unlinkSync(path.join(workdir, 'ca.key'));
}

// RFC 3986 encoding as SigV4 wants it.
function uriEncode(text) {
  return encodeURIComponent(text).replace(/[!'()*]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());
}
function hmac(key, data) { return crypto.createHmac('sha256', key).update(data).digest(); }
function sha256(data) { return crypto.createHash('sha256').update(data).digest('hex'); }

// Null when the address is signed by the test credentials for this host, else why not.
function checkSignature(url, hostHeader) {
  const q = url.indexOf('?');
  if (q < 0) return 'no query';
  const pathPart = url.slice(0, q);
  const params = new URLSearchParams(url.slice(q + 1));
  const signature = params.get('X-Amz-Signature');
  const credential = params.get('X-Amz-Credential') || '';
  const date = params.get('X-Amz-Date') || '';
  if (params.get('X-Amz-Algorithm') !== 'AWS4-HMAC-SHA256') return 'algorithm';
  if (params.get('X-Amz-SignedHeaders') !== 'host') return 'signed headers';
  if (token && params.get('X-Amz-Security-Token') !== token) return 'session token';
  const [key, day, credRegion, service, terminal] = credential.split('/');
  if (key !== accessKey) return 'access key';
  if (credRegion !== region || service !== 'iotdevicegateway' || terminal !== 'aws4_request') return 'scope';
  if (!/^\d{8}T\d{6}Z$/.test(date) || date.slice(0, 8) !== day) return 'date';
  const signed = [...params.entries()].filter(([k]) => k !== 'X-Amz-Signature' && k !== 'X-Amz-Security-Token')
    .map(([k, v]) => [uriEncode(k), uriEncode(v)]).sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0))
    .map(([k, v]) => k + '=' + v).join('&');
  const host = hostHeader.replace(/:\d+$/, '');
  const canonical = ['GET', pathPart, signed, 'host:' + host, '', 'host', sha256('')].join('\n');
  const scope = [day, region, 'iotdevicegateway', 'aws4_request'].join('/');
  const toSign = ['AWS4-HMAC-SHA256', date, scope, sha256(canonical)].join('\n');
  const signingKey = hmac(hmac(hmac(hmac('AWS4' + secret, day), region), 'iotdevicegateway'), 'aws4_request');
  const expected = hmac(signingKey, toSign).toString('hex');
  return signature === expected ? null : 'signature';
}

// Reads the client's packets as they pass and reports CONNECT and SUBSCRIBE.
function packetReader() {
  let pending = Buffer.alloc(0);
  const str = (buf, at) => { const n = buf.readUInt16BE(at); return [buf.slice(at + 2, at + 2 + n).toString(), at + 2 + n]; };
  return (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    for (;;) {
      if (pending.length < 2) return;
      let length = 0, multiplier = 1, at = 1, byte;
      do {
        if (at >= pending.length) return;
        byte = pending[at++];
        length += (byte & 127) * multiplier;
        multiplier *= 128;
      } while (byte & 128);
      if (pending.length < at + length) return;
      const type = pending[0] >> 4;
      const body = pending.slice(at, at + length);
      pending = pending.slice(at + length);
      try {
        if (type === 1) {
          let [, p] = str(body, 0);
          const level = body[p]; const flags = body[p + 1]; const keepAlive = body.readUInt16BE(p + 2);
          const [clientId] = str(body, p + 4);
          report({ connect: { level, cleanSession: (flags & 2) ? 1 : 0, keepAlive, clientId } });
        } else if (type === 8) {
          const topics = [];
          let p = 2;
          while (p < body.length) {
            const [topic, next] = str(body, p);
            topics.push({ topic, qos: body[next] });
            p = next + 1;
          }
          report({ subscribe: topics });
        } else if (type === 10) {
          const topics = [];
          let p = 2;
          while (p < body.length) {
            const [topic, next] = str(body, p);
            topics.push(topic);
            p = next;
          }
          report({ unsubscribe: topics });
        }
      } catch (e) {
        report({ malformed: String(e) });
      }
    }
  };
}

makeCertificates();
const server = https.createServer({
  key: fs.readFileSync(path.join(workdir, 'server.key')),
  cert: fs.readFileSync(path.join(workdir, 'server.pem')),
});
const wss = new ws.WebSocketServer({ noServer: true, handleProtocols: (protocols) => (protocols.has('mqtt') ? 'mqtt' : false) });
server.on('upgrade', (req, socket, head) => {
  const why = checkSignature(req.url, req.headers.host || '');
  if (why) {
    report({ refused: why });
    socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
    return;
  }
  wss.handleUpgrade(req, socket, head, (client) => {
    const upstream = net.connect(upstreamPort, '127.0.0.1');
    const read = packetReader();
    const queued = [];
    let open = false;
    upstream.on('connect', () => { open = true; queued.forEach((b) => upstream.write(b)); queued.length = 0; });
    client.on('message', (data) => {
      const buf = Buffer.isBuffer(data) ? data : Buffer.from(data);
      read(buf);
      if (open) upstream.write(buf); else queued.push(buf);
    });
    upstream.on('data', (data) => client.send(data, { binary: true }));
    const closeBoth = () => { upstream.destroy(); client.terminate(); report({ closed: true }); };
    upstream.on('error', closeBoth);
    upstream.on('close', closeBoth);
    client.on('close', () => upstream.destroy());
    client.on('error', () => upstream.destroy());
  });
});
server.listen(0, '127.0.0.1', () => {
  report({ ready: true, port: server.address().port, ca: path.join(workdir, 'ca.pem') });
});
function stop() {
  try { fs.rmSync(workdir, { recursive: true, force: true }); } catch (e) { /* gone */ }
  process.exit(0);
}
process.on('SIGTERM', stop);
setTimeout(stop, lifetimeSec * 1000).unref();
const parent = process.ppid;
setInterval(() => { if (process.ppid !== parent) stop(); }, 1000).unref();
