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
//  - data-bind keeps numbers as numbers (./number-bind.js): a number field
//    sends a JSON number, or null when it is empty.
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
      return sse(withPayload(ctx, payload), method, url, opts).catch((err) => console.error(err));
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
  action('query', 'QUERY', false),
);
apply();
