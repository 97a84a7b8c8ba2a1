// Runs inside the page (Chromium or the application's web view): a session start on the
// plug-in screen with a catalogue of COUNT plug-ins answered by a backend object in the page
// (half of them installed as the scan finds them: in the window, bundles in HOME found by the
// real native scan), then the full renders the screen goes through. Times, in milliseconds:
//   start    the session start: catalogue, scan, the render of every row and the frame that
//            shows them (two animation frames);
//   markup   the plug-in screen's markup alone;
//   enter    the render that comes back to the plug-in screen from the home screen;
//   redraw   a render in which every row changes (a purchase lands: each row drawn is drawn anew);
//   filter   the filter "updates" then "all" again;
//   goto     "go to" the catalogue's last row from the news screen (as a news post, a tile of
//            the home screen or a deep link does): the render and the scroll that bring it,
//            unfolded, on screen;
//   back     the render that comes back to the plug-in screen from the news screen after that
//            "go to", the row still unfolded;
//   end      from the top of the screen, the main area moved to its end (as the End key or the
//            scroll bar does) and moved there again each frame until the last row is on screen.
// Answers also the rows in the document after each (rows, rowsAfterGoto, rowsAfterBack,
// rowsAtEnd), the rows the list stands for (listed: drawn and not drawn) and the installed
// products the scan found.
// Each is the median of ROUNDS runs (after one run that warms the code paths). Arguments: the
// page's main script address, COUNT, ROUNDS, the catalogue's products (or null: made here).
async function benchPluginsScreen(script, count, rounds, given) {
  const m = await import(script);
  const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const products =
    given ??
    Array.from({ length: count }, (_, i) => ({
      id: `bench${String(i).padStart(6, '0')}`,
      name: `Bench${String(i).padStart(6, '0')}`,
      kind: i % 9 === 0 ? 'paid' : 'free',
      accent: '#336699',
      accent_deep: '#112233',
      tagline: `Le plugin numéro ${i}, pour le banc d'essai`,
      stable: { version: '1.2.0', published_at: '2026-11-28T09:00:00Z', notes: ['Une note'] },
      ...(i % 10 === 0 ? { beta: { version: '1.3.0-beta.1', notes: [] } } : {}),
      ...(i % 13 === 0 ? { detect: { premium_lemon_id: 400000 + i } } : {}),
    }));
  const catalog = {
    user: { email: 'bench@kestrune.test', beta_opt_in: true, news_opt_in: false },
    products,
    announcements: [],
    offers: [],
    showcase: [],
    news: [],
    banners: [],
  };
  let purchases = [];
  m.services.backend = {
    platformTag: 'macos',
    currentEmail: async () => catalog.user.email,
    catalog: async () => structuredClone(catalog),
    purchases: async () => purchases,
    services: async () => null,
    yselleAccount: async () => null,
    syncLocale: async () => {},
    signOut: async () => {},
    onSignedOut: () => {},
  };
  const root = document.getElementById('root');
  const median = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return Number(s[Math.floor(s.length / 2)].toFixed(1));
  };
  const timed = async (prepare, run) => {
    const times = [];
    for (let i = 0; i <= rounds; i++) {
      await prepare(i);
      const t0 = performance.now();
      await run(i);
      root.getBoundingClientRect(); // the style and layout the render causes
      const ms = performance.now() - t0;
      if (i > 0) times.push(ms); // the first run warms the code paths
    }
    return median(times);
  };
  const out = { count };
  m.state.view = 'plugins';
  out.start = await timed(
    () => frame(),
    async () => {
      await m.hooks.startSession();
      await frame();
    },
  );
  await frame();
  const drawnRows = () => root.querySelectorAll('[data-row]').length;
  // The rows not drawn: those the list's gaps stand for.
  const notDrawn = () => [...root.querySelectorAll('.list [data-rows]')].reduce((n, el) => n + Number(el.getAttribute('data-rows')), 0);
  out.rows = drawnRows();
  out.listed = out.rows + notDrawn();
  out.installed = Object.values(m.state.local).filter((entry) => entry?.version).length;
  out.markup = await timed(
    () => {
      m.state.purchases = [...m.state.purchases];
    },
    () => {
      m.views.pluginsScreen();
    },
  );
  out.enter = await timed(
    () => {
      m.state.view = 'home';
      m.render();
      return frame();
    },
    () => {
      m.state.view = 'plugins';
      m.render();
    },
  );
  out.redraw = await timed(
    () => frame(),
    (i) => {
      m.state.purchases = [500000 + i];
      m.render();
    },
  );
  out.filter = await timed(
    () => frame(),
    () => {
      m.state.filter = 'updates';
      m.render();
      m.state.filter = 'all';
      m.render();
    },
  );
  const main = () => root.querySelector('.main');
  const lastId = products[products.length - 1].id;
  // The screen left for the moves through the list: the news screen, whose cost does not grow
  // with the catalogue (the home screen has a tile for each installed product).
  const away = () => {
    m.state.view = 'news';
    m.render();
    return frame();
  };
  out.goto = await timed(
    () => {
      m.state.openNotes.clear();
      return away();
    },
    () => m.spine.goToRow(lastId),
  );
  await frame();
  const gone = root.querySelector(`[data-row="${lastId}"]`)?.getBoundingClientRect();
  const area = main().getBoundingClientRect();
  // The last row ends the list: it comes as high as the end of the list lets it.
  if (!gone || gone.top < area.top || gone.top > area.bottom - 40) throw new Error(`"go to" ${lastId} did not bring its row on screen`);
  out.rowsAfterGoto = drawnRows();
  out.back = await timed(away, () => {
    m.state.view = 'plugins';
    m.render();
  });
  out.rowsAfterBack = drawnRows();
  const lastOnScreen = () => {
    const row = root.querySelector(`[data-row="${lastId}"]`);
    if (!row) return false;
    const box = row.getBoundingClientRect();
    const area = main().getBoundingClientRect();
    return box.top >= area.top && box.bottom <= area.bottom + 1;
  };
  out.end = await timed(
    async () => {
      m.state.openNotes.clear();
      await away();
      m.state.view = 'plugins';
      m.render();
      await frame();
    },
    async () => {
      for (let i = 0; i < count && !lastOnScreen(); i++) {
        main().scrollTop = main().scrollHeight;
        await frame();
      }
    },
  );
  if (!lastOnScreen()) throw new Error('the end of the list was not reached');
  out.rowsAtEnd = drawnRows();
  return out;
}
