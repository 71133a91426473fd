// Markdown marks for the review editor's text area.

export function mdWrap(id, before, after) {
  const ta = document.getElementById(id);
  if (!ta) return;
  before = String(before ?? '');
  after = String(after ?? '');
  const start = ta.selectionStart ?? ta.value.length;
  const end = ta.selectionEnd ?? start;
  const v = ta.value;
  ta.value = v.slice(0, start) + before + v.slice(start, end) + after + v.slice(end);
  ta.focus();
  ta.setSelectionRange(start + before.length, end + before.length);
  ta.dispatchEvent(new Event('input', { bubbles: true }));
}

export function installReviewEditor(win) {
  win.__mdWrap = mdWrap;
}
