// Consent before destructive calls, end to end with the official MCP client
// package (@modelcontextprotocol/client) pinned to 2026-07-28, over standard
// input and output and over HTTP. The client fulfils the server's
// InputRequiredResult through its own elicitation handler (accept: the call
// runs; decline: a tool error, nothing sent); in manual mode the tests retry
// with states the server must refuse: altered, expired, issued to another
// caller, issued for another tool. The state key is shared through a key
// file, as replicas would share it. A handshake-era (2025-11-25) session of
// the same client over stdio is asked with an elicitation/create request.
// Environment as for sdk_compat.mjs (see run.sh).

import assert from 'node:assert/strict';
import { createHmac } from 'node:crypto';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { Client, StreamableHTTPClientTransport } from '@modelcontextprotocol/client';
import { StdioClientTransport } from '@modelcontextprotocol/client/stdio';

import { requireEnv, runChecks, serverEnv, startHttpServer } from './platform.mjs';

// Probes on the one connection (the SDK spawns a probe sibling only for its own class).
class InPlaceStdioTransport extends StdioClientTransport {}

const KEY = 'a-state-key-shared-by-every-replica-0123456789';
const STOP = { name: 'qel_stop_build', arguments: { repo: 'g/r', sn: '7' } };
const DELETE_LOGS = { name: 'qel_build_logs_delete', arguments: { repo: 'g/r', sn: '7' } };
const ACCEPT = { action: 'accept', content: { confirm: true } };

// The state with its payload changed and signed again under `key`.
function resigned(state, change, key = KEY) {
  const [encoded] = state.split('.');
  const payload = JSON.parse(Buffer.from(encoded, 'base64url').toString('utf8'));
  const next = Buffer.from(JSON.stringify(change(payload)), 'utf8').toString('base64url');
  return `${next}.${createHmac('sha256', key).update(next).digest('base64url')}`;
}

function text(result) {
  return result.content?.[0]?.text ?? '';
}

async function connect(transport, answer, version = '2026-07-28') {
  const client = new Client({ name: 'qelkit-consent-v2', version: '0' },
                            { capabilities: { elicitation: { form: {} } },
                              ...version === '2026-07-28' && { versionNegotiation: { mode: { pin: version } } } });
  client.setRequestHandler('elicitation/create', async (request) => {
    answer.asked.push(request.params);
    return answer.reply;
  });
  await client.connect(transport);
  assert.equal(client.getNegotiatedProtocolVersion(), version);
  return client;
}

// A handshake-era session over stdio: the server asks with an
// elicitation/create request of its own while the call waits.
async function checkHandshakeEra(platform, transport) {
  const answer = { reply: ACCEPT, asked: [] };
  const client = await connect(transport, answer, '2025-11-25');
  try {
    const sent = () => platform.seen.filter((r) => r.method !== 'GET').length;
    let before = sent();
    let result = await client.callTool(STOP);
    assert.equal(answer.asked.length, 1, 'handshake era: asked once');
    assert.match(answer.asked[0].message, /qel_stop_build on g\/r/);
    assert.equal(sent(), before + 1, 'handshake era: accepted, the stop was sent');
    for (const reply of [{ action: 'decline' }, { action: 'cancel' }, { action: 'accept', content: { confirm: false } }]) {
      answer.reply = reply;
      before = sent();
      result = await client.callTool(STOP);
      assert.equal(result.isError, true, `handshake era: ${JSON.stringify(reply)}`);
      assert.equal(text(result), 'qel_stop_build was not allowed by the user; nothing was sent');
      assert.equal(sent(), before, 'handshake era: nothing was sent');
    }
  } finally {
    await client.close();
  }
}

