// The multi-file intake: reads a drop (folders included), declares the batch,
// sends each file's bytes, and runs the zoom and crop editor of the
// preparation dialog. The dialog and its cards are drawn by the server.
import { kMaxInFlight, postFile, runLimited, withQuery } from './upload.js';

export const kMaxIntakeFiles = 100;
const kAccepted = /\.(jpe?g|png|webp|hei[cf]|pdf)$/i;
const kMinZoom = 1;
const kMaxZoom = 6;
const kMinCrop = 0.02;

export function acceptedFiles(files) {
  const seen = new Set();
  const out = [];
  for (const f of files) {
    if (!f || !kAccepted.test(f.name || '')) continue;
    const key = f.name + '\u0000' + f.size + '\u0000' + f.lastModified;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(f);
  }
  return out;
}

function notifyText(attr, n) {
  const el = document.getElementById('intake-i18n');
  const text = el?.getAttribute(attr);
  if (!text) return;
  const msg = n === undefined ? text : text.split('{n}').join(String(n));
  if (typeof window.__notify === 'function') window.__notify(msg, 'warn');
}

async function notifyRefusal(res) {
  let msg = '';
  try {
    msg = (await res.text()).trim();
  } catch {
    return;
  }
  if (msg && typeof window.__notify === 'function') window.__notify(msg, 'warn');
}

export function newBatchId() {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return String(Date.now() + Math.random());
}

function carBase(carId) {
  return '/api/cars/' + encodeURIComponent(carId);
}

async function postJSON(url, body) {
  try {
    return await fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
      credentials: 'same-origin',
    });
  } catch {
    return null;
  }
}

function uploadSlots(carId, batchId, tabId, files, firstSlot) {
  return runLimited(files.length, kMaxInFlight, async (i) => {
    const url = withQuery(carBase(carId) + '/uploads', { tab: tabId, batch: batchId, slot: firstSlot + i });
    await postFile(url, 'file', files[i]);
  });
}

// Reads every file below a file-system entry. An unreadable file gives
// none; a folder whose reading fails gives what was read until then.
async function filesOfEntry(entry) {
  if (entry.isFile) {
    try {
      return [await new Promise((res, rej) => entry.file(res, rej))];
    } catch {
      return [];
    }
  }
  if (!entry.isDirectory) return [];
  const children = [];
  try {
    const reader = entry.createReader();
    for (;;) {
      const chunk = await new Promise((res, rej) => reader.readEntries(res, rej));
      if (!chunk.length) break;
      children.push(...chunk);
    }
  } catch {
    // Keep what was read.
  }
  const out = [];
  for (const c of children) out.push(...(await filesOfEntry(c)));
  return out;
}

// Takes what a drop's data transfer holds; it must run during the event.
function readTransfer(dt) {
  const entries = [];
  const loose = [];
  const items = dt?.items ? Array.from(dt.items) : [];
  if (!items.length) {
    loose.push(...Array.from(dt?.files || []));
    return { entries, loose };
  }
  for (const item of items) {
    const entry = typeof item.webkitGetAsEntry === 'function' ? item.webkitGetAsEntry() : null;
    if (entry) {
      entries.push(entry);
    } else if (item.kind === 'file') {
      const f = item.getAsFile();
      if (f) loose.push(f);
    }
  }
  return { entries, loose };
}

async function intakeStart(carId, kind, { entries, loose }, tabId) {
  const all = [...loose];
  for (const e of entries) all.push(...(await filesOfEntry(e)));
  let files = acceptedFiles(all);
  if (!files.length) {
    notifyText('data-empty');
    return;
  }
  if (files.length > kMaxIntakeFiles) {
    notifyText('data-too-many', kMaxIntakeFiles);
    files = files.slice(0, kMaxIntakeFiles);
  }
  const batchId = newBatchId();
  const res = await postJSON(carBase(carId) + '/intake', {
    tabId,
    batchId,
    kind,
    files: files.map((f, slot) => ({ slot, name: f.name, type: f.type })),
  });
  if (!res) return;
  if (!res.ok) {
    // A refusal (reading documents is switched off) says why; other
    // failures end the intake silently.
    if (res.status === 403) await notifyRefusal(res);
    return;
  }
  await uploadSlots(carId, batchId, tabId, files, 0);
}

