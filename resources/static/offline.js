// The offline page's texts in the browser's language and its probe of the
// server, which reloads "/" once the server answers.
(() => {
  const TEXTS = {
    de: {
      title: 'Server nicht erreichbar',
      lead: 'Die Verbindung zum Server ist unterbrochen. Sobald er wieder antwortet, wird diese Seite automatisch neu geladen.',
      retry: 'Erneut versuchen', papers: 'Zu den Papieren', status: 'Offline', countdown: 'Nächster Versuch in {n}s',
      checking: 'Verbindung wird geprüft …', restored: 'Verbindung wiederhergestellt – neu laden …',
      eyebrow: 'Movantra', footer: 'Movantra · Dein Kostenbuch fürs Fahrzeug',
    },
    en: {
      title: 'Server unreachable',
      lead: 'The connection to the server was lost. As soon as it responds again, this page reloads automatically.',
      retry: 'Try again', papers: 'Go to my papers', status: 'Offline', countdown: 'Next attempt in {n}s',
      checking: 'Checking connection …', restored: 'Connection restored – reloading …',
      eyebrow: 'Movantra', footer: 'Movantra · Your vehicle cost ledger',
    },
    fr: {
      title: 'Serveur injoignable',
      lead: 'La connexion au serveur est interrompue. Dès qu’il répondra à nouveau, cette page se rechargera automatiquement.',
      retry: 'Réessayer', papers: 'Vers mes papiers', status: 'Hors ligne', countdown: 'Prochain essai dans {n} s',
      checking: 'Vérification de la connexion …', restored: 'Connexion rétablie – rechargement …',
      eyebrow: 'Movantra', footer: 'Movantra · Le carnet de frais de vos véhicules',
    },
    it: {
      title: 'Server non raggiungibile',
      lead: 'La connessione al server si è interrotta. Non appena risponderà di nuovo, questa pagina si ricaricherà automaticamente.',
      retry: 'Riprova', papers: 'Ai miei documenti', status: 'Offline', countdown: 'Prossimo tentativo tra {n}s',
      checking: 'Verifica della connessione …', restored: 'Connessione ripristinata – ricaricamento …',
      eyebrow: 'Movantra', footer: 'Movantra · Il registro dei costi dei tuoi veicoli',
    },
  };

  function chooseLang() {
    const m = /(?:^|;\s*)movantra_locale=([^;]*)/.exec(document.cookie);
    const fromCookie = m ? decodeURIComponent(m[1]).trim().toLowerCase() : '';
    if (TEXTS[fromCookie]) return fromCookie;
    const list = navigator.languages && navigator.languages.length ? navigator.languages : [navigator.language || ''];
    for (const l of list) {
      const base = String(l).split('-')[0].toLowerCase();
      if (TEXTS[base]) return base;
    }
    return 'de';
  }

  const lang = chooseLang();
  const t = TEXTS[lang];
  document.documentElement.lang = lang;
  document.title = t.title + ' – Movantra';
  for (const el of document.querySelectorAll('[data-t]')) el.textContent = t[el.dataset.t];

  const status = document.getElementById('status');
  const retry = document.getElementById('retry');
  const show = (state, text) => {
    status.dataset.state = state;
    status.textContent = text;
  };
  show('offline', t.status);

  const FIRST = 2000;
  const MAX = 30000;
  let delay = FIRST;
  let timer = 0;
  let ticker = 0;
  let checking = false;
  let healed = false;

  function stopTimers() {
    clearTimeout(timer);
    clearInterval(ticker);
    timer = 0;
    ticker = 0;
  }

  function schedule() {
    stopTimers();
    const wait = delay;
    delay = Math.min(Math.round(delay * 1.6), MAX);
    const due = Date.now() + wait;
    const countdown = () => show('offline', t.countdown.replace('{n}', String(Math.max(0, Math.ceil((due - Date.now()) / 1000)))));
    countdown();
    ticker = setInterval(countdown, 1000);
    timer = setTimeout(() => probe(false), wait);
  }

  async function probe(manual) {
    if (checking || healed) return;
    checking = true;
    stopTimers();
    show('checking', t.checking);
    if (manual) retry.dataset.busy = '1';
    const ctl = new AbortController();
    const abort = setTimeout(() => ctl.abort(), 4000);
    let reachable = false;
    try {
      // Any answer, whatever its status, means the server is back.
      await fetch('/health', { cache: 'no-store', signal: ctl.signal });
      reachable = true;
    } catch (_) {
      reachable = false;
    }
    clearTimeout(abort);
    checking = false;
    if (manual) delete retry.dataset.busy;
    if (reachable) {
      healed = true;
      show('online', t.restored);
      setTimeout(() => location.replace('/'), 650);
      return;
    }
    if (manual) delay = FIRST;
    schedule();
  }

  retry.addEventListener('click', () => probe(true));
  window.addEventListener('online', () => {
    delay = FIRST;
    probe(false);
  });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') probe(false);
  });
  timer = setTimeout(() => probe(false), 1500);
})();
