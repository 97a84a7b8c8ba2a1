// Lets node import the page's modules: image files import as their asset address, and a
// minimal document answers the render and the toast (no #root, so render draws nothing;
// the toast's text is kept for the tests).
import { register } from 'node:module';

register(
  'data:text/javascript,' +
    encodeURIComponent(
      "export async function load(url, context, next) { if (url.endsWith('.png')) return { format: 'module', shortCircuit: true, source: 'export default ' + JSON.stringify('/assets/' + url.split('/').pop()) }; return next(url, context); }",
    ),
);

export const toasts = [];
const toast = {
  hidden: true,
  set textContent(text) {
    toasts.push(text);
  },
};
globalThis.document = {
  getElementById: (id) => (id === 'toast' ? toast : null),
  querySelector: () => null,
};
