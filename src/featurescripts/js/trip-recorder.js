// Position fixes and the live trip recording: the geolocation watch, the
// screen wake lock and the derived speed and heading, reported through a
// callback into the page's signals. The trip-record chooser asks how a trip
// is recorded before its start is posted.

export const kFixOptions = { enableHighAccuracy: true, maximumAge: 1000, timeout: 15000 };
const kGateAccuracy = 30; // m: worse fixes take no part in speed and heading
const kMinLeg = 8; // m between gated fixes
const kMaxSpeed = 400; // km/h
const kEarthRadius = 6371000; // m

const rad = (d) => (d * Math.PI) / 180;

export function haversine(a, b) {
  const dLat = rad(b.lat - a.lat);
  const dLng = rad(b.lng - a.lng);
  const h = Math.sin(dLat / 2) ** 2 + Math.cos(rad(a.lat)) * Math.cos(rad(b.lat)) * Math.sin(dLng / 2) ** 2;
  return 2 * kEarthRadius * Math.asin(Math.min(1, Math.sqrt(h)));
}

export function bearing(a, b) {
  const dLng = rad(b.lng - a.lng);
  const y = Math.sin(dLng) * Math.cos(rad(b.lat));
  const x = Math.cos(rad(a.lat)) * Math.sin(rad(b.lat)) - Math.sin(rad(a.lat)) * Math.cos(rad(b.lat)) * Math.cos(dLng);
  return ((Math.atan2(y, x) * 180) / Math.PI + 360) % 360;
}

export function fmtDur(ms) {
  let s = Math.floor(Number(ms) / 1000);
  if (!Number.isFinite(s) || s < 0) s = 0;
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const pad = (n) => String(n).padStart(2, '0');
  return h + ':' + pad(m) + ':' + pad(s % 60);
}

// One position fix, or null when there is none (no support, refused,
// failed or timed out). A request the browser never answers (an emulated
// position holds a single request back while a watch is open) ends after
// the time-out all the same, so that a stop still goes out.
export function getFix() {
  return new Promise((resolve) => {
    const geo = typeof navigator !== 'undefined' ? navigator.geolocation : null;
    if (!geo) return resolve(null);
    let settled = false;
    const settle = (v) => {
      if (settled) return;
      settled = true;
      clearTimeout(guard);
      resolve(v);
    };
    const guard = setTimeout(() => settle(null), kFixOptions.timeout + 1000);
    try {
      geo.getCurrentPosition(
        (p) => settle({ lat: p.coords.latitude, lng: p.coords.longitude, acc: p.coords.accuracy }),
        () => settle(null),
        kFixOptions,
      );
    } catch {
      settle(null);
    }
  });
}

async function tripRecord(button, dispatch, done) {
  try {
    let cfg;
    try {
      const raw = button?.getAttribute?.('data-record-config');
      cfg = raw == null ? {} : JSON.parse(raw);
    } catch {
      return;
    }
    if (!cfg || typeof cfg !== 'object') cfg = {};
    const choose = window.__choose;
    if (typeof choose !== 'function') return;
    const list = (v) => (Array.isArray(v) ? v : []);
    const mode = await choose(cfg.title ?? '', list(cfg.options));
    if (mode == null || mode === '') return;
    if (mode === 'gps' || mode === 'live') {
      let client = '';
      const step = cfg.clientStep;
      if (step) {
        const picked = await choose(step.title ?? '', list(step.options));
        if (picked == null) return;
        client = String(picked);
      }
      const fix = await getFix();
      dispatch(mode, fix ? fix.lat : null, fix ? fix.lng : null, fix ? fix.acc : null, client);
    } else {
      dispatch('odo', null, null, null, '');
    }
  } finally {
    if (typeof done === 'function') done();
  }
}

// The running recording of this page, at most one.
let rec = null;

function report(r, point) {
  if (typeof r.report !== 'function') return;
  r.report({ s: r.speed, m: r.max, a: r.acc, w: r.wake, t: r.seen, p: point, h: r.heading });
}

function requestWake(r) {
  const wl = typeof navigator !== 'undefined' ? navigator.wakeLock : null;
  const settle = (lock) => {
    if (rec !== r) {
      lock?.release?.().catch(() => {});
      return;
    }
    r.lock = lock;
    r.wake = !!lock;
    lock?.addEventListener?.('release', () => {
      if (r.lock !== lock) return;
      r.lock = null;
      r.wake = false;
      if (rec === r) report(r, null);
    });
    report(r, null);
  };
  if (!wl || typeof wl.request !== 'function') {
    settle(null);
    return;
  }
  wl.request('screen').then(settle, () => settle(null));
}