async function intakeAddMore(carId, batchId, fileList, tabId) {
  if (!tabId) return;
  const files = acceptedFiles(Array.from(fileList || []));
  if (!files.length) {
    notifyText('data-empty');
    return;
  }
  const res = await postJSON(carBase(carId) + '/intake/add', {
    tabId,
    batchId,
    files: files.map((f) => ({ name: f.name, type: f.type })),
  });
  if (!res || !res.ok) return;
  let answer;
  try {
    answer = JSON.parse(await res.text());
  } catch {
    return;
  }
  const start = Number(answer?.startSlot ?? 0);
  const accepted = Number(answer?.accepted ?? files.length);
  if (!Number.isInteger(start) || start < 0 || !Number.isInteger(accepted) || accepted <= 0) return;
  await uploadSlots(carId, batchId, tabId, files.slice(0, accepted), start);
}

// The zoom and crop editor. Its elements are looked up again whenever they
// are needed, since the dialog may be re-rendered around them.
export const editor = {
  zoom: 1,
  panX: 0,
  panY: 0,
  crop: null,
  drag: null, // {x0, y0} of a crop being drawn
  pointers: new Map(), // pointerId -> {x, y}
  looping: false,
};

const $ = (id) => document.getElementById(id);

function clamp01(v) {
  return Math.min(1, Math.max(0, v));
}

function applyView() {
  const zoomBox = $('intake-edit-zoom');
  if (zoomBox) zoomBox.style.transform = `translate(${editor.panX}px, ${editor.panY}px) scale(${editor.zoom})`;
  const label = $('intake-edit-zoomlabel');
  if (label) label.textContent = Math.round(editor.zoom * 100) + '%';
}

// Zooms by factor about (cx, cy), relative to the stage's centre in pixels.
export function zoomAbout(cx, cy, factor) {
  const old = editor.zoom;
  const zoom = Math.min(kMaxZoom, Math.max(kMinZoom, old * factor));
  const k = zoom / old;
  editor.zoom = zoom;
  if (zoom === 1) {
    editor.panX = 0;
    editor.panY = 0;
  } else {
    editor.panX = cx - (cx - editor.panX) * k;
    editor.panY = cy - (cy - editor.panY) * k;
  }
  applyView();
}

