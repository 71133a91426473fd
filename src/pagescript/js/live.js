// The page side of the live stream, the request that the body's data-on-load
// starts (@get('/api/sse...')):
//  - A closed dialog that opens itself (it carries data-on-load) leaves the
//    page, its elements with ids first. The library never runs the data-on-load of an element under an id
//    it has already seen, so only a fresh element opens again when the next
//    event of the same dialog arrives.
//  - A stream that has ended (the server closed it, or the library gave up
//    retrying) is opened again once "/health" answers, probing with the
//    waits of the offline page. The new stream renders the page's live
//    regions afresh and receives the events the server held for the tab.

export const FIRST_PROBE_MS = 1500;
export const FIRST_WAIT_MS = 2000;
export const MAX_WAIT_MS = 30000;
export const PROBE_TIMEOUT_MS = 4000;

// The wait after the given one: 2 s, 3.2 s, 5.12 s, ... up to 30 s.
export function nextWait(wait) {
  return Math.min(Math.round(wait * 1.6), MAX_WAIT_MS);
}

// Request life-cycle types of the library's datastar-sse event; every other
// type is an event the stream delivered.
const LIFECYCLE = new Set(['started', 'finished', 'error', 'retrying', 'retries-failed']);

export function installLive(win = window) {
  const doc = win.document;

  // "close" does not bubble; the capture phase sees every dialog's.
  doc.addEventListener(
    'close',
    (evt) => {
      const d = evt.target;
      if (!(d instanceof win.HTMLDialogElement) || !d.hasAttribute('data-on-load')) return;
      // A dialog that is only put aside (the minimised drive view) stays.
      if (d.hasAttribute('data-keep-closed')) return;
      // The library forgets the bindings of a removed element only, not of
      // its descendants: remove those with ids first, deepest first, so that
      // the fields of the next copy of the dialog are bound again.
      for (const el of [...d.querySelectorAll('[id]')].reverse()) el.remove();
      d.remove();
    },
    true,
  );

  let wait = FIRST_WAIT_MS;
  let delivered = true; // the stream has delivered an event since it was last opened
  let pending = false; // the stream has ended and waits to be opened again
  let probing = false;
  let timer = 0;
  let baseId = '';
  let round = 0;

  const isStream = (id) => !!id && !!doc.body && id === doc.body.id;

  function schedule(ms) {
    win.clearTimeout(timer);
    timer = win.setTimeout(probe, ms);
  }

  function scheduleNext() {
    schedule(wait);
    wait = nextWait(wait);
  }

  async function probe() {
    win.clearTimeout(timer);
    timer = 0;
    if (probing || !pending) return;
    probing = true;
    const ctl = new AbortController();
    const abort = win.setTimeout(() => ctl.abort(), PROBE_TIMEOUT_MS);
    let reachable = false;
    try {
      // Any answer, whatever its status, means the server is back.
      await win.fetch('/health', { cache: 'no-store', signal: ctl.signal });
      reachable = true;
    } catch (_) {
      reachable = false;
    }
    win.clearTimeout(abort);
    probing = false;
    if (!pending) return;
    if (!reachable) return scheduleNext();
    pending = false;
    reopen();
  }

  // The library keys what it has applied by element id: under a new id the
  // body's attributes apply afresh, and its data-on-load opens the stream
  // again with the page's signals (the same tab id) and regions.
  function reopen() {
    const body = doc.body;
    if (!baseId) baseId = body.id;
    round += 1;
    delivered = false;
    body.id = `${baseId}-${round}`;
  }

  doc.addEventListener('datastar-sse', (evt) => {
    const { type, elId } = evt.detail || {};
    if (!isStream(elId)) return;
    if (!LIFECYCLE.has(type)) {
      delivered = true;
      wait = FIRST_WAIT_MS;
      return;
    }
    if (type !== 'finished' || pending || !doc.body.hasAttribute('data-on-load')) return;
    pending = true;
    // A stream that ended again before it delivered anything waits longer
    // each time, so a server that answers "/health" but not the stream is
    // not asked every second.
    if (delivered) schedule(FIRST_PROBE_MS);
    else scheduleNext();
  });

  win.addEventListener('online', () => {
    if (!pending) return;
    wait = FIRST_WAIT_MS;
    probe();
  });
  doc.addEventListener('visibilitychange', () => {
    if (pending && doc.visibilityState === 'visible') probe();
  });
  return true;
}
