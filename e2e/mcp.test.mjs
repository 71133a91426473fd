// The mcp tool under the protocol's own client library: the built program
// over stdio, on a fixture garage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ElicitRequestSchema } from '@modelcontextprotocol/sdk/types.js';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const Ajv2020 = require('ajv/dist/2020.js').default;

const bin = process.env.MOVANTRA_BIN;
const fixture = process.env.MOVANTRA_MCP_FIXTURE;
const tgFixture = process.env.MOVANTRA_TG_FIXTURE;

async function connect(db, args = [], { onElicit } = {}) {
  const transport = new StdioClientTransport({
    command: bin,
    args: ['mcp', '-db', db, ...args],
    env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' },
    stderr: 'pipe',
  });
  const capabilities = onElicit ? { elicitation: { form: {} } } : {};
  const client = new Client({ name: 'movantra-test', version: '1.0.0' }, { capabilities });
  if (onElicit) client.setRequestHandler(ElicitRequestSchema, onElicit);
  await client.connect(transport);
  return client;
}

test('read-only server through the SDK client', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'movantra-mcp-'));
  try {
    const db = join(dir, 'movantra.db');
    execFileSync(fixture, [db]);
    const client = await connect(db, ['-read-only']);
    assert.equal(client.getServerVersion().name, 'movantra');
    assert.equal(client.getServerVersion().title, 'Movantra — your garage');

    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name),
      ['list_cars', 'get_car', 'list_entries', 'upcoming', 'service_history', 'spend_summary']);
    for (const t of tools) {
      assert.ok(t.title);
      assert.equal(t.annotations.readOnlyHint, true);
      assert.equal(t.inputSchema.type, 'object');
      assert.equal(t.outputSchema.type, 'object');
    }
    assert.deepEqual(tools.find((t) => t.name === 'get_car').inputSchema.required, ['car_id']);

    // The client checks each structured result against the tool's output schema.
    const cars = await client.callTool({ name: 'list_cars', arguments: { include: 'all', sort: 'cost_per_km' } });
    assert.equal(cars.isError, false);
    assert.deepEqual(cars.structuredContent.items.map((c) => c.rank), [1, 2, 3]);
    for (const id of ['c-main', 'c-old', 'c-zero']) {
      const car = await client.callTool({ name: 'get_car', arguments: { car_id: id } });
      assert.equal(car.isError, false, JSON.stringify(car));
      const h = await client.callTool({ name: 'service_history', arguments: { car_id: id } });
      assert.equal(h.isError, false, JSON.stringify(h));
    }
    const entries = await client.callTool({ name: 'list_entries', arguments: { car_id: 'c-main', limit: 500 } });
    assert.equal(entries.structuredContent.items.length, 121);
    const due = await client.callTool({ name: 'upcoming', arguments: {} });
    assert.equal(due.isError, false);
    const spend = await client.callTool({ name: 'spend_summary', arguments: { from: '2031-01-01' } });
    assert.equal(spend.structuredContent.lines, null);

    const missing = await client.callTool({ name: 'get_car', arguments: { car_id: 'nope' } });
    assert.equal(missing.isError, true);
    assert.equal(missing.content[0].text, 'no car with id "nope" in this garage');
    await assert.rejects(client.callTool({ name: 'add_entry', arguments: {} }), /unknown tool/);
    await client.close();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('upcoming is the reminder list; dates in both forms; amounts rounded; enumerations as enums', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'movantra-mcp-'));
  try {
    const db = join(dir, 'movantra.db');
    execFileSync(fixture, [db]);
    const client = await connect(db, ['-read-only']);
    const call = (name, args) => client.callTool({ name, arguments: args });

    // The fixture's reminders page: overdue brake fluid and MFK first, the
    // shared car's MFK awaiting its convocation, payments, a policy in 40 days.
    const due = await call('upcoming', { within_days: 400 });
    assert.equal(due.isError, false, JSON.stringify(due));
    const rows = due.structuredContent.items;
    const key = (r) => `${r.car_id ?? '-'}:${r.kind}:${r.status}`;
    assert.deepEqual(rows.slice(0, 2).map(key), ['c-main:service:overdue', 'c-main:mfk:overdue']);
    for (const want of ['c-shared:mfk:awaiting', 'c-main:payment:soon', 'c-main:document:ok'])
      assert.ok(rows.some((r) => key(r) === want), `${want} in ${rows.map(key)}`);
    for (const r of rows) {
      assert.equal(r.overdue, r.status === 'overdue');
      assert.match(r.due_date, /^\d{4}-\d{2}-\d{2}$/);
      assert.ok(r.label);
    }
    const policy = rows.find((r) => r.kind === 'document');
    assert.equal(policy.label, 'Police Volvo');
    assert.equal(policy.due_in_days, 40);
    const soon = (await call('upcoming', { within_days: 1 })).structuredContent.items;
    assert.ok(soon.some((r) => r.status === 'awaiting'), 'an awaiting inspection stays in any window');
    assert.ok(soon.every((r) => r.status !== 'ok' && (r.due_in_days <= 1 || r.status !== 'soon')));

    // Dates as YYYY-MM-DD or DD.MM.YYYY; anything else is refused, naming the field.
    for (const [tool, extra] of [['list_entries', { car_id: 'c-main', limit: 500 }], ['spend_summary', {}]]) {
      const swiss = await call(tool, { ...extra, from: '31.03.2023', to: '30.06.2023' });
      const iso = await call(tool, { ...extra, from: '2023-03-31', to: '2023-06-30' });
      assert.equal(swiss.isError, false, JSON.stringify(swiss));
      assert.deepEqual(swiss.structuredContent, iso.structuredContent);
      const bad = await call(tool, { ...extra, from: '2023-31-03' });
      assert.equal(bad.isError, true, tool);
      assert.match(bad.content[0].text, /^from must be a date as YYYY-MM-DD or DD\.MM\.YYYY/);
    }
    const window = (await call('list_entries', { car_id: 'c-main', from: '31.03.2023', to: '30.06.2023' }));
    assert.ok(window.structuredContent.items.length > 0);

    // Amounts to the cent, rates per km to four places, in the text the assistant reads.
    for (const [tool, args] of [['get_car', { car_id: 'c-main' }], ['get_car', { car_id: 'c-old' }],
      ['list_cars', { include: 'all' }], ['spend_summary', {}]]) {
      const text = (await call(tool, args)).content[0].text;
      for (const [, k, frac] of text.matchAll(/"([a-z_]*_chf)":-?\d+(?:\.(\d+))?/g))
        assert.ok((frac ?? '').length <= (k.includes('per_km') ? 4 : 2), `${tool} ${k}: ${frac}`);
    }

    // Every schema compiles under Ajv's strict mode, and the listed values are enums.
    const { tools } = await client.listTools();
    const ajv = new Ajv2020({ strict: true });
    const schema = Object.fromEntries(tools.map((t) => [t.name, t]));
    for (const t of tools) {
      ajv.compile(t.inputSchema);
      ajv.compile(t.outputSchema);
    }
    const item = (name) => schema[name].outputSchema.properties.items.items.properties;
    const enums = {
      'list_cars sort': schema.list_cars.inputSchema.properties.sort,
      'list_cars include': schema.list_cars.inputSchema.properties.include,
      'spend_summary group_by': schema.spend_summary.inputSchema.properties.group_by,
      'list_cars status': item('list_cars').status,
      'get_car fuel': schema.get_car.outputSchema.properties.fuel,
      'upcoming kind': item('upcoming').kind,
      'upcoming status': item('upcoming').status,
    };
    for (const [what, s] of Object.entries(enums)) assert.ok(Array.isArray(s?.enum) && s.enum.length > 1, what);
    assert.deepEqual(item('upcoming').kind.enum, ['mfk', 'abgaswartung', 'service', 'payment', 'document']);
    const wrong = await call('list_cars', { sort: 'price' });
    assert.equal(wrong.isError, true);
    assert.match(wrong.content[0].text, /cost_per_km, newest, garage/);
    await client.close();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('writes ask through elicitation, or are refused without it', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'movantra-mcp-'));
  try {
    const db = join(dir, 'movantra.db');
    execFileSync(fixture, [db]);
    const asked = [];
    const client = await connect(db, [], {
      onElicit: async (req) => {
        asked.push(req.params);
        return { action: 'accept', content: {} };
      },
    });
    const { tools } = await client.listTools();
    assert.deepEqual(tools.slice(6).map((t) => t.name),
      ['create_car', 'add_entry', 'add_fill', 'add_odometer', 'add_recurring_charge', 'add_battery_reading',
        'update_entry', 'update_recurring_charge', 'update_car', 'set_service_due', 'record_inspection',
        'publish_car', 'update_showcase', 'dispose_car']);
    for (const t of tools.slice(6)) {
      assert.equal(t.annotations.readOnlyHint, false);
      assert.equal(t.annotations.destructiveHint, false);
    }
    const args = { car_id: 'c-main', date: '2024-05-01', amount_chf: 120, category: 'fee', description: 'Parkbusse' };
    const r = await client.callTool({ name: 'add_entry', arguments: args });
    assert.equal(r.isError, false, JSON.stringify(r));
    assert.equal(r.structuredContent.ok, true);
    assert.equal(r.structuredContent.entry_id.length, 26);
    assert.equal(asked.length, 1);
    assert.equal(asked[0].mode, 'form');
    assert.ok(asked[0].message.endsWith('. Record this?'), asked[0].message);
    await client.close();

    const plain = await connect(db);
    const refused = await plain.callTool({ name: 'add_entry', arguments: args });
    assert.equal(refused.isError, true);
    assert.match(refused.content[0].text, /^Nothing was written\. This assistant cannot show confirmation prompts/);
    await plain.close();
    const log = execFileSync('sqlite3', [db,
      "SELECT count(*) FROM event_log WHERE verb = 'mcp.denied' AND detail LIKE '%client cannot confirm%'"]);
    assert.equal(String(log).trim(), '1');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('corrections and a disposal through the SDK client', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'movantra-mcp-'));
  try {
    const db = join(dir, 'movantra.db');
    execFileSync(fixture, [db]);
    const sql = (q) => String(execFileSync('sqlite3', [db, q])).trim();
    sql("UPDATE cars SET current_km = 96000, nickname = 'Blitz', license_plate = NULL WHERE id = 'c-main'");
    // A disposal of c-zero that the store refuses.
    sql("CREATE TRIGGER refuse_disposal BEFORE UPDATE OF disposed_at ON cars WHEN NEW.id = 'c-zero' " +
        "BEGIN SELECT RAISE(ABORT, 'disposal refused'); END");
    const asked = [];
    const client = await connect(db, [], {
      onElicit: async (req) => {
        asked.push(req.params.message);
        return { action: 'accept', content: {} };
      },
    });
    const fixed = await client.callTool({
      name: 'update_car',
      arguments: { car_id: 'c-main', odometer_km: 97250, license_plate: 'ZH 123456', clear: ['nickname'] },
    });
    assert.equal(fixed.isError, false, JSON.stringify(fixed));
    const line = 'Volvo V70: odometer 96000 km → 97250; plate (unset) → ZH 123456; nickname Blitz → (removed)';
    assert.equal(fixed.structuredContent.summary, line);
    assert.equal(asked[0], `${line}. Apply these corrections?`);
    assert.equal(sql("SELECT current_km || '/' || license_plate || '/' || nickname FROM cars WHERE id = 'c-main'"),
      '97250/ZH 123456/');
    assert.equal(sql("SELECT json_extract(before, '$.nickname') || '/' || json_extract(after, '$.current_km') " +
        "FROM event_log WHERE kind = 'mutation' AND entity = 'car' AND entity_id = 'c-main' AND verb = 'update'"),
      'Blitz/97250');

    const gone = await client.callTool({
      name: 'dispose_car',
      arguments: { car_id: 'c-zero', reason: 'sold', sale_price_chf: 4000, date: '2024-06-30' },
    });
    assert.equal(gone.isError, true);
    assert.match(gone.content[0].text, /^could not mark the car as gone: .*disposal refused/);
    assert.equal(sql("SELECT count(*) FROM entries WHERE car_id = 'c-zero'"), '0');
    assert.equal(sql("SELECT disposed_at IS NULL FROM cars WHERE id = 'c-zero'"), '1');
    await client.close();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('create_car fills the factory data from the type-approval code', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'movantra-mcp-'));
  try {
    const db = join(dir, 'movantra.db');
    execFileSync(fixture, [db]);
    // The reference databases beside the garage, as the app finds them.
    execFileSync(tgFixture, [dir]);
    const client = await connect(db, [], { onElicit: async () => ({ action: 'accept', content: {} }) });
    const r = await client.callTool({ name: 'create_car', arguments: { make: 'VW', model: 'Golf', tg_code: ' 1aa101 ' } });
    assert.equal(r.isError, false, JSON.stringify(r));
    await client.close();
    const row = String(execFileSync('sqlite3', [db,
      `SELECT displacement_ccm || '/' || power_kw || '/' || co2_gkm || '/' || kerb_weight_kg || '/' || drivetrain
       FROM cars WHERE id = '${r.structuredContent.car_id}'`])).trim();
    assert.equal(row, '1984/110.0/150/1400/benzin');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

// A confirmation the person takes long over: the client gives up on the call
// (its time-out), the server still answers pings and reads meanwhile, the
// late acceptance writes nothing, and a second write waits for the first
// confirmation to end. The retry, accepted, writes once.
test('a cancelled call writes nothing and the server goes on meanwhile', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'movantra-mcp-'));
  try {
    const db = join(dir, 'movantra.db');
    execFileSync(fixture, [db]);
    const entries = () => Number(String(execFileSync('sqlite3', [db, 'SELECT count(*) FROM entries'])).trim());
    const before = entries();
    const pending = [];
    let arrived = () => {};
    const client = await connect(db, [], {
      onElicit: (req) => new Promise((answer) => {
        pending.push({ message: req.params.message, answer });
        arrived();
      }),
    });
    const nextAsk = () => new Promise((resolve) => { arrived = resolve; });
    const args = { car_id: 'c-main', date: '2024-05-01', amount_chf: 4.5, category: 'parking_adhoc' };

    let asked = nextAsk();
    const call = client.callTool({ name: 'add_entry', arguments: args }, undefined, { timeout: 1500 });
    await asked;
    const t0 = performance.now();
    await client.ping();
    const pingMs = performance.now() - t0;
    const cars = await client.callTool({ name: 'list_cars', arguments: {} });
    assert.equal(cars.isError, false, 'a read is served while the confirmation is open');
    assert.equal(pending.length, 1, 'the person has not answered yet');
    console.log(`ping answered in ${pingMs.toFixed(1)} ms while a confirmation was open`);

    await assert.rejects(call, /timed out/);
    pending[0].answer({ action: 'accept', content: {} });
    await client.ping();
    assert.equal(entries(), before, 'the late acceptance of a cancelled call writes nothing');

    // Two writes at once: the second is asked only once the first has ended.
    asked = nextAsk();
    const first = client.callTool({ name: 'add_entry', arguments: args });
    await asked;
    const second = client.callTool({ name: 'add_entry', arguments: { ...args, amount_chf: 6 } });
    await client.ping();
    assert.equal(pending.length, 2, 'the second write waits');
    asked = nextAsk();
    pending[1].answer({ action: 'accept', content: {} });
    assert.equal((await first).isError, false);
    await asked;
    assert.match(pending[2].message, /CHF 6\.00/);
    pending[2].answer({ action: 'accept', content: {} });
    assert.equal((await second).isError, false);
    assert.equal(entries(), before + 2, 'the retry and the second write, each once');
    await client.close();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
