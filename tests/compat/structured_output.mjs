// Proves every tool's output schema against the structured content of its
// answers, with Ajv in strict mode (JSON Schema 2020-12). The server runs
// with --structured-output over stdio against a stand-in platform that gives
// each call the answer scripted for it:
//   - for every tool with an output schema, a full answer built from the
//     record declaration as the schema tells it (every field present, lists
//     of two, nested records filled in, strings with escapes), so that every
//     field of every answer record is checked;
//   - the answers in PLATFORM_FIXTURES below, in the platform's own quirky
//     forms (numbers as strings, nulls, unknown keys, empty bodies).
// Checks, for each answer: the schema compiles in strict mode; the result
// has structured content, it validates, and it is the text's JSON (a list
// wrapped as {"items": [...]}). The same answers go through the compact view
// in both eras, and through both views with lists cut by the output limit,
// each checked against the schemas of its own listing. Run through run.sh (COMPAT_CERT, COMPAT_KEY,
// QELKIT_MCP_BINARY, COMPAT_HOME, COMPAT_CA).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import https from 'node:https';
import readline from 'node:readline';

import Ajv2020 from 'ajv/dist/2020.js';

import { requireEnv, serverEnv } from './platform.mjs';

// Platform answers as the platform has been seen to send them.
const PLATFORM_FIXTURES = [
  ['qel_get_build_logs', { repo: 'g/r' },
    '{"total":"12","timestamp":"","data":[{"sn":"cnb-1","duration":" 7 ","freeze":"1","pipelines":[{"id":"p","duration":3}],' +
    '"pipelineTotalCount":null,"unknown":{"x":[1]}}]}'],
  ['qel_get_build_logs', { repo: 'g/r' }, 'null'],
  ['qel_get_build_status', { repo: 'g/r', sn: 'cnb-1' },
    '{"status":"running","pipelinesStatus":{"cnb-1-001":{"status":"success","stages":[{"status":"success","name":"b",' +
    '"id":"stage-0","duration":7}],"metricDuration":1.5,"metricCoreHours":3,"labels":[{"value":[1,true,null,"x",{"a":1}],' +
    '"key":"k"}],"id":"cnb-1-001","duration":12}}}'],
  ['qel_get_build_status', { repo: 'g/r', sn: 'cnb-3' }, ' null '],
  ['qel_get_build_stage', { repo: 'g/r', sn: '42', pipeline_id: '42-001', stage_id: 'stage-0' },
    '{"status":"success","content":["line 1","第二行 \\"q\\" \\\\"],"error":"","unknown":{"x":1}}'],
  ['qel_list_issues', { repo: 'g/r' }, '[]'],
  ['qel_list_issues', { repo: 'g/r' }, 'null'],
  ['qel_list_issue_labels', { repo: 'g/r', number: 1 }, '[{"name":"bug","color":"f00","id":null}]'],
  ['qel_get_repository', { repo: 'g/r' }, '{"path":"g/r","name":"r","id":"1","extra":true}'],
  ['qel_start_build', { repo: 'g/r', branch: 'main', event: 'push' }, '{}'],
];

// Arguments the generic filler cannot guess.
const ARGUMENTS = {
  qel_get_current_repository: { remote_url: 'https://example.com/g/r.git' },
};

const SAMPLE_STRING = 'text "quoted" \\ back\nslash 中文 \u0001';

// A value of the schema at `schema`, every optional part present.
function fill(schema, defs, depth = 0) {
  if (schema.$ref) return fill(defs[schema.$ref.replace('#/$defs/', '')], defs, depth + 1);
  if (depth > 8) return undefined;
  if (schema.enum) return schema.enum[0];
  switch (schema.type) {
    case 'object': {
      const out = {};
      for (const [key, sub] of Object.entries(schema.properties ?? {})) {
        const value = fill(sub, defs, depth + 1);
        if (value !== undefined) out[key] = value;
      }
      if (typeof schema.additionalProperties === 'object') {
        out['key-1'] = fill(schema.additionalProperties, defs, depth + 1);
      }
      return out;
    }
    case 'array': {
      const item = fill(schema.items, defs, depth + 1);
      return item === undefined ? [] : [item, item];
    }
    case 'string': return SAMPLE_STRING;
    case 'integer': return 7;
    case 'number': return 2.5;
    case 'boolean': return true;
    case undefined: return { any: [1, 'x', null] };  // any JSON at all
    default: throw new Error(`no sample for ${JSON.stringify(schema)}`);
  }
}

// Required arguments from an input schema.
function argumentsFor(tool) {
  if (ARGUMENTS[tool.name]) return ARGUMENTS[tool.name];
  const args = {};
  for (const key of tool.inputSchema.required ?? []) {
    const property = tool.inputSchema.properties[key];
    const type = Array.isArray(property.type) ? property.type[0] : property.type;
    args[key] = property.enum ? property.enum[0]
      : type === 'integer' ? 1 : type === 'boolean' ? true : type === 'array' ? ['x'] : 'g/r';
  }
  return args;
}

// The runs: each view in each era, and each view with lists cut by the
// output limit. Answers are always made from the full view's schemas (they
// stand for the platform's records); each run checks them against the
// schemas its own listing publishes.
const RUNS = [
  { label: 'full view, handshake era', args: ['--structured-output'], era: 'handshake' },
  { label: 'compact view, handshake era', args: ['--structured-output', '--answers', 'compact'], era: 'handshake' },
  { label: 'compact view, stateless revision', args: ['--answers', 'compact'], era: 'stateless' },
  { label: 'full view, stateless revision, cut at 300 bytes', args: ['--max-output-bytes', '300'], era: 'stateless' },
  { label: 'compact view, stateless revision, cut at 300 bytes', args: ['--answers', 'compact', '--max-output-bytes', '300'],
    era: 'stateless' },
];