// One client (and a second one with another token) against one way of
// reaching the server; `platform.seen` shows what reached the platform.
async function checkConsent(name, platform, open) {
  const answer = { reply: ACCEPT, asked: [] };
  const client = await connect(await open('t'), answer);
  try {
    const sent = () => platform.seen.filter((r) => r.method !== 'GET').length;

    // Accepted through the client's own handler: the call runs, once.
    let before = sent();
    let result = await client.callTool(STOP);
    assert.equal(answer.asked.length, 1, `${name}: asked once`);
    assert.match(answer.asked[0].message, /qel_stop_build on g\/r/, `${name}: the question names the call`);
    assert.equal(answer.asked[0].requestedSchema.properties.confirm.type, 'boolean');
    assert.equal(sent(), before + 1, `${name}: accepted, the stop was sent`);
    assert.equal(platform.seen.at(-1).url, '/g/r/-/build/stop/7');

    // Declined: a tool error, nothing sent.
    answer.reply = { action: 'decline' };
    before = sent();
    result = await client.callTool(STOP);
    assert.equal(result.isError, true, `${name}: declined`);
    assert.equal(text(result), 'qel_stop_build was not allowed by the user; nothing was sent');
    assert.equal(sent(), before, `${name}: declined, nothing was sent`);

    // Manual rounds: the state the server issued, and what it must refuse.
    const asked = await client.callTool(STOP, { allowInputRequired: true });
    assert.equal(asked.resultType, 'input_required', `${name}: manual mode sees the question`);
    const state = asked.requestState;
    assert.ok(typeof state === 'string' && state.includes('.'));
    const retry = (call, requestState) =>
      client.callTool({ ...call, inputResponses: { qel_consent: ACCEPT }, requestState },
                      { allowInputRequired: true });
    const flipped = state.slice(0, -2) + (state.at(-2) === 'A' ? 'B' : 'A') + state.at(-1);
    const refusals = [
      ['altered', STOP, flipped, 'it was not issued by this server or was altered'],
      ['expired', STOP, resigned(state, (p) => ({ ...p, expires: Math.floor(Date.now() / 1000) - 60 })),
       'it has expired'],
      ['another tool', DELETE_LOGS, state, 'it was issued for another call'],
      ['another key', STOP, resigned(state, (p) => p, 'not-the-key-of-this-server-0123456789abcdef'),
       'it was not issued by this server or was altered'],
    ];
    for (const [what, call, requestState, reason] of refusals) {
      before = sent();
      result = await retry(call, requestState);
      assert.equal(result.isError, true, `${name}: ${what} state refused`);
      assert.ok(text(result).includes(`the consent state was refused because ${reason}; nothing was sent`),
                `${name}: ${what}: ${text(result)}`);
      assert.equal(sent(), before, `${name}: ${what}: nothing was sent`);
    }

    // Another caller (another token, the same key): refused; the caller
    // the state was issued to gets the call run with it.
    const other = await connect(await open('someone-else'), { reply: ACCEPT, asked: [] });
    try {
      before = sent();
      result = await other.callTool({ ...STOP, inputResponses: { qel_consent: ACCEPT }, requestState: state },
                                    { allowInputRequired: true });
      assert.equal(result.isError, true, `${name}: another caller's state refused`);
      assert.ok(text(result).includes('it was issued to another caller'), `${name}: ${text(result)}`);
      assert.equal(sent(), before);
    } finally {
      await other.close();
    }
    before = sent();
    result = await retry(STOP, state);
    assert.notEqual(result.resultType, 'input_required', `${name}: the owner's retry runs`);
    assert.equal(sent(), before + 1, `${name}: the owner's retry sent the stop`);
  } finally {
    await client.close();
  }
}

runChecks('consent with the v2 client', async (platform, serverStderr) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'qelkit-consent-'));
  const keyFile = path.join(dir, 'state.key');
  writeFileSync(keyFile, KEY);
  const args = ['--confirm', 'destructive', '--state-key-file', keyFile];

  await checkConsent('stdio', platform, async (token) => {
    const transport = new InPlaceStdioTransport({
      command: requireEnv('QELKIT_MCP_BINARY'),
      args: ['--domain', `localhost:${platform.port}`, ...args],
      env: serverEnv(token),
      stderr: 'pipe',
    });
    transport.stderr?.on('data', (chunk) => serverStderr.push(chunk.toString('utf8')));
    return transport;
  });

  const handshake = new StdioClientTransport({
    command: requireEnv('QELKIT_MCP_BINARY'),
    args: ['--domain', `localhost:${platform.port}`, ...args],
    env: serverEnv(),
    stderr: 'pipe',
  });
  handshake.stderr?.on('data', (chunk) => serverStderr.push(chunk.toString('utf8')));
  await checkHandshakeEra(platform, handshake);

  const server = await startHttpServer(platform, serverStderr, { args });
  try {
    await checkConsent('http', platform, async (token) =>
      new StreamableHTTPClientTransport(new URL(server.url),
                                        { requestInit: { headers: { Authorization: `Bearer ${token}` } } }));
  } finally {
    await server.stop();
  }
});
