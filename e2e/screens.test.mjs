// The finished look of the screens in German and French, on the small fleet
// of the stylesheet tests and twenty more cars with ten years of weekly
// fills: every dialog field looks like the car form's and every dialog has
// its padding; amounts stand right-aligned under their headers; nothing is
// wider than its screen at phone and desktop size and no text is squeezed to
// a word a line (the server has a provider key, so the notices of the
// language model show), the car's tab strip fits; the figures next to CHF,
// km, L, kWh and day counts are grouped with the apostrophe and no ISO date
// shows outside inputs; the energy log of a ten-year car shows this year and
// folds the earlier ones. On every page and car tab: the tab strip on one row
// at 1440 px, no needed column (due, amount, actions, a line item's "×")
// starting past the visible edge of its scroller, no ungrouped run of five
// digits outside inputs and identifiers, no page text on other text or cut
// by its box, no chart label (drawn as SVG text) past its chart or on
// another label.
// MOVANTRA_SCREENS_SEED=demo runs the same screens on the demo's fleet (its
// 530d and Q4 e-tron) in place of the stylesheet fleet.
// MOVANTRA_STYLES_E2E_SERVER names the test server executable.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startServerAndBrowser, waitForLiveSubscription } from './harness.mjs';
import { PAGES, openScreen, openDialog, carTabs, shotsDir, shotName } from './styles.mjs';

const LANGS = [
  ['de', 'de-CH,de;q=0.9'],
  ['fr', 'fr-CH,fr;q=0.9'],
];
const PHONE = { width: 390, height: 844 };
const DESKTOP = { width: 1440, height: 900 };

const DEMO = process.env.MOVANTRA_SCREENS_SEED === 'demo';
// The cars whose every tab is visited: a fuel and an electric one.
const SHOWN = DEMO ? ['530d', 'q4etron'] : ['C1', 'C3'];

let env;

before(async () => {
  env = await startServerAndBrowser('MOVANTRA_STYLES_E2E_SERVER', [DEMO ? '--demo-seed' : '--bench-fleet']);
});

after(async () => {
  await env?.close();
});

async function pageIn(accept, size) {
  const page = await env.context.newPage();
  await page.setExtraHTTPHeaders({ 'Accept-Language': accept });
  await page.setViewportSize(size);
  return page;
}

