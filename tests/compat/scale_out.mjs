// Three replicas of qelkit-mcp (--http 127.0.0.1:0 each, one platform
// stand-in) behind nginx, which terminates TLS on a loopback port and
// spreads requests round robin with no stickiness, using the proxy settings
// of deploy/nginx/qelkit-mcp-proxy.conf. A handshake-era client (SDK 1.x:
// initialize, then calls) and a stateless one (v2 client pinned to
// 2026-07-28) each make CALLS tool calls through nginx at the same time:
// all must succeed, every replica must have served some (their /metrics),
// and each call must have reached the platform exactly once with its
// client's token. Then one replica is killed (SIGKILL, by PID) and each
// client makes AFTER_KILL more calls, which must all succeed: nginx passes
// the refused connection on to another replica (its logs must show that it
// did), and no call may run twice. Then another replica is drained
// (SIGTERM, with a one-second drain delay) while both clients keep calling:
// every call must succeed and reach the platform once, as nginx moves to the
// remaining replica when the drained one closes its listener. Last, a
// stand-in for a replica that answers 503 before any work (as a draining
// one does to a request arriving on an open connection) joins the upstream:
// nginx must pass those requests on, POSTs included. The server block's
// locations are those of deploy/nginx/qelkit-mcp.conf: the OAuth metadata
// must come through them naming the public https origin (from the
// X-Forwarded-* fields of the proxy settings), and the authorization
// server's paths must answer the replicas' JSON 404.
// Exits 77 when nginx is not installed. Environment as for sdk_compat.mjs
// (see run.sh), which also makes Node trust the throw-away CA.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Client as SdkClient } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport as SdkHttpTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { Client, StreamableHTTPClientTransport } from '@modelcontextprotocol/client';

import { repositoryText, requireEnv, runChecks, serverEnv, startHttpServer, toolCounts } from './platform.mjs';

const CALLS = 30;
const AFTER_KILL = 10;
const DURING_DRAIN = 20;
const AFTER_503 = 10;
const REPLICAS = 3;
const proxySettings = path.resolve(path.dirname(fileURLToPath(import.meta.url)),
                                   '../../deploy/nginx/qelkit-mcp-proxy.conf');
const siteConfig = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../deploy/nginx/qelkit-mcp.conf');

// The location blocks of the shipped site's TLS server, with the proxy
// settings' path made this checkout's.
function shippedLocations() {
  const site = readFileSync(siteConfig, 'utf8');
  const tls = site.slice(site.indexOf('listen 443'));
  const blocks = tls.match(/^ {4}location [^{]*\{[\s\S]*?^ {4}\}/gm);
  assert.ok(blocks && blocks.length >= 4, 'location blocks of deploy/nginx/qelkit-mcp.conf');
  return blocks.join('\n').replaceAll('/etc/nginx/snippets/qelkit-mcp-proxy.conf', proxySettings);
}

function findNginx() {
  for (const candidate of ['nginx', '/usr/sbin/nginx', '/usr/local/sbin/nginx']) {
    if (spawnSync(candidate, ['-v'], { stdio: 'ignore' }).status === 0) return candidate;
  }
  return null;
}

const nginx = findNginx();
if (!nginx) {
  console.log('SKIPPED: nginx is not installed (Debian package nginx-light)');
  process.exit(77);
}

async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

async function waitForPort(port, exited) {
  const deadline = Date.now() + 15_000;
  while (Date.now() < deadline) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1');
      socket.once('connect', () => { socket.destroy(); resolve(true); });
      socket.once('error', () => resolve(false));
    });
    if (open) return;
    if (await Promise.race([exited, new Promise((resolve) => setTimeout(() => resolve(null), 100))]) !== null) {
      throw new Error('nginx exited during start-up');
    }
  }
  throw new Error(`nginx did not listen on ${port} within 15 s`);
}

