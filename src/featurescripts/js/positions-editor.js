// <positions-editor>: the line items of a cost entry, edited in the browser
// and published into the page signals positions_json and positions_total.
// It renders into the page itself so that the page's table styles apply.
import { mergeSignals } from './signals.js';

const kDefaultKind = 'werkstatt';
const kFields = ['description', 'amount', 'kind', 'reason'];

function toAmount(v) {
  const n = typeof v === 'number' ? v : parseFloat(String(v ?? '').trim());
  return Number.isFinite(n) ? n : 0;
}

const isRecord = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

// A stored row keeps every member; the four the table shows are normalised.
export function normaliseRow(raw) {
  const row = { ...raw };
  row.description = typeof row.description === 'string' ? row.description : '';
  row.amount = toAmount(row.amount);
  row.kind = typeof row.kind === 'string' && row.kind !== '' ? row.kind : kDefaultKind;
  row.reason = typeof row.reason === 'string' ? row.reason : '';
  return row;
}

function parseJSON(text, fallback) {
  try {
    const v = JSON.parse(text ?? '');
    return v ?? fallback;
  } catch {
    return fallback;
  }
}

function options(list) {
  return (Array.isArray(list) ? list : [])
    .filter((o) => isRecord(o) && typeof o.v === 'string')
    .map((o) => ({ v: o.v, l: typeof o.l === 'string' ? o.l : '' }));
}

// The rows that are published and their total, rounded to cents.
export function published(rows) {
  const kept = [];
  let total = 0;
  for (const r of rows) {
    const description = r.description.trim();
    if (description === '' && r.amount === 0) continue;
    kept.push({ ...r, description });
    total += r.amount;
  }
  return { json: JSON.stringify(kept), total: Math.round(total * 100) / 100 };
}

export class PositionsEditor extends HTMLElement {
  connectedCallback() {
    if (this._rows) return; // seeded once; the rows belong to the element from now on
    const stored = parseJSON(this.getAttribute('positions'), []);
    this._rows = (Array.isArray(stored) ? stored : []).filter(isRecord).map(normaliseRow);
    const labels = parseJSON(this.getAttribute('labels'), {});
    this._labels = typeof labels === 'object' && labels ? labels : {};
    this._kinds = options(this._labels.kinds);
    this._reasons = options(this._labels.reasons);
    this.setAttribute('data-ignore-morph', '');
    this.addEventListener('input', (e) => this._onEdit(e));
    this.addEventListener('change', (e) => this._onEdit(e));
    this.addEventListener('click', (e) => this._onClick(e));
    this._render();
  }

  get rows() {
    return this._rows;
  }

  setField(index, field, value) {
    const row = this._rows?.[index];
    if (!row || !kFields.includes(field)) return;
    row[field] = field === 'amount' ? toAmount(value) : String(value ?? '');
    this._publish();
  }

  addRow() {
    this._rows.push({ description: '', amount: 0, kind: kDefaultKind, reason: '' });
    this._render();
    this._publish();
    const inputs = this.querySelectorAll('.pos-row .pos-desc');
    inputs[inputs.length - 1]?.focus();
  }

  removeRow(index) {
    if (!Number.isInteger(index) || index < 0 || index >= this._rows.length) return;
    this._rows.splice(index, 1);
    this._render();
    this._publish();
  }

  _publish() {
    const { json, total } = published(this._rows);
    mergeSignals({ positions_json: json, positions_total: total });
  }

  _onEdit(e) {
    const field = e.target?.dataset?.field;
    const rowEl = e.target?.closest?.('.pos-row');
    if (!field || !rowEl) return;
    e.stopPropagation();
    this.setField(Number(rowEl.dataset.index), field, e.target.value);
  }

  _onClick(e) {
    const btn = e.target?.closest?.('button[data-action]');
    if (!btn || !this.contains(btn)) return;
    e.preventDefault();
    if (btn.dataset.action === 'add') this.addRow();
    else if (btn.dataset.action === 'remove') this.removeRow(Number(btn.closest('.pos-row')?.dataset.index));
  }

  _render() {
    const L = this._labels;
    const text = (k) => (typeof L[k] === 'string' ? L[k] : '');
    const el = (tag, attrs = {}, ...children) => {
      const n = document.createElement(tag);
      for (const [k, v] of Object.entries(attrs)) n.setAttribute(k, v);
      for (const c of children) n.append(c);
      return n;
    };
    const select = (list, value, field) => {
      const s = el('select', { class: 'form-input', 'data-field': field });
      for (const o of list) {
        const opt = el('option', { value: o.v }, o.l);
        if (o.v === value) opt.selected = true;
        s.append(opt);
      }
      return s;
    };
    const head = el(
      'tr',
      {},
      el('th', {}, text('thDescription')),
      el('th', {}, text('thAmount')),
      el('th', {}, text('thKind')),
      el('th', {}, text('thReason')),
      el('th', {}),
    );
    const body = el('tbody');
    this._rows.forEach((r, i) => {
      const desc = el('input', { type: 'text', class: 'form-input pos-desc', 'data-field': 'description', placeholder: text('descPlaceholder') });
      desc.value = r.description;
      const amount = el('input', { type: 'number', class: 'form-input pos-amount', 'data-field': 'amount', step: '0.01', min: '0' });
      amount.value = String(r.amount);
      const remove = el('button', { type: 'button', class: 'btn btn--ghost', 'data-action': 'remove', title: text('removeTitle'), 'aria-label': text('removeTitle') }, '×');
      body.append(
        el(
          'tr',
          { class: 'pos-row', 'data-index': String(i) },
          el('td', {}, desc),
          el('td', {}, amount),
          el('td', {}, select(this._kinds, r.kind, 'kind')),
          el('td', {}, select(this._reasons, r.reason, 'reason')),
          el('td', {}, remove),
        ),
      );
    });
    const table = el('table', { class: 'ocr-lineitems-table ocr-lineitems-table--editor' }, el('thead', {}, head), body);
    // A region of its own that takes the focus, so that the keyboard scrolls it too.
    const scroller = el('div', { style: 'overflow-x:auto', tabindex: '0', role: 'region', 'aria-label': text('region') }, table);
    const add = el('button', { type: 'button', class: 'btn btn--secondary', 'data-action': 'add' }, '+ ' + text('add'));
    this.replaceChildren(scroller, add);
  }
}

export function definePositionsEditor() {
  if (!customElements.get('positions-editor')) customElements.define('positions-editor', PositionsEditor);
}