// Page text that lies on other text or is cut by its box: the boxes of the
// visible text nodes (a Range's client rects, one per line) of two different
// elements that overlap by over 2 px both ways, and text reaching over 2 px
// past an ancestor that clips it (overflow not visible: hidden and clip cut at
// the padding box; a scroller cuts only what lies before the start of its
// scrolled area, since the rest is reached by scrolling). Read before the
// charts are brought into view, with the page at its top, so sticky heads
// lie over nothing they would not lie over on opening.
const pageText = (page) =>
  page.evaluate(() => {
    const out = [];
    const clipsAt = (s, axis) => (axis === 'x' ? s.overflowX : s.overflowY);
    // Not shown text: scripts and styles; a field's own text (inputs, select
    // options, textareas) is drawn by the control and not laid out as text;
    // a closed dialog or a [hidden] element is not rendered (its text has no
    // boxes, the skip only saves the walk); chart labels are read from their
    // SVG by chartLabels.
    const skip = 'script, style, noscript, template, textarea, select, option, input, svg, [hidden], dialog:not([open])';
    const texts = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const el = n.parentElement;
      const text = n.textContent.replace(/\s+/g, ' ').trim();
      if (!el || !text || el.closest(skip)) continue;
      // Invisible or transparent text (a tooltip until hovered) is not seen,
      // so it can lie anywhere.
      if (!el.checkVisibility({ visibilityProperty: true, opacityProperty: true })) continue;
      let hidden = false;
      const cut = [];
      // An absolutely placed box is clipped only from its containing block
      // on (a fixed one by none), not by the boxes between.
      let escaped = false;
      let layer = null;
      for (let p = el; p && p !== document.body; p = p.parentElement) {
        const s = getComputedStyle(p);
        const between = escaped && s.position === 'static';
        if (s.position !== 'static') escaped = s.position === 'absolute';
        // Text for screen readers only (.sr-only, .visually-hidden, a stacked
        // table's head) is clipped to nothing on purpose: never seen.
        if ((s.clip && s.clip !== 'auto') || (s.clipPath && s.clipPath !== 'none')) {
          hidden = true;
          break;
        }
        if (s.position === 'fixed') layer = p;
        if (between || (s.overflowX === 'visible' && s.overflowY === 'visible')) {
          if (layer) break;
          continue;
        }
        const r = p.getBoundingClientRect();
        const left = r.left + p.clientLeft, top = r.top + p.clientTop;
        // Text cut with an ellipsis on a box that hides its overflow is meant
        // to be shortened (its full text is in a tooltip or elsewhere): only
        // the part before the ellipsis is shown, so the box still bounds what
        // it may lie on, but its cut is no fault.
        const ellipsis = s.textOverflow === 'ellipsis' || (s.webkitLineClamp && s.webkitLineClamp !== 'none');
        cut.push({
          el: p,
          ellipsis,
          x: clipsAt(s, 'x') === 'visible' ? null : { lo: left, hi: left + p.clientWidth, scroll: /auto|scroll/.test(s.overflowX), from: left - p.scrollLeft },
          y: clipsAt(s, 'y') === 'visible' ? null : { lo: top, hi: top + p.clientHeight, scroll: /auto|scroll/.test(s.overflowY), from: top - p.scrollTop },
        });
        if (layer) break;
      }
      if (hidden) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      for (const box of range.getClientRects()) {
        if (box.width < 1 || box.height < 1) continue;
        let { left, right, top, bottom } = box;
        let past = null;
        for (const c of cut) {
          if (!past && !c.ellipsis) {
            const over = (a, lo, hi) =>
              a && (a.scroll ? a.from - lo > 2 : a.lo - lo > 2 || hi - a.hi > 2);
            if (over(c.x, left, right) || over(c.y, top, bottom)) past = c.el;
          }
          // What a box cuts off is not seen: only the shown part can lie on
          // other text.
          if (c.x) (left = Math.max(left, c.x.lo)), (right = Math.min(right, c.x.hi));
          if (c.y) (top = Math.max(top, c.y.lo)), (bottom = Math.min(bottom, c.y.hi));
        }
        if (past) {
          const name = `${past.tagName.toLowerCase()}${past.className && typeof past.className === 'string' ? '.' + past.className.trim().split(/\s+/).join('.') : ''}`;
          out.push(`"${text.slice(0, 50)}" reaches past its box ${name} ("${past.textContent.replace(/\s+/g, ' ').trim().slice(0, 40)}")`);
        }
        if (right - left > 2 && bottom - top > 2) texts.push({ el, layer, text, left, right, top, bottom });
      }
      if (out.length > 8) return out;
    }
    // Boxes by their top: each one is compared with the boxes that start
    // above its bottom only.
    texts.sort((a, b) => a.top - b.top);
    for (let i = 0; i < texts.length && out.length < 8; i++) {
      const a = texts[i];
      for (let j = i + 1; j < texts.length && texts[j].top < a.bottom - 2; j++) {
        const b = texts[j];
        // A fixed bar (the phone's tab bar) is drawn on its own background
        // over the page that scrolls under it: its text covers, never
        // mixes with, the page's.
        if (a.el === b.el || a.layer !== b.layer) continue;
        const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
        const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
        if (w > 2 && h > 2) out.push(`"${a.text.slice(0, 50)}" lies on "${b.text.slice(0, 50)}"`);
      }
    }
    return out;
  });

