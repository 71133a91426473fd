// Sets page signals of the front-end library from a script: the library's
// own signal-merge watcher listens for this event on the document.
export function mergeSignals(values) {
  document.dispatchEvent(
    new CustomEvent('datastar-sse', {
      detail: { type: 'datastar-merge-signals', elId: '', argsRaw: { signals: JSON.stringify(values) } },
    }),
  );
}