// nginx with everything it writes in `dir`, in the foreground.
// An upstream that refuses every request the way a draining replica
// refuses one that arrives after its listener closed: 503 with
// Connection: close, before reading any of the body.
async function startRefusingUpstream() {
  const server = net.createServer((socket) => {
    socket.once('data', () => {
      const body = '{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Service unavailable: the server is shutting down"}}';
      socket.end('HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Type: application/json\r\n' +
                 `Content-Length: ${body.length}\r\nConnection: close\r\n\r\n${body}`);
    });
    socket.on('error', () => {});
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/mcp`, close: () => server.close() };
}

async function startNginx(dir, replicaUrls) {
  const port = await freePort();
  const upstreams = replicaUrls.map((url) => `    server ${new URL(url).host} max_fails=1 fail_timeout=10s;`);
  const config = `
worker_processes 1;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log info;
events { worker_connections 256; }
http {
  log_format upstreams '$request_method $uri $status upstream=[$upstream_addr] upstream_status=[$upstream_status]';
  access_log ${dir}/access.log upstreams;
  client_body_temp_path ${dir}/client_body;
  proxy_temp_path ${dir}/proxy;
  fastcgi_temp_path ${dir}/fastcgi;
  uwsgi_temp_path ${dir}/uwsgi;
  scgi_temp_path ${dir}/scgi;
  upstream qelkit_mcp {
${upstreams.join('\n')}
    keepalive 8;
    keepalive_timeout 20s;
  }
  server {
    listen 127.0.0.1:${port} ssl;
    server_name localhost;
    ssl_certificate ${requireEnv('COMPAT_CERT')};
    ssl_certificate_key ${requireEnv('COMPAT_KEY')};
${shippedLocations()}
  }
}
`;
  writeFileSync(path.join(dir, 'nginx.conf'), config);
  const child = spawn(nginx, ['-p', dir, '-e', path.join(dir, 'error.log'), '-c', path.join(dir, 'nginx.conf'),
                              '-g', 'daemon off;'],
                      { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve(code ?? signal)));
  try {
    await waitForPort(port, exited);
  } catch (error) {
    child.kill('SIGKILL');
    throw new Error(`${error.message}: ${stderr}`);
  }
  return {
    url: `https://127.0.0.1:${port}/mcp`,
    log: (name) => readFileSync(path.join(dir, name), 'utf8'),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGQUIT');
      const force = setTimeout(() => child.kill('SIGKILL'), 10_000);
      await exited;
      clearTimeout(force);
    },
  };
}

// The tools/call requests a replica answered with a result.
async function callsServed(replicaUrl) {
  const response = await fetch(new URL('/metrics', replicaUrl));
  assert.equal(response.status, 200, `${replicaUrl} /metrics`);
  const text = await response.text();
  const line = text.split('\n').find((l) =>
    l.startsWith('qelkit_mcp_requests_total{method="tools/call",tool="qel_get_repository",outcome="ok"}'));
  return line ? Number(line.split(' ').at(-1)) : 0;
}

const clients = [
  {
    name: 'handshake',
    version: '2025-11-25',
    connect(url, token) {
      const transport = new SdkHttpTransport(new URL(url), {
        requestInit: { headers: { Authorization: `Bearer ${token}` } },
      });
      const client = new SdkClient({ name: 'qelkit-scale-handshake', version: '0' });
      return { client, transport, version: () => transport.protocolVersion };
    },
  },
  {
    name: 'stateless',
    version: '2026-07-28',
    connect(url, token) {
      const transport = new StreamableHTTPClientTransport(new URL(url), { authProvider: { token: async () => token } });
      const client = new Client({ name: 'qelkit-scale-stateless', version: '0' },
                                { versionNegotiation: { mode: { pin: '2026-07-28' } } });
      return { client, transport, version: () => client.getNegotiatedProtocolVersion() };
    },
  },
];
const tokenOf = (c) => `token-scale-${c.name}`;

async function connectAll(url) {
  return Promise.all(clients.map(async (c) => {
    const { client, transport, version } = c.connect(url, tokenOf(c));
    await client.connect(transport);
    assert.equal(version(), c.version, `${c.name}: revision`);
    const { tools } = await client.listTools();
    assert.equal(tools.length, toolCounts().default, `${c.name}: tools listed through nginx`);
    return { c, client };
  }));
}

