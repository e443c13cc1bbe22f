// Drives qelkit-mcp in HTTP mode (--http 127.0.0.1:0, no --http-local-token)
// through the official MCP TypeScript clients' Streamable HTTP transports:
// @modelcontextprotocol/sdk 1.x, and @modelcontextprotocol/client in its
// three ways of choosing a revision (handshake by default, `auto`, pinned to
// 2026-07-28). The four clients share one server and run at the same time,
// each with its own token; every platform request must carry the token of
// the client whose call caused it, never another client's nor the token in
// the server's environment. A client without a token must be turned away.
// Environment as for sdk_compat.mjs (see run.sh).

import assert from 'node:assert/strict';

import { Client as SdkClient } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport as SdkHttpTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { Client, StreamableHTTPClientTransport } from '@modelcontextprotocol/client';

import { REPOSITORY_TEXT, repositoryText, runChecks, serverEnv, startHttpServer, toolCounts } from './platform.mjs';

const HANDSHAKE = '2025-11-25';
const STATELESS = '2026-07-28';
const OPERATOR_TOKEN = 'operator-token-must-not-be-used';
// Calls each client makes on its own repository, besides one on g/r.
const OWN_CALLS = 5;

// A fetch that notes what each request carried and how it was answered.
function recordingFetch(log) {
  return async (url, init = {}) => {
    const headers = new Headers(init.headers);
    let rpc;
    if (typeof init.body === 'string') {
      try {
        rpc = JSON.parse(init.body);
      } catch {
        rpc = undefined;
      }
    }
    const response = await fetch(url, init);
    log.push({
      httpMethod: init.method ?? 'GET',
      rpcMethod: rpc?.method,
      isRequest: rpc?.id !== undefined,
      protocolVersion: headers.get('mcp-protocol-version'),
      mcpMethod: headers.get('mcp-method'),
      mcpName: headers.get('mcp-name'),
      authorization: headers.get('authorization'),
      status: response.status,
    });
    return response;
  };
}

// How each client is built; `token` undefined means none is sent.
function sdkV1(url, token, log) {
  const transport = new SdkHttpTransport(new URL(url), {
    requestInit: token === undefined ? {} : { headers: { Authorization: `Bearer ${token}` } },
    fetch: recordingFetch(log),
  });
  const client = new SdkClient({ name: 'qelkit-http-sdk', version: '0' });
  return { client, transport, version: () => transport.protocolVersion };
}

function v2(negotiation) {
  return (url, token, log) => {
    const transport = new StreamableHTTPClientTransport(new URL(url), {
      ...(token === undefined ? {} : { authProvider: { token: async () => token } }),
      fetch: recordingFetch(log),
    });
    const client = new Client({ name: 'qelkit-http-v2', version: '0' },
                              negotiation ? { versionNegotiation: negotiation } : {});
    return { client, transport, version: () => client.getNegotiatedProtocolVersion() };
  };
}

const cases = [
  { name: 'sdk-v1', make: sdkV1, version: HANDSHAKE },
  { name: 'v2-default', make: v2(undefined), version: HANDSHAKE },
  { name: 'v2-auto', make: v2({ mode: 'auto' }), version: STATELESS },
  { name: 'v2-pinned', make: v2({ mode: { pin: STATELESS } }), version: STATELESS },
];

const tokenOf = (c) => `token-${c.name}`;

async function runCase(c, url) {
  const log = [];
  const { client, transport, version } = c.make(url, tokenOf(c), log);
  await client.connect(transport);
  try {
    assert.equal(version(), c.version, `${c.name}: negotiated revision`);
    assert.deepEqual(client.getServerVersion(), { name: 'qelkit-mcp', version: '1.0.0' }, `${c.name}: server`);
    assert.ok(client.getServerCapabilities()?.tools, `${c.name}: tools capability`);

    const { tools } = await client.listTools();
    assert.equal(tools.length, toolCounts().default, `${c.name}: every tool is listed`);
    assert.ok(tools.some((tool) => tool.name === 'qel_get_repository'), `${c.name}: qel_get_repository listed`);

    const first = await client.callTool({ name: 'qel_get_repository', arguments: { repo: 'g/r' } });
    assert.deepEqual(first.content, [{ type: 'text', text: REPOSITORY_TEXT }], `${c.name}: g/r`);
    assert.equal(first.isError, false, `${c.name}: g/r isError`);
    const results = await Promise.all(Array.from({ length: OWN_CALLS }, () =>
      client.callTool({ name: 'qel_get_repository', arguments: { repo: `g/${c.name}` } })));
    for (const result of results) {
      assert.deepEqual(result.content, [{ type: 'text', text: repositoryText(c.name) }], `${c.name}: own repository`);
    }
  } finally {
    await client.close();
  }
  checkWire(c, log);
}

