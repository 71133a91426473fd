// The option handling of the chart element that needs no browser: laying
// the option over the themed defaults and resolving colour tokens.

// Series types that plot on a cartesian grid.
export const AXIS_SERIES = new Set(['line', 'bar', 'scatter', 'effectScatter', 'candlestick', 'boxplot', 'heatmap', 'pictorialBar', 'custom']);

export const TOKEN_RE = /^var\(\s*(--[A-Za-z0-9_-]+)\s*\)$/;

export function isPlain(v) {
  return v !== null && typeof v === 'object' && Object.getPrototypeOf(v) === Object.prototype;
}

// over laid onto base: plain objects merge member by member, anything else
// (arrays, functions, numbers) from over replaces.
export function layOver(base, over) {
  if (!isPlain(base) || !isPlain(over)) return over === undefined ? base : over;
  const out = { ...base };
  for (const [k, v] of Object.entries(over)) out[k] = k in base ? layOver(base[k], v) : v;
  return out;
}

export function mapEach(v, fn) {
  if (Array.isArray(v)) return v.map((x) => (isPlain(x) ? fn(x) : x));
  return isPlain(v) ? fn(v) : v;
}

export function plotsOnAxes(option) {
  const series = Array.isArray(option.series) ? option.series : option.series ? [option.series] : [];
  return series.some((s) => s && AXIS_SERIES.has(s.type) && s.coordinateSystem !== 'polar');
}

export function resolveTokens(v, color) {
  if (typeof v === 'string') {
    const m = TOKEN_RE.exec(v);
    return m ? color(m[1], v) : v;
  }
  if (Array.isArray(v)) return v.map((x) => resolveTokens(x, color));
  if (isPlain(v)) {
    const out = {};
    for (const [k, x] of Object.entries(v)) out[k] = resolveTokens(x, color);
    return out;
  }
  return v;
}
