// Runs inside the page (Chromium or the application's web view): draws the plug-in screen
// with 200 products and times `render`: N renders that change nothing and N that change one
// row (its progress). Each time covers the render and the layout it causes. Answers the
// medians and a few quantiles in milliseconds. Arguments: the page's main script address, N.
async function benchRowsRender(script, n) {
  const m = await import(script);
  m.ui.signInShown = false;
  m.ui.newPasswordOpen = false;
  const products = Array.from({ length: 200 }, (_, i) => ({
    id: `p${i}`,
    name: `Plugin ${i}`,
    accent: '#336699',
    accent_deep: '#112233',
    tagline: `Le plugin numéro ${i}, pour le banc d'essai`,
    stable: { version: i % 7 === 0 ? '2.0.0' : '1.2.0', notes: ['Une note'] },
    ...(i % 10 === 0 ? { beta: { version: '1.3.0-beta.1', notes: [] } } : {}),
  }));
  m.state.catalog = { user: { email: 'bench@kestrune.test', beta_opt_in: true }, products, announcements: [], showcase: [], news: [], banners: [] };
  m.state.local = Object.fromEntries(
    products.filter((_, i) => i % 2 === 0).map((p, i) => [p.id, { version: i % 3 === 0 ? '1.1.0' : '1.2.0', bundles: [], has_legacy_system_copy: i % 25 === 0 }]),
  );
  m.state.loading = false;
  m.state.view = 'plugins';
  m.hooks.views.plugins = () => {
    const rows = m.state.catalog.products.map((p) => m.rows.productRow(p));
    return new rows[0].constructor(`<div class="list">${rows.join('')}</div>`);
  };
  const root = document.getElementById('root');
  m.render();
  if (root.querySelectorAll('[data-row]').length !== 200) throw new Error('the 200 rows are not on screen');
  const timed = (change) => {
    const times = [];
    for (let i = 0; i < n; i++) {
      change(i);
      const t0 = performance.now();
      m.render();
      root.getBoundingClientRect(); // the layout the render causes
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    const q = (f) => Number(times[Math.min(times.length - 1, Math.floor(f * times.length))].toFixed(3));
    return { median: q(0.5), p10: q(0.1), p90: q(0.9) };
  };
  const unchanged = timed(() => {});
  const changed = timed((i) => {
    m.state.busy.p100 = { pct: i % 95, label: `Téléchargement ${i % 100} %` };
  });
  delete m.state.busy.p100;
  m.render();
  return { rows: 200, n, unchanged, changed };
}
