// Drives qelkit-mcp's resource templates, completion and prompts through the
// official MCP TypeScript clients: @modelcontextprotocol/sdk 1.x and
// @modelcontextprotocol/client (handshake by default, and pinned to the
// stateless revision), over standard input and output and over HTTP. Each
// client lists the templates and reads one, completes a repository prefix
// (one platform request) and gets a prompt. The handshake-era sessions run
// with --resources --prompts; the stateless revision offers them anyway.
// Environment as for sdk_compat.mjs (see run.sh).

import assert from 'node:assert/strict';

import { Client as SdkClient } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport as SdkStdioTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport as SdkHttpTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { Client, StreamableHTTPClientTransport } from '@modelcontextprotocol/client';
import { StdioClientTransport } from '@modelcontextprotocol/client/stdio';

import { REPOSITORY_TEXT, requireEnv, runChecks, serverEnv, startHttpServer } from './platform.mjs';

const HANDSHAKE = '2025-11-25';
const STATELESS = '2026-07-28';
const OPTIONS = ['--resources', '--prompts'];
const TEMPLATES = ['qel://{+repo}', 'qel://{+repo}/issues/{number}', 'qel://{+repo}/pulls/{number}',
                   'qel://{+repo}/builds/{sn}'];

function stdioArgs(platform) {
  return { command: requireEnv('QELKIT_MCP_BINARY'), args: ['--domain', `localhost:${platform.port}`, ...OPTIONS],
           env: serverEnv(), stderr: 'pipe' };
}

const v2Options = (pin) => (pin ? { versionNegotiation: { mode: { pin } } } : {});

const clients = [
  { name: 'sdk-v1 stdio', version: HANDSHAKE,
    make: (platform) => ({ client: new SdkClient({ name: 'qelkit-res-v1', version: '0' }),
                           transport: new SdkStdioTransport(stdioArgs(platform)) }) },
  { name: 'v2 stdio', version: HANDSHAKE,
    make: (platform) => ({ client: new Client({ name: 'qelkit-res-v2', version: '0' }),
                           transport: new StdioClientTransport(stdioArgs(platform)) }) },
  { name: 'v2 stdio pinned', version: STATELESS,
    make: (platform) => ({ client: new Client({ name: 'qelkit-res-v2', version: '0' }, v2Options(STATELESS)),
                           transport: new StdioClientTransport(stdioArgs(platform)) }) },
  { name: 'sdk-v1 http', version: HANDSHAKE, http: true,
    make: (_platform, url) => ({
      client: new SdkClient({ name: 'qelkit-res-v1', version: '0' }),
      transport: new SdkHttpTransport(new URL(url), { requestInit: { headers: { Authorization: 'Bearer h1' } } }) }) },
  { name: 'v2 http', version: HANDSHAKE, http: true,
    make: (_platform, url) => ({
      client: new Client({ name: 'qelkit-res-v2', version: '0' }),
      transport: new StreamableHTTPClientTransport(new URL(url), { authProvider: { token: async () => 'h2' } }) }) },
  { name: 'v2 http pinned', version: STATELESS, http: true,
    make: (_platform, url) => ({
      client: new Client({ name: 'qelkit-res-v2', version: '0' }, v2Options(STATELESS)),
      transport: new StreamableHTTPClientTransport(new URL(url), { authProvider: { token: async () => 'h3' } }) }) },
];

async function check(c, client, platform) {
  const capabilities = client.getServerCapabilities();
  assert.ok(capabilities?.resources && capabilities?.prompts && capabilities?.completions,
            `${c.name}: capabilities ${JSON.stringify(capabilities)}`);

  const { resourceTemplates } = await client.listResourceTemplates();
  assert.deepEqual(resourceTemplates.map((t) => t.uriTemplate), TEMPLATES, `${c.name}: templates`);
  const { resources } = await client.listResources();
  assert.deepEqual(resources, [], `${c.name}: resources/list`);

  const read = await client.readResource({ uri: 'qel://g/r' });
  assert.deepEqual(read.contents, [{ uri: 'qel://g/r', mimeType: 'application/json', text: REPOSITORY_TEXT }],
                   `${c.name}: read`);

  const before = platform.seen.length;
  const completed = await client.complete({ ref: { type: 'ref/resource', uri: 'qel://{+repo}/issues/{number}' },
                                            argument: { name: 'repo', value: 'g/' } });
  assert.deepEqual(completed.completion.values, ['g/r', 'g/other'], `${c.name}: completion`);
  assert.equal(completed.completion.hasMore, false);
  assert.equal(platform.seen.length, before + 1, `${c.name}: one platform request per completion`);
  assert.match(platform.seen.at(-1).url, /^\/user\/repos\?/);

  const { prompts } = await client.listPrompts();
  assert.deepEqual(prompts.map((p) => p.name), ['triage-issues', 'review-pull', 'summarize-activity'],
                   `${c.name}: prompts`);
  const prompt = await client.getPrompt({ name: 'triage-issues', arguments: { repo: 'g/r' } });
  assert.equal(prompt.messages.length, 1);
  assert.match(prompt.messages[0].content.text, /Call qel_list_issues with \{"repo":"g\/r"/, `${c.name}: prompt`);

  // An unknown URI is the revision's resource-not-found error. The v2
  // client reports both codes as its ResourceNotFoundError (with -32602);
  // the codes on the wire are pinned in e2e/resources_test.cpp.
  const expected = c.version === STATELESS ? -32602 : -32002;
  await assert.rejects(client.readResource({ uri: 'qel://g/../r' }),
                       (error) => error.code === expected || error.constructor?.name === 'ResourceNotFoundError',
                       `${c.name}: not found`);
}

runChecks('resources and prompts', async (platform, serverStderr) => {
  const http = await startHttpServer(platform, serverStderr, { args: OPTIONS });
  try {
    for (const c of clients) {
      const { client, transport } = c.make(platform, http.url);
      transport.stderr?.on('data', (chunk) => serverStderr.push(chunk.toString('utf8')));
      await client.connect(transport);
      try {
        if (client.getNegotiatedProtocolVersion) {
          assert.equal(client.getNegotiatedProtocolVersion(), c.version, `${c.name}: revision`);
        }
        await check(c, client, platform);
      } finally {
        await client.close();
      }
    }
  } finally {
    await http.stop();
  }
});
