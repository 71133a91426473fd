// Charts whose shape is code: the server sends a small option object with a
// "kind" member and these builders expand it into a full chart option.
//   census:      {"kind":"census","name":..,"points":[{"t":ms,"n":count,"tip":..}]}
//   energylabel: {"kind":"energylabel","classes":[..],"mark":"C","today":"B","markLabel":..,"todayLabel":..}
//   gantt:       {"kind":"gantt","rows":[{"name":..}],"bars":[{"row","start","end","ongoing","range","tip"}],"window":[from,to]}

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

function escapeHtml(s) {
  return String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

function fonts(ctx) {
  return {
    sans: ctx.token('--font-sans', 'system-ui, sans-serif'),
    mono: ctx.token('--font-mono', 'ui-monospace, monospace'),
  };
}

export function census(o, ctx) {
  const points = Array.isArray(o.points) ? o.points.filter((p) => p && typeof p === 'object') : [];
  const data = points.map((p) => [p.t, p.n]);
  const { mono } = fonts(ctx);
  const accent = ctx.color('--accent', '#2f6f5e');
  const label = { color: ctx.color('--text-3', '#777'), fontFamily: mono, fontSize: 11, hideOverlap: true };
  const series = {
    type: 'line',
    name: typeof o.name === 'string' ? o.name : '',
    data,
    symbol: 'circle',
    symbolSize: 5,
    showSymbol: data.length <= 40,
    smooth: false,
    lineStyle: { width: 2, color: accent },
    itemStyle: { color: accent },
    areaStyle: { color: accent, opacity: 0.1 },
  };
  if (data.length >= 2) {
    const markLabel = (offset) => ({
      show: true,
      position: 'top',
      offset,
      formatter: (p) => ctx.format(p.value),
      fontFamily: mono,
      fontSize: 11,
      color: ctx.color('--text-2', '#4a4a4a'),
    });
    const first = data[0];
    const last = data[data.length - 1];
    series.markPoint = {
      symbol: 'circle',
      symbolSize: 7,
      itemStyle: { color: accent },
      data: [
        { coord: first, value: first[1], label: markLabel([20, 2]) },
        { coord: last, value: last[1], label: markLabel([-6, 0]) },
      ],
    };
  }
  return {
    grid: { left: 8, right: 14, top: 16, bottom: 22, containLabel: true },
    legend: { show: false },
    xAxis: { type: 'time', axisLabel: label, splitLine: { show: false } },
    yAxis: { type: 'value', min: 0, axisLabel: { ...label, formatter: (v) => ctx.format(v) } },
    tooltip: {
      trigger: 'axis',
      formatter: (params) => {
        const p = Array.isArray(params) ? params[0] : params;
        if (!p) return '';
        const point = points[p.dataIndex];
        if (point && point.tip) return escapeHtml(point.tip);
        return escapeHtml(String(Array.isArray(p.value) ? p.value[1] : p.value));
      },
    },
    series: [series],
  };
}

// The colour ramp of the official label, top row first; not themed.
export const ENERGY_RAMP = ['#00a651', '#4cb847', '#bfd630', '#f6eb14', '#fdb913', '#f37021', '#ed1c24'];

export function energylabel(o, ctx) {
  const classes = Array.isArray(o.classes) && o.classes.length ? o.classes.map(String) : ['A', 'B', 'C', 'D', 'E', 'F', 'G'];
  const n = classes.length;
  const mark = o.mark == null ? '' : String(o.mark);
  const today = o.today == null ? '' : String(o.today);
  const { mono } = fonts(ctx);
  const text1 = ctx.color('--text-1', '#1a1a1a');
  const text3 = ctx.color('--text-3', '#777');
  const raised = ctx.color('--surface-raised', '#ffffff');

  const badge = (x, y, h, solid, letter, caption) => {
    const bh = Math.max(30, h + 12);
    const nose = 11;
    const w = 50;
    const cx = x + nose + (w - nose) / 2;
    const shape = {
      type: 'polygon',
      shape: {
        points: [
          [x, y],
          [x + nose, y - bh / 2],
          [x + w, y - bh / 2],
          [x + w, y + bh / 2],
          [x + nose, y + bh / 2],
        ],
      },
      style: solid ? { fill: text1 } : { fill: 'none', stroke: text1, lineWidth: 1.5, lineDash: [3, 3] },
    };
    const ink = solid ? raised : text1;
    const children = [
      shape,
      {
        type: 'text',
        style: {
          text: letter,
          x: cx,
          y: caption ? y - 5 : y,
          align: 'center',
          verticalAlign: 'middle',
          fontWeight: 'bold',
          fontSize: 15,
          fill: ink,
        },
      },
    ];
    if (caption) {
      children.push({
        type: 'text',
        style: {
          text: caption,
          x: cx,
          y: y + 9,
          align: 'center',
          verticalAlign: 'middle',
          fontFamily: mono,
          fontSize: 9,
          fill: solid ? raised : text3,
          opacity: solid ? 0.85 : 1,
        },
      });
    }
    return children;
  };

  const renderItem = (params, api) => {
    const i = api.value(0);
    const cs = params.coordSys;
    const y = api.coord([0, i])[1];
    const band = api.size([0, 1])[1];
    const h = clamp(band * 0.72, 10, 30);
    const w = Math.max(12, (0.34 + (0.66 * i) / Math.max(1, n - 1)) * cs.width);
    const x = cs.x;
    const head = Math.min(0.62 * h, 0.5 * w);
    const cls = classes[i];
    const ramp = ENERGY_RAMP[Math.min(i, ENERGY_RAMP.length - 1)];
    const light = i >= 2 && i <= 4;
    const arrow = {
      type: 'polygon',
      shape: {
        points: [
          [x, y - h / 2],
          [x + w - head, y - h / 2],
          [x + w, y],
          [x + w - head, y + h / 2],
          [x, y + h / 2],
        ],
      },
      style: { fill: ramp },
    };
    if (cls === mark) Object.assign(arrow.style, { stroke: text1, lineWidth: 2 });
    else if (today && cls === today) Object.assign(arrow.style, { stroke: text1, lineWidth: 1, lineDash: [3, 3] });
    const children = [
      arrow,
      {
        type: 'text',
        style: {
          text: cls,
          x: x + w - head - 6,
          y,
          align: 'right',
          verticalAlign: 'middle',
          fontWeight: 'bold',
          fontSize: clamp(0.78 * h, 12, 19),
          fill: light ? '#1a1a1a' : '#ffffff',
        },
      },
    ];
    if (cls === mark) children.push(...badge(x + w + 12, y, h, true, cls, o.markLabel ? String(o.markLabel) : ''));
    else if (today && today !== mark && cls === today)
      children.push(...badge(x + w + 12, y, h, false, cls, o.todayLabel ? String(o.todayLabel) : ''));
    return { type: 'group', children };
  };

  return {
    grid: { left: 4, right: 78, top: 10, bottom: 14, containLabel: true },
    tooltip: { show: false },
    xAxis: { type: 'value', min: 0, max: 1, show: false },
    yAxis: { type: 'category', inverse: true, show: false, data: classes },
    series: [
      {
        type: 'custom',
        silent: true,
        animationDuration: 500,
        renderItem,
        data: classes.map((_, i) => [i]),
        encode: { y: 0 },
      },
    ],
  };
}

export function gantt(o, ctx) {
  const rows = Array.isArray(o.rows) ? o.rows : [];
  const bars = Array.isArray(o.bars) ? o.bars.filter((b) => b && typeof b === 'object') : [];
  const win = Array.isArray(o.window) ? o.window : [];
  const { sans, mono } = fonts(ctx);
  const accent = ctx.color('--accent', '#2f6f5e');
  const accentInk = ctx.color('--accent-ink', '#ffffff');
  const faded = ctx.echarts.color.modifyAlpha(accent, 0.12);

  const renderItem = (params, api) => {
    const bar = bars[api.value(3)];
    const row = api.value(0);
    const a = api.coord([api.value(1), row]);
    const b = api.coord([api.value(2), row]);
    const h = clamp(api.size([0, 1])[1] * 0.55, 6, 30);
    const cs = params.coordSys;
    const rect = ctx.echarts.graphic.clipRectByRect(
      { x: a[0], y: a[1] - h / 2, width: Math.max(1, b[0] - a[0]), height: h },
      { x: cs.x, y: cs.y, width: cs.width, height: cs.height },
    );
    if (!rect) return null;
    const fill = bar.ongoing
      ? {
          type: 'linear',
          x: 0,
          y: 0,
          x2: 1,
          y2: 0,
          colorStops: [
            { offset: 0, color: accent },
            { offset: 0.82, color: accent },
            { offset: 1, color: faded },
          ],
        }
      : accent;
    const children = [{ type: 'rect', shape: { ...rect, r: 4 }, style: { fill } }];
    if (rect.width > 112 && bar.range) {
      children.push({
        type: 'text',
        silent: true,
        style: {
          text: String(bar.range),
          x: rect.x + 8,
          y: rect.y + rect.height / 2,
          verticalAlign: 'middle',
          fill: accentInk,
          font: `11px ${mono}`,
        },
      });
    }
    return { type: 'group', children };
  };

  return {
    grid: { left: 8, right: 16, top: 8, bottom: 24, containLabel: true },
    tooltip: {
      trigger: 'item',
      formatter: (p) => {
        const bar = bars[p.value[3]];
        return bar && bar.tip ? escapeHtml(bar.tip).replace(/\r?\n/g, '<br>') : '';
      },
    },
    xAxis: { type: 'time', min: win[0], max: win[1], axisLine: { show: false }, axisTick: { show: false } },
    yAxis: {
      type: 'category',
      inverse: true,
      data: rows.map((r) => (r && r.name != null ? String(r.name) : '')),
      axisLabel: { fontFamily: sans, width: 132, overflow: 'truncate' },
    },
    series: [
      {
        type: 'custom',
        renderItem,
        encode: { x: [1, 2], y: 0 },
        data: bars.map((bar, i) => [bar.row, bar.start, bar.end, i]),
      },
    ],
  };
}

export function registerKinds(register) {
  register('census', census);
  register('energylabel', energylabel);
  register('gantt', gantt);
}
