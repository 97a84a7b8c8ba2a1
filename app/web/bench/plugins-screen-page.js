// Runs inside the page (Chromium or the application's web view): a session start on the
// plug-in screen with a catalogue of COUNT plug-ins answered by a backend object in the page
// (half of them installed as the scan finds them: in the window, bundles in HOME found by the
// real native scan), then the full renders the screen goes through. Times, in milliseconds:
//   start    the session start: catalogue, scan, the render of every row and the frame that
//            shows them (two animation frames);
//   markup   the plug-in screen's markup alone (every row drawn anew);
//   enter    the render that comes back to the plug-in screen from the home screen;
//   redraw   a render in which every row changes (a purchase lands: each row is drawn anew);
//   filter   the filter "updates" then "all" again;
//   next     the render that adds the list's next rows once its end is scrolled into view.
// Answers also the rows in the document, the rows left to draw (left: data-more-rows) and the
// installed products the scan found.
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
  out.rows = root.querySelectorAll('[data-row]').length;
  out.left = Number(root.querySelector('[data-more-rows]')?.getAttribute('data-more-rows') ?? 0);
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
  const main = root.querySelector('.main');
  out.next = await timed(
    () => frame(),
    () => {
      main.scrollTop = main.scrollHeight;
      m.views.showMoreRows?.();
    },
  );
  out.leftAtEnd = Number(root.querySelector('[data-more-rows]')?.getAttribute('data-more-rows') ?? 0);
  out.drawnAtEnd = root.querySelectorAll('[data-row]').length;
  return out;
}
