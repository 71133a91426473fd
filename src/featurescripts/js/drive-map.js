// <drive-map>: the live trail of a recording on a canvas, drawn in the
// browser from its attributes alone (no tiles, nothing fetched), so that it
// keeps moving while the connection is gone.

const kMetresPerDegLng = 111320;
const kMetresPerDegLat = 110540;
const kMinSpan = 160; // m
const kMaxScale = 4; // px per m
const kMinScale = 0.05;

export function decodeFix(text) {
  let v;
  try {
    v = JSON.parse(text || '');
  } catch {
    return null;
  }
  if (!v || typeof v !== 'object') return null;
  const { lat, lng, acc, h } = v;
  if (!validCoord(lat, lng)) return null;
  const fix = { lat, lng, acc: null, h: null };
  if (Number.isFinite(acc) && acc >= 0 && acc <= 100000) fix.acc = acc;
  if (Number.isFinite(h) && h >= 0 && h <= 360) fix.h = h;
  return fix;
}

function validCoord(lat, lng) {
  return Number.isFinite(lat) && Number.isFinite(lng) && Math.abs(lat) <= 90 && Math.abs(lng) <= 180;
}

export function decodePoints(text) {
  let v;
  try {
    v = JSON.parse(text || '');
  } catch {
    return [];
  }
  if (!Array.isArray(v)) return [];
  return v.filter((p) => Array.isArray(p) && validCoord(p[0], p[1])).map((p) => ({ lat: p[0], lng: p[1] }));
}

// The camera that fits every point: centre in metres and scale in px per m.
export function cameraTarget(pts, width, height) {
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const p of pts) {
    minX = Math.min(minX, p.x);
    maxX = Math.max(maxX, p.x);
    minY = Math.min(minY, p.y);
    maxY = Math.max(maxY, p.y);
  }
  const spanX = Math.max((maxX - minX) * 1.3, kMinSpan);
  const spanY = Math.max((maxY - minY) * 1.3, kMinSpan);
  const scale = Math.max(Math.min(width / spanX, height / spanY, kMaxScale), kMinScale);
  return { x: (minX + maxX) / 2, y: (minY + maxY) / 2, scale };
}

class Trail {
  constructor() {
    this.pts = []; // {x, y} in metres from the first point, north up
    this.origin = null;
    this.acc = 0;
    this.heading = null;
    this.cam = null;
    this.dot = null;
  }
  add(lat, lng) {
    if (!this.origin) this.origin = { lat, lng, cos: Math.cos((lat * Math.PI) / 180) };
    const o = this.origin;
    this.pts.push({ x: (lng - o.lng) * o.cos * kMetresPerDegLng, y: -(lat - o.lat) * kMetresPerDegLat });
  }
}

function resolveAccent(el) {
  const probe = document.createElement('span');
  probe.style.color = 'var(--accent, #2f6fed)';
  probe.style.display = 'none';
  el.appendChild(probe);
  const c = getComputedStyle(probe).color;
  probe.remove();
  return c || '#2f6fed';
}

function smoothPath(ctx, s) {
  ctx.beginPath();
  ctx.moveTo(s[0].x, s[0].y);
  if (s.length === 2) {
    ctx.lineTo(s[1].x, s[1].y);
    return;
  }
  for (let i = 1; i < s.length - 1; i++) {
    const mx = (s[i].x + s[i + 1].x) / 2;
    const my = (s[i].y + s[i + 1].y) / 2;
    ctx.quadraticCurveTo(s[i].x, s[i].y, mx, my);
  }
  const last = s[s.length - 1];
  ctx.lineTo(last.x, last.y);
}

export class DriveMap extends HTMLElement {
  static get observedAttributes() {
    return ['fix', 'points'];
  }

  connectedCallback() {
    if (!this._trail) {
      this._trail = new Trail();
      for (const p of decodePoints(this.getAttribute('points'))) this._trail.add(p.lat, p.lng);
      this._addFix(this.getAttribute('fix'));
    }
    if (getComputedStyle(this).display === 'inline') this.style.display = 'block';
    if (!this._canvas) {
      this._canvas = document.createElement('canvas');
      this._canvas.style.cssText = 'display:block;width:100%;height:100%';
    }
    if (this._canvas.parentNode !== this) this.appendChild(this._canvas);
    this._accent = resolveAccent(this);
    this._resize = new ResizeObserver(() => this._fitCanvas());
    this._resize.observe(this);
    const retheme = () => {
      this._accent = resolveAccent(this);
    };
    this._scheme = matchMedia('(prefers-color-scheme: dark)');
    this._scheme.addEventListener('change', retheme);
    window.addEventListener('qv-theme-change', retheme);
    this._untheme = () => {
      this._scheme.removeEventListener('change', retheme);
      window.removeEventListener('qv-theme-change', retheme);
    };
    this._fitCanvas();
    const loop = () => {
      this._frame();
      this._raf = requestAnimationFrame(loop);
    };
    this._raf = requestAnimationFrame(loop);
  }