// The labels of every shown chart that reach past its drawing by over 2 px
// or lie on another label by over 2 px. Each chart is drawn as SVG, so that
// its labels are text nodes: brought into view until it is drawn, then drawn
// once more without its animation.
async function chartLabels(page) {
  const count = await page.evaluate(() => {
    const charts = document.querySelectorAll('qv-echarts');
    charts.forEach((el) => el.setAttribute('renderer', 'svg'));
    return charts.length;
  });
  for (let i = 0; i < count; i++) {
    const shown = await page.evaluate((i) => {
      const el = document.querySelectorAll('qv-echarts')[i];
      if (!el || !el.getClientRects().length) return false;
      el.scrollIntoView({ block: 'center' });
      return true;
    }, i);
    // A live update may put the server's element back: it is asked again.
    if (shown)
      await page.waitForFunction((i) => {
        const el = document.querySelectorAll('qv-echarts')[i];
        if (!el) return true;
        if (el.getAttribute('renderer') !== 'svg') el.setAttribute('renderer', 'svg');
        return el.chart?.getZr().painter.type === 'svg';
      }, i);
  }
  return page.evaluate(() => {
    const out = [];
    for (const el of document.querySelectorAll('qv-echarts')) {
      const svg = el.chart && el.drawn && el.shadowRoot.querySelector('.plot svg');
      if (!svg) continue;
      el.draw(false);
      el.chart.getZr().refreshImmediately();
      const frame = svg.getBoundingClientRect();
      const labels = [];
      for (const t of svg.querySelectorAll('text')) {
        // Labels the chart keeps hidden (a zoom slider's until dragged) are
        // not shown text.
        if (!t.checkVisibility({ opacityProperty: true, visibilityProperty: true })) continue;
        if (Number(getComputedStyle(t).fillOpacity) === 0) continue;
        const r = t.getBoundingClientRect();
        if (r.width < 1 || !t.textContent.trim()) continue;
        labels.push({ text: t.textContent.trim(), r });
      }
      const name = el.closest('[id]')?.id || 'chart';
      for (const { text, r } of labels)
        if (r.left < frame.left - 2 || r.right > frame.right + 2 || r.top < frame.top - 2 || r.bottom > frame.bottom + 2)
          out.push(`${name}: "${text}" reaches past the chart`);
      for (let a = 0; a < labels.length; a++)
        for (let b = a + 1; b < labels.length; b++) {
          const x = labels[a].r, y = labels[b].r;
          const w = Math.min(x.right, y.right) - Math.max(x.left, y.left);
          const h = Math.min(x.bottom, y.bottom) - Math.max(x.top, y.top);
          if (w > 2 && h > 2) out.push(`${name}: "${labels[a].text}" lies on "${labels[b].text}"`);
        }
      if (out.length > 6) break;
    }
    return out;
  });
}

