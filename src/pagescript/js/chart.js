// <qv-echarts option="{...}" renderer="canvas|svg" lang="de">: draws the
// chart library's option, laid over defaults taken from the page's colour
// tokens. The library is loaded once per page, when the first chart comes
// within 200 px of the viewport. The chart lives in the element's shadow
// root, so a live update that morphs the element's attributes and content
// leaves it standing; content placed inside is the fallback until it draws.
import de from 'echarts/lib/i18n/langDE.js';
import fr from 'echarts/lib/i18n/langFR.js';
import it from 'echarts/lib/i18n/langIT.js';
import { formatNumber } from './numfmt.js';
import { onThemeChange } from './theme.js';
import { isPlain, layOver, mapEach, plotsOnAxes, resolveTokens } from './chart-logic.js';

const LIB_URL = new URL('./vendor/echarts.js', import.meta.url).href;
let libPromise = null;

function loadLibrary() {
  if (!libPromise) {
    libPromise = import(LIB_URL).then((lib) => {
      lib.registerLocale('DE', de);
      lib.registerLocale('FR', fr);
      lib.registerLocale('IT', it);
      return lib;
    });
    // A load that failed (the network, or the page being left) is not kept:
    // a chart that starts later asks again.
    libPromise.catch(() => {
      libPromise = null;
    });
  }
  return libPromise;
}

const kinds = new Map();

// Builders of option objects with a "kind" member: fn(option, ctx) -> option.
export function registerChartKind(name, fn) {
  kinds.set(name, fn);
}

function pageLang(el) {
  const own = el.getAttribute('lang');
  if (own) return own;
  const near = el.parentElement && el.parentElement.closest('[lang]');
  return (near && near.getAttribute('lang')) || navigator.language || 'de';
}

function libLocale(lang) {
  const base = lang.toLowerCase().split('-')[0];
  return { de: 'DE', fr: 'FR', it: 'IT' }[base] || 'EN';
}

const FALLBACK_PALETTE = ['#2f6f5e', '#d9a441', '#4a78b5', '#b5534a', '#7a5fa8', '#5c8f3a', '#a0687a', '#5b6670'];

export class EChartsElement extends HTMLElement {
  static get observedAttributes() {
    return ['option', 'renderer', 'lang'];
  }

  constructor() {
    super();
    const root = this.attachShadow({ mode: 'open' });
    root.innerHTML =
      '<style>:host{display:block;width:100%;height:300px;position:relative}' +
      '.plot{position:absolute;inset:0}.probe{display:none}</style>' +
      '<slot></slot><div class="plot" part="plot"></div><span class="probe"></span>';
    this.slotEl = root.querySelector('slot');
    this.plot = root.querySelector('.plot');
    this.probe = root.querySelector('.probe');
    this.chart = null;
    this.near = false;
  }