// `count` calls per client, the two clients at the same time, a few calls
// of each in flight at once.
async function callMany(connected, count) {
  await Promise.all(connected.map(async ({ c, client }) => {
    for (let done = 0; done < count;) {
      const batch = Math.min(3, count - done);
      const results = await Promise.all(Array.from({ length: batch }, () =>
        client.callTool({ name: 'qel_get_repository', arguments: { repo: `g/${c.name}` } })));
      for (const result of results) {
        assert.equal(result.isError, false, `${c.name}: call failed: ${JSON.stringify(result)}`);
        assert.deepEqual(result.content, [{ type: 'text', text: repositoryText(c.name) }], `${c.name}: result`);
      }
      done += batch;
    }
  }));
}

const AUTH_SERVER = 'https://auth.example.com';

// What an OAuth-capable client finds through nginx before its first call:
// a challenge and metadata that name the public https origin, and the
// replicas' JSON 404 (not nginx's page) where it looks for an
// authorization server.
async function checkOAuthThroughNginx(url) {
  const origin = new URL(url).origin;
  const challenge = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
  assert.equal(challenge.status, 401, 'POST /mcp without a token');
  assert.equal(challenge.headers.get('www-authenticate'),
               `Bearer resource_metadata="${origin}/.well-known/oauth-protected-resource/mcp"`);
  const refusal = await challenge.json();
  assert.equal(refusal.id, null, '401 body: a JSON-RPC response with an id');
  for (const [where, resource] of [['/.well-known/oauth-protected-resource/mcp', `${origin}/mcp`],
                                   ['/.well-known/oauth-protected-resource', origin]]) {
    const response = await fetch(new URL(where, url));
    assert.equal(response.status, 200, `${where} through nginx`);
    const metadata = await response.json();
    assert.equal(metadata.resource, resource, `${where}: resource`);
    assert.deepEqual(metadata.authorization_servers, [AUTH_SERVER], `${where}: authorization servers`);
  }
  for (const [method, where] of [['GET', '/.well-known/oauth-authorization-server'], ['POST', '/register']]) {
    const response = await fetch(new URL(where, url), {
      method, headers: { 'Content-Type': 'application/json' }, body: method === 'POST' ? '{}' : undefined,
    });
    assert.equal(response.status, 404, `${where} through nginx`);
    const body = await response.json();
    assert.match(body.error_description, /Authorization: Bearer <token>/, `${where}: the replicas' answer`);
  }
}

// Platform requests by token: each call reached the platform exactly once.
function checkPlatform(platform, perClient) {
  const byToken = {};
  for (const request of platform.seen) {
    const key = `${request.headers.authorization} ${request.method} ${request.url}`;
    byToken[key] = (byToken[key] ?? 0) + 1;
  }
  assert.deepEqual(byToken, Object.fromEntries(clients.map((c) =>
    [`Bearer ${tokenOf(c)} GET /g/${c.name}`, perClient])), 'platform requests');
}

