// A small HTTPS stand-in for the platform, shared by the compatibility
// scripts: answers GET /g/NAME with a repository called NAME (GET /g/r is
// the one most scripts use), GET /user/repos with the caller's repositories
// (REPOSITORY_LIST, for completion) and 404 to anything else, and keeps what
// it was asked. GET /g/slow-NAME is answered only after SLOW_MS, unless the
// server closes the request first: such closes are noted in `aborted`. Also
// starts the server in HTTP mode for the scripts that need it.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import https from 'node:https';

export function repositoryAnswer(name) {
  return `{"path":"g/${name}","name":"${name}","id":"1"}`;
}
// The server writes records back in its own field order, compactly.
export function repositoryText(name) {
  return `{"id":"1","name":"${name}","path":"g/${name}"}`;
}
export const REPOSITORY_ANSWER = repositoryAnswer('r');
export const REPOSITORY_TEXT = repositoryText('r');
export const REPOSITORY_LIST = '[{"path":"g/r"},{"path":"h/x"},{"path":"g/other"}]';

export function requireEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
}

// How many tools the server offers, written from its tool table when the
// tests are built (tool_table.json, named by QEL_TOOL_TABLE): `every` tool,
// the `default` selection (no option given) and its read-only part
// (`default_read`).
export function toolCounts() {
  return JSON.parse(readFileSync(requireEnv('QEL_TOOL_TABLE'), 'utf8'));
}

export const SLOW_MS = 6000;

export async function startPlatform(cert, key) {
  const seen = [];
  const aborted = [];
  const server = https.createServer({ cert, key }, (req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, headers: req.headers,
                  body: Buffer.concat(chunks).toString('utf8') });
      if (req.url.startsWith('/g/slow-')) {
        const timer = setTimeout(() => {
          const body = repositoryAnswer(req.url.slice(3));
          res.writeHead(200, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) });
          res.end(body);
        }, SLOW_MS);
        res.on('close', () => {
          if (!res.writableEnded) {
            clearTimeout(timer);
            aborted.push({ url: req.url, authorization: req.headers.authorization });
          }
        });
        return;
      }
      const repository = req.method === 'GET' ? /^\/g\/([A-Za-z0-9_-]+)$/.exec(req.url) : null;
      const list = req.method === 'GET' && /^\/user\/repos(\?|$)/.test(req.url);
      const found = repository !== null || list;
      const body = list ? REPOSITORY_LIST : found ? repositoryAnswer(repository[1]) : 'mock: no route';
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
    aborted,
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

// Starts the server with `--http 127.0.0.1:0` (and `args`) against the
// platform stand-in and waits for the address it logs. Its stderr goes to
// `stderrSink` (an array of strings). `stop()` ends it with SIGTERM (SIGKILL
// after 10 s) and resolves with its exit code.
export async function startHttpServer(platform, stderrSink, { args = [], env = serverEnv() } = {}) {
  // No drain delay unless the test asks for one: nothing balances load
  // here, and stop() would otherwise wait it out.
  const delay = args.includes('--drain-delay') ? [] : ['--drain-delay', '0'];
  const child = spawn(requireEnv('QELKIT_MCP_BINARY'),
                      ['--http', '127.0.0.1:0', '--domain', `localhost:${platform.port}`, ...delay, ...args],
                      { env, stdio: ['ignore', 'ignore', 'pipe'] });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve(code ?? signal)));
  let seen = '';
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the server did not log its address within 20 s')), 20_000);
    child.stderr.on('data', (chunk) => {
      const text = chunk.toString('utf8');
      stderrSink.push(text);
      seen += text;
      const match = /listening on (http:\/\/\S+\/mcp)/.exec(seen);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    exited.then((status) => {
      clearTimeout(timer);
      reject(new Error(`the server exited (${status}) before listening`));
    });
  });
  return {
    url,
    pid: child.pid,
    exited,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const force = setTimeout(() => child.kill('SIGKILL'), 10_000);
        await exited;
        clearTimeout(force);
      }
      return exited;
    },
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