// What the screen shows that breaks the page's forms of figures and dates:
// a four-digit or longer figure next to CHF or a unit without its grouping,
// an ISO date; inputs, the CSV preview and scripts are not shown text.
const wrongFigures = (page) =>
  page.evaluate(() => {
    const unit = String.raw`(?:km|L|kWh|kg|cm³|Tag|Tage|Tagen|jours?|giorn[oi])`;
    const res = [
      new RegExp(String.raw`CHF\s*-?\d{4,}`),
      new RegExp(String.raw`(?<![\d'.,])\d{4,}(?:\.\d+)?\s*${unit}(?![\p{L}])`, 'u'),
      /(?<![\d-])\d{4}-\d{2}-\d{2}(?![\d])/,
      // Any figure of five digits or more; identifiers carry .ident.
      /(?<![\p{L}\d'.,:\/#-])\d{5,}(?![\p{L}\d])/u,
    ];
    const out = [];
    const skip = (el) => el.closest('script, style, textarea, input, select, template, .csv-preview, .import-preview, [hidden], .ident');
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const el = n.parentElement;
      if (!el || skip(el) || !el.getClientRects().length) continue;
      // A text split over inline elements is read whole at its block.
      const text = n.textContent.replace(/\s+/g, ' ');
      for (const re of res) {
        const m = re.exec(text);
        if (m) out.push(`${m[0]} in "${text.trim().slice(0, 80)}"`);
      }
      if (out.length > 8) break;
    }
    return out;
  });

// Amount cells whose header is not right-aligned, or which are not.
const misalignedAmounts = (page) =>
  page.evaluate(() => {
    const out = [];
    for (const table of document.querySelectorAll('table.entry-table')) {
      const heads = [];
      for (const th of table.querySelectorAll('thead tr:first-child th'))
        for (let i = 0; i < (th.colSpan || 1); i++) heads.push(th);
      for (const row of table.querySelectorAll('tbody tr')) {
        let col = 0;
        for (const td of row.cells) {
          if (td.classList.contains('entry-amount') && td.getClientRects().length) {
            const th = heads[col];
            const a = getComputedStyle(td).textAlign;
            const b = th ? getComputedStyle(th).textAlign : 'none';
            if (a !== 'right' || b !== 'right') out.push(`${td.textContent.trim()}: cell ${a}, header ${b}`);
          }
          col += td.colSpan || 1;
        }
        if (out.length > 4) return out;
      }
    }
    return out;
  });

// The needed cells (due, amount, actions, a line item's "×") that start past
// the visible right edge of the scroller they sit in.
const hiddenColumns = (page) =>
  page.evaluate(() => {
    const out = [];
    const needed = 'td.entry-due, td.entry-amount, td.entry-actions, .pos-row button[data-action="remove"]';
    for (const el of document.querySelectorAll(needed)) {
      if (!el.getClientRects().length) continue;
      for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
        const ox = getComputedStyle(p).overflowX;
        if (ox === 'visible') continue;
        const edge = p.getBoundingClientRect().right;
        const left = el.getBoundingClientRect().left;
        if (left >= edge - 1) out.push(`${el.className || el.tagName} at ${Math.round(left)} past ${Math.round(edge)}`);
        break;
      }
      if (out.length > 4) break;
    }
    return out;
  });

// The car's tabs on more than one row: their count of rows and the strip's height.
const tabRows = (page) =>
  page.evaluate(() => {
    const tops = new Set([...document.querySelectorAll('.car-tabs .car-tab')].map((t) => Math.round(t.getBoundingClientRect().top)));
    return { rows: tops.size, height: Math.round(document.querySelector('.car-tabs')?.getBoundingClientRect().height ?? 0) };
  });

// The document's width against the viewport's.
const tooWide = (page) =>
  page.evaluate(() => Math.max(document.documentElement.scrollWidth, document.body.scrollWidth) -
    document.documentElement.clientWidth);

// Text squeezed into a box too narrow for it: four or more words of one
// element that wrap to four lines or more, under one and a half words a
// line.
const squeezed = (page) =>
  page.evaluate(() => {
    const out = [];
    for (const el of document.body.querySelectorAll('*')) {
      if (el.closest('script, style, svg') || !el.checkVisibility({ visibilityProperty: true })) continue;
      const texts = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
      const words = texts.flatMap((n) => n.textContent.trim().split(/\s+/));
      if (words.length < 4) continue;
      const lines = new Set();
      for (const n of texts) {
        const r = document.createRange();
        r.selectNodeContents(n);
        for (const box of r.getClientRects()) if (box.width > 0) lines.add(Math.round(box.top));
      }
      if (lines.size >= 4 && words.length < 1.5 * lines.size)
        out.push(`${lines.size} lines of ${Math.round(el.getBoundingClientRect().width)} px: "${words.join(' ').slice(0, 60)}"`);
      if (out.length > 4) break;
    }
    return out;
  });

