// Draws every fixture option of the chart builders with the chart library
// on the server (SVG renderer), after the chart element's own steps: the
// option laid over themed defaults and its var(--token) colours resolved
// from the stylesheet. Fails on an exception or on any warning the library
// prints. The options come from the fixture program of the C++ chart tests
// (MOVANTRA_CHART_FIXTURES).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import * as echarts from 'echarts';
import { layOver, mapEach, plotsOnAxes, resolveTokens } from '../src/pagescript/js/chart-logic.js';

const program = process.env.MOVANTRA_CHART_FIXTURES;

// The light-theme value of every custom property of the stylesheet, aliases
// (var(--x)) followed.
function stylesheetColours() {
  const css = readFileSync(new URL('../resources/static/movantra.css', import.meta.url), 'utf8');
  const raw = new Map();
  for (const m of css.matchAll(/(--[A-Za-z0-9_-]+)\s*:\s*([^;]+);/g)) if (!raw.has(m[1])) raw.set(m[1], m[2].trim());
  const resolve = (name, depth = 0) => {
    let v = raw.get(name);
    if (v === undefined || depth > 8) return undefined;
    const alias = /^var\(\s*(--[A-Za-z0-9_-]+)\s*\)$/.exec(v);
    if (alias) return resolve(alias[1], depth + 1);
    const ld = /^light-dark\(\s*(#[0-9a-fA-F]{3,8}|rgb\([^)]*\))\s*,/.exec(v);
    return ld ? ld[1] : v;
  };
  return resolve;
}

// The element's themed step, with the stylesheet standing in for the page.
function themed(option, colour) {
  const palette = Array.from({ length: 8 }, (_, i) => colour(`--chart-${i + 1}`)).filter(Boolean);
  const out = layOver({ color: palette.length ? palette : ['#2f6f5e'], backgroundColor: 'transparent' }, option);
  if (option.tooltip) out.tooltip = mapEach(option.tooltip, (t) => layOver({ backgroundColor: '#ffffff' }, t));
  if (plotsOnAxes(option)) {
    const axis = (a) => layOver({ axisLabel: { color: '#777777' }, splitLine: { lineStyle: { type: 'dashed' } } }, a);
    if (option.xAxis) out.xAxis = mapEach(option.xAxis, axis);
    if (option.yAxis) out.yAxis = mapEach(option.yAxis, axis);
    out.grid = mapEach(option.grid || {}, (g) => layOver({ containLabel: true, left: 8, right: 8, top: 24, bottom: 8 }, g));
  }
  const unknown = [];
  const resolved = resolveTokens(out, (token, text) => {
    const c = colour(token);
    if (!c) unknown.push(text);
    return c || text;
  });
  return { resolved, unknown };
}

function render(option) {
  const said = [];
  const { warn, error } = console;
  console.warn = (...args) => said.push(args.join(' '));
  console.error = (...args) => said.push(args.join(' '));
  let chart;
  try {
    chart = echarts.init(null, null, { renderer: 'svg', ssr: true, width: 640, height: 320 });
    chart.setOption(option);
    return { svg: chart.renderToSVGString(), said };
  } finally {
    if (chart) chart.dispose();
    console.warn = warn;
    console.error = error;
  }
}

test('every fixture option draws without an error or a warning', { skip: !program && 'MOVANTRA_CHART_FIXTURES not set' }, () => {
  const fixtures = JSON.parse(execFileSync(program, { encoding: 'utf8', maxBuffer: 64 << 20 }));
  const names = Object.keys(fixtures);
  assert.ok(names.length > 0, 'no fixture options');
  const colour = stylesheetColours();
  for (const name of names) {
    const { resolved, unknown } = themed(fixtures[name], colour);
    assert.deepEqual(unknown, [], `${name}: tokens the stylesheet does not declare`);
    const { svg, said } = render(resolved);
    assert.deepEqual(said, [], `${name}: the chart library complained`);
    assert.match(svg, /^<svg[\s\S]*<\/svg>$/, `${name}: no SVG`);
    if (Array.isArray(resolved.series) && resolved.series.length) assert.match(svg, /<path/, `${name}: nothing drawn`);
  }
});
