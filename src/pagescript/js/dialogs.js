// The page-wide styled dialog in place of the browser's confirm, prompt and
// alert boxes. The layout writes its markup once (#ui-dialog); the listeners
// set here call __dlgOk, __dlgPick and __dlgClosed. One call is pending at
// a time: a new call resolves the open one with what it has so far and
// reuses the open dialog. A call resolves only when the dialog closes.

const LEVEL_ICONS = {
  info: '',
  warn: 'i-triangle-alert',
  error: 'i-circle-alert',
  success: 'i-check-circle-2',
};

export function installDialogs(win = window) {
  const doc = win.document;
  const dlg = doc.getElementById('ui-dialog');
  if (!dlg) return false;
  const $ = (id) => doc.getElementById(id);
  const msg = $('ui-dialog-msg');
  const icon = $('ui-dialog-icon');
  const input = $('ui-dialog-input');
  const choices = $('ui-dialog-choices');
  const cancel = $('ui-dialog-cancel');
  const ok = $('ui-dialog-ok');
  if (cancel) cancel.textContent = dlg.dataset.cancelLabel || cancel.textContent;

  let pending = null; // { resolve, opts, result }

  function open(opts) {
    if (pending) {
      const prev = pending;
      pending = null;
      prev.resolve(prev.result);
    }
    return new Promise((resolve) => {
      pending = { resolve, opts, result: opts.prompt || opts.choices ? null : false };
      if (msg) msg.textContent = opts.msg == null ? '' : String(opts.msg);
      // A notice may carry one link ({href, label}) below its text.
      doc.getElementById('ui-dialog-link')?.remove();
      if (msg && opts.link && opts.link.href) {
        const a = doc.createElement('a');
        a.id = 'ui-dialog-link';
        a.className = 'confirm-dialog__link';
        a.href = String(opts.link.href);
        a.textContent = String(opts.link.label || opts.link.href);
        msg.after(a);
      }
      const level = opts.notice && opts.level && opts.level in LEVEL_ICONS ? opts.level : 'info';
      dlg.setAttribute('data-level', level);
      const use = icon && icon.querySelector('use');
      if (use) {
        if (LEVEL_ICONS[level]) use.setAttribute('href', '/static/icons.svg#' + LEVEL_ICONS[level]);
        else use.removeAttribute('href');
      }
      if (input) {
        input.hidden = !opts.prompt;
        input.value = opts.prompt ? (opts.def == null ? '' : String(opts.def)) : '';
      }
      const list = Array.isArray(opts.choices) ? opts.choices : null;
      if (choices) {
        choices.replaceChildren();
        choices.hidden = !list;
      }
      if (ok) {
        ok.hidden = !!list;
        ok.textContent = opts.danger ? dlg.dataset.deleteLabel || 'Delete' : dlg.dataset.okLabel || 'OK';
        ok.className = opts.danger ? 'btn btn--danger' : opts.notice ? 'btn btn--secondary' : 'btn btn--primary';
      }
      if (cancel) cancel.hidden = !!opts.notice;
      if (list && choices) {
        for (const c of list) {
          const b = doc.createElement('button');
          b.type = 'button';
          b.className = 'record-choice';
          b.setAttribute('data-choice-id', String(c.id));
          const title = doc.createElement('span');
          title.className = 'record-choice__title';
          title.textContent = c.label == null ? '' : String(c.label);
          b.append(title);
          if (c.desc) {
            const desc = doc.createElement('span');
            desc.className = 'record-choice__desc';
            desc.textContent = String(c.desc);
            b.append(desc);
          }
          choices.append(b);
        }
      }
      if (!dlg.open) dlg.showModal();
      if (opts.prompt && input) {
        input.focus();
        input.select();
      }
    });
  }

  win.__confirm = (message, danger) => open({ msg: message, danger: danger !== false });
  win.__prompt = (message, def) => open({ msg: message, prompt: true, def: def == null ? '' : def });
  win.__notify = (message, level, link) => open({ msg: message, notice: true, level, link }).then(() => undefined);
  win.__choose = (message, list) => open({ msg: message, choices: Array.isArray(list) ? list : [] });
  win.__dlgOk = () => {
    if (pending) pending.result = pending.opts.prompt ? (input ? input.value : '') : true;
    dlg.close();
  };
  win.__dlgPick = (id) => {
    if (pending) pending.result = id;
    dlg.close();
  };
  win.__dlgClosed = () => {
    // The close event comes as a task of its own: a call made between
    // close() and that event has opened the dialog again, and the event
    // belongs to the call before it (already resolved), not to this one.
    if (!pending || dlg.open) return;
    const p = pending;
    pending = null;
    p.resolve(p.result);
  };
  // The markup's wiring: a click on the backdrop (the dialog itself) or on
  // cancel closes, OK and a choice resolve and close.
  dlg.addEventListener('click', (e) => {
    if (e.target === dlg) dlg.close();
  });
  dlg.addEventListener('close', () => win.__dlgClosed());
  if (choices)
    choices.addEventListener('click', (e) => {
      const b = e.target.closest('[data-choice-id]');
      if (b) win.__dlgPick(b.dataset.choiceId);
    });
  if (cancel) cancel.addEventListener('click', () => dlg.close());
  if (ok) ok.addEventListener('click', () => win.__dlgOk());
  return true;
}
