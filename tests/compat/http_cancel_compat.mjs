// Cancellation over HTTP by the official TypeScript clients in the
// handshake era (@modelcontextprotocol/sdk 1.x, and @modelcontextprotocol/
// client by default): on an AbortSignal they POST notifications/cancelled
// and keep the call's own connection open. The server must stop that call at
// once: its platform request (GET /g/slow-NAME, which the stand-in holds for
// SLOW_MS) is closed well before the stand-in would answer. Before that, the
// same notice posted by another caller (another token, the same request id)
// must stop nothing. Environment as for sdk_compat.mjs (see run.sh).

import assert from 'node:assert/strict';

import { Client as SdkClient } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport as SdkHttpTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { Client, StreamableHTTPClientTransport } from '@modelcontextprotocol/client';

import { SLOW_MS, runChecks, startHttpServer } from './platform.mjs';

const HANDSHAKE = '2025-11-25';

// A fetch that notes the JSON-RPC id of each tools/call it sends.
function noteCallIds(ids) {
  return async (url, init = {}) => {
    if (typeof init.body === 'string') {
      try {
        const rpc = JSON.parse(init.body);
        if (rpc.method === 'tools/call') ids.push(rpc.id);
      } catch {
        // not JSON: not ours to note
      }
    }
    return fetch(url, init);
  };
}

const cases = [
  {
    name: 'sdk-v1',
    make(url, token, ids) {
      const transport = new SdkHttpTransport(new URL(url), {
        requestInit: { headers: { Authorization: `Bearer ${token}` } }, fetch: noteCallIds(ids),
      });
      return { client: new SdkClient({ name: 'qelkit-cancel-v1', version: '0' }), transport,
               version: () => transport.protocolVersion,
               // 1.x: (params, resultSchema, options)
               call: (client, params, signal) => client.callTool(params, undefined, { signal }) };
    },
  },
  {
    name: 'v2-default',
    make(url, token, ids) {
      const transport = new StreamableHTTPClientTransport(new URL(url), {
        authProvider: { token: async () => token }, fetch: noteCallIds(ids),
      });
      const client = new Client({ name: 'qelkit-cancel-v2', version: '0' });
      return { client, transport, version: () => client.getNegotiatedProtocolVersion(),
               call: (client, params, signal) => client.callTool(params, { signal }) };
    },
  },
];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(what, check, ms) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (check()) return;
    await sleep(20);
  }
  assert.fail(`${what}: not within ${ms} ms`);
}

async function runCase(c, url, platform) {
  const token = `token-cancel-${c.name}`;
  const repo = `g/slow-${c.name}`;
  const ids = [];
  const { client, transport, version, call: callTool } = c.make(url, token, ids);
  await client.connect(transport);
  try {
    assert.equal(version(), HANDSHAKE, `${c.name}: revision`);
    const controller = new AbortController();
    const call = callTool(client, { name: 'qel_get_repository', arguments: { repo } }, controller.signal);
    const settled = call.then(() => 'answered', (error) => error);
    await waitFor(`${c.name}: platform request`, () => platform.seen.some((r) => r.url === `/${repo}`), 5000);
    assert.equal(ids.length, 1, `${c.name}: one tools/call sent`);

    // Another caller names the same request id: nothing stops.
    const foreign = await fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream',
                 Authorization: 'Bearer someone-else', 'MCP-Protocol-Version': HANDSHAKE },
      body: JSON.stringify({ jsonrpc: '2.0', method: 'notifications/cancelled',
                             params: { requestId: ids[0], reason: 'not mine' } }),
    });
    assert.equal(foreign.status, 202, `${c.name}: another caller's notice accepted`);
    await sleep(500);
    assert.ok(!platform.aborted.some((a) => a.url === `/${repo}`), `${c.name}: another caller cancelled the call`);

    // The caller itself: the platform request is closed at once.
    const start = Date.now();
    controller.abort('the user stopped it');
    await waitFor(`${c.name}: platform request aborted`, () => platform.aborted.some((a) => a.url === `/${repo}`),
                  SLOW_MS / 2);
    console.log(`${c.name}: platform request aborted ${Date.now() - start} ms after the abort`);
    assert.notEqual(await settled, 'answered', `${c.name}: the call was answered as if not cancelled`);
    assert.equal(platform.seen.filter((r) => r.url === `/${repo}`).length, 1, `${c.name}: never retried`);
    assert.deepEqual(platform.aborted.find((a) => a.url === `/${repo}`).authorization, `Bearer ${token}`);
  } finally {
    await client.close();
  }
}

runChecks('http cancel compat', async (platform, serverStderr) => {
  const server = await startHttpServer(platform, serverStderr);
  try {
    for (const c of cases) await runCase(c, server.url, platform);
    const log = serverStderr.join('');
    assert.match(log, /tool=qel_get_repository outcome=cancelled/, 'access log: the calls were cancelled');
  } finally {
    const status = await server.stop();
    assert.equal(status, 0, 'server exit status after SIGTERM');
  }
});
