// Hands a rendered share card (a PNG drawn by the server) to the device's
// share sheet, or downloads it where files cannot be shared.

function texts() {
  const el = document.getElementById('sharecard-i18n');
  return {
    capture: el?.getAttribute('data-err-capture') || 'Could not load the image.',
    share: el?.getAttribute('data-err-share') || 'Sharing failed.',
  };
}

function notify(msg) {
  if (typeof window.__notify === 'function') window.__notify(msg, 'error');
}

function download(file) {
  const url = URL.createObjectURL(file);
  const a = document.createElement('a');
  a.href = url;
  a.download = file.name;
  a.style.display = 'none';
  document.body.append(a);
  a.click();
  a.remove();
  // Released once the browser has had time to start the download.
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

async function shareCard(button) {
  const img = button?.closest?.('.story-slide')?.querySelector('.story-card-img');
  const src = img?.currentSrc || img?.src;
  if (!src) return;
  const name = button.dataset.filename || 'movantra-card.png';
  const title = button.dataset.title || 'Movantra';
  button.disabled = true;
  button.classList.add('is-loading');
  try {
    let blob;
    try {
      const res = await fetch(src, { cache: 'no-store', credentials: 'same-origin' });
      if (!res.ok) throw new Error('status ' + res.status);
      blob = await res.blob();
    } catch {
      notify(texts().capture);
      return;
    }
    const file = new File([blob], name, { type: 'image/png' });
    const data = { files: [file], title };
    if (typeof navigator.canShare === 'function' && typeof navigator.share === 'function' && navigator.canShare(data)) {
      try {
        await navigator.share(data);
      } catch (e) {
        if (e?.name !== 'AbortError') notify(texts().share);
      }
      return;
    }
    download(file);
  } finally {
    button.disabled = false;
    button.classList.remove('is-loading');
  }
}

export function installShareCard(win) {
  win.__shareCard = shareCard;
}
