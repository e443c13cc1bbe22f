// Runs the MCP conformance suite's server scenarios (the version pinned in
// package.json here) against qelkit-mcp started with
// `--http 127.0.0.1:0 --http-local-token`, next to the HTTPS stand-in for the
// platform. Every scenario runs with expected-failures.yaml: the suite exits
// non-zero on a failing check that file does not list, and on a listed check
// that passes. Run through ../compat/run.sh, which installs the suite from
// the lock file here and prepares the certificate and the environment.
// Exits 0 when every scenario ends as expected, 1 otherwise.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { requireEnv, runChecks, startHttpServer } from '../compat/platform.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const suite = path.join(here, 'node_modules/@modelcontextprotocol/conformance/dist/index.js');
const expectedFailures = path.join(here, 'expected-failures.yaml');

// Scenario and the revision it runs at; those that apply to both eras run
// in both.
const runs = [
  ['server-initialize', '2025-11-25'],
  ['tools-list', '2025-11-25'],
  ['tools-list', '2026-07-28'],
  ['dns-rebinding-protection', '2025-11-25'],
  ['dns-rebinding-protection', '2026-07-28'],
  ['http-header-validation', '2026-07-28'],
  ['server-stateless', '2026-07-28'],
  ['caching', '2026-07-28'],
];

// The suite imports fs.globSync, which Node has from version 22; older ones
// get it from the loader hook kept here.
const nodeMajor = Number(process.versions.node.split('.')[0]);
const nodeArgs = nodeMajor < 22 ? ['--import', path.join(here, 'node20-shim.mjs')] : [];

// Runs one scenario of the suite against the server at `url`. `version` is
// the protocol revision the suite speaks to it.
function runScenario(url, scenario, version, outputDir) {
  const args = [...nodeArgs, suite, 'server', '--url', url, '--scenario', scenario, '--spec-version', version,
                '--expected-failures', expectedFailures, '--output-dir', outputDir];
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, args, {
      cwd: outputDir,
      env: { ...process.env, NO_COLOR: '1', FORCE_COLOR: '0' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    child.stdout.on('data', (chunk) => { output += chunk; });
    child.stderr.on('data', (chunk) => { output += chunk; });
    child.once('error', reject);
    child.once('exit', (code, signal) => resolve({ status: code ?? signal, output }));
  });
}

runChecks('conformance', async (platform, serverStderr) => {
  const server = await startHttpServer(platform, serverStderr, { args: ['--http-local-token'] });
  const failed = [];
  try {
    for (const [scenario, version] of runs) {
      const outputDir = path.join(requireEnv('COMPAT_WORK'), `${scenario}-${version}`);
      mkdirSync(outputDir, { recursive: true });
      const { status, output } = await runScenario(server.url, scenario, version, outputDir);
      // A scenario that does not apply at the revision is skipped silently:
      // each one listed here must have run checks.
      const tally = /Passed: (\d+)\/(\d+), (\d+) failed, (\d+) warnings/.exec(output);
      const ran = tally !== null && Number(tally[2]) > 0;
      const verdict = status === 0 && ran ? 'ok' : 'FAILED';
      console.log(`${scenario} at ${version}: ${tally ? tally[0] : 'no checks ran'}, ${verdict}`);
      if (verdict !== 'ok') {
        failed.push(`${scenario} at ${version}`);
        console.log(output);
      }
    }
  } finally {
    assert.equal(await server.stop(), 0, 'server exit status after SIGTERM');
  }
  assert.deepEqual(failed, [], 'scenarios that did not end as expected');
  // None of these scenarios calls a platform tool.
  assert.deepEqual(platform.seen, [], 'platform requests');
}, { limitMs: 150_000 });
