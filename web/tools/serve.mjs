// A small static server for the built site, on the loopback address only:
// the right types for .wasm and .js, nothing outside the folder.
//   node serve.mjs SITE_DIR [PORT]     (PORT 0 or none: any free port)
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.webmanifest': 'application/manifest+json',
  '.txt': 'text/plain; charset=utf-8',
};

// Starts serving `root`, under the address folder `prefix`; resolves to
// { server, url, down(flag), requests }: while down, every request is cut
// off, as by a host that has gone (the tests' offline visits); `requests`
// counts the requests for each path. `plainHost` sends no Cache-Control,
// only the files' Last-Modified, as a plain static host does (python3 -m
// http.server), which leaves the browser to guess how long they stay fresh.
export function serve(root, port = 0, { prefix = '/', plainHost = false } = {}) {
  const requests = new Map();
  const base = resolve(root);
  let isDown = false;
  const server = createServer(async (request, response) => {
    if (isDown) return request.socket.destroy();
    const send = (code, body, type = 'text/plain; charset=utf-8', modified = null) => {
      const headers = plainHost ? { 'Content-Type': type } : { 'Content-Type': type, 'Cache-Control': 'no-cache' };
      if (body !== undefined) headers['Content-Length'] = Buffer.byteLength(body);
      if (plainHost && modified) headers['Last-Modified'] = modified.toUTCString();
      response.writeHead(code, headers);
      response.end(body);
    };
    if (request.method !== 'GET' && request.method !== 'HEAD') return send(405, 'GET only\n');
    let path;
    try {
      path = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    } catch {
      return send(400, 'bad address\n');
    }
    requests.set(path, (requests.get(path) ?? 0) + 1);
    if (!path.startsWith(prefix)) return send(404, 'not found\n');
    path = `/${path.slice(prefix.length)}`;
    if (path.endsWith('/')) path += 'index.html';
    const file = normalize(join(base, path));
    if (file !== base && !file.startsWith(base + sep)) return send(404, 'not found\n');
    try {
      const about = await stat(file);
      if (!about.isFile()) return send(404, 'not found\n');
      const body = await readFile(file);
      send(200, request.method === 'HEAD' ? undefined : body, types[extname(file)] ?? 'application/octet-stream',
        about.mtime);
    } catch {
      send(404, 'not found\n');
    }
  });
  return new Promise((resolveStart, rejectStart) => {
    server.once('error', rejectStart);
    server.listen(port, '127.0.0.1', () => {
      const down = (flag) => {
        isDown = flag;
        if (flag) server.closeAllConnections();
      };
      resolveStart({ server, url: `http://127.0.0.1:${server.address().port}${prefix}`, down, requests });
    });
  });
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [root, port = '0'] = process.argv.slice(2);
  if (!root) {
    console.error('usage: node serve.mjs SITE_DIR [PORT]');
    process.exit(2);
  }
  const { url } = await serve(root, Number(port));
  console.log(`fireintro is served at ${url} (Ctrl+C stops it)`);
}
