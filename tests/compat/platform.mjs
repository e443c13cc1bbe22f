// A small HTTPS stand-in for the platform, shared by the compatibility
// scripts: answers GET /g/r with a repository and 404 to anything else, and
// keeps what it was asked.
import https from 'node:https';

export const REPOSITORY_ANSWER = '{"path":"g/r","name":"r","id":"1"}';
// The server writes records back in its own field order, compactly.
export const REPOSITORY_TEXT = '{"id":"1","name":"r","path":"g/r"}';

export function requireEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
}

export async function startPlatform(cert, key) {
  const seen = [];
  const server = https.createServer({ cert, key }, (req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, headers: req.headers,
                  body: Buffer.concat(chunks).toString('utf8') });
      const found = req.method === 'GET' && req.url === '/g/r';
      const body = found ? REPOSITORY_ANSWER : 'mock: no route';
      res.writeHead(found ? 200 : 404, {
        'content-type': found ? 'application/json' : 'text/plain',
        'content-length': Buffer.byteLength(body),
      });
      res.end(body);
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return {
    server,
    seen,
    port: server.address().port,
    close() {
      server.closeAllConnections?.();
      server.close();
    },
  };
}

// The environment the server runs with: nothing of the caller's leaks in.
export function serverEnv(token = 't') {
  return {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    HOME: requireEnv('COMPAT_HOME'),
    SSL_CERT_FILE: requireEnv('COMPAT_CA'),
    QEL_TOKEN: token,
  };
}

// Runs `body` with a watchdog; prints what the platform saw and the server's
// stderr when it fails, and exits with 0 or 1.
export async function runChecks(name, body, { limitMs = 90_000 } = {}) {
  const { readFileSync } = await import('node:fs');
  const platform = await startPlatform(readFileSync(requireEnv('COMPAT_CERT')),
                                       readFileSync(requireEnv('COMPAT_KEY')));
  const serverStderr = [];
  const watchdog = setTimeout(() => {
    console.error(`${name}: no result within ${limitMs} ms`);
    console.error(serverStderr.join(''));
    process.exit(1);
  }, limitMs);
  let status = 0;
  try {
    await body(platform, serverStderr);
    console.log(`${name}: all checks passed`);
  } catch (error) {
    status = 1;
    console.error(`${name}: FAILED`);
    console.error(error);
    console.error('--- platform requests ---');
    console.error(JSON.stringify(platform.seen, null, 2));
    console.error('--- server stderr ---');
    console.error(serverStderr.join(''));
  } finally {
    clearTimeout(watchdog);
    platform.close();
  }
  process.exit(status);
}