const META = {
  'io.modelcontextprotocol/protocolVersion': '2026-07-28',
  'io.modelcontextprotocol/clientCapabilities': {},
};

async function run({ label, args, era }, platform, setReply, fullSchemas) {
  const server = spawn(requireEnv('QELKIT_MCP_BINARY'),
                       ['--domain', `localhost:${platform.address().port}`, ...args],
                       { env: serverEnv(), stdio: ['pipe', 'pipe', 'pipe'] });
  const stderr = [];
  server.stderr.on('data', (chunk) => stderr.push(chunk.toString('utf8')));
  const lines = readline.createInterface({ input: server.stdout })[Symbol.asyncIterator]();
  let nextId = 1;
  async function request(method, params) {
    const id = nextId++;
    const sent = era === 'stateless' ? { ...params, _meta: META } : params;
    server.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id, method, params: sent })}\n`);
    const { value, done } = await lines.next();
    assert.ok(!done, `the server ended: ${stderr.join('')}`);
    const message = JSON.parse(value);
    assert.equal(message.id, id);
    return message;
  }

  let checked = 0;
  let cut = 0;
  let paged = 0;
  const typed = new Map();
  try {
    if (era === 'handshake') {
      await request('initialize', { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 't', version: '1' } });
      server.stdin.write('{"jsonrpc":"2.0","method":"notifications/initialized"}\n');
    }
    const { tools } = (await request('tools/list', {})).result;
    const ajv = new Ajv2020({ strict: true, allErrors: true });
    for (const tool of tools) {
      if (!tool.outputSchema) continue;
      typed.set(tool.name, { tool, validate: ajv.compile(tool.outputSchema) });
    }
    assert.equal(typed.size, 36, 'every tool that answers JSON declares an output schema');
    const schemas = fullSchemas ?? new Map([...typed].map(([name, { tool }]) => [name, tool]));

    const calls = [];
    for (const [name, tool] of schemas) {
      // A record's schema has its title; a list's is the wrapper object.
      const schema = tool.outputSchema;
      const answer = schema.title === undefined ? schema.properties.items : schema;
      const given = argumentsFor(tool);
      // Lists of two on pages of two: a full page, which has a next one.
      if (tool.inputSchema.properties.page_size) given.page_size = 2;
      calls.push([name, given, JSON.stringify(fill(answer, schema.$defs ?? {}))]);
    }
    calls.push(...PLATFORM_FIXTURES.map(([name, given, body]) => [name, given, body]));

    const compact = args.includes('compact');
    const capped = args.includes('--max-output-bytes');
    for (const [name, given, body] of calls) {
      setReply(body);
      const { validate } = typed.get(name);
      const { result, error } = await request('tools/call', { name, arguments: given });
      const where = `${label}: ${name} ${JSON.stringify(given)} answered ${body.slice(0, 200)}`;
      assert.equal(error, undefined, `${where}: ${JSON.stringify(error)}`);
      assert.equal(result.isError, false, `${where}: ${result.content[0].text}`);
      assert.ok(result.structuredContent, `${where}: no structured content`);
      assert.ok(validate(result.structuredContent),
                `${where}: ${ajv.errorsText(validate.errors)}\n${JSON.stringify(result.structuredContent)}`);
      if (result.structuredContent.truncated) {
        assert.ok(capped, where);
        ++cut;
        assert.match(result.content[0].text, /entries left out; /, where);
      } else if (!capped || !result.content[0].text.includes('\n[output truncated: ')) {
        // The text is the structured content (a bare list wrapped as {"items": [...]}).
        const text = JSON.parse(result.content[0].text);
        assert.deepEqual(result.structuredContent, Array.isArray(text) ? { items: text } : text, where);
      }
      if (compact) {
        const shown = JSON.stringify(result.structuredContent);
        assert.ok(!/"(avatar|email|is_npc)"/.test(shown), `${where}: a person written whole: ${shown}`);
        if (given.page_size === 2 && !result.structuredContent.truncated && result.structuredContent.items?.length === 2) {
          assert.deepEqual(result.structuredContent.next_page, { ...given, page: 2 }, where);
          ++paged;
        }
      }
      ++checked;
    }
    // Both members beside the items were there to be checked.
    assert.equal(cut > 0, capped, `${label}: ${cut} lists cut`);
    if (compact && !capped) assert.ok(paged > 0, `${label}: no list had a next page`);
  } finally {
    server.kill('SIGTERM');
  }
  console.log(`structured output, ${label}: ${checked} answers valid against their output schemas ` +
              `(${cut} lists cut, ${paged} with a next page)`);
  return new Map([...typed].map(([name, { tool }]) => [name, tool]));
}

async function main() {
  const cert = readFileSync(requireEnv('COMPAT_CERT'));
  const key = readFileSync(requireEnv('COMPAT_KEY'));
  let reply = '{}';
  const platform = https.createServer({ cert, key }, (req, res) => {
    req.resume();
    req.on('end', () => {
      res.writeHead(200, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(reply) });
      res.end(reply);
    });
  });
  await new Promise((resolve) => platform.listen(0, '127.0.0.1', resolve));
  try {
    let fullSchemas;
    for (const r of RUNS) {
      const schemas = await run(r, platform, (body) => { reply = body; }, fullSchemas);
      fullSchemas ??= schemas;
    }
  } finally {
    platform.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
