// A loopback server for the built page that answers as the application's asset table does:
// the request path is the key, with the fallbacks path + ".html", path + "/index.html" and
// finally "/index.html"; HTML answers carry the content-security policy.
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';
import { pagePolicy } from './policy.mjs';

const mediaTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.ttf': 'font/ttf',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
};

async function isFile(path) {
  try {
    return (await stat(path)).isFile();
  } catch {
    return false;
  }
}

/** Resolves a request path to the key of the file that answers it, or null. */
export async function lookup(root, rawPath) {
  let path = decodeURIComponent(rawPath.split('?')[0].split('#')[0]);
  if (path === '' || path === '/') path = '/index.html';
  for (const key of [path, `${path}.html`, `${path.replace(/\/$/, '')}/index.html`, '/index.html']) {
    const file = normalize(join(root, key));
    if (!file.startsWith(root + sep)) continue; // never outside the page's folder
    if (await isFile(file)) return { key, file };
  }
  return null;
}

/** Starts the server on an ephemeral loopback port; resolves to { url, close, requests }. */
export async function startPageServer({ root, policy = pagePolicy() }) {
  const requests = [];
  const server = createServer(async (req, res) => {
    requests.push(req.url);
    try {
      const found = await lookup(root, new URL(req.url, 'http://page').pathname);
      if (!found) {
        res.writeHead(404).end();
        return;
      }
      const body = await readFile(found.file);
      const type = mediaTypes[extname(found.file)] ?? 'application/octet-stream';
      const headers = { 'Content-Type': type, 'Content-Length': body.length, 'Cache-Control': 'no-store' };
      if (type.startsWith('text/html')) headers['Content-Security-Policy'] = policy;
      res.writeHead(200, headers).end(req.method === 'HEAD' ? undefined : body);
    } catch (err) {
      res.writeHead(500).end(String(err));
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
