// Drives qelkit-mcp through the official MCP TypeScript client package
// (@modelcontextprotocol/client) in its three ways of choosing a protocol
// revision: the handshake (default), `auto` (probe with server/discover and
// take the newest revision both speak) and pinned to 2026-07-28 (the
// stateless revision only). Each lists every tool and calls one.
//
// The client's own StdioClientTransport probes on a short-lived sibling
// process (servers that exit on an unexpected first message would otherwise
// be lost); a subclass of it probes on the one connection. Both must work,
// and the subclass must need exactly one server process: the server is
// started through a wrapper that counts its starts.
// Environment as for sdk_compat.mjs (see run.sh).

import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { Client } from '@modelcontextprotocol/client';
import { StdioClientTransport } from '@modelcontextprotocol/client/stdio';

import { REPOSITORY_TEXT, requireEnv, runChecks, serverEnv, toolCounts } from './platform.mjs';

// Probes in place: the SDK only spawns a probe sibling for its own class.
class InPlaceStdioTransport extends StdioClientTransport {}

const cases = [
  { name: 'default', negotiation: undefined, Transport: StdioClientTransport, version: '2025-11-25', starts: 1 },
  { name: 'auto', negotiation: { mode: 'auto' }, Transport: StdioClientTransport, version: '2026-07-28', starts: 2 },
  { name: 'pinned', negotiation: { mode: { pin: '2026-07-28' } }, Transport: StdioClientTransport,
    version: '2026-07-28', starts: 2 },
  { name: 'auto in place', negotiation: { mode: 'auto' }, Transport: InPlaceStdioTransport, version: '2026-07-28',
    starts: 1 },
  { name: 'pinned in place', negotiation: { mode: { pin: '2026-07-28' } }, Transport: InPlaceStdioTransport,
    version: '2026-07-28', starts: 1 },
];

async function runCase(c, platform, serverStderr, workDir) {
  const startLog = path.join(workDir, `${c.name.replaceAll(' ', '-')}.starts`);
  writeFileSync(startLog, '');
  const transport = new c.Transport({
    command: '/bin/sh',
    args: ['-c', 'echo start >>"$QELKIT_START_LOG"; exec "$0" "$@"', requireEnv('QELKIT_MCP_BINARY'),
           '--domain', `localhost:${platform.port}`],
    env: { ...serverEnv(), QELKIT_START_LOG: startLog },
    stderr: 'pipe',
  });
  transport.stderr?.on('data', (chunk) => serverStderr.push(chunk.toString('utf8')));
  const client = new Client({ name: 'qelkit-compat-v2', version: '0' },
                            c.negotiation ? { versionNegotiation: c.negotiation } : {});
  const seenBefore = platform.seen.length;
  await client.connect(transport);
  try {
    assert.equal(client.getNegotiatedProtocolVersion(), c.version, `${c.name}: negotiated revision`);
    assert.deepEqual(client.getServerVersion(), { name: 'qelkit-mcp', version: '1.0.0' }, `${c.name}: server`);
    assert.ok(client.getServerCapabilities()?.tools, `${c.name}: tools capability`);

    const { tools } = await client.listTools();
    assert.equal(tools.length, toolCounts().default, `${c.name}: every tool is listed`);
    assert.ok(tools.some((tool) => tool.name === 'qel_get_repository'));

    const result = await client.callTool({ name: 'qel_get_repository', arguments: { repo: 'g/r' } });
    assert.deepEqual(result.content, [{ type: 'text', text: REPOSITORY_TEXT }], `${c.name}: call result`);
    assert.equal(result.isError, false);
    assert.equal(platform.seen.length, seenBefore + 1, `${c.name}: one platform request`);
  } finally {
    await client.close();
  }
  const starts = readFileSync(startLog, 'utf8').split('\n').filter(Boolean).length;
  assert.equal(starts, c.starts, `${c.name}: server processes started`);
}

runChecks('client v2 compat', async (platform, serverStderr) => {
  const workDir = mkdtempSync(path.join(tmpdir(), 'qelkit-v2-'));
  for (const c of cases) await runCase(c, platform, serverStderr, workDir);
});