function finite(v) {
  return typeof v === 'number' && Number.isFinite(v);
}

// Applies one fix of the watch to the recording and reports it.
export function onFix(r, coords, time) {
  const here = { lat: coords.latitude, lng: coords.longitude };
  r.acc = coords.accuracy;
  r.seen = time;
  const gated = coords.accuracy <= kGateAccuracy;
  const moved = gated && r.last ? haversine(r.last, here) : 0;
  const leg = gated && !!r.last && moved >= kMinLeg;
  let speed = r.speed;
  if (finite(coords.speed) && coords.speed >= 0) {
    speed = coords.speed * 3.6;
  } else if (leg && finite(r.last.t) && time - r.last.t > 0) {
    speed = moved / 1000 / ((time - r.last.t) / 3600000);
  }
  if (!Number.isFinite(speed) || speed < 0 || speed > kMaxSpeed) speed = r.speed;
  r.speed = speed;
  r.max = Math.max(r.max, speed);
  if (leg) {
    r.heading = bearing(r.last, here);
  } else if (finite(coords.heading) && ((finite(coords.speed) && coords.speed > 0.5) || r.heading < 0)) {
    r.heading = coords.heading;
  }
  if (gated) r.last = { ...here, t: time };
  report(r, { lat: here.lat, lng: here.lng, acc: coords.accuracy });
}

export function newRecording(tripId, callback) {
  return {
    tripId,
    report: callback,
    watch: null,
    lock: null,
    speed: 0,
    max: 0,
    acc: -1,
    wake: false,
    heading: -1,
    last: null, // {lat, lng, t} of the last gated fix
    seen: 0, // time of the last fix of any kind
  };
}

function stopRecording() {
  const r = rec;
  if (!r) return;
  rec = null;
  if (r.watch !== null) navigator.geolocation?.clearWatch(r.watch);
  const lock = r.lock;
  r.lock = null;
  r.wake = false;
  lock?.release?.().catch(() => {});
}

function driveStart(tripId, callback) {
  if (rec && rec.tripId === tripId) {
    rec.report = callback;
    report(rec, null);
    return;
  }
  stopRecording();
  const r = newRecording(tripId, callback);
  rec = r;
  const geo = navigator.geolocation;
  if (geo) {
    try {
      r.watch = geo.watchPosition(
        (p) => {
          if (rec === r) onFix(r, p.coords, finite(p.timestamp) ? p.timestamp : Date.now());
        },
        () => {},
        kFixOptions,
      );
    } catch {
      r.watch = null;
    }
  }
  requestWake(r);
  report(r, null);
}

// Sends one batch of buffered points. The caller empties its buffer when
// this returns true; a batch that does not reach the server (network
// failure, server error) is handed back through requeue so that it goes
// out again with the next flush, in front of the newer points. One batch
// is on its way at a time, so points are neither lost nor sent twice. A
// request that hangs on a dead connection counts as failed after a while,
// so that it cannot hold up the flushes after it.
const kFlushTimeout = 20000; // ms
let flushing = false;
function driveFlush(url, points, tabId, requeue, answered) {
  if (flushing || !Array.isArray(points) || !points.length) return false;
  const batch = points.slice();
  flushing = true;
  fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'Datastar-Request': 'true' },
    body: JSON.stringify({ points: batch, tabId }),
    credentials: 'same-origin',
    signal: typeof AbortSignal.timeout === 'function' ? AbortSignal.timeout(kFlushTimeout) : undefined,
  })
    .then(
      (res) => {
        if (typeof answered === 'function') answered(res.status);
        // A refusal (a closed trip, a bad batch) will not change on a retry.
        return res.status >= 500;
      },
      () => true,
    )
    .then((again) => {
      flushing = false;
      if (again && typeof requeue === 'function') requeue(batch);
    });
  return true;
}

export function installTripRecorder(win) {
  win.__tripRecord = tripRecord;
  win.__getFix = (arrow, done) =>
    getFix().then((f) => {
      try {
        if (f && typeof arrow === 'function') arrow(f.lat, f.lng, f.acc);
      } finally {
        if (typeof done === 'function') done();
      }
    });
  win.__getFixCb = (callback) =>
    getFix().then((f) => {
      if (f && typeof callback === 'function') callback(f.lat, f.lng);
    });
  win.__driveStart = driveStart;
  win.__driveVisible = () => {
    if (document.visibilityState === 'visible' && rec && !rec.lock) requestWake(rec);
  };
  win.__driveStop = stopRecording;
  win.__driveClose = () => document.getElementById('drive-view')?.remove();
  win.__driveFlush = driveFlush;
  win.__fmtDur = fmtDur;
}
