// Stand-in page used when the page build is absent: shows that the asset table, the module
// loader and the shell's bridge work.
const status = document.getElementById('status');
const bridge = window.__MIRL__;
document.documentElement.dataset.mirlPage = 'placeholder';
if (bridge) {
  bridge.app.version().then((v) => { status.textContent = `version ${v}`; });
} else {
  status.textContent = 'no shell';
}
