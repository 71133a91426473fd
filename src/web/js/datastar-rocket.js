// The front-end library as the pages load it (/static/vendor/datastar-rocket.js):
// the package's engine and plugins, plus what this program adds:
//  - @query(url, options): like @post, with the method QUERY;
//  - commands (@post, @put, @patch, @delete, @query) do not retry on network
//    errors unless the call asks for it (a write must not repeat); @get keeps
//    the library's retries, which the live stream relies on;
//  - a {payload: {...}} option sends exactly that object as the JSON body in
//    place of the page's signals;
//  - a failed request does not leave an unhandled rejection behind: its
//    failure is told by the datastar-sse events;
//  - a query (a preview, a suggestion) answers into the part of the page that
//    asked for it: it is given up when the element that sent it leaves the
//    page (a dialog closed while its preview is on the way), and a newer query
//    of the same element replaces an older one;
//  - data-bind keeps numbers as numbers (./number-bind.js): a number field
//    sends a JSON number, or null when it is empty; a date field keeps what
//    is typed while a segment is incomplete;
//  - a command refused with one of the program's own texts (the server marks
//    such answers with X-Localized-Refusal) keeps that text for the page:
//    window.__refusalText(evt) gives it for the request's "error" event, ""
//    for any other failure.
import { apply, load } from '@starfederation/datastar';
import * as plugins from '@starfederation/datastar/plugins';
import { OnRaf } from '../../../node_modules/@starfederation/datastar/dist/plugins/official/browser/attributes/onRaf.js';
import { NumberBind } from './number-bind.js';
import { sse } from '../../../node_modules/@starfederation/datastar/dist/plugins/official/backend/actions/sse.js';

const ACTION = 3;

function withPayload(ctx, payload) {
  if (payload === undefined) return ctx;
  const body = JSON.stringify(payload);
  return { ...ctx, signals: Object.create(ctx.signals, { JSON: { value: () => body } }) };
}

// The refusal texts of commands, by the id of the element that sent them,
// until the page reads them for the request's "error" event.
const refusals = new Map();
// The id of the element whose command is being sent: the library calls
// fetch synchronously from the action, so the fetch below knows whose request
// it is.
let sending = null;
const plainFetch = window.fetch.bind(window);
window.fetch = async (input, init) => {
  const elId = sending;
  const res = await plainFetch(input, init);
  if (elId !== null && res.status >= 400 && res.headers.get('X-Localized-Refusal')) {
    try {
      refusals.set(elId, (await res.clone().text()).trim());
    } catch (_) {
      refusals.delete(elId);
    }
  }
  return res;
};
window.__refusalText = (evt) => {
  const id = (evt && evt.detail && evt.detail.elId) || '';
  const text = refusals.get(id) || '';
  refusals.delete(id);
  return text;
};

function action(name, method, retries) {
  return {
    type: ACTION,
    name,
    fn: (ctx, url, args) => {
      const { payload, ...rest } = args || {};
      const opts = retries ? rest : { retryMaxCount: 0, ...rest };
      // A request that fails on the network has been reported through the
      // library's datastar-sse events (retrying, retries-failed), which the
      // page handles; the action's promise would reject as well, with no
      // one to catch it.
      sending = (ctx.el && ctx.el.id) || '';
      try {
        return sse(withPayload(ctx, payload), method, url, opts).catch((err) => console.error(err));
      } finally {
        sending = null;
      }
    },
  };
}

// The queries under way, each with its element; watched for while any is.
const queries = new Map();
const departures = new MutationObserver(() => {
  for (const [el, ctrl] of queries)
    if (!el.isConnected) {
      ctrl.abort();
      queries.delete(el);
    }
  if (queries.size === 0) departures.disconnect();
});

function queryAction() {
  const base = action('query', 'QUERY', false);
  return {
    ...base,
    fn: (ctx, url, args) => {
      const el = ctx.el;
      queries.get(el)?.abort();
      const ctrl = new AbortController();
      if (queries.size === 0) departures.observe(document, { childList: true, subtree: true });
      queries.set(el, ctrl);
      const done = () => {
        if (queries.get(el) === ctrl) queries.delete(el);
        if (queries.size === 0) departures.disconnect();
      };
      return base.fn(ctx, url, { ...(args || {}), abort: ctrl.signal }).finally(done);
    },
  };
}

// data-bind is NumberBind, which falls back to the library's own binding.
const { GET, POST, PUT, PATCH, DELETE, Bind, ...others } = plugins;

// Importing the engine has already loaded the signal and computed attributes.
load(
  ...Object.values(others),
  OnRaf,
  NumberBind,
  action('get', 'GET', true),
  action('post', 'POST', false),
  action('put', 'PUT', false),
  action('patch', 'PATCH', false),
  action('delete', 'DELETE', false),
  queryAction(),
);
apply();
