// The energy fill dialog's aids, called from its fields' change and input
// expressions as window.movantraEnergyFill(what, element): the odometer
// suggestion for a date, the unit switch and the charging-source price rule.
import { mergeSignals } from './signals.js';

// The odometer at a date from [[ms, km], ...] sorted by time; null when the
// points or the date cannot be read.
export function odometerAt(pointsJSON, dateText) {
  let pts;
  try {
    pts = JSON.parse(pointsJSON);
  } catch {
    return null;
  }
  const t = new Date(dateText).getTime();
  if (!Array.isArray(pts) || pts.length === 0 || Number.isNaN(t)) return null;
  if (t <= pts[0][0]) return pts[0][1];
  const last = pts[pts.length - 1];
  if (t >= last[0]) return last[1];
  for (let i = 1; i < pts.length; i++) {
    const [t1, km1] = pts[i];
    if (t1 < t) continue;
    const [t0, km0] = pts[i - 1];
    if (t1 === t0) return km1;
    return Math.round(km0 + ((km1 - km0) * (t - t0)) / (t1 - t0));
  }
  return last[1];
}

const round2 = (x) => Math.round(x * 100) / 100;

function selectedPrice(doc) {
  const sel = doc.getElementById('ef-source');
  const opt = sel && sel.selectedOptions[0];
  const p = opt ? Number(opt.dataset.price) : 0;
  return Number.isFinite(p) ? p : 0;
}

export function installEnergyFill(win) {
  const doc = win.document;
  win.movantraEnergyFill = (what, el) => {
    const dlg = el.closest('dialog');
    if (!dlg) return;
    if (what === 'date') {
      const km = odometerAt(dlg.dataset.odoPoints || '', el.value);
      if (km !== null) mergeSignals({ km });
    } else if (what === 'unit') {
      if (el.value === 'kWh') mergeSignals({ description: dlg.dataset.descCharge || '' });
      else {
        dlg.dataset.srcPrice = '0';
        mergeSignals({ description: dlg.dataset.descFill || '', source_id: '', _srcPrice: 0 });
      }
    } else if (what === 'quantity') {
      // The price of the source chosen in this dialog (as _srcPrice), not of
      // a source a stored fill opened with.
      const price = Number(dlg.dataset.srcPrice || 0);
      const q = Number(el.value);
      if (price > 0 && el.value !== '' && Number.isFinite(q)) mergeSignals({ amount: round2(q * price) });
    } else if (what === 'source') {
      const price = selectedPrice(doc);
      dlg.dataset.srcPrice = String(price);
      const patch = { _srcPrice: price };
      const qty = doc.getElementById('ef-quantity');
      const q = qty ? Number(qty.value) : NaN;
      if (price > 0 && qty && qty.value !== '' && Number.isFinite(q)) patch.amount = round2(q * price);
      mergeSignals(patch);
    }
  };
}
