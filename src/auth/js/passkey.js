// Passkey registration and sign-in in the browser: the only place where the
// pages call the browser's credential interface. Both functions are put on
// the window object for the pages' click expressions:
//
//   window.__passkeyRegister(profileID, label)  (the account settings)
//   window.__passkeyLogin(profileID)            (the profile switcher, the sign-in page)
//
// Notices go through the page's shared dialog (window.__notify) in the words
// of the hidden element "webauthn-i18n"; English stands in for a missing
// element or attribute; a refusal the server marks as its own text
// (X-Localized-Refusal, such as the hint that passkeys need a host name)
// is shown as it stands, with a link to the same page on localhost where
// the refusal names it. A cancelled or refused browser dialog ends either
// function without a notice; network failures are not caught.

const fallback = {
  'data-err-register-start': 'Passkey registration could not be started.',
  'data-err-save': 'Passkey could not be saved.',
  'data-err-none-profile': 'No passkeys registered for this profile.',
  'data-err-login': 'Passkey login failed.',
  'data-localhost-link': 'Open on localhost',
};

function noticeText(attr) {
  const el = document.getElementById('webauthn-i18n');
  return el && el.hasAttribute(attr) ? el.getAttribute(attr) : fallback[attr];
}

function notify(attr, level) {
  if (typeof window.__notify === 'function') window.__notify(noticeText(attr), level);
}

// This page on the origin a refusal names (X-Localhost-Origin: the same
// server by "localhost" where passkeys work), as a link for the notice;
// nothing unless it is an http(s) origin.
export function localhostLink(res, loc) {
  const origin = res.headers.get('X-Localhost-Origin');
  if (!origin) return undefined;
  let target;
  try {
    target = new URL(loc.pathname + loc.search + loc.hash, origin);
  } catch {
    return undefined;
  }
  if (target.protocol !== 'http:' && target.protocol !== 'https:') return undefined;
  return { href: target.href, label: noticeText('data-localhost-link') };
}

// The server's own text of a refused ceremony, or the notice of attr.
async function notifyRefusal(res, attr, level) {
  if (res.headers.get('X-Localized-Refusal') && typeof window.__notify === 'function') {
    const text = (await res.text()).trim();
    if (text) return window.__notify(text, level, localhostLink(res, window.location));
  }
  notify(attr, level);
}

// Where to go after a sign-in: the page's "next" parameter when it is a path
// on this site (a single leading "/", not "//" nor "/\", and still this
// origin once the browser has resolved it), else "/".
export function returnTarget(search, origin) {
  const next = new URLSearchParams(search).get('next');
  if (!next || next[0] !== '/' || next[1] === '/' || next[1] === '\\') return '/';
  let target;
  try {
    target = new URL(next, origin);
  } catch {
    return '/';
  }
  if (target.origin !== origin) return '/';
  return target.pathname + target.search + target.hash;
}

function profileURL(id, rest) {
  return '/api/profiles/' + encodeURIComponent(id) + rest;
}

async function postJSON(url, body) {
  return fetch(url, {
    method: 'POST',
    credentials: 'same-origin',
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
}

async function optionsOf(res) {
  const data = await res.json();
  return data.publicKey;
}

export async function passkeyRegister(id, label) {
  const begin = await postJSON(profileURL(id, '/passkey/register/begin'));
  if (!begin.ok) {
    await notifyRefusal(begin, 'data-err-register-start', 'error');
    return;
  }
  const publicKey = PublicKeyCredential.parseCreationOptionsFromJSON(await optionsOf(begin));
  let credential;
  try {
    credential = await navigator.credentials.create({ publicKey });
  } catch {
    return; // cancelled, timed out or refused (an authenticator registered already)
  }
  if (!credential) return;
  const query = '?label=' + encodeURIComponent(label == null ? '' : String(label));
  const finish = await postJSON(profileURL(id, '/passkey/register/finish' + query), credential.toJSON());
  if (finish.ok) {
    window.location.reload();
  } else {
    notify('data-err-save', 'error');
  }
}

export async function passkeyLogin(id) {
  const begin = await postJSON(profileURL(id, '/passkey/login/begin'));
  if (!begin.ok) {
    await notifyRefusal(begin, 'data-err-none-profile', 'warn');
    return;
  }
  const publicKey = PublicKeyCredential.parseRequestOptionsFromJSON(await optionsOf(begin));
  let assertion;
  try {
    assertion = await navigator.credentials.get({ publicKey });
  } catch {
    return; // cancelled or timed out
  }
  if (!assertion) return;
  const finish = await postJSON(profileURL(id, '/passkey/login/finish'), assertion.toJSON());
  if (finish.ok) {
    window.location.assign(returnTarget(window.location.search, window.location.origin));
  } else {
    notify('data-err-login', 'error');
  }
}

window.__passkeyRegister = passkeyRegister;
window.__passkeyLogin = passkeyLogin;
