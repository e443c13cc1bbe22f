// The benchmark's peer: an MCP server on the official TypeScript SDK over
// stdio, serving the two tools the benchmark calls the way a plain Node
// server would: one HTTPS GET to the platform (a kept-alive connection, the
// same headers we send), JSON.parse, JSON.stringify into the text result.
// Started by bench.cpp with
//   PEER_PORT   the mock platform's port on 127.0.0.1 (certificate for api.localhost)
//   PEER_CA     PEM of the CA that signed the mock's certificate
//   PEER_TOKEN  the bearer token
import { readFileSync } from 'node:fs';
import https from 'node:https';

import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { z } from 'zod';

// The mock announces a 1 s keep-alive, which Node's agent takes as too short
// to reuse a connection at all; libcurl reuses it, and so does the peer.
class ReusingAgent extends https.Agent {
  keepSocketAlive(socket) {
    socket.setKeepAlive(true, this.keepAliveMsecs);
    socket.unref();
    return true;
  }
}

const port = Number(process.env.PEER_PORT);
const agent = new ReusingAgent({ keepAlive: true, ca: readFileSync(process.env.PEER_CA) });
const headers = {
  host: `api.localhost:${port}`,
  accept: 'application/vnd.qel.api+json',
  authorization: `Bearer ${process.env.PEER_TOKEN}`,
};

// A kept connection that the mock closed meanwhile fails at once; like
// libcurl, try such a request once more on a new connection.
function get(path, retried = false) {
  return new Promise((resolve, reject) => {
    const request = https.get({ host: '127.0.0.1', port, path, servername: 'api.localhost', agent, headers }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString('utf8') }));
      res.on('error', reject);
    });
    request.on('error', (error) => (request.reusedSocket && !retried ? resolve(get(path, true)) : reject(error)));
  });
}

async function answer(path) {
  try {
    const { status, body } = await get(path);
    if (status < 200 || status > 299) return { content: [{ type: 'text', text: body }], isError: true };
    return { content: [{ type: 'text', text: JSON.stringify(JSON.parse(body)) }] };
  } catch (error) {
    return { content: [{ type: 'text', text: String(error) }], isError: true };
  }
}

const repoPath = (repo) => '/' + repo.split('/').map(encodeURIComponent).join('/');

const server = new McpServer({ name: 'bench-peer', version: '1.0.0' });
server.registerTool(
  'qel_list_issues',
  {
    description: '列出仓库的 Issues',
    inputSchema: { repo: z.string(), state: z.string().optional(), page: z.number().int().optional() },
  },
  ({ repo, state, page }) => {
    const query = new URLSearchParams();
    if (page !== undefined) query.set('page', String(page));
    if (state !== undefined) query.set('state', state);
    const text = query.toString();
    return answer(`${repoPath(repo)}/-/issues${text ? '?' + text : ''}`);
  },
);
server.registerTool(
  'qel_get_repository',
  { description: '获取指定仓库的详细信息', inputSchema: { repo: z.string() } },
  ({ repo }) => answer(repoPath(repo)),
);

await server.connect(new StdioServerTransport());