runChecks('scale out', async (platform, serverStderr) => {
  const nginxDir = mkdtempSync(path.join(tmpdir(), 'qelkit-nginx-'));
  chmodSync(nginxDir, 0o755);  // nginx's workers may run as another user
  const replicas = [];
  let proxy;
  let refusing;
  let retryDir;
  const connected = [];
  try {
    for (let i = 0; i < REPLICAS; ++i) {
      replicas.push(await startHttpServer(platform, serverStderr, {
        args: ['--drain-delay', '1', '--trusted-proxies', '127.0.0.1', '--authorization-server', AUTH_SERVER],
      }));
    }
    proxy = await startNginx(nginxDir, replicas.map((r) => r.url));
    connected.push(...await connectAll(proxy.url));

    await callMany(connected, CALLS);
    const served = await Promise.all(replicas.map((r) => callsServed(r.url)));
    console.log(`calls served by each replica: ${served.join(', ')}`);
    for (const [i, n] of served.entries()) assert.ok(n > 0, `replica ${i} served no call: ${served}`);
    assert.equal(served.reduce((a, b) => a + b, 0), CALLS * clients.length, 'calls served in all');
    checkPlatform(platform, CALLS);

    // Kill one replica.
    const [dead, ...alive] = replicas;
    process.kill(dead.pid, 'SIGKILL');
    assert.equal(await dead.exited, 'SIGKILL', 'killed replica');
    // Its pooled connections closed with it; give nginx a moment to notice,
    // as it would long before the next request on a real deployment.
    await new Promise((resolve) => setTimeout(resolve, 300));
    const before = await Promise.all(alive.map((r) => callsServed(r.url)));

    await callMany(connected, AFTER_KILL);
    const after = await Promise.all(alive.map((r) => callsServed(r.url)));
    console.log(`after the kill, calls served by the others: ${after.map((n, i) => n - before[i]).join(', ')}`);
    assert.equal(after.reduce((a, b) => a + b, 0) - before.reduce((a, b) => a + b, 0),
                 AFTER_KILL * clients.length, 'calls served after the kill');
    checkPlatform(platform, CALLS + AFTER_KILL);

    // nginx met the refused connection and passed the request on.
    const deadAddress = new URL(dead.url).host;
    assert.match(proxy.log('error.log'), new RegExp(`Connection refused\\) while connecting to upstream.*${deadAddress}`),
                 'nginx error log');
    const retried = proxy.log('access.log').split('\n').filter((line) =>
      line.startsWith('POST /mcp 200 ') && line.includes(`upstream=[${deadAddress}, `));
    assert.ok(retried.length > 0, 'no request was passed on from the killed replica');
    const failed = proxy.log('access.log').split('\n').filter((line) => line.startsWith('POST') && !/^POST \/mcp 20[02] /.test(line));
    assert.deepEqual(failed, [], 'POSTs nginx answered with an error');

    // Drain one of the two left while calls keep coming: none is lost or
    // run twice.
    const [drained, last] = alive;
    const lastBefore = await callsServed(last.url);
    const calling = callMany(connected, DURING_DRAIN);
    await new Promise((resolve) => setTimeout(resolve, 200));
    process.kill(drained.pid, 'SIGTERM');
    await calling;
    await callMany(connected, DURING_DRAIN);  // after the listener closed
    assert.equal(await drained.exited, 0, 'drained replica exit status');
    checkPlatform(platform, CALLS + AFTER_KILL + 2 * DURING_DRAIN);
    console.log(`during and after the drain, the last replica served ${await callsServed(last.url) - lastBefore}`);
    const failedDuringDrain = proxy.log('access.log').split('\n').filter((line) =>
      line.startsWith('POST') && !/^POST \/mcp 20[02] /.test(line));
    assert.deepEqual(failedDuringDrain, [], 'POSTs nginx answered with an error during the drain');
    await proxy.stop();

    // A 503 sent before any work is passed on to another replica.
    refusing = await startRefusingUpstream();
    retryDir = mkdtempSync(path.join(tmpdir(), 'qelkit-nginx-'));
    chmodSync(retryDir, 0o755);
    proxy = await startNginx(retryDir, [refusing.url, last.url]);
    const viaRetry = await connectAll(proxy.url);
    connected.push(...viaRetry);
    await callMany(viaRetry, AFTER_503);
    const refusingAddress = new URL(refusing.url).host;
    const passedOn = proxy.log('access.log').split('\n').filter((line) =>
      line.startsWith('POST /mcp 200 ') && line.includes(`upstream=[${refusingAddress}, `) &&
      line.includes('upstream_status=[503, 200]'));
    assert.ok(passedOn.length > 0, 'no POST was passed on after a 503');
    const failedAfter503 = proxy.log('access.log').split('\n').filter((line) =>
      line.startsWith('POST') && !/^POST \/mcp 20[02] /.test(line));
    assert.deepEqual(failedAfter503, [], 'POSTs nginx answered with an error after a 503');
    checkPlatform(platform, CALLS + AFTER_KILL + 2 * DURING_DRAIN + AFTER_503);

    // Last (its refusals would count as errors above): what an OAuth client
    // finds through the shipped locations.
    await checkOAuthThroughNginx(proxy.url);
  } catch (error) {
    if (proxy) {
      console.error(`--- nginx error.log ---\n${proxy.log('error.log')}`);
      console.error(`--- nginx access.log ---\n${proxy.log('access.log')}`);
    }
    throw error;
  } finally {
    for (const { client } of connected) await client.close().catch(() => {});
    await proxy?.stop();
    refusing?.close();
    for (const replica of replicas) await replica.stop();
    rmSync(nginxDir, { recursive: true, force: true });
    if (retryDir) rmSync(retryDir, { recursive: true, force: true });
  }
});
