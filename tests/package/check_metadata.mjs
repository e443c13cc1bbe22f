// Checks the descriptions that travel with the packages against the binary
// they describe:
//   server.json (checked in) and the copy `make package` writes for
//   publishing: the registry's schema, the version, the bundle file they
//   name and its SHA-256, the secret token and the remote endpoint;
//   the bundle's manifest: the version and the token kept secret.
//
//   node check_metadata.mjs VERSION SERVER_JSON BUILT_SERVER_JSON BUNDLE MANIFEST
// Exits 0 when every check passes, 1 otherwise.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import Ajv from 'ajv';
import addFormats from 'ajv-formats';

const here = dirname(fileURLToPath(import.meta.url));
const readJson = (path) => JSON.parse(readFileSync(path, 'utf8'));

function checkSchema(path, document) {
  const ajv = new Ajv({ allErrors: true, strict: false });
  addFormats(ajv);
  const validate = ajv.compile(readJson(join(here, 'server-2025-09-29.schema.json')));
  assert.ok(validate(document), `${path} does not follow the registry schema:\n${ajv.errorsText(validate.errors, { separator: '\n' })}`);
}

function checkServerJson(path, server, version, bundle) {
  checkSchema(path, server);
  assert.equal(server.version, version, `${path}: version`);
  for (const p of server.packages) {
    assert.equal(p.version, version, `${path}: ${p.registryType} package version`);
    const token = p.environmentVariables?.find((v) => v.name === 'QEL_TOKEN');
    assert.equal(token?.isSecret, true, `${path}: ${p.registryType} package: QEL_TOKEN is a secret`);
    assert.ok(p.packageArguments?.some((a) => a.type === 'named' && a.name === '--domain'),
      `${path}: ${p.registryType} package: --domain is a named argument`);
  }
  const mcpb = server.packages.filter((p) => p.registryType === 'mcpb');
  assert.equal(mcpb.length, 1, `${path}: one mcpb package`);
  assert.ok(mcpb[0].identifier.endsWith(`/${basename(bundle)}`), `${path}: names ${mcpb[0].identifier}, built ${basename(bundle)}`);
  assert.ok(server.packages.some((p) => p.registryType === 'oci'), `${path}: an oci package`);

  const remote = server.remotes?.find((r) => r.type === 'streamable-http');
  assert.ok(remote?.url.startsWith('https://') && remote.url.endsWith('/mcp'), `${path}: streamable-http remote at https://…/mcp`);
  const authorization = remote.headers?.find((h) => h.name === 'Authorization');
  assert.ok(authorization?.isSecret && /^Bearer \{\w+\}$/.test(authorization.value),
    `${path}: the remote sends the caller's token as a secret Authorization: Bearer header`);
  for (const name of remote.url.match(/\{(\w+)\}/g) ?? []) {
    assert.ok(remote.variables?.[name.slice(1, -1)], `${path}: remote URL variable ${name} is described`);
  }
}

function main() {
  const [version, serverPath, builtPath, bundle, manifestPath] = process.argv.slice(2);
  if (!manifestPath) {
    console.error('usage: node check_metadata.mjs VERSION SERVER_JSON BUILT_SERVER_JSON BUNDLE MANIFEST');
    process.exit(2);
  }
  const server = readJson(serverPath);
  const built = readJson(builtPath);
  checkServerJson(serverPath, server, version, bundle);
  checkServerJson(builtPath, built, version, bundle);

  // The copy for publishing is the checked-in file plus the bundle's hash.
  const sha256 = createHash('sha256').update(readFileSync(bundle)).digest('hex');
  const entry = built.packages.find((p) => p.registryType === 'mcpb');
  assert.equal(entry.fileSha256, sha256, `${builtPath}: fileSha256 of ${basename(bundle)}`);
  delete entry.fileSha256;
  assert.deepEqual(built, server, `${builtPath} differs from ${serverPath} beyond fileSha256`);

  const manifest = readJson(manifestPath);
  assert.equal(manifest.version, version, `${manifestPath}: version`);
  assert.equal(manifest.user_config?.token?.sensitive, true, `${manifestPath}: the token is sensitive`);
  console.log(`check_metadata: server.json, its published copy and the bundle manifest agree on ${version}`);
}

try {
  main();
} catch (error) {
  console.error(`check_metadata: FAILED\n${error.message}`);
  process.exit(1);
}
