// The focus after a dialog: when a dialog closes (Escape, its close button,
// a save), the control that opened it has the focus again.
//
// The busy guard disables a control on its click, which drops the focus to
// the body before the server's dialog opens; the dialog would give it back
// there. So the opener is the control last clicked (a key's Enter or Space
// on a button is a click too) or, failing one, the element last focused
// outside a dialog. It is remembered with what finds it again when a live
// update has drawn it anew: its id, or the id of its closest ancestor with
// one and its action.

const CONTROL = 'button, a[href], summary, input, select, textarea, [role="button"], [tabindex]';
// How long after a close the opener is waited for (enabled again, or drawn
// anew by the live update that a save sends).
export const RESTORE_MS = 5000;

// The ids the library gives elements that have none are new in each copy.
const stableId = (el) => !!el.id && !el.id.startsWith('datastar');

export function locatorOf(el) {
  if (stableId(el)) return { id: el.id };
  let anchor = el.parentElement;
  while (anchor && !stableId(anchor)) anchor = anchor.parentElement;
  return {
    anchor: anchor ? anchor.id : '',
    tag: el.tagName,
    click: el.getAttribute('data-on-click'),
    row: el.getAttribute('data-row'),
    label: el.getAttribute('aria-label'),
  };
}

// The element loc names in doc, or null. Without an id or an action of its
// own an element is found only as itself.
export function findByLocator(doc, loc) {
  if (loc.id) return doc.getElementById(loc.id);
  if (loc.click == null && loc.row == null) return null;
  const root = loc.anchor ? doc.getElementById(loc.anchor) : doc.body;
  if (!root) return null;
  for (const el of root.getElementsByTagName(loc.tag))
    if (
      el.getAttribute('data-on-click') === loc.click &&
      el.getAttribute('data-row') === loc.row &&
      el.getAttribute('aria-label') === loc.label
    )
      return el;
  return null;
}

export function installFocusReturn(win = window) {
  const doc = win.document;
  let candidate = null; // { el, loc }: the opener of the next dialog
  const openers = new WeakMap(); // dialog -> { el, loc }
  let pending = null; // { opener, until }: a focus to give back once possible
  let follow = null; // { opener, until }: the opener focused, redrawn maybe

  const remember = (el) => {
    candidate = { el, loc: locatorOf(el) };
  };
  doc.addEventListener(
    'click',
    (evt) => {
      const el = evt.target instanceof win.Element ? evt.target.closest(CONTROL) : null;
      if (el) remember(el);
    },
    true,
  );
  doc.addEventListener(
    'focusin',
    (evt) => {
      const el = evt.target;
      if (el instanceof win.Element && el !== doc.body && !el.closest('dialog')) remember(el);
    },
    true,
  );

  const target = (opener) => (opener.el.isConnected ? opener.el : findByLocator(doc, opener.loc));
  const focusable = (el) => el && el.isConnected && !el.disabled && !el.closest('[inert]');
  const idle = () => !doc.activeElement || doc.activeElement === doc.body;

  function settle() {
    const now = win.performance.now();
    if (pending) {
      if (now > pending.until || !idle()) pending = null;
      else {
        const el = target(pending.opener);
        if (focusable(el)) {
          el.focus({ preventScroll: true });
          if (doc.activeElement === el) {
            follow = { opener: { el, loc: pending.opener.loc }, until: pending.until };
            pending = null;
          }
        }
      }
    } else if (follow) {
      // A live update that replaced the focused opener drops the focus to
      // the body: it goes to the opener's new copy.
      if (now > follow.until) follow = null;
      else if (!follow.opener.el.isConnected && idle()) {
        pending = { opener: follow.opener, until: follow.until };
        follow = null;
        settle();
      }
    }
  }

  new win.MutationObserver((records) => {
    for (const r of records) {
      const d = r.target;
      if (r.type === 'attributes' && d instanceof win.HTMLDialogElement && d.open && !openers.has(d) && candidate) {
        // A dialog opened: its opener is the control that asked for it.
        if (!d.contains(candidate.el)) openers.set(d, candidate);
        pending = null;
        follow = null;
      }
    }
    settle();
  }).observe(doc.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: ['open', 'disabled'] });

  doc.addEventListener(
    'close',
    (evt) => {
      const d = evt.target;
      if (!(d instanceof win.HTMLDialogElement)) return;
      const opener = openers.get(d);
      openers.delete(d);
      if (!opener) return;
      // A dialog still open keeps the focus, unless the opener is in it.
      const open = [...doc.querySelectorAll('dialog[open]')].filter((o) => o !== d);
      if (open.length && !open.some((o) => o.contains(opener.el))) return;
      pending = { opener, until: win.performance.now() + RESTORE_MS };
      settle();
      // The busy guard is released after this event's listeners.
      win.setTimeout(settle, 0);
    },
    true,
  );
}
