// Starts a packaged qelkit-mcp the way a client would and runs one MCP
// session against a small HTTPS stand-in for the platform: the handshake,
// the tool list, one tool call that reaches the platform, then end of input.
//
//   node drive.mjs binary PATH    the server is PATH --domain localhost:PORT, QEL_TOKEN=t
//   node drive.mjs bundle DIR     an unpacked bundle, started from DIR/manifest.json
//                                 with domain localhost:PORT and token t as user configuration
//   node drive.mjs http PATH      PATH --domain localhost:PORT --http HOST:0 with no token of
//                                 its own: GET /healthz, then the handshake and one call over
//                                 Streamable HTTP with Authorization: Bearer t; then SIGTERM
//
// Environment: PKG_CERT, PKG_KEY, PKG_CA (PEM files; the server trusts PKG_CA),
// PKG_HOME (an empty directory used as HOME), PKG_VERSION (expected server version),
// PKG_HTTP_HOST (the http mode's HOST, default 127.0.0.1; it is reached on 127.0.0.1).
// Exits 0 when every check passes, 1 otherwise.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import https from 'node:https';
import { join } from 'node:path';

const REPOSITORY_ANSWER = '{"path":"g/r","name":"r","id":"1"}';
// The server writes records back in its own field order, compactly.
const REPOSITORY_TEXT = '{"id":"1","name":"r","path":"g/r"}';
const TIME_LIMIT_MS = 20_000;

function env(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
}

// Answers GET /g/r, 404 to anything else, and keeps what it was asked.
async function startPlatform() {
  const seen = [];
  const server = https.createServer({ cert: readFileSync(env('PKG_CERT')), key: readFileSync(env('PKG_KEY')) },
    (req, res) => {
      seen.push({ method: req.method, url: req.url, authorization: req.headers.authorization });
      const found = req.method === 'GET' && req.url === '/g/r';
      res.writeHead(found ? 200 : 404, { 'content-type': found ? 'application/json' : 'text/plain' });
      res.end(found ? REPOSITORY_ANSWER : 'mock: no route');
    });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return { server, seen, port: server.address().port };
}

// The command line and environment a client derives from a bundle manifest.
function fromManifest(dir, userConfig) {
  const manifest = JSON.parse(readFileSync(join(dir, 'manifest.json'), 'utf8'));
  const fill = (text) => text.replace(/\$\{(__dirname|user_config\.(\w+))\}/g, (_, whole, key) => {
    if (whole === '__dirname') return dir;
    assert.ok(key in userConfig, `manifest uses unknown user configuration ${key}`);
    return userConfig[key];
  });
  const config = manifest.server.mcp_config;
  return {
    manifest,
    command: fill(config.command),
    args: (config.args ?? []).map(fill),
    env: Object.fromEntries(Object.entries(config.env ?? {}).map(([k, v]) => [k, fill(v)])),
  };
}

