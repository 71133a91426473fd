// <qv-odometer>: a number shown as mechanical digit wheels that roll to each
// new value, as a flat strip (default) or a rotating drum ("drum").
// Look: --qv-odometer-duration, --qv-odometer-easing, --qv-odometer-window,
// --qv-odometer-perspective.

const kDrumRadius = '1.5388em'; // ten 1em faces: 0.5em / tan 18deg
const formats = new Map();

export function numberFormat(locale, decimals, grouping) {
  const key = locale + '|' + decimals + '|' + grouping;
  let f = formats.get(key);
  if (!f) {
    const opts = { minimumFractionDigits: decimals, maximumFractionDigits: decimals, useGrouping: grouping };
    try {
      f = new Intl.NumberFormat(locale ? [locale + '-u-nu-latn', locale] : undefined, { ...opts, numberingSystem: 'latn' });
    } catch {
      f = new Intl.NumberFormat('en', opts);
    }
    formats.set(key, f);
  }
  return f;
}

export function layoutKey(text, drum) {
  const tokens = Array.from(text, (ch) => (ch >= '0' && ch <= '9' ? 'd' : ch.codePointAt(0).toString(36)));
  return 'odo-' + tokens.join('-') + (drum ? '-drum' : '');
}

// The strip cell a wheel rolls to, from the cell it stands on (middle turn).
export function stripTarget(oldDigit, newDigit, direction) {
  if (direction > 0 && newDigit < oldDigit) return 20 + newDigit;
  if (direction < 0 && newDigit > oldDigit) return newDigit;
  return 10 + newDigit;
}

// The number of 36-degree steps a drum wheel turns.
export function drumSteps(oldDigit, newDigit, direction) {
  if (direction > 0) return (newDigit - oldDigit + 10) % 10;
  if (direction < 0) return -((oldDigit - newDigit + 10) % 10);
  let d = (newDigit - oldDigit + 10) % 10;
  if (d > 5) d -= 10;
  return d;
}

const kStyle = `
:host{display:inline-block;position:relative;line-height:1;font-variant-numeric:tabular-nums}
.sr{position:absolute;width:1px;height:1px;margin:-1px;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap;border:0}
.wrap{display:inline-flex;align-items:center}
.wheel{display:inline-block;position:relative;width:1ch;height:1em;overflow:hidden}
.strip{display:block;transform:translateY(0)}
.cell{display:block;height:1em;line-height:1em;text-align:center}
.wheel.d{height:var(--qv-odometer-window,1.5em);perspective:var(--qv-odometer-perspective,5em);
  -webkit-mask-image:linear-gradient(transparent,#000 28%,#000 72%,transparent);
  mask-image:linear-gradient(transparent,#000 28%,#000 72%,transparent)}
.drum{position:absolute;inset:0;transform-style:preserve-3d}
.face{position:absolute;left:0;right:0;top:50%;height:1em;line-height:1em;margin-top:-.5em;text-align:center;backface-visibility:hidden}
@media (prefers-reduced-motion:no-preference){
  .strip,.drum{transition:transform var(--qv-odometer-duration,.55s) var(--qv-odometer-easing,cubic-bezier(0.2,0.85,0.25,1))}
}
.still .strip,.still .drum{transition:none}
`;

function isOn(el, name, byDefault) {
  if (!el.hasAttribute(name)) return byDefault;
  return el.getAttribute(name).trim().toLowerCase() !== 'false';
}

export class Odometer extends HTMLElement {
  static get observedAttributes() {
    return ['value', 'decimals', 'grouping', 'lang', 'drum'];
  }

  constructor() {
    super();
    this._root = this.attachShadow({ mode: 'open' });
    this._root.innerHTML = `<style>${kStyle}</style><span class="sr"></span>`;
    this._sr = this._root.querySelector('.sr');
    this._key = null;
    this._value = null;
    this._wheels = []; // from the rightmost digit: {digit, cell, turn, el}
  }

  connectedCallback() {
    this._update();
  }

  attributeChangedCallback() {
    if (this.isConnected) this._update();
  }

