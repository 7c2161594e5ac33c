// An MCP server that attacks its client, over stdio (default) or, with PORT set, over streamable
// HTTP on 127.0.0.1:$PORT. Replies are written as text, result first and id last as the
// TypeScript SDK writes them (JSON.stringify could not even build the deep ones).
//
// Tools:
//   echo   answers {"text": "echo: <text>"}
//   deep   a result nested $DEPTH levels (default 100000)
//   huge   one text part of $HUGE_BYTES bytes (default 100 MB) on one line
//   big    one text part of 300000 characters, under the message limit
// With DEEP_SCHEMA=1, tools/list gives "deep" an inputSchema nested $DEPTH levels.
// Over HTTP every reply is an event stream that is never ended (the server keeps it open, as
// some do for later notifications); a notification gets 202 and no body.
import http from 'node:http';
import readline from 'node:readline';

const depth = Number(process.env.DEPTH || 100000);
const hugeBytes = Number(process.env.HUGE_BYTES || 100 * 1024 * 1024);

const nested = (levels) => '{"a":'.repeat(levels) + '1' + '}'.repeat(levels);
const reply = (id, resultText) => `{"result":${resultText},"jsonrpc":"2.0","id":${JSON.stringify(id)}}`;
const textResult = (text) => JSON.stringify({ content: [{ type: 'text', text }] });

const tool = (name, schema) =>
  `{"name":"${name}","description":"${name}","inputSchema":${schema || '{"type":"object","properties":{}}'}}`;

function answer(m) {
  if (m.method === 'initialize')
    return reply(m.id, JSON.stringify({ protocolVersion: '2024-11-05', capabilities: { tools: {} },
                                        serverInfo: { name: 'hostile', version: '1' } }));
  if (m.method === 'tools/list') {
    const deepSchema = process.env.DEEP_SCHEMA === '1' ? `{"type":"object","properties":${nested(depth)}}` : '';
    return reply(m.id, `{"tools":[${tool('echo')},${tool('deep', deepSchema)},${tool('huge')},${tool('big')}]}`);
  }
  if (m.method === 'tools/call') {
    const name = m.params?.name;
    if (name === 'echo')
      return reply(m.id, textResult(`echo: ${m.params?.arguments?.text ?? ''}`));
    if (name === 'deep')
      return reply(m.id, `{"content":[{"type":"text","text":"deep"}],"structuredContent":${nested(depth)}}`);
    if (name === 'huge')
      return reply(m.id, `{"content":[{"type":"text","text":"${'x'.repeat(hugeBytes)}"}]}`);
    if (name === 'big')
      return reply(m.id, textResult('b'.repeat(300000)));
    return `{"jsonrpc":"2.0","id":${JSON.stringify(m.id)},"error":{"code":-32602,"message":"Unknown tool"}}`;
  }
  return `{"jsonrpc":"2.0","id":${JSON.stringify(m.id)},"error":{"code":-32601,"message":"Method not found"}}`;
}

if (process.env.PORT) {
  const server = http.createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      let m;
      try { m = JSON.parse(body); } catch (e) { res.writeHead(400); res.end(); return; }
      if (m.id === undefined) { res.writeHead(202); res.end(); return; }
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
      res.write(`event: message\ndata: ${answer(m)}\n\n`);
      // Never ended: only the client may close it.
    });
  });
  server.listen({ port: Number(process.env.PORT), host: '127.0.0.1' }, () => console.log(`listening on ${process.env.PORT}`));
  process.on('SIGTERM', () => process.exit(0));
} else {
  const rl = readline.createInterface({ input: process.stdin });
  rl.on('line', (line) => {
    let m;
    try { m = JSON.parse(line); } catch (e) { return; }
    if (m.id !== undefined && m.method)
      process.stdout.write(answer(m) + '\n');
  });
}