// One JSON-RPC line per message; answers are matched by id. A server that
// exits fails every request still waiting.
function startServer({ command, args, env: extra }) {
  const child = spawn(command, args, {
    env: { PATH: process.env.PATH ?? '/usr/bin:/bin', HOME: env('PKG_HOME'), SSL_CERT_FILE: env('PKG_CA'), ...extra },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const waiting = new Map();
  let buffered = '';
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  child.stdout.on('data', (chunk) => {
    buffered += chunk;
    for (let end; (end = buffered.indexOf('\n')) >= 0;) {
      const message = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      waiting.get(message.id)?.resolve(message);
      waiting.delete(message.id);
    }
  });
  const exited = new Promise((resolve) => child.on('close', (code) => {
    for (const { reject } of waiting.values()) reject(new Error(`the server exited with status ${code}`));
    resolve(code);
  }));
  child.stdin.on('error', () => {});  // a server that exits early shows up above
  return {
    stderr: () => stderr,
    send: (message) => child.stdin.write(JSON.stringify({ jsonrpc: '2.0', ...message }) + '\n'),
    request(id, method, params) {
      const answer = new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
      this.send({ id, method, params });
      return answer;
    },
    end: () => { child.stdin.end(); return exited; },
    terminate: () => { child.kill('SIGTERM'); return exited; },
    kill: () => child.kill('SIGKILL'),
  };
}

// Streamable HTTP: one POST per message; an answer comes as JSON or as one
// server-sent event.
async function post(url, message, headers) {
  const response = await fetch(url, {
    method: 'POST',
    headers: { 'content-type': 'application/json', accept: 'application/json, text/event-stream', ...headers },
    body: JSON.stringify({ jsonrpc: '2.0', ...message }),
  });
  const text = await response.text();
  if (!('id' in message)) return { response };
  const body = response.headers.get('content-type')?.startsWith('text/event-stream')
    ? text.split('\n').filter((l) => l.startsWith('data:')).map((l) => l.slice(5)).join('')
    : text;
  assert.equal(response.status, 200, `${message.method}: HTTP ${response.status} ${text}`);
  return { response, answer: JSON.parse(body) };
}

async function httpSession(target, platform) {
  const host = process.env.PKG_HTTP_HOST || '127.0.0.1';
  const server = startServer({ command: target, args: ['--domain', `localhost:${platform.port}`, '--http', `${host}:0`],
    env: {} });
  try {
    let port;
    for (const start = Date.now(); !port && Date.now() - start < 10_000;) {
      port = server.stderr().match(/listening on http:\/\/[^ ]*:(\d+)\/mcp/)?.[1];
      if (!port) await new Promise((resolve) => setTimeout(resolve, 50));
    }
    assert.ok(port, 'the server logged no "listening on" line');
    const base = `http://127.0.0.1:${port}`;
    const health = await fetch(`${base}/healthz`);
    assert.equal(health.status, 200, 'GET /healthz');
    await health.text();

    const auth = { authorization: 'Bearer t' };
    const init = await post(`${base}/mcp`, { id: 1, method: 'initialize', params: {
      protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 't', version: '0' } } }, auth);
    assert.deepEqual(init.answer.result?.serverInfo, { name: 'qelkit-mcp', version: env('PKG_VERSION') });
    const session = init.response.headers.get('mcp-session-id');
    const headers = { ...auth, ...(session ? { 'mcp-session-id': session } : {}),
      'mcp-protocol-version': init.answer.result.protocolVersion };
    await post(`${base}/mcp`, { method: 'notifications/initialized' }, headers);
    const call = await post(`${base}/mcp`, { id: 2, method: 'tools/call',
      params: { name: 'qel_get_repository', arguments: { repo: 'g/r' } } }, headers);
    assert.deepEqual(call.answer.result, { content: [{ type: 'text', text: REPOSITORY_TEXT }], isError: false });
    assert.deepEqual(platform.seen, [{ method: 'GET', url: '/g/r', authorization: 'Bearer t' }],
      "the caller's bearer token reaches the platform");
    assert.equal(await server.terminate(), 0, 'exit status after SIGTERM');
  } catch (error) {
    server.kill();
    error.message += `\n--- server stderr ---\n${server.stderr()}`;
    throw error;
  }
}

async function session(mode, target, platform) {
  const domain = `localhost:${platform.port}`;
  const launch = mode === 'bundle'
    ? fromManifest(target, { domain, token: 't' })
    : { command: target, args: ['--domain', domain], env: { QEL_TOKEN: 't' } };
  const server = startServer(launch);
  try {
    const init = await server.request(1, 'initialize', {
      protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 't', version: '0' } });
    assert.deepEqual(init.result?.serverInfo, { name: 'qelkit-mcp', version: env('PKG_VERSION') });
    server.send({ method: 'notifications/initialized' });

    const call = await server.request(2, 'tools/call', { name: 'qel_get_repository', arguments: { repo: 'g/r' } });
    assert.deepEqual(call.result, { content: [{ type: 'text', text: REPOSITORY_TEXT }], isError: false });
    assert.deepEqual(platform.seen, [{ method: 'GET', url: '/g/r', authorization: 'Bearer t' }]);

    const list = await server.request(3, 'tools/list', {});
    const names = list.result?.tools?.map((t) => t.name) ?? [];
    assert.ok(names.includes('qel_get_repository'), `tools/list: ${JSON.stringify(list)}`);
    if (launch.manifest) {
      assert.deepEqual(launch.manifest.tools.map((t) => t.name), names,
        'the manifest lists the tools the bundled server offers');
    }
    assert.equal(await server.end(), 0, 'exit status after end of input');
  } catch (error) {
    server.kill();
    error.message += `\n--- server stderr ---\n${server.stderr()}`;
    throw error;
  }
}

async function main() {
  const [mode, target] = process.argv.slice(2);
  if (!['binary', 'bundle', 'http'].includes(mode) || !target) {
    console.error('usage: node drive.mjs binary PATH | bundle DIR | http PATH');
    process.exit(2);
  }
  const platform = await startPlatform();
  const watchdog = setTimeout(() => {
    console.error(`drive: no result within ${TIME_LIMIT_MS} ms`);
    process.exit(1);
  }, TIME_LIMIT_MS);
  let status = 0;
  try {
    if (mode === 'http') {
      await httpSession(target, platform);
      console.log(`drive: ${mode} ${target}: health check, handshake, tool call with a bearer token and exit passed`);
    } else {
      await session(mode, target, platform);
      console.log(`drive: ${mode} ${target}: handshake, tool list, tool call and exit passed`);
    }
  } catch (error) {
    status = 1;
    console.error(`drive: ${mode} ${target}: FAILED`);
    console.error(error);
  } finally {
    clearTimeout(watchdog);
    platform.server.closeAllConnections?.();
    platform.server.close();
  }
  process.exit(status);
}

main();