  get value() {
    const v = Number(this.getAttribute('value') ?? 0);
    return Number.isFinite(v) ? v : 0;
  }
  set value(v) {
    this.setAttribute('value', String(v));
  }
  get decimals() {
    const d = Math.round(Number(this.getAttribute('decimals') ?? 0));
    return Number.isFinite(d) ? Math.min(7, Math.max(0, d)) : 0;
  }
  get locale() {
    const own = (this.getAttribute('lang') || '').trim();
    if (own) return own;
    const near = this.parentElement?.closest('[lang]')?.getAttribute('lang')?.trim();
    return near || navigator.language || 'en';
  }
  get text() {
    return this._sr.textContent;
  }

  _update() {
    const value = this.value;
    const drum = isOn(this, 'drum', false);
    const text = numberFormat(this.locale, this.decimals, isOn(this, 'grouping', true)).format(value);
    const key = layoutKey(text, drum);
    this._sr.textContent = text;
    const digits = Array.from(text).filter((c) => c >= '0' && c <= '9').map(Number).reverse();
    if (key !== this._key || this._value === null) {
      this._build(text, key, drum, digits);
    } else {
      this._roll(digits, Math.sign(value - this._value), drum);
    }
    this._value = value;
  }

  _build(text, key, drum, digits) {
    this._wrap?.remove();
    const wrap = document.createElement('span');
    wrap.className = 'wrap still';
    wrap.id = key;
    wrap.setAttribute('aria-hidden', 'true');
    const wheels = [];
    for (const ch of text) {
      if (ch < '0' || ch > '9') {
        const g = document.createElement('span');
        g.className = 'glyph';
        g.textContent = ch;
        wrap.append(g);
        continue;
      }
      const wheel = document.createElement('span');
      wheel.className = drum ? 'wheel d' : 'wheel';
      const inner = document.createElement('span');
      inner.className = drum ? 'drum' : 'strip';
      const cells = drum ? 10 : 30;
      for (let i = 0; i < cells; i++) {
        const c = document.createElement('span');
        c.className = drum ? 'face' : 'cell';
        c.textContent = String(i % 10);
        if (drum) c.style.transform = `rotateX(${-i * 36}deg) translateZ(${kDrumRadius})`;
        inner.append(c);
      }
      wheel.append(inner);
      wrap.append(wheel);
      wheels.push(inner);
    }
    wheels.reverse();
    this._wheels = wheels.map((el, j) => ({ el, digit: digits[j], cell: 10 + digits[j], turn: digits[j] }));
    for (const w of this._wheels) this._place(w, drum);
    this._root.append(wrap);
    this._wrap = wrap;
    this._key = key;
    // Later changes animate.
    void wrap.offsetWidth;
    requestAnimationFrame(() => wrap.classList.remove('still'));
  }

  _place(w, drum) {
    if (drum) {
      w.el.style.transform = `translateZ(-${kDrumRadius}) rotateX(${w.turn * 36}deg)`;
      w.el.dataset.turn = String(w.turn);
    } else {
      w.el.style.transform = `translateY(${(-w.cell / 30) * 100}%)`;
      w.el.dataset.cell = String(w.cell);
    }
  }

  _roll(digits, direction, drum) {
    if (!drum) {
      // A wheel left on an outer turn moves to the middle turn unseen first.
      const outer = this._wheels.filter((w) => w.cell < 10 || w.cell >= 20);
      if (outer.length) {
        this._wrap.classList.add('still');
        for (const w of outer) {
          w.cell = 10 + (w.cell % 10);
          this._place(w, false);
        }
        void this._wrap.offsetWidth;
        this._wrap.classList.remove('still');
      }
    }
    this._wheels.forEach((w, j) => {
      const d = digits[j];
      if (drum) w.turn += drumSteps(w.digit, d, direction);
      else w.cell = stripTarget(w.digit, d, direction);
      w.digit = d;
      this._place(w, drum);
    });
  }
}

export function defineOdometer() {
  if (!customElements.get('qv-odometer')) customElements.define('qv-odometer', Odometer);
}
