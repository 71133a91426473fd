// The colour theme: the switch element <qv-theme-switch>, which applies the
// chosen theme to the html element, remembers it in a cookie and announces
// it with the window event "qv-theme-change"; and onThemeChange for code that
// paints with colours read once.

const ICONS = {
  auto: '<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M8 20h8M12 16v4"/>',
  dark: '<path d="M20 14.5A8 8 0 0 1 9.5 4a8 8 0 1 0 10.5 10.5z"/>',
  light:
    '<circle cx="12" cy="12" r="4"/><path d="M12 2v2M12 20v2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M2 12h2M20 12h2M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4"/>',
  palette:
    '<path d="M12 3a9 9 0 1 0 0 18c1.1 0 1.7-.8 1.7-1.7 0-1.2-1-1.6-1-2.6 0-.9.7-1.6 1.6-1.6H16a5 5 0 0 0 5-5C21 6.4 17 3 12 3z"/><circle cx="7.5" cy="11" r="1"/><circle cx="10" cy="7" r="1"/><circle cx="15" cy="7.5" r="1"/>',
};

const SVG_NS = 'http://www.w3.org/2000/svg';

function iconFor(name) {
  const paths = ICONS[name];
  if (!paths) return null;
  // Fixed markup of this module, never outside text.
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('class', 'icon theme-switch__icon');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('fill', 'none');
  svg.setAttribute('stroke', 'currentColor');
  svg.setAttribute('stroke-width', '2');
  svg.setAttribute('stroke-linecap', 'round');
  svg.setAttribute('stroke-linejoin', 'round');
  svg.innerHTML = paths;
  return svg;
}

const VISUALLY_HIDDEN =
  'position:absolute;width:1px;height:1px;margin:-1px;padding:0;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap;border:0';

export function readCookie(name) {
  for (const part of document.cookie.split(';')) {
    const eq = part.indexOf('=');
    if (eq < 0) continue;
    if (part.slice(0, eq).trim() !== name) continue;
    try {
      return decodeURIComponent(part.slice(eq + 1).trim());
    } catch {
      return part.slice(eq + 1).trim();
    }
  }
  return null;
}

// The scheme the page paints in now: the html element's computed colour
// scheme when it names exactly one of light and dark, else the system's.
export function currentScheme() {
  const cs = getComputedStyle(document.documentElement).colorScheme || '';
  const words = cs.split(/\s+/);
  const light = words.includes('light');
  const dark = words.includes('dark');
  if (light !== dark) return dark ? 'dark' : 'light';
  return matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
}

// Calls cb on every change of the system's colour-scheme preference and on
// every "qv-theme-change"; returns the function that stops both.
export function onThemeChange(cb) {
  const mq = matchMedia('(prefers-color-scheme: dark)');
  mq.addEventListener('change', cb);
  window.addEventListener('qv-theme-change', cb);
  return () => {
    mq.removeEventListener('change', cb);
    window.removeEventListener('qv-theme-change', cb);
  };
}

function defaultLabel(name) {
  const s = name.replace(/-/g, ' ');
  return s.charAt(0).toUpperCase() + s.slice(1);
}

export class ThemeSwitch extends HTMLElement {
  connectedCallback() {
    this.themes = (this.getAttribute('themes') || 'auto,dark,light')
      .split(/[\s,]+/)
      .filter(Boolean);
    if (!this.themes.length) this.themes = ['auto', 'dark', 'light'];
    let labels = null;
    try {
      labels = JSON.parse(this.getAttribute('labels') || 'null');
    } catch {
      labels = null;
    }
    this.labels = this.themes.map((t, i) =>
      Array.isArray(labels) && typeof labels[i] === 'string' ? labels[i] : defaultLabel(t),
    );
    this.attr = this.getAttribute('attribute') || 'data-theme';
    this.cookie = this.getAttribute('cookie') || 'qv-theme';
    this.domain = this.getAttribute('domain') || '';
    const saved = readCookie(this.cookie);
    this.current = this.themes.includes(saved) ? saved : this.themes.includes('auto') ? 'auto' : this.themes[0];
    const root = document.documentElement;
    if ((root.getAttribute(this.attr) || 'auto') !== this.current) this.apply(this.current);
    this.render();
    this.onSync = (e) => {
      const d = e.detail || {};
      if (e.target === this || d.cookie !== this.cookie || !this.themes.includes(d.theme)) return;
      this.current = d.theme;
      this.update();
    };
    window.addEventListener('qv-theme-change', this.onSync);
  }

  disconnectedCallback() {
    if (this.onSync) window.removeEventListener('qv-theme-change', this.onSync);
  }

  apply(theme) {
    const root = document.documentElement;
    if (theme === 'auto') root.removeAttribute(this.attr);
    else root.setAttribute(this.attr, theme);
  }