  disconnectedCallback() {
    cancelAnimationFrame(this._raf);
    this._resize?.disconnect();
    this._untheme?.();
  }

  attributeChangedCallback(name, _old, value) {
    if (!this._trail) return; // read on first connection
    if (name === 'points') {
      if (this._trail.pts.length) return;
      for (const p of decodePoints(value)) this._trail.add(p.lat, p.lng);
    } else if (name === 'fix') {
      this._addFix(value);
    }
  }

  _addFix(text) {
    const fix = decodeFix(text);
    if (!fix) return;
    this._trail.add(fix.lat, fix.lng);
    this._trail.acc = fix.acc ?? 0;
    this._trail.heading = fix.h;
  }

  _fitCanvas() {
    const dpr = Math.min(window.devicePixelRatio || 1, 3);
    const w = Math.round(this.clientWidth * dpr);
    const h = Math.round(this.clientHeight * dpr);
    if (this._canvas.width !== w) this._canvas.width = w;
    if (this._canvas.height !== h) this._canvas.height = h;
  }

  _frame() {
    const t = this._trail;
    const w = this.clientWidth;
    const h = this.clientHeight;
    if (this.hasAttribute('paused') || !w || !h || !t.pts.length) return;
    const target = cameraTarget(t.pts, w, h);
    if (!t.cam) {
      t.cam = target;
    } else {
      t.cam = {
        x: t.cam.x + (target.x - t.cam.x) * 0.12,
        y: t.cam.y + (target.y - t.cam.y) * 0.12,
        scale: t.cam.scale + (target.scale - t.cam.scale) * 0.12,
      };
    }
    const newest = t.pts[t.pts.length - 1];
    t.dot = t.dot
      ? { x: t.dot.x + (newest.x - t.dot.x) * 0.25, y: t.dot.y + (newest.y - t.dot.y) * 0.25 }
      : { ...newest };
    const cam = t.cam;
    const toScreen = (p) => ({ x: w / 2 + (p.x - cam.x) * cam.scale, y: h / 2 + (p.y - cam.y) * cam.scale });
    const dpr = this._canvas.width / w;
    const ctx = this._canvas.getContext('2d');
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, w, h);
    const accent = this._accent;
    ctx.lineJoin = 'round';
    ctx.lineCap = 'round';
    ctx.strokeStyle = accent;
    ctx.fillStyle = accent;
    if (t.pts.length >= 2) {
      const s = t.pts.map(toScreen);
      smoothPath(ctx, s);
      ctx.globalAlpha = 0.3;
      ctx.lineWidth = 6;
      ctx.shadowColor = accent;
      ctx.shadowBlur = 14;
      ctx.stroke();
      ctx.shadowBlur = 0;
      ctx.globalAlpha = 0.92;
      ctx.lineWidth = 2.5;
      ctx.stroke();
    }
    const d = toScreen(t.dot);
    if (t.acc > 0) {
      ctx.beginPath();
      ctx.arc(d.x, d.y, Math.max(t.acc * cam.scale, 7), 0, Math.PI * 2);
      ctx.globalAlpha = 0.08;
      ctx.fill();
      ctx.globalAlpha = 0.5;
      ctx.lineWidth = 1;
      ctx.stroke();
    }
    if (t.heading !== null) {
      const a = ((t.heading - 90) * Math.PI) / 180; // north up, clockwise
      ctx.beginPath();
      ctx.moveTo(d.x, d.y);
      ctx.arc(d.x, d.y, 38, a - 0.45, a + 0.45);
      ctx.closePath();
      ctx.globalAlpha = 0.28;
      ctx.fill();
    }
    ctx.globalAlpha = 1;
    ctx.beginPath();
    ctx.arc(d.x, d.y, 6, 0, Math.PI * 2);
    ctx.fillStyle = '#fff';
    ctx.shadowColor = accent;
    ctx.shadowBlur = 12;
    ctx.fill();
    ctx.shadowBlur = 0;
    ctx.lineWidth = 2;
    ctx.stroke();
  }
}

export function defineDriveMap() {
  if (!customElements.get('drive-map')) customElements.define('drive-map', DriveMap);
}
