// The library's data-bind with numbers kept as numbers:
//  - a bound <input type="number"> sets its signal to the number typed, or to
//    null when the field is empty, whatever the signal held before (the
//    library keeps the type of the signal's current value, so a field whose
//    signal starts as null would send its text);
//  - while the field holds text that is not yet a number (a lone "-" or "1e"),
//    the signal keeps its last value and the text stays as typed;
//  - a single-choice <select> whose signal holds a number when it is bound
//    sets it to the number of the chosen option (an option without a numeric
//    value keeps its text).
//  - a bound date or time field (type date, datetime-local, month, week,
//    time) keeps its signal while one of its segments is incomplete (the
//    browser then reports the value "" with badInput), and the binding never
//    writes that "" back: writing it would empty every segment the user has
//    typed. A field that is really empty sets the signal to "".
// Everything else, and fields bound into an array, is the library's own
// binding.
import { Bind } from '@starfederation/datastar/plugins';
import { modifyCasing, trimDollarSignPrefix } from '../../../node_modules/@starfederation/datastar/dist/utils/text.js';

const EVENTS = ['change', 'input'];

// The number a field's text stands for: null for an empty field, undefined
// for text the browser cannot read as a number.
export function fieldNumber(el) {
  if (el.value === '') return el.validity && el.validity.badInput ? undefined : null;
  const n = Number(el.value);
  return Number.isFinite(n) ? n : undefined;
}

function signalName(ctx) {
  const { key, mods, value } = ctx;
  return key ? modifyCasing(key, mods) : trimDollarSignPrefix(value);
}

function bindNumberField(ctx, name) {
  const { el, signals, effect } = ctx;
  const toSignal = () => {
    const n = fieldNumber(el);
    if (n !== undefined) signals.setValue(name, n);
  };
  const toField = () => {
    const v = signals.value(name);
    if (v === null || v === undefined || v === '') {
      // An empty signal leaves text the user is still typing alone.
      if (fieldNumber(el) !== undefined && el.value !== '') el.value = '';
      return;
    }
    if (typeof v === 'number' && el.value !== '' && Number(el.value) === v) return;
    if (`${v}` !== el.value) el.value = `${v}`;
  };
  const { inserted } = signals.upsertIfMissing(name, null);
  if (inserted) toSignal();
  for (const evt of EVENTS) el.addEventListener(evt, toSignal);
  const onPageshow = (evt) => evt.persisted && toSignal();
  window.addEventListener('pageshow', onPageshow);
  const reset = effect(toField);
  return () => {
    reset();
    for (const evt of EVENTS) el.removeEventListener(evt, toSignal);
    window.removeEventListener('pageshow', onPageshow);
  };
}

const DATE_TYPES = new Set(['date', 'datetime-local', 'month', 'week', 'time']);
// A date field whose last segment is cleared goes from "" (incomplete) to ""
// (empty) without an input event: the key and the focus leaving tell.
const DATE_EVENTS = ['change', 'input', 'keyup', 'blur'];

// The text a date field's value stands for: "" for an empty field, undefined
// while the user is still typing one of its segments.
export function fieldDate(el) {
  if (el.value === '') return el.validity && el.validity.badInput ? undefined : '';
  return el.value;
}

function bindDateField(ctx, name) {
  const { el, signals, effect } = ctx;
  const toSignal = () => {
    const v = fieldDate(el);
    if (v !== undefined) signals.setValue(name, v);
  };
  const toField = () => {
    const v = signals.value(name);
    const text = v === null || v === undefined ? '' : `${v}`;
    if (text === el.value) return;
    // An empty signal leaves a date the user is still typing alone.
    if (text === '' && fieldDate(el) === undefined) return;
    el.value = text;
  };
  const { inserted } = signals.upsertIfMissing(name, '');
  if (inserted) toSignal();
  for (const evt of DATE_EVENTS) el.addEventListener(evt, toSignal);
  const onPageshow = (evt) => evt.persisted && toSignal();
  window.addEventListener('pageshow', onPageshow);
  const reset = effect(toField);
  return () => {
    reset();
    for (const evt of DATE_EVENTS) el.removeEventListener(evt, toSignal);
    window.removeEventListener('pageshow', onPageshow);
  };
}

// Runs after the library's own listeners on the same element (listeners run
// in the order they were added), so it sees the text the library stored.
function keepSelectNumeric(ctx, name) {
  const { el, signals } = ctx;
  const toNumber = () => {
    const v = signals.value(name);
    if (typeof v !== 'string' || v.trim() === '') return;
    const n = Number(v);
    if (Number.isFinite(n)) signals.setValue(name, n);
  };
  for (const evt of EVENTS) el.addEventListener(evt, toNumber);
  return () => {
    for (const evt of EVENTS) el.removeEventListener(evt, toNumber);
  };
}

export const NumberBind = {
  ...Bind,
  onLoad: (ctx) => {
    const { el, signals } = ctx;
    const name = signalName(ctx);
    const tag = el.tagName.toLowerCase();
    if (tag === 'input' && el.getAttribute('type') === 'number') {
      if (!Array.isArray(signals.value(name))) return bindNumberField(ctx, name);
    }
    if (tag === 'input' && DATE_TYPES.has(el.getAttribute('type'))) {
      if (!Array.isArray(signals.value(name))) return bindDateField(ctx, name);
    }
    if (tag === 'select' && !el.multiple && typeof signals.value(name) === 'number') {
      const cleanup = Bind.onLoad(ctx);
      const own = keepSelectNumeric(ctx, name);
      return () => {
        own();
        if (typeof cleanup === 'function') cleanup();
      };
    }
    return Bind.onLoad(ctx);
  },
};
