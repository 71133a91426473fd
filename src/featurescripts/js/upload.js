// The rail upload transport: every picked or dropped file travels as a
// request of its own, at most three at a time. The server addresses its
// progress events by the correlation values in the query and draws the
// cards; nothing received here is rendered.

export const kMaxInFlight = 3;

// Runs task(i) for i = 0 .. count-1 with at most `limit` tasks running at
// once; workers take the next index in turn. Resolves when all have ended.
export async function runLimited(count, limit, task) {
  let next = 0;
  const worker = async () => {
    while (next < count) {
      const i = next++;
      await task(i);
    }
  };
  const workers = [];
  for (let w = 0; w < Math.min(limit, count); w++) workers.push(worker());
  await Promise.all(workers);
}

export function withQuery(url, params) {
  const q = Object.entries(params)
    .map(([k, v]) => encodeURIComponent(k) + '=' + encodeURIComponent(String(v)))
    .join('&');
  return url + (url.includes('?') ? '&' : '?') + q;
}

// Posts one file as multipart form data. Resolves to the response, or to
// null when the request failed on the network.
export async function postFile(url, field, file) {
  const body = new FormData();
  body.append(field, file, file.name);
  try {
    return await fetch(url, { method: 'POST', body, credentials: 'same-origin' });
  } catch {
    return null;
  }
}

async function docIdOf(res) {
  try {
    const j = JSON.parse(await res.text());
    if (j && typeof j === 'object' && typeof j.docId === 'string' && j.docId !== '') return j.docId;
  } catch {
    // Not JSON: no document id.
  }
  return null;
}

async function uploadFiles(input, files, tabId) {
  files = Array.from(files || []);
  const url = input?.dataset?.uplUrl;
  if (!files.length || !url) return;
  const field = input.dataset.uplField || input.name || 'file';
  const batch = input.dataset.uplId || '';
  const orderUrl = input.dataset.uplOrderUrl;
  const results = files.map((_, slot) => ({ slot, ok: false, docId: null }));
  await runLimited(files.length, kMaxInFlight, async (slot) => {
    const f = files[slot];
    const target = withQuery(url, { tab: tabId ?? '', batch, slot, name: f.name });
    const res = await postFile(target, field, f);
    if (!res) return;
    results[slot].ok = res.ok;
    if (res.ok) results[slot].docId = await docIdOf(res);
  });
  if (!orderUrl) return;
  const order = results.filter((r) => r.ok && r.docId).map((r) => r.docId);
  if (!order.length) return;
  try {
    await fetch(orderUrl, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ order }),
      credentials: 'same-origin',
    });
  } catch {
    // The order request's failure is ignored; the cards stay as drawn.
  }
}

export function installUpload(win) {
  win.__uplPick = (input, tabId) => uploadFiles(input, input?.files, tabId);
  win.__uplDrop = (evt, input, tabId) => {
    evt?.preventDefault?.();
    // The data transfer's file list is only valid during the event: copy it now.
    const files = Array.from(evt?.dataTransfer?.files || []);
    return uploadFiles(input, files, tabId);
  };
}
