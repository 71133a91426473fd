// The front-end library as the pages load it (/static/vendor/datastar-rocket.js):
// the package's engine and plugins, plus what this program adds:
//  - @query(url, options): like @post, with the method QUERY;
//  - commands (@post, @put, @patch, @delete, @query) do not retry on network
//    errors unless the call asks for it (a write must not repeat); @get keeps
//    the library's retries, which the live stream relies on;
//  - a {payload: {...}} option sends exactly that object as the JSON body in
//    place of the page's signals.
import { apply, load } from '@starfederation/datastar';
import * as plugins from '@starfederation/datastar/plugins';
import { OnRaf } from '../../../node_modules/@starfederation/datastar/dist/plugins/official/browser/attributes/onRaf.js';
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
      return sse(withPayload(ctx, payload), method, url, opts);
    },
  };
}

const { GET, POST, PUT, PATCH, DELETE, ...others } = plugins;

// Importing the engine has already loaded the signal and computed attributes.
load(
  ...Object.values(others),
  OnRaf,
  action('get', 'GET', true),
  action('post', 'POST', false),
  action('put', 'PUT', false),
  action('patch', 'PATCH', false),
  action('delete', 'DELETE', false),
  action('query', 'QUERY', false),
);
apply();