function publishCrop() {
  const input = $('edit-crop-input');
  if (!input) return;
  input.value = editor.crop ? JSON.stringify(editor.crop) : '';
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

function editorShown() {
  const ed = $('intake-editor');
  return !!ed && ed.isConnected && ed.getClientRects().length > 0;
}

function drawOverlay() {
  if (!editorShown()) {
    editor.looping = false;
    return;
  }
  const box = $('intake-crop');
  const img = $('intake-edit-img');
  if (box) {
    if (editor.crop && img) {
      const r = img.getBoundingClientRect();
      const parent = $('intake-edit-stage')?.getBoundingClientRect() || { left: 0, top: 0 };
      const c = editor.crop;
      box.style.display = '';
      box.style.left = r.left - parent.left + c.x * r.width + 'px';
      box.style.top = r.top - parent.top + c.y * r.height + 'px';
      box.style.width = c.w * r.width + 'px';
      box.style.height = c.h * r.height + 'px';
    } else {
      box.style.display = 'none';
    }
  }
  requestAnimationFrame(drawOverlay);
}

function startOverlay() {
  if (editor.looping) return;
  editor.looping = true;
  requestAnimationFrame(drawOverlay);
}

function imagePoint(x, y) {
  const img = $('intake-edit-img');
  const r = img?.getBoundingClientRect();
  if (!r || !r.width || !r.height) return null;
  return { x: clamp01((x - r.left) / r.width), y: clamp01((y - r.top) / r.height) };
}

function stageCentre() {
  const r = $('intake-edit-stage').getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}

function inStage(target) {
  const stage = $('intake-edit-stage');
  return !!stage && target instanceof Node && stage.contains(target) && editorShown();
}

function spanCrop(a, b) {
  editor.crop = { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(b.x - a.x), h: Math.abs(b.y - a.y) };
}

function pinchState() {
  const [p, q] = [...editor.pointers.values()];
  return { dist: Math.hypot(q.x - p.x, q.y - p.y), mx: (p.x + q.x) / 2, my: (p.y + q.y) / 2 };
}

let listening = false;
function listen() {
  if (listening) return;
  listening = true;
  document.addEventListener(
    'wheel',
    (e) => {
      if (!inStage(e.target)) return;
      e.preventDefault();
      const c = stageCentre();
      zoomAbout(e.clientX - c.x, e.clientY - c.y, e.deltaY < 0 ? 1.1 : 1 / 1.1);
    },
    { passive: false },
  );
  document.addEventListener('pointerdown', (e) => {
    if (!inStage(e.target)) return;
    e.preventDefault();
    editor.pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
    if (editor.pointers.size === 1) {
      const p = imagePoint(e.clientX, e.clientY);
      editor.drag = p ? { start: p } : null;
      if (p) {
        editor.crop = { x: p.x, y: p.y, w: 0, h: 0 };
        try {
          $('intake-edit-stage').setPointerCapture(e.pointerId);
        } catch {
          // Capture is a convenience; the document listeners see the pointer anyway.
        }
      }
    } else {
      editor.drag = null; // a second pointer pinches instead
    }
  });
  document.addEventListener('pointermove', (e) => {
    if (!editor.pointers.has(e.pointerId)) return;
    if (editor.pointers.size === 2) {
      const before = pinchState();
      editor.pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
      const after = pinchState();
      if (before.dist > 0 && after.dist > 0) {
        const c = stageCentre();
        zoomAbout(after.mx - c.x, after.my - c.y, after.dist / before.dist);
      }
      return;
    }
    editor.pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
    if (!editor.drag) return;
    const p = imagePoint(e.clientX, e.clientY);
    if (p) spanCrop(editor.drag.start, p);
  });
  const release = (e) => {
    if (!editor.pointers.delete(e.pointerId)) return;
    const drag = editor.drag;
    editor.drag = null;
    if (!drag || e.type === 'pointercancel') return;
    const p = imagePoint(e.clientX, e.clientY);
    if (p) spanCrop(drag.start, p);
    if (!editor.crop || editor.crop.w < kMinCrop || editor.crop.h < kMinCrop) editor.crop = null;
    publishCrop();
  };
  document.addEventListener('pointerup', release);
  document.addEventListener('pointercancel', release);
}

function storedCrop(card) {
  try {
    const c = JSON.parse(card?.dataset?.crop || '');
    const ok = c && [c.x, c.y, c.w, c.h].every(Number.isFinite) && c.w > 0 && c.h > 0;
    return ok ? { x: c.x, y: c.y, w: c.w, h: c.h } : null;
  } catch {
    return null;
  }
}

function editLoad(card) {
  const stage = $('intake-edit-stage');
  const img = $('intake-edit-img');
  if (!card || !stage || !img) return;
  const thumb = card.querySelector('img')?.getAttribute('src');
  if (thumb) img.src = thumb;
  const slot = card.dataset.slot ?? '';
  const preview = withQuery(carBase(stage.dataset.car || '') + '/uploads/preview', {
    batch: stage.dataset.batch || '',
    slot,
  });
  const sharp = new Image();
  sharp.onload = () => {
    // Only when the editor still shows this card.
    if (img.dataset.slot === String(slot)) img.src = sharp.src;
  };
  img.dataset.slot = String(slot);
  sharp.src = preview;
  editor.zoom = 1;
  editor.panX = 0;
  editor.panY = 0;
  editor.crop = storedCrop(card);
  editor.drag = null;
  editor.pointers.clear();
  stage.style.cursor = 'crosshair';
  applyView();
  publishCrop();
  listen();
  startOverlay();
}

export function installIntake(win) {
  win.__intakeStart = (carId, kind, dt, tabId) => {
    if (!tabId) return Promise.resolve();
    // The item list is only valid during the drop event: read it now.
    const taken = readTransfer(dt);
    return intakeStart(carId, kind, taken, tabId);
  };
  win.__intakeAddMore = intakeAddMore;
  win.__intakeEditLoad = editLoad;
  win.__intakeZoom = (direction) => {
    const inward = direction === 'in' || direction === '+' || Number(direction) > 0;
    zoomAbout(0, 0, inward ? 1.25 : 1 / 1.25);
  };
  win.__intakeEditReset = () => {
    editor.zoom = 1;
    editor.panX = 0;
    editor.panY = 0;
    editor.crop = null;
    applyView();
    publishCrop();
  };
}
