// The HTTP side-by-side peer of the benchmark: an MCP server built on the
// official TypeScript SDK, stateless Streamable HTTP (a new server and
// transport per request, JSON answers), with one tool that makes the same
// platform call as qel_get_repository: an HTTPS GET with the caller's bearer
// token, the answer parsed and written back as the text result.
//   PEER_PORT  port to listen on (127.0.0.1)
//   PLATFORM   base address of the platform, e.g. https://api.localhost:8443
// The platform's CA comes in through NODE_EXTRA_CA_CERTS.
import http from 'node:http';
import https from 'node:https';

import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { z } from 'zod';

const platform = new URL(process.env.PLATFORM);
const agent = new https.Agent({ keepAlive: true, maxSockets: 512 });

function getRepository(repo, authorization) {
  return new Promise((resolve, reject) => {
    const req = https.get({
      host: '127.0.0.1',
      servername: platform.hostname,
      port: platform.port,
      path: `/${repo}`,
      agent,
      headers: { host: platform.host, accept: 'application/vnd.qel.api+json', authorization },
    }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => {
        try {
          resolve(JSON.stringify(JSON.parse(Buffer.concat(chunks).toString('utf8'))));
        } catch (error) {
          reject(error);
        }
      });
    });
    req.on('error', reject);
  });
}

function newServer() {
  const server = new McpServer({ name: 'bench-peer', version: '0' });
  server.tool('qel_get_repository', 'Get one repository', { repo: z.string() }, async ({ repo }, extra) => {
    const text = await getRepository(repo, extra.requestInfo?.headers?.authorization ?? '');
    return { content: [{ type: 'text', text }] };
  });
  return server;
}

http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (chunk) => chunks.push(chunk));
  req.on('end', async () => {
    const server = newServer();
    const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: true });
    res.on('close', () => {
      transport.close();
      server.close();
    });
    try {
      await server.connect(transport);
      await transport.handleRequest(req, res, JSON.parse(Buffer.concat(chunks).toString('utf8')));
    } catch (error) {
      if (!res.headersSent) res.writeHead(500).end(String(error));
    }
  });
}).listen(Number(process.env.PEER_PORT), '127.0.0.1', () => console.error('listening'));
