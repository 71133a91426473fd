// Unit tests of the page script's pure parts: the number format of the
// charts, the chart-kind builders (with a stand-in for the chart library's
// drawing interface) and the waits of the live stream's reconnect.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { formatNumber, plainDecimal } from '../src/pagescript/js/numfmt.js';
import { census, energylabel, gantt } from '../src/pagescript/js/chart-kinds.js';
import { layOver } from '../src/pagescript/js/chart-logic.js';
import { FIRST_PROBE_MS, FIRST_WAIT_MS, nextWait } from '../src/pagescript/js/live.js';

test('number format of chart labels and tooltips', () => {
  const cases = [
    [1234567.5, 'de', "1'234'567.5"],
    [1234567.5, 'en-GB', '1,234,567.5'],
    [-1234.25, 'fr', "-1'234.25"],
    [999, 'it', '999'],
    [0.1 + 0.2, 'de', '0.30000000000000004'],
    [1e21, 'en', '1,000,000,000,000,000,000,000'],
    [1.5e-7, 'de', '0.00000015'],
    [-0, 'de', '0'],
    ['2500', 'de', "2'500"],
    [[1700000000000, 4200], 'de', "4'200"],
    [null, 'de', '-'],
    [undefined, 'en', '-'],
    [NaN, 'en', '-'],
    ['-', 'de', '-'],
    [Infinity, 'de', '-'],
  ];
  for (const [v, lang, want] of cases) assert.equal(formatNumber(v, lang), want, `${v} ${lang}`);
  assert.equal(plainDecimal(1.25e22), '12500000000000000000000');
});

test('themed defaults are laid under the option; arrays and functions replace', () => {
  const f = () => 1;
  const out = layOver({ a: { b: 1, c: 2 }, list: [1, 2], fn: null }, { a: { c: 3 }, list: [9], fn: f, d: 4 });
  assert.deepEqual(out, { a: { b: 1, c: 3 }, list: [9], fn: f, d: 4 });
});

const ctx = {
  color: (t) => `color(${t})`,
  token: (_t, fb) => fb,
  format: (v) => formatNumber(v, 'de'),
  lang: 'de',
  echarts: {
    color: { modifyAlpha: (c, a) => `${c}@${a}` },
    graphic: {
      clipRectByRect(r, c) {
        const x = Math.max(r.x, c.x);
        const y = Math.max(r.y, c.y);
        const x2 = Math.min(r.x + r.width, c.x + c.width);
        const y2 = Math.min(r.y + r.height, c.y + c.height);
        return x2 <= x || y2 <= y ? undefined : { x, y, width: x2 - x, height: y2 - y };
      },
    },
  },
};

const point = (i) => ({ t: 1e12 + i * 1e10, n: 100 + i, tip: `tip ${i}` });

test('census: mark points from two readings on, symbols up to 40 points, tooltip text escaped', () => {
  const one = census({ points: [point(0)] }, ctx).series[0];
  assert.equal(one.markPoint, undefined);
  assert.equal(one.showSymbol, true);
  const forty = census({ points: Array.from({ length: 40 }, (_, i) => point(i)) }, ctx).series[0];
  assert.equal(forty.showSymbol, true);
  assert.equal(forty.markPoint.data.length, 2);
  assert.deepEqual(forty.markPoint.data.map((d) => d.label.offset), [[20, 2], [-6, 0]]);
  const many = census({ points: Array.from({ length: 41 }, (_, i) => point(i)) }, ctx);
  assert.equal(many.series[0].showSymbol, false);
  assert.equal(many.xAxis.type, 'time');
  const tip = census({ points: [{ t: 1, n: 5, tip: '<b>5</b> cars' }, { t: 2, n: 7 }] }, ctx).tooltip.formatter;
  assert.equal(tip([{ dataIndex: 0, value: [1, 5] }]), '&lt;b&gt;5&lt;/b&gt; cars');
  assert.equal(tip([{ dataIndex: 1, value: [2, 7] }]), '7');
});

// Renders one row of a custom series with a stand-in coordinate system:
// categories are bands of 40 px from y = 0, values map 0..1 onto x 0..300.
function renderRow(option, index, value) {
  const series = option.series[0];
  const api = {
    value: (dim) => value[dim],
    coord: ([x, row]) => [x <= 1 ? x * 300 : (x - option.xAxis.min) / (option.xAxis.max - option.xAxis.min) * 300, row * 40 + 20],
    size: () => [0, 40],
  };
  return series.renderItem({ coordSys: { x: 0, y: 0, width: 300, height: 280 }, dataIndex: index }, api);
}