// The computed box of every field of the open dialog that is not the car
// form's, and the dialog's inset of its first child.
const dialogLook = (page) =>
  page.evaluate(async () => {
    // Field heights follow the font: measure once the page's fonts are in.
    await document.fonts.ready;
    const d = document.querySelector('dialog[open]');
    const fields = [];
    for (const el of d.querySelectorAll('input, select, textarea')) {
      if (/^(checkbox|radio|file|hidden|range|color|submit|button|reset|image)$/.test(el.type)) continue;
      if (!el.getClientRects().length) continue;
      const s = getComputedStyle(el);
      const box = {
        height: el.tagName === 'TEXTAREA' ? null : Math.round(el.getBoundingClientRect().height),
        radius: s.borderTopLeftRadius,
        padding: `${s.paddingTop} ${s.paddingRight} ${s.paddingBottom} ${s.paddingLeft}`,
      };
      fields.push({ name: el.id || el.getAttribute('data-bind') || el.className || el.tagName, box });
    }
    const r = d.getBoundingClientRect();
    const first = d.querySelector('.form-title, h2, h3');
    const inset = first ? Math.round(first.getBoundingClientRect().left - r.left) : 0;
    return { id: d.id, fields, inset };
  });

test('dialog fields look like the car form, and every dialog has its padding', async () => {
  for (const [lang, accept] of LANGS) {
    const page = await pageIn(accept, DESKTOP);
    await openScreen(page, env.base, `/fahrzeug/${SHOWN[0]}`);
    assert.ok(await openDialog(page, `/api/cars/${SHOWN[0]}/edit`, { timeout: 20000 }), 'the car form opens');
    const ref = (await dialogLook(page)).fields.find((f) => f.box.height !== null).box;
    await page.evaluate(() => document.querySelectorAll('dialog[open]').forEach((d) => d.remove()));
    const wrong = [];
    const seen = new Set();
    for (const path of await carTabs(page, env.base, SHOWN[0])) {
      await openScreen(page, env.base, path);
      const openers = await page.evaluate(() => [...new Set([...document.querySelectorAll('[data-on-click]')]
        .map((e) => /@post\('(\/api\/[^']+\/(?:new|edit|show|modal|import)(?:\?[^']*)?)'/.exec(e.getAttribute('data-on-click'))?.[1])
        .filter(Boolean))]);
      for (const url of openers) {
        const kind = url.replace(/\/(C\d|[A-Za-z0-9]*\d[A-Za-z0-9]*)(?=\/|$|\?)/g, '/:id');
        if (seen.has(kind)) continue;
        seen.add(kind);
        if (!(await openDialog(page, url))) continue;
        const look = await dialogLook(page);
        if (look.inset < 12) wrong.push(`${lang} ${look.id} (${url}): content ${look.inset} px from the edge`);
        for (const f of look.fields) {
          // A height within a pixel of the car form's is the same look (sub-pixel rounding).
          const differs = (k) => (k === 'height' ? Math.abs(f.box[k] - ref[k]) > 1 : f.box[k] !== ref[k]);
          const diff = ['height', 'radius', 'padding'].filter((k) => f.box[k] !== null && differs(k));
          if (diff.length) wrong.push(`${lang} ${look.id} ${f.name}: ${diff.map((k) => `${k} ${f.box[k]} (car form ${ref[k]})`).join(', ')}`);
        }
        if (lang === 'de' && /documents\/show|entries\/new/.test(url))
          await page.screenshot({ path: join(shotsDir(), shotName(url, 'screens-dialog-1440')) });
        await page.evaluate(() => document.querySelectorAll('dialog[open]').forEach((d) => d.remove()));
      }
    }
    assert.ok(seen.size >= 5, `dialogs opened: ${[...seen].join(', ')}`);
    assert.deepEqual(wrong, []);
    await page.close();
  }
});

test('amounts align, figures are grouped, no ISO date, nothing too wide', async () => {
  const problems = [];
  for (const [lang, accept] of LANGS) {
    for (const size of [DESKTOP, PHONE]) {
      const page = await pageIn(accept, size);
      const screens = [...PAGES, ...(await carTabs(page, env.base, SHOWN[0])), ...(await carTabs(page, env.base, SHOWN[1]))];
      for (const path of [...new Set(screens)]) {
        await openScreen(page, env.base, path);
        const where = `${lang} ${size.width} ${path}`;
        const over = await tooWide(page);
        if (over > 0) problems.push(`${where}: ${over} px wider than the screen`);
        for (const m of await squeezed(page)) problems.push(`${where}: ${m}`);
        for (const m of await hiddenColumns(page)) problems.push(`${where}: ${m}`);
        for (const m of await pageText(page)) problems.push(`${where}: ${m}`);
        for (const m of await chartLabels(page)) problems.push(`${where}: ${m}`);
        if (size === DESKTOP && path.startsWith('/fahrzeug/')) {
          const t = await tabRows(page);
          if (t.rows > 1) problems.push(`${where}: the tab strip takes ${t.rows} rows (${t.height} px)`);
        }
        if (size === DESKTOP) {
          for (const m of await misalignedAmounts(page)) problems.push(`${where}: ${m}`);
          for (const m of await wrongFigures(page)) problems.push(`${where}: ${m}`);
        }
        if (path.includes('tab=wartung') && size === PHONE) {
          // The head's buttons sit below or beside the heading, never on it.
          const overlap = await page.evaluate(() => {
            const t = document.querySelector('.car-detail .section-head__title');
            const a = t?.closest('.section-head')?.querySelector('.journal-actions');
            if (!t || !a) return false;
            const x = t.getBoundingClientRect(), y = a.getBoundingClientRect();
            return !(y.top >= x.bottom - 1 || y.left >= x.right - 1 || y.bottom <= x.top + 1);
          });
          if (overlap) problems.push(`${where}: the head's buttons lie over the heading`);
          if (lang === 'de') await page.screenshot({ path: join(shotsDir(), shotName(path, 'screens-390')), fullPage: true });
        }
      }
      // The tab strip fits a desktop and scrolls sideways on a phone.
      await openScreen(page, env.base, `/fahrzeug/${SHOWN[0]}`);
      const strip = await page.evaluate(() => {
        const s = document.querySelector('.car-tabs');
        return { over: s.scrollWidth - s.clientWidth, overflow: getComputedStyle(s).overflowX };
      });
      if (size === DESKTOP && strip.over > 0) problems.push(`${lang}: the tab strip is ${strip.over} px too wide`);
      if (size === PHONE && !/auto|scroll/.test(strip.overflow)) problems.push(`${lang}: the tab strip does not scroll`);
      await page.close();
    }
  }
  assert.deepEqual(problems, []);
});

test('the energy log of a ten-year car shows this year and folds the earlier ones', { skip: DEMO }, async () => {
  const year = new Date().getFullYear();
  for (const [lang, accept] of LANGS) {
    const res = await fetch(`${env.base}/fahrzeug/B03?tab=energie`, { headers: { 'Accept-Language': accept } });
    const html = await res.text();
    assert.equal(res.status, 200);
    assert.ok(html.length < 150_000, `${lang}: ${html.length} bytes of HTML`);
  }
  const page = await pageIn(LANGS[0][1], DESKTOP);
  await openScreen(page, env.base, '/fahrzeug/B03?tab=energie');
  const log = '#energy-log-B03';
  const folds = await page.$$eval(`${log} tr.entry-row--year`, (rows) => rows.map((r) => r.textContent));
  assert.ok(folds.length >= 9 && folds.length <= 11, `${folds.length} folded years`);
  // Each fold carries its sums: litres, francs, fills.
  for (const f of folds) assert.match(f, /^\d{4}.*\d L.*\d\.\d{2}.*\d+ Tankung/);
  assert.ok(folds.some((f) => /\d'\d{3} L.*\d'\d{3}\.\d{2}/.test(f)), 'the sums of a full year are grouped');
  const fills = `${log} tr.entry-row:not(.entry-row--gap):not(.entry-row--year)`;
  const shown = await page.$$eval(fills, (rows) => rows.map((r) => r.querySelector('.entry-date').textContent));
  assert.ok(shown.length > 0 && shown.every((d) => d.endsWith(String(year))), `this year's fills: ${shown.join(' ')}`);
  // Opening a year adds its rows; a live re-render keeps it open.
  const earlier = `${year - 2}`;
  await page.click(`${log} tr.entry-row--year button[aria-label*="${earlier}"]`);
  await page.waitForFunction(([s, y]) => [...document.querySelectorAll(s)].some((r) => r.querySelector('.entry-date')?.textContent.endsWith(y)), [fills, earlier]);
  const opened = await page.$$eval(fills, (rows) => rows.length);
  await waitForLiveSubscription(page);
  await page.evaluate(async () => {
    // A probe row the next render leaves out; then a charge saved elsewhere
    // makes every tab of the car render again.
    document.querySelector('#energy-log-B03 tbody').insertAdjacentHTML('beforeend', '<tr id="entry-probe"></tr>');
    const r = await fetch('/api/cars/B03/charges', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Datastar-Request': 'true' },
      body: JSON.stringify({ category: 'vignette', amount: 40, period: 'year', start_date: '', end_date: '' }),
    });
    if (r.status !== 204) throw new Error(`charge: ${r.status}`);
  });
  await page.waitForFunction(() => !document.querySelector('#energy-log-B03 tr#entry-probe'));
  assert.equal(await page.$$eval(fills, (rows) => rows.length), opened, 'the opened year stays open');
  await page.screenshot({ path: join(shotsDir(), 'energy-log-B03-1440.png') });
  await page.close();
});

test('the tab strip in Italian and English', async () => {
  for (const accept of ['it-CH,it;q=0.9', 'en-GB,en;q=0.9']) {
    const page = await pageIn(accept, DESKTOP);
    for (const car of SHOWN) {
      await openScreen(page, env.base, `/fahrzeug/${car}`);
      const over = await page.$eval('.car-tabs', (s) => s.scrollWidth - s.clientWidth);
      assert.ok(over <= 0, `${accept} ${car}: ${over} px too wide`);
      assert.equal((await tabRows(page)).rows, 1, `${accept} ${car}: one row`);
    }
    await page.close();
  }
  const page = await pageIn('it-CH,it;q=0.9', DESKTOP);
  await openScreen(page, env.base, `/fahrzeug/${SHOWN[0]}`);
  await page.locator('.car-tabs').screenshot({ path: join(shotsDir(), 'car-tabs-it-1440.png') });
  await page.close();
});

test('three line items fit the entry dialog: every column and "×" at 1440, a block each at 390', async () => {
  for (const [lang, accept] of LANGS) {
    for (const size of [DESKTOP, PHONE]) {
      const page = await pageIn(accept, size);
      await openScreen(page, env.base, `/fahrzeug/${SHOWN[0]}?tab=journal`);
      assert.ok(await openDialog(page, `/api/cars/${SHOWN[0]}/entries/new`, { timeout: 20000 }), 'the entry dialog opens');
      await page.waitForSelector('dialog[open] positions-editor button[data-action="add"]');
      for (let i = 1; i <= 3; i++) {
        await page.click('dialog[open] positions-editor button[data-action="add"]');
        await page.waitForFunction((n) => document.querySelectorAll('dialog[open] .pos-row').length === n, i);
      }
      const where = `${lang} ${size.width}`;
      assert.deepEqual(await hiddenColumns(page), [], where);
      const look = await page.evaluate(() => {
        const rows = [...document.querySelectorAll('dialog[open] .pos-row')];
        const scroller = rows[0].closest('table').parentElement;
        return {
          over: scroller.scrollWidth - scroller.clientWidth,
          fonts: [...new Set(rows.flatMap((r) => [...r.querySelectorAll('input, select')].map((f) => getComputedStyle(f).fontSize)))],
          // A row is a block of its own when its description spans the row.
          blocks: rows.every((r) => r.querySelector('.pos-desc').getBoundingClientRect().width > 0.8 * r.getBoundingClientRect().width),
        };
      });
      assert.ok(look.over <= 0, `${where}: the line items scroll sideways by ${look.over} px`);
      assert.deepEqual(look.fonts, ['15px'], where);
      if (size === PHONE) assert.ok(look.blocks, `${where}: each item is a block`);
      if (lang === 'de') await page.screenshot({ path: join(shotsDir(), `screens-lineitems-${size.width}.png`) });
      await page.close();
    }
  }
});