  pick(theme) {
    if (theme === this.current || !this.themes.includes(theme)) return;
    this.current = theme;
    this.apply(theme);
    this.save(theme);
    this.update();
    this.dispatchEvent(
      new CustomEvent('qv-theme-change', {
        bubbles: true,
        composed: true,
        detail: { theme, cookie: this.cookie, scheme: currentScheme() },
      }),
    );
  }

  save(theme) {
    const secure = location.protocol === 'https:' ? '; Secure' : '';
    const tail = '; Path=/; Max-Age=31536000; SameSite=Lax' + secure;
    const value = this.cookie + '=' + encodeURIComponent(theme);
    if (!this.domain) {
      document.cookie = value + tail;
      return;
    }
    document.cookie = this.cookie + '=; Path=/; Max-Age=0; SameSite=Lax' + secure;
    document.cookie = value + tail + '; Domain=' + this.domain;
    if (readCookie(this.cookie) !== theme) {
      document.cookie = value + tail;
      console.error(
        `qv-theme-switch: the browser refused the cookie domain "${this.domain}" on host "${location.hostname}"; ` +
          'the theme is remembered for this host only',
      );
    }
  }

  render() {
    const variant = this.getAttribute('variant') || 'segmented';
    const label = this.getAttribute('label') || 'Theme';
    this.replaceChildren();
    this.menuButton = null;
    if (variant === 'select') this.renderSelect(label);
    else if (variant === 'menu') this.renderMenu(label);
    else this.renderSegmented(label);
    this.update();
  }

  // Each switch has its own form, so that its radio inputs named "theme"
  // form a group of their own even with several switches on one page.
  renderSegmented(label) {
    const compact = this.hasAttribute('compact');
    const form = document.createElement('form');
    form.className = 'theme-switch theme-switch--segmented' + (compact ? ' theme-switch--compact' : '');
    form.setAttribute('role', 'radiogroup');
    form.setAttribute('aria-label', label);
    form.addEventListener('submit', (e) => e.preventDefault());
    this.themes.forEach((t, i) => {
      const opt = document.createElement('label');
      opt.className = 'theme-switch__option';
      opt.title = this.labels[i];
      const input = document.createElement('input');
      input.type = 'radio';
      input.name = 'theme';
      input.value = t;
      input.checked = t === this.current;
      input.addEventListener('change', () => {
        if (input.checked) this.pick(t);
      });
      opt.append(input);
      const icon = iconFor(t);
      if (icon) opt.append(icon);
      const text = document.createElement('span');
      text.className = 'theme-switch__label';
      text.textContent = this.labels[i];
      if (compact && icon) text.style.cssText = VISUALLY_HIDDEN;
      opt.append(text);
      form.append(opt);
    });
    this.append(form);
  }

  renderSelect(label) {
    const sel = document.createElement('select');
    sel.className = 'theme-switch theme-switch--select';
    sel.setAttribute('aria-label', label);
    this.themes.forEach((t, i) => {
      const o = document.createElement('option');
      o.value = t;
      o.textContent = this.labels[i];
      sel.append(o);
    });
    sel.value = this.current;
    sel.addEventListener('change', () => this.pick(sel.value));
    this.append(sel);
  }

  renderMenu(label) {
    const wrap = document.createElement('div');
    wrap.className = 'theme-switch theme-switch--menu';
    const btn = document.createElement('button');
    btn.type = 'button';
    btn.className = 'theme-switch__button';
    btn.setAttribute('aria-label', label);
    btn.setAttribute('aria-haspopup', 'menu');
    btn.setAttribute('aria-expanded', 'false');
    const list = document.createElement('div');
    list.className = 'theme-switch__menu';
    list.setAttribute('role', 'menu');
    list.hidden = true;
    const toggle = (show) => {
      list.hidden = !show;
      btn.setAttribute('aria-expanded', String(show));
    };
    btn.addEventListener('click', () => toggle(list.hidden));
    this.themes.forEach((t, i) => {
      const item = document.createElement('button');
      item.type = 'button';
      item.className = 'theme-switch__item';
      item.setAttribute('role', 'menuitemradio');
      item.dataset.theme = t;
      const icon = iconFor(t);
      if (icon) item.append(icon);
      item.append(document.createTextNode(this.labels[i]));
      item.addEventListener('click', () => {
        this.pick(t);
        toggle(false);
      });
      list.append(item);
    });
    wrap.append(btn, list);
    this.append(wrap);
    this.menuButton = btn;
  }

  update() {
    for (const input of this.querySelectorAll('input[name="theme"]')) input.checked = input.value === this.current;
    const sel = this.querySelector('select');
    if (sel) sel.value = this.current;
    for (const item of this.querySelectorAll('.theme-switch__item'))
      item.setAttribute('aria-checked', String(item.dataset.theme === this.current));
    if (this.menuButton) {
      this.menuButton.replaceChildren(iconFor(this.current) || iconFor('palette'));
    }
  }
}

export function defineThemeSwitch() {
  if (!customElements.get('qv-theme-switch')) customElements.define('qv-theme-switch', ThemeSwitch);
}
