// The public MCP server of the built program over streamable HTTP on
// loopback, under the protocol's own client library, on a small tgdata.db.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { once } from 'node:events';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const bin = process.env.MOVANTRA_BIN;
const fixture = process.env.MOVANTRA_TG_FIXTURE;

// Starts the program on a free port and resolves with the port once it listens.
function start(dir) {
  const child = spawn(bin, [], {
    env: {
      ...process.env,
      PORT: '0',
      DB_PATH: join(dir, 'movantra.db'),
      OPEN_BROWSER: 'false',
      MOVANTRA_AWAIT_PID: '',
      MOVANTRA_UPDATE_MANIFEST_URL: 'http://127.0.0.1:9/version.json',
      MOVANTRA_EXPLORE_BASE_URL: 'https://explore.example',
      ASAN_OPTIONS: 'detect_leaks=0',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  const port = new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/addr=127\.0\.0\.1:(\d+)/);
      if (m) resolve(Number(m[1]));
    });
    child.on('exit', (code) => reject(new Error(`program ended with ${code}: ${out}`)));
  });
  return { child, port };
}

test('public tools through the SDK client over HTTP', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'movantra-mcp-http-'));
  // The program opens the reference database as it starts: it must be
  // there before, not written while the program may already have looked.
  execFileSync(fixture, [dir]);
  const { child, port } = start(dir);
  try {
    const url = new URL(`http://127.0.0.1:${await port}/mcp`);
    const client = new Client({ name: 'movantra-test', version: '1.0.0' });
    await client.connect(new StreamableHTTPClientTransport(url));
    assert.equal(client.getServerVersion().name, 'movantra-public');

    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), ['tg_lookup', 'vin_decode', 'catalog_search', 'energy_label',
      'canton_tax', 'survivors', 'realworld_consumption', 'cost_estimate']);
    for (const t of tools) {
      assert.equal(t.annotations.readOnlyHint, true, t.name);
      assert.equal(t.annotations.title, t.title, t.name);
      assert.equal(t.outputSchema.type, 'object', t.name);
    }

    // The client checks each structured result against the tool's output schema.
    const golf = await client.callTool({ name: 'tg_lookup', arguments: { code: ' 1aa101 ' } });
    assert.equal(golf.isError, false, JSON.stringify(golf));
    assert.equal(golf.structuredContent.vehicle.tg_code, '1AA101');
    assert.equal(golf.structuredContent.source.explore_url,
      'https://explore.example/de/typenschein/?ref=mcp&tg=1AA101');
    const catalog = await client.callTool({ name: 'catalog_search', arguments: {} });
    assert.equal(catalog.structuredContent.count, 2);
    const label = await client.callTool({ name: 'energy_label', arguments: { tg: '1AA101', year: 2021 } });
    assert.equal(label.structuredContent.energy.label_year, 2021);
    const tax = await client.callTool({ name: 'canton_tax', arguments: { tg: '1AA101', canton: 'ZH' } });
    assert.equal(tax.isError, false, JSON.stringify(tax));
    for (const name of ['vin_decode', 'survivors', 'realworld_consumption', 'cost_estimate']) {
      const args = name === 'vin_decode' ? { vin: 'WVWZZZ1KZAW000001' } : name === 'cost_estimate' ? { tg: '1AA101' } : {};
      const r = await client.callTool({ name, arguments: args });
      assert.equal(r.isError, false, `${name}: ${JSON.stringify(r)}`);
    }
    await assert.rejects(client.callTool({ name: 'add_entry', arguments: {} }), /unknown tool/);
    await client.close();
  } finally {
    child.kill('SIGTERM');
    if (child.exitCode === null) await once(child, 'exit');
    rmSync(dir, { recursive: true, force: true });
  }
});
