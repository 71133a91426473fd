// The expense statement dialog: its form asks for the PDF by fetch, so that a
// refusal shows in the dialog's error line instead of replacing the page, and
// the PDF is downloaded under the name the server gives it.

// The file name of a Content-Disposition header, else the fallback.
export function fileNameOf(disposition, fallback) {
  const m = /filename="([^"]+)"/.exec(disposition || '');
  return m ? m[1] : fallback;
}

// The text the error line shows for a refused request: the server's own text
// for "nothing to bill" (it is in the user's language), the form's texts for
// a bad period and for anything else.
export async function refusalText(form, res) {
  if (res && res.status === 422) {
    const text = (await res.text()).trim();
    if (text) return text;
  }
  if (res && res.status === 400 && form.dataset.errRange) return form.dataset.errRange;
  return form.dataset.errFailed || '';
}

export async function requestStatement(form, fetchFn = fetch) {
  const line = form.querySelector('.form-error');
  const say = (text) => {
    if (line) line.textContent = text;
  };
  const submit = form.querySelector('[type=submit]');
  say('');
  if (submit) submit.disabled = true;
  try {
    let res = null;
    try {
      res = await fetchFn(form.action, {
        method: 'POST',
        credentials: 'same-origin',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
        body: new URLSearchParams(new FormData(form)).toString(),
      });
    } catch {
      res = null;
    }
    if (!res || !res.ok) {
      say(await refusalText(form, res));
      return false;
    }
    const blob = await res.blob();
    const url = URL.createObjectURL(blob);
    const a = document.createElement('a');
    a.href = url;
    a.download = fileNameOf(res.headers.get('Content-Disposition'), 'statement.pdf');
    document.body.appendChild(a);
    a.click();
    a.remove();
    // The download has taken the data by the next turn of the event loop.
    setTimeout(() => URL.revokeObjectURL(url), 0);
    return true;
  } finally {
    if (submit) submit.disabled = false;
  }
}

export function installStatement(win) {
  win.__statementRequest = (form) => requestStatement(form);
}
