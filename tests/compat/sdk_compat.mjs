// Drives qelkit-mcp through the official MCP TypeScript SDK client, against
// a small HTTPS stand-in for the platform, to show that a stock client can
// connect, list the tools and call one. Run through run.sh, which prepares
// the certificate and the environment:
//   QELKIT_MCP_BINARY  server binary
//   COMPAT_CERT, COMPAT_KEY, COMPAT_CA  PEM files for the stand-in (CA: what the server trusts)
//   COMPAT_HOME  empty directory used as the server's HOME
// Exits 0 when every check passes, 1 otherwise.

import assert from 'node:assert/strict';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

import { REPOSITORY_TEXT, requireEnv, runChecks, serverEnv } from './platform.mjs';

async function run(platform, serverStderr) {
  const transport = new StdioClientTransport({
    command: requireEnv('QELKIT_MCP_BINARY'),
    args: ['--domain', `localhost:${platform.port}`],
    env: serverEnv(),
    stderr: 'pipe',
  });
  transport.stderr?.on('data', (chunk) => serverStderr.push(chunk.toString('utf8')));

  const client = new Client({ name: 'qelkit-compat', version: '0' });
  await client.connect(transport);
  try {
    assert.deepEqual(client.getServerVersion(), { name: 'qelkit-mcp', version: '1.0.0' });
    assert.ok(client.getServerCapabilities()?.tools, 'server announces the tools capability');

    const { tools } = await client.listTools();
    assert.ok(tools.length > 0, 'tools/list is empty');
    const names = tools.map((tool) => tool.name);
    const sorted = [...names].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
    assert.deepEqual(names, sorted, 'tools/list is sorted by name');
    for (const tool of tools) {
      assert.equal(typeof tool.inputSchema, 'object', `${tool.name}: inputSchema`);
      assert.notEqual(tool.inputSchema, null, `${tool.name}: inputSchema`);
      assert.equal(tool.inputSchema.type, 'object', `${tool.name}: inputSchema.type`);
    }
    assert.ok(names.includes('qel_get_repository'));

    const result = await client.callTool({ name: 'qel_get_repository', arguments: { repo: 'g/r' } });
    assert.deepEqual(result, { content: [{ type: 'text', text: REPOSITORY_TEXT }], isError: false });

    assert.equal(platform.seen.length, 1, 'one request reached the platform');
    const [request] = platform.seen;
    assert.equal(request.method, 'GET');
    assert.equal(request.url, '/g/r');
    assert.equal(request.headers.authorization, 'Bearer t');
    assert.equal(request.headers.accept, 'application/vnd.qel.api+json');

    // A protocol-level failure reaches the SDK as an MCP error, not a result.
    await assert.rejects(
      client.callTool({ name: 'qel_no_such_tool', arguments: {} }),
      (error) => error.code === -32602,
    );
    await client.ping();
  } finally {
    await client.close();
  }
}

runChecks('sdk compat', run);