// What went over the wire: the right token on every request, the revision's
// headers, and only answers a client expects.
function checkWire(c, log) {
  const posts = log.filter((entry) => entry.httpMethod === 'POST');
  assert.ok(posts.length > 0, `${c.name}: no POST seen`);
  for (const entry of log) {
    assert.equal(entry.authorization, `Bearer ${tokenOf(c)}`, `${c.name}: ${entry.httpMethod} ${entry.rpcMethod}`);
  }
  for (const entry of posts) {
    const want = entry.isRequest ? [200] : [202];
    assert.ok(want.includes(entry.status), `${c.name}: ${entry.rpcMethod} answered ${entry.status}`);
  }
  // The only other request a client may make is a GET for a stream, which a
  // stateless server refuses with 405.
  for (const entry of log.filter((e) => e.httpMethod !== 'POST')) {
    assert.deepEqual([entry.httpMethod, entry.status], ['GET', 405], `${c.name}: non-POST request`);
  }
  const methods = posts.map((entry) => entry.rpcMethod);
  const calls = posts.filter((entry) => entry.rpcMethod === 'tools/call');
  assert.equal(calls.length, OWN_CALLS + 1, `${c.name}: tools/call requests sent`);
  if (c.version === HANDSHAKE) {
    assert.equal(methods[0], 'initialize', `${c.name}: starts with initialize`);
    for (const entry of posts.slice(1)) {
      assert.equal(entry.protocolVersion, HANDSHAKE, `${c.name}: ${entry.rpcMethod} MCP-Protocol-Version`);
    }
  } else {
    assert.ok(!methods.includes('initialize'), `${c.name}: a stateless client never initializes: ${methods}`);
    for (const entry of posts.filter((e) => e.isRequest)) {
      assert.equal(entry.protocolVersion, STATELESS, `${c.name}: ${entry.rpcMethod} MCP-Protocol-Version`);
      assert.equal(entry.mcpMethod, entry.rpcMethod, `${c.name}: Mcp-Method`);
    }
    for (const entry of calls) assert.equal(entry.mcpName, 'qel_get_repository', `${c.name}: Mcp-Name`);
  }
}

// A client that sends no token is refused with 401 before any platform call.
async function runWithoutToken(c, url) {
  const log = [];
  const { client, transport } = c.make(url, undefined, log);
  await assert.rejects(client.connect(transport), (error) => /401|nauthori/.test(String(error?.message ?? error)),
                       `${c.name} without a token`);
  await client.close().catch(() => {});
  assert.ok(log.length > 0 && log.every((entry) => entry.status === 401), `${c.name} without a token: answers`);
}

runChecks('http clients compat', async (platform, serverStderr) => {
  const server = await startHttpServer(platform, serverStderr, { env: serverEnv(OPERATOR_TOKEN) });
  try {
    await Promise.all(cases.map((c) => runCase(c, server.url)));

    // Every platform request carried the token of the client that caused it.
    const byToken = new Map();
    for (const request of platform.seen) {
      const urls = byToken.get(request.headers.authorization) ?? [];
      urls.push(`${request.method} ${request.url}`);
      byToken.set(request.headers.authorization, urls);
    }
    const expected = new Map(cases.map((c) => [
      `Bearer ${tokenOf(c)}`,
      ['GET /g/r', ...Array(OWN_CALLS).fill(`GET /g/${c.name}`)].sort(),
    ]));
    assert.deepEqual(new Map([...byToken].map(([token, urls]) => [token, urls.sort()])), expected,
                     'platform requests by token');

    const seenBefore = platform.seen.length;
    for (const c of [cases[0], cases[3]]) await runWithoutToken(c, server.url);
    assert.equal(platform.seen.length, seenBefore, 'a refused client reached the platform');
  } finally {
    const status = await server.stop();
    assert.equal(status, 0, 'server exit status after SIGTERM');
  }
});