const badges = (group) => group.children.filter((c) => c.type === 'polygon').length - 1;

test('energy label: rows A to G by default, badges for registration and today', () => {
  const sameClass = energylabel({ mark: 'C', today: 'C', markLabel: '2019', todayLabel: 'today' }, ctx);
  assert.deepEqual(sameClass.yAxis.data, ['A', 'B', 'C', 'D', 'E', 'F', 'G']);
  const c = renderRow(sameClass, 2, [2]);
  assert.equal(badges(c), 1);
  assert.equal(c.children[0].style.lineWidth, 2);
  assert.equal(c.children[1].style.fill, '#1a1a1a', 'dark letter on the light C row');
  assert.equal(renderRow(sameClass, 4, [4]).children[0].style.lineDash, undefined);

  const differs = energylabel({ mark: 'C', today: 'E' }, ctx);
  const e = renderRow(differs, 4, [4]);
  assert.equal(badges(e), 1);
  assert.deepEqual(e.children[0].style.lineDash, [3, 3]);
  assert.equal(e.children[2].style.lineDash.length, 2, 'dashed badge');

  const noToday = energylabel({ mark: 'A', today: '' }, ctx);
  for (let i = 1; i < 7; i++) {
    const row = renderRow(noToday, i, [i]);
    assert.equal(badges(row), 0);
    assert.equal(row.children[0].style.lineDash, undefined);
  }
  const a = renderRow(noToday, 0, [0]);
  assert.equal(a.children[1].style.fill, '#ffffff');
  // Row lengths: A is 34 % of the width, G the full width.
  const xs = (g) => Math.max(...g.children[0].shape.points.map((p) => p[0]));
  assert.equal(Math.round(xs(a)), 102);
  assert.equal(Math.round(xs(renderRow(noToday, 6, [6]))), 300);
});

test('gantt: range text only on bars wider than 112 px, bars clipped at the plot edge, ongoing fades', () => {
  const ms = 1000;
  const option = gantt(
    {
      window: [0, 300 * ms],
      rows: [{ name: 'Golf' }],
      bars: [
        { row: 0, start: 0, end: 112 * ms, range: 'narrow' },
        { row: 0, start: 0, end: 113 * ms, range: 'wide', tip: 'a <b>\nb' },
        { row: 0, start: 200 * ms, end: 900 * ms, ongoing: true, range: 'past' },
      ],
    },
    ctx,
  );
  const rows = option.series[0].data;
  const narrow = renderRow(option, 0, rows[0]);
  assert.equal(narrow.children.length, 1);
  assert.equal(renderRow(option, 1, rows[1]).children[1].style.text, 'wide');
  const past = renderRow(option, 2, rows[2]);
  assert.equal(past.children[0].shape.x + past.children[0].shape.width, 300);
  assert.deepEqual(past.children[0].style.fill.colorStops.map((s) => s.offset), [0, 0.82, 1]);
  assert.equal(past.children[0].style.fill.colorStops[2].color, 'color(--accent)@0.12');
  assert.equal(option.tooltip.formatter({ value: rows[1] }), 'a &lt;b&gt;<br>b');
});

test('colour tokens resolve only where a string is exactly var(--token); axes only for axis series', async () => {
  const { resolveTokens, plotsOnAxes } = await import('../src/pagescript/js/chart-logic.js');
  const color = (t) => `rgb(${t})`;
  assert.deepEqual(
    resolveTokens({ a: 'var(--accent)', b: ['var( --x )', 'var(--a) solid'], c: { d: 'red' }, n: 3 }, color),
    { a: 'rgb(--accent)', b: ['rgb(--x)', 'var(--a) solid'], c: { d: 'red' }, n: 3 },
  );
  assert.equal(plotsOnAxes({ series: [{ type: 'pie' }] }), false);
  assert.equal(plotsOnAxes({ series: { type: 'bar' } }), true);
  assert.equal(plotsOnAxes({ series: [{ type: 'pie' }, { type: 'line' }] }), true);
});

test('the live stream is probed for with the waits of the offline page', () => {
  assert.equal(FIRST_PROBE_MS, 1500);
  const waits = [FIRST_WAIT_MS];
  while (waits.length < 9) waits.push(nextWait(waits[waits.length - 1]));
  assert.deepEqual(waits, [2000, 3200, 5120, 8192, 13107, 20971, 30000, 30000, 30000]);
});
