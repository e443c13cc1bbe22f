// Checks the descriptions that travel with the packages against the binary
// they describe:
//   server.json (checked in) and the copy `make package` writes for
//   publishing: the registry's official schema (copied unchanged beside this
//   script) and the publisher's checks beyond it (the current $schema, the
//   OCI package as <registry>/<name>:<version>, the image's ownership label
//   in deploy/Dockerfile), the version, the bundle file they name and its
//   SHA-256, the secret token and the remote endpoint;
//   the bundle's manifest: the version, the token kept secret, the icon.
//
//   node check_metadata.mjs VERSION SERVER_JSON BUILT_SERVER_JSON BUNDLE MANIFEST DOCKERFILE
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

const schemaFile = 'server-2025-12-11.schema.json';
const schema = readJson(join(here, schemaFile));

function checkSchema(path, document) {
  const ajv = new Ajv({ allErrors: true, strict: false });
  addFormats(ajv);
  const validate = ajv.compile(schema);
  assert.ok(validate(document), `${path} does not follow the registry schema ${schemaFile}:\n${ajv.errorsText(validate.errors, { separator: '\n' })}`);
  // The publisher refuses any $schema but the current one; templated
  // remote URLs are allowed only from this version on.
  assert.equal(document.$schema, schema.$id, `${path}: $schema`);
}

// The publisher's form of an OCI package: the image reference alone, with
// registry and tag; the older registryBaseUrl and version are refused.
function checkOciPackage(path, p, name, version) {
  assert.match(p.identifier, /^[a-z0-9.-]+(:[0-9]+)?\/[a-z0-9._\/-]+:[\w][\w.-]*$/,
    `${path}: oci identifier ${p.identifier} is not <registry>/<name>:<tag>`);
  assert.ok(p.identifier.endsWith(`:${version}`), `${path}: oci identifier ${p.identifier} is not tagged ${version}`);
  for (const field of ['registryBaseUrl', 'version']) {
    assert.equal(p[field], undefined, `${path}: oci package has ${field}, which the registry refuses`);
  }
}

function checkServerJson(path, server, version, bundle) {
  checkSchema(path, server);
  assert.equal(server.version, version, `${path}: version`);
  for (const p of server.packages) {
    if (p.registryType === 'oci') checkOciPackage(path, p, server.name, version);
    else assert.equal(p.version, version, `${path}: ${p.registryType} package version`);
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
  const [version, serverPath, builtPath, bundle, manifestPath, dockerfile] = process.argv.slice(2);
  if (!dockerfile) {
    console.error('usage: node check_metadata.mjs VERSION SERVER_JSON BUILT_SERVER_JSON BUNDLE MANIFEST DOCKERFILE');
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

  // The registry proves the image is this server's by this label.
  const label = readFileSync(dockerfile, 'utf8').match(/^LABEL io\.modelcontextprotocol\.server\.name="([^"]*)"$/m);
  assert.equal(label?.[1], server.name, `${dockerfile}: label io.modelcontextprotocol.server.name`);

  const manifest = readJson(manifestPath);
  assert.equal(manifest.version, version, `${manifestPath}: version`);
  assert.equal(manifest.user_config?.token?.sensitive, true, `${manifestPath}: the token is sensitive`);
  const icon = join(dirname(manifestPath), manifest.icon ?? '');
  assert.ok(manifest.icon && readFileSync(icon).subarray(1, 4).toString() === 'PNG', `${manifestPath}: icon ${manifest.icon} is a PNG in the bundle`);
  console.log(`check_metadata: server.json and its published copy follow ${schemaFile} and the publisher's rules; ` +
    `with the bundle manifest they agree on ${version}`);
}

try {
  main();
} catch (error) {
  console.error(`check_metadata: FAILED\n${error.message}`);
  process.exit(1);
}
