// The test server answers at its edge as the program does: its routes, the
// test routes among them, sit inside the outer chain, so a foreign Host gets
// 421 and every answer carries a request id (a sound one sent along is
// echoed). MOVANTRA_VEHICLES_E2E_SERVER names the test server executable.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startTestServer } from './harness.mjs';

let server;
let port;

before(async () => {
  const s = await startTestServer('MOVANTRA_VEHICLES_E2E_SERVER');
  server = s.child;
  port = s.port;
});

after(() => server?.kill('SIGTERM'));

// A GET with the headers as given: Node's client sends the Host header it is
// told, unlike fetch.
function get(path, headers) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path, headers, agent: false }, (res) => {
      res.resume();
      res.on('end', () => resolve(res));
    });
    req.on('error', reject);
    req.end();
  });
}

test('a foreign Host is refused on every route, the test routes too; loopback hosts are served', async () => {
  const cases = [
    { host: 'other.example', path: '/health', status: 421 },
    { host: 'other.example', path: '/fahrzeuge', status: 421 },
    { host: 'other.example', path: '/test/subscribed?tab=x', status: 421 },
    { host: `other.example:${port}`, path: '/health', status: 421 },
    { host: `127.0.0.1:${port}`, path: '/health', status: 200 },
    { host: `localhost:${port}`, path: '/fahrzeuge', status: 200 },
    { host: `127.0.0.1:${port}`, path: '/test/subscribed?tab=x', status: 200 },
  ];
  for (const c of cases) {
    const res = await get(c.path, { Host: c.host });
    assert.equal(res.statusCode, c.status, `${c.host} ${c.path}`);
    assert.match(res.headers['x-request-id'] ?? '', /\S/, `request id of ${c.host} ${c.path}`);
  }
});

test('each request gets an id of its own; one sent along comes back', async () => {
  const host = `127.0.0.1:${port}`;
  const [a, b] = [await get('/health', { Host: host }), await get('/health', { Host: host })];
  assert.notEqual(a.headers['x-request-id'], b.headers['x-request-id']);
  const sent = await get('/health', { Host: host, 'X-Request-Id': 'probe-7f3a' });
  assert.equal(sent.headers['x-request-id'], 'probe-7f3a');
});
