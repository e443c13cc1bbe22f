// Builds the MCP bundle (.mcpb) of qelkit-mcp and the server.json to publish
// with it. Run by the CMake target `bundle`:
//
//   node build-bundle.mjs --binary BIN --strip STRIP --manifest MANIFEST
//     --darwin-binary MACOS_BIN --doc README.md --doc LICENSE --stage DIR
//     --output FILE.mcpb --server-json-in server.json --server-json-out OUT.json
//
// It stages the stripped binary under server/, the macOS one (universal,
// cross-built by make macos, stripped already) where the manifest's darwin
// override points, the documents, and the
// manifest with its tool list read from the binary's own tools/list; then
// the bundle CLI pinned beside this script (npm ci) validates and packs the
// folder. The server.json copy gets the bundle's SHA-256, which the registry
// checks on download.

import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync,
         writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const here = dirname(fileURLToPath(import.meta.url));
const cli = join(here, 'node_modules', '@anthropic-ai', 'mcpb', 'dist', 'cli', 'cli.js');

function fail(message) {
  console.error(`build-bundle: ${message}`);
  process.exit(1);
}

function run(command, args) {
  const result = spawnSync(command, args, { stdio: 'inherit' });
  if (result.status !== 0) fail(`${basename(command)} ${args.join(' ')} failed`);
}

// Asks the binary for its tools, as a client would, so the manifest lists
// exactly what the bundled server offers.
function listTools(binary) {
  const home = mkdtempSync(join(tmpdir(), 'qelkit-bundle-'));
  const child = spawn(binary, [], {
    // A token is given so that start-up skips the configuration file and
    // the keychain; no request is made.
    env: { PATH: process.env.PATH ?? '/usr/bin:/bin', HOME: home, QEL_TOKEN: 'unused' },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const requests = [
    { jsonrpc: '2.0', id: 1, method: 'initialize',
      params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'build-bundle', version: '0' } } },
    { jsonrpc: '2.0', method: 'notifications/initialized' },
    { jsonrpc: '2.0', id: 2, method: 'tools/list' },
  ];
  child.stdin.end(requests.map((r) => JSON.stringify(r)).join('\n') + '\n');
  let output = '';
  let log = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { log += chunk; });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => { child.kill(); reject(new Error('no tools/list answer within 10 s')); }, 10_000);
    child.on('error', reject);
    child.on('close', () => {
      clearTimeout(timer);
      rmSync(home, { recursive: true, force: true });
      const answer = output.split('\n').filter(Boolean).map((line) => JSON.parse(line)).find((m) => m.id === 2);
      if (!answer?.result?.tools) return reject(new Error(`no tool list from ${binary}:\n${output}${log}`));
      resolve(answer.result.tools.map(({ name, description }) => ({ name, description })));
    });
  });
}

async function main() {
  const { values: opt } = parseArgs({
    options: {
      binary: { type: 'string' }, strip: { type: 'string' }, manifest: { type: 'string' },
      'darwin-binary': { type: 'string' },
      doc: { type: 'string', multiple: true }, stage: { type: 'string' }, output: { type: 'string' },
      'server-json-in': { type: 'string' }, 'server-json-out': { type: 'string' },
    },
  });
  for (const name of ['binary', 'manifest', 'stage', 'output', 'server-json-in', 'server-json-out']) {
    if (!opt[name]) fail(`--${name} is required`);
  }
  if (!existsSync(cli)) fail(`the bundle CLI is not installed: run npm ci in ${here} (make package does)`);

  const manifest = JSON.parse(readFileSync(opt.manifest, 'utf8'));
  manifest.tools = await listTools(opt.binary);
  if (manifest.tools.length === 0) fail('the binary lists no tools');

  rmSync(opt.stage, { recursive: true, force: true });
  mkdirSync(join(opt.stage, 'server'), { recursive: true });
  const staged = join(opt.stage, manifest.server.entry_point);
  if (opt.strip) run(opt.strip, ['--strip-all', '-o', staged, opt.binary]);
  else copyFileSync(opt.binary, staged);
  chmodSync(staged, 0o755);
  // Each platform the manifest names gets the binary its override points at.
  for (const platform of manifest.compatibility?.platforms ?? []) {
    if (platform === 'linux') continue;
    if (platform !== 'darwin') fail(`no binary for platform ${platform}`);
    if (!opt['darwin-binary']) fail('the manifest names darwin: --darwin-binary is required');
    const command = manifest.server.mcp_config.platform_overrides?.darwin?.command ?? '';
    if (!command.startsWith('${__dirname}/')) fail('the darwin override names no command inside the bundle');
    const target = join(opt.stage, command.slice('${__dirname}/'.length));
    mkdirSync(dirname(target), { recursive: true });
    copyFileSync(opt['darwin-binary'], target);
    chmodSync(target, 0o755);
  }
  for (const doc of opt.doc ?? []) copyFileSync(doc, join(opt.stage, basename(doc)));
  writeFileSync(join(opt.stage, 'manifest.json'), JSON.stringify(manifest, null, 2) + '\n');

  run(process.execPath, [cli, 'validate', join(opt.stage, 'manifest.json')]);
  rmSync(opt.output, { force: true });
  run(process.execPath, [cli, 'pack', opt.stage, opt.output]);

  // The published description must name this very file.
  const server = JSON.parse(readFileSync(opt['server-json-in'], 'utf8'));
  const entry = server.packages?.find((p) => p.registryType === 'mcpb');
  if (!entry) fail(`${opt['server-json-in']} has no mcpb package`);
  if (!entry.identifier.endsWith(`/${basename(opt.output)}`)) {
    fail(`${opt['server-json-in']} names ${entry.identifier}, but the bundle built is ${basename(opt.output)}`);
  }
  entry.fileSha256 = createHash('sha256').update(readFileSync(opt.output)).digest('hex');
  writeFileSync(opt['server-json-out'], JSON.stringify(server, null, 2) + '\n');
  console.log(`build-bundle: ${opt.output}\nbuild-bundle: ${opt['server-json-out']} (fileSha256 ${entry.fileSha256})`);
}

main().catch((error) => fail(error.message));
