// A streamable-HTTP MCP server built on the SDK, keeping one session per client, bound to
// 127.0.0.1:$PORT. A request naming a session this process does not know gets 404, as the
// protocol asks, so a restarted server shows a client its session is gone.
// Tools: "echo" answers at once, "slow" after $SLOW_MS milliseconds (default 20000).
// Every POST is logged on stdout as "POST <method> <session id or ->".
import http from 'node:http';
import { randomUUID } from 'node:crypto';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { isInitializeRequest } from '@modelcontextprotocol/sdk/types.js';
import { z } from 'zod';

const port = Number(process.env.PORT);
const slowMs = Number(process.env.SLOW_MS || 20000);
const sessions = new Map();

function newServer() {
  const server = new McpServer({ name: 'session-test', version: '1.0.0' });
  server.registerTool('echo', { description: 'Echoes its text', inputSchema: { text: z.string() } },
    async ({ text }) => ({ content: [{ type: 'text', text: `echo: ${text}` }] }));
  server.registerTool('slow', { description: 'Answers late', inputSchema: {} },
    async () => {
      await new Promise((resolve) => setTimeout(resolve, slowMs));
      return { content: [{ type: 'text', text: 'slow done' }] };
    });
  return server;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    let data = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => { data += chunk; });
    req.on('end', () => resolve(data));
    req.on('error', reject);
  });
}

function sendJson(res, status, body) {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify(body));
}

const httpServer = http.createServer(async (req, res) => {
  try {
    const sessionId = req.headers['mcp-session-id'];
    const text = req.method === 'POST' ? await readBody(req) : '';
    const body = text ? JSON.parse(text) : undefined;
    if (req.method === 'POST')
      console.log(`POST ${body?.method ?? 'reply'} ${sessionId ?? '-'}`);
    if (sessionId) {
      const transport = sessions.get(sessionId);
      if (!transport) {
        sendJson(res, 404, { jsonrpc: '2.0', error: { code: -32001, message: 'Session not found' }, id: null });
        return;
      }
      await transport.handleRequest(req, res, body);
      return;
    }
    if (req.method !== 'POST' || !isInitializeRequest(body)) {
      sendJson(res, 400, { jsonrpc: '2.0', error: { code: -32000, message: 'Bad Request: No valid session ID provided' }, id: null });
      return;
    }
    const transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      onsessioninitialized: (id) => sessions.set(id, transport),
    });
    transport.onclose = () => { if (transport.sessionId) sessions.delete(transport.sessionId); };
    await newServer().connect(transport);
    await transport.handleRequest(req, res, body);
  } catch (error) {
    if (!res.headersSent)
      sendJson(res, 500, { jsonrpc: '2.0', error: { code: -32603, message: String(error) }, id: null });
  }
});

httpServer.listen({ port, host: '127.0.0.1' }, () => console.log(`listening on ${port}`));
process.on('SIGTERM', () => process.exit(0));
