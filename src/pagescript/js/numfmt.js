// Numbers the charts write themselves (axis labels, tooltip rows), in the
// form the server writes them: the whole part grouped in threes with the
// apostrophe (a comma for English), the fraction as the number's shortest
// decimal text after ".", and "-" for a missing value.

// The shortest decimal text of a non-negative finite number, without an
// exponent: 1e21 -> "1000000000000000000000", 1.5e-7 -> "0.00000015".
export function plainDecimal(x) {
  const s = String(x);
  const e = s.indexOf('e');
  if (e < 0) return s;
  const exp = Number(s.slice(e + 1));
  const [whole, frac = ''] = s.slice(0, e).split('.');
  const digits = whole + frac;
  const point = whole.length + exp;
  if (point <= 0) return '0.' + '0'.repeat(-point) + digits;
  if (point >= digits.length) return digits + '0'.repeat(point - digits.length);
  return digits.slice(0, point) + '.' + digits.slice(point);
}

export function formatNumber(value, lang) {
  let v = value;
  if (Array.isArray(v)) v = v[v.length - 1];
  if (v === null || v === undefined || v === '' || typeof v === 'boolean') return '-';
  const n = typeof v === 'number' ? v : Number(v);
  if (!Number.isFinite(n)) return '-';
  const sep = String(lang || '').toLowerCase().startsWith('en') ? ',' : "'";
  const [whole, frac] = plainDecimal(Math.abs(n)).split('.');
  const grouped = whole.replace(/\B(?=(\d{3})+(?!\d))/g, sep);
  return (n < 0 ? '-' : '') + grouped + (frac ? '.' + frac : '');
}

// A figure the page works out itself, rounded to decimals places and
// grouped as above: the one form of the page's computed amounts and counts.
export function formatFixed(value, decimals, lang) {
  const n = Number(value);
  if (!Number.isFinite(n)) return '-';
  const d = Math.max(0, decimals | 0);
  const s = Math.abs(n).toFixed(d);
  const [whole, frac] = s.split('.');
  const sep = String(lang || '').toLowerCase().startsWith('en') ? ',' : "'";
  const rounded = Number(s) === 0 ? '' : n < 0 ? '-' : '';
  return rounded + whole.replace(/\B(?=(\d{3})+(?!\d))/g, sep) + (frac ? '.' + frac : '');
}