  connectedCallback() {
    this.io = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          this.io.disconnect();
          this.near = true;
          this.start();
        }
      },
      { rootMargin: '200px' },
    );
    this.io.observe(this);
    this.ro = new ResizeObserver(() => this.chart && this.chart.resize());
    this.ro.observe(this);
    this.offTheme = onThemeChange(() => this.draw(false));
  }

  disconnectedCallback() {
    this.io && this.io.disconnect();
    this.ro && this.ro.disconnect();
    this.offTheme && this.offTheme();
    if (this.chart) this.chart.dispose();
    this.chart = null;
    this.near = false;
  }

  attributeChangedCallback(name, oldValue, value) {
    if (oldValue === value || !this.chart) return;
    if (name === 'option') this.draw(true);
    else {
      this.chart.dispose();
      this.chart = null;
      this.start();
    }
  }

  async start() {
    let lib;
    try {
      lib = await loadLibrary();
    } catch (err) {
      // The fallback content stays in place of the chart.
      console.warn('qv-echarts: the chart library did not load:', err);
      return;
    }
    if (!this.isConnected || this.chart || !this.near) return;
    this.lib = lib;
    this.lang = pageLang(this);
    this.chart = lib.init(this.plot, null, {
      renderer: this.getAttribute('renderer') === 'svg' ? 'svg' : 'canvas',
      locale: libLocale(this.lang),
    });
    this.chart.on('click', (p) => {
      this.dispatchEvent(
        new CustomEvent('qv-chart-click', {
          bubbles: true,
          composed: true,
          detail: { seriesName: p.seriesName, seriesIndex: p.seriesIndex, name: p.name, value: p.value, dataIndex: p.dataIndex },
        }),
      );
    });
    this.draw(true);
  }

  // The colour the page resolves for a token ("--accent"), or fallback.
  color(token, fallback = '') {
    this.probe.style.color = '';
    this.probe.style.color = `var(${token})`;
    const raw = getComputedStyle(this).getPropertyValue(token).trim();
    if (!raw) return fallback;
    return getComputedStyle(this.probe).color || fallback;
  }

  token(name, fallback = '') {
    return getComputedStyle(this).getPropertyValue(name).trim() || fallback;
  }

  parseOption() {
    const text = this.getAttribute('option') || '';
    if (!text.trim()) return null;
    let option;
    try {
      option = JSON.parse(text);
    } catch {
      console.error('qv-echarts: option is not valid JSON');
      return null;
    }
    if (!isPlain(option) || !Object.keys(option).length) return null;
    if ('kind' in option) {
      const build = kinds.get(option.kind);
      if (!build) {
        console.error(`qv-echarts: chart kind "${option.kind}" is not registered`);
        return null;
      }
      try {
        option = build(option, this.context());
      } catch (err) {
        console.error(`qv-echarts: chart kind "${option.kind}" failed:`, err);
        return null;
      }
    }
    return isPlain(option) ? option : null;
  }

  context() {
    return {
      echarts: this.lib,
      color: (t, fb) => this.color(t, fb),
      token: (t, fb) => this.token(t, fb),
      format: (v) => formatNumber(v, this.lang),
      lang: this.lang,
      width: this.chart.getWidth(),
      height: this.chart.getHeight(),
    };
  }

  themed(option) {
    const c = (t, fb) => this.color(t, fb);
    const fmt = (v) => formatNumber(v, this.lang);
    const sans = this.token('--font-sans', 'system-ui, sans-serif');
    const text1 = c('--text-1', '#1a1a1a');
    const text2 = c('--text-2', '#4a4a4a');
    const text3 = c('--text-3', '#777777');
    const line = c('--border', 'rgba(128,128,128,0.35)');
    const palette = [];
    for (let i = 1; i <= 8; i++) {
      const col = c(`--chart-${i}`);
      if (col) palette.push(col);
    }
    if (!palette.length) palette.push(c('--accent', FALLBACK_PALETTE[0]), ...FALLBACK_PALETTE.slice(1));

    const out = layOver({ color: palette, backgroundColor: 'transparent', textStyle: { color: text2, fontFamily: sans } }, option);
    if (option.legend) out.legend = mapEach(option.legend, (l) => layOver({ textStyle: { color: text2 } }, l));
    if (option.tooltip) {
      out.tooltip = mapEach(option.tooltip, (t) =>
        layOver(
          {
            backgroundColor: c('--surface-raised', '#ffffff'),
            borderColor: line,
            textStyle: { color: text1, fontFamily: sans },
            ...(t.formatter ? {} : { valueFormatter: fmt }),
          },
          t,
        ),
      );
    }
    if (plotsOnAxes(option)) {
      const axis = (a, dflt) => {
        const type = a.type || dflt;
        const label = { color: text3 };
        if (type === 'value' || type === 'log') label.formatter = fmt;
        return layOver(
          {
            axisLabel: label,
            axisLine: { lineStyle: { color: line } },
            axisTick: { lineStyle: { color: line } },
            splitLine: { lineStyle: { color: line, type: 'dashed' } },
            nameTextStyle: { color: text3 },
          },
          a,
        );
      };
      if (option.xAxis) out.xAxis = mapEach(option.xAxis, (a) => axis(a, 'category'));
      if (option.yAxis) out.yAxis = mapEach(option.yAxis, (a) => axis(a, 'value'));
      out.grid = mapEach(option.grid || {}, (g) => layOver({ containLabel: true, left: 8, right: 8, top: 24, bottom: 8 }, g));
    }
    return resolveTokens(out, c);
  }

  draw(animate) {
    if (!this.chart) return;
    const option = this.parseOption();
    if (!option) {
      this.chart.clear();
      return;
    }
    const themed = this.themed(option);
    if (!animate) themed.animation = false;
    try {
      this.chart.setOption(themed, { notMerge: true });
      if (!animate) this.chart.setOption({ animation: option.animation !== false }, { silent: true });
    } catch (err) {
      console.error('qv-echarts: the chart library refused the option:', err);
      this.chart.clear();
      return;
    }
    this.slotEl.hidden = true;
    this.slotEl.style.display = 'none';
    this.drawn = true;
  }
}

export function defineChart() {
  if (!customElements.get('qv-echarts')) customElements.define('qv-echarts', EChartsElement);
}
