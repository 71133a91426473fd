// The car form dialog: opened as a modal when the live stream inserts it,
// closes the quick-capture sheet, keeps the body-style choice in step with
// the vehicle group and marks the fields a registration scan filled.

function parseJSON(id, doc) {
  const el = doc.getElementById(id);
  if (!el || !el.value) return {};
  try {
    return JSON.parse(el.value);
  } catch {
    return {};
  }
}

export function installCarForm(win) {
  const doc = win.document;
  win.movantraCarForm = () => {
    const dlg = doc.getElementById('car-form-modal');
    if (dlg && !dlg.open) dlg.showModal();
    const sheet = doc.getElementById('capture-sheet');
    if (sheet && typeof sheet.close === 'function') sheet.close();
    const styles = parseJSON('car-form-body-styles', doc);
    win.movantraUpdateBodyStyles = (group) => {
      const sel = doc.getElementById('car-category');
      if (!sel) return;
      const opts = styles[group] || styles.car || [];
      const current = sel.value;
      sel.replaceChildren(...opts.map((o) => new Option(o.l, o.v)));
      if (opts.some((o) => o.v === current)) {
        sel.value = current;
      } else if (opts.length) {
        sel.value = opts[0].v;
        sel.dispatchEvent(new Event('input', { bubbles: true }));
      }
    };
    setTimeout(() => {
      const group = doc.getElementById('car-vehicle-group');
      const sel = doc.getElementById('car-category');
      if (sel && !sel.value && sel.options.length === 0) {
        // the signal already holds the stored style; keep it when the group offers it
        const form = doc.getElementById('car-form');
        const seed = form ? JSON.parse(form.getAttribute('data-signals') || '{}') : {};
        if (seed.category) sel.appendChild(new Option('', seed.category, true, true));
      }
      win.movantraUpdateBodyStyles(group ? group.value : 'car');
    }, 0);
    if (doc.getElementById('car-form-scan')) {
      const scan = parseJSON('car-form-scan', doc);
      for (const name of scan.filled || []) {
        doc.querySelectorAll(`[data-bind="${CSS.escape(name)}"]`).forEach((el) => el.classList.add('form-input--scan'));
      }
      for (const name of Object.keys(scan.warn || {})) {
        doc.querySelectorAll(`[data-bind="${CSS.escape(name)}"]`).forEach((el) => {
          el.classList.remove('form-input--scan');
          el.classList.add('form-input--warn');
        });
      }
    }
  };
}
