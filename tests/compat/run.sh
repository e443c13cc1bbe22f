#!/usr/bin/env bash
# Runs one Node script that drives qelkit-mcp (sdk_compat.mjs,
# client_v2_compat.mjs, ...; a path relative to this folder): the binary
# driven by an official MCP client against a local HTTPS stand-in for the
# platform. The script's packages are installed from the lock file in the
# script's own folder. Needs QELKIT_MCP_BINARY, and QEL_TOOL_TABLE (the
# tool_table.json the test build writes into its tests/ folder) for the
# scripts that count the listed tools. Exit codes: 0 passed, 1 failed,
# 77 skipped (npm or openssl missing, the npm registry out of reach, or the
# script itself exited 77 for a missing tool).
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
script="${1:?usage: run.sh SCRIPT.mjs}"
script_path="$(cd "$here" && realpath -e -- "$script")" || { echo "FAILED: no script $script" >&2; exit 1; }
packages="$(dirname "$script_path")"
skip() {
  echo "SKIPPED: $*" >&2
  exit 77
}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

command -v npm >/dev/null 2>&1 || skip "npm is not installed"
command -v openssl >/dev/null 2>&1 || skip "openssl is not installed"

binary="${QELKIT_MCP_BINARY:-}"
[ -n "$binary" ] || fail "QELKIT_MCP_BINARY is not set"
[ -x "$binary" ] || fail "server binary $binary is missing or not executable"

work="$(mktemp -d "${TMPDIR:-/tmp}/qelkit-compat.XXXXXX")" || fail "mktemp"
trap 'rm -rf "$work"' EXIT

network_trouble() {
  grep -qiE 'ENOTFOUND|EAI_AGAIN|ECONNREFUSED|ECONNRESET|ETIMEDOUT|network|proxy|403|401' "$1"
}

# The packages live in node_modules next to the script (ignored by git),
# installed from the lock file there; a lock keeps parallel test runs from
# installing at the same time.
install_clients() {
  source "$here/node-runtime.sh"
  use_node 20 2>"$work/node.log" || {
    network_trouble "$work/node.log" && skip "npm registry not reachable: $(tail -n 3 "$work/node.log" | tr '\n' ' ')"
    fail "no Node.js 20 or later: $(cat "$work/node.log")"
  }
  # A copy of the lock file marks what node_modules was installed from.
  cmp -s "$packages/package-lock.json" "$packages/node_modules/.installed-from-lock" && return 0
  if ! (cd "$packages" && timeout 240 npm ci --no-audit --no-fund --loglevel=error >"$work/npm.log" 2>&1); then
    network_trouble "$work/npm.log" && skip "npm registry not reachable: $(tail -n 3 "$work/npm.log" | tr '\n' ' ')"
    cat "$work/npm.log" >&2
    fail "npm ci failed"
  fi
  cp "$packages/package-lock.json" "$packages/node_modules/.installed-from-lock"
}
if command -v flock >/dev/null 2>&1; then
  exec 9>"${TMPDIR:-/tmp}/qelkit-compat-npm.lock"
  flock -w 300 9 || fail "another npm install holds the lock"
  install_clients
  flock -u 9
else
  install_clients
fi

# A throw-away CA and a certificate for api.localhost (and 127.0.0.1) signed by it.
bash "$here/../support/make-test-ca.sh" "$work" "qelkit compat CA" >"$work/openssl.log" 2>&1 || { cat "$work/openssl.log" >&2; fail "certificate generation"; }
mkdir -p "$work/home"

export QELKIT_MCP_BINARY="$binary"
export COMPAT_CERT="$work/server.pem" COMPAT_KEY="$work/server.key" COMPAT_CA="$work/ca.pem"
export COMPAT_HOME="$work/home"
# Clients that reach the stand-in or a TLS proxy in front of the server
# trust the throw-away CA.
export NODE_EXTRA_CA_CERTS="$work/ca.pem"
# Scripts leave what they write (results, configurations, logs) here.
export COMPAT_WORK="$work"
timeout 180 node "$script_path"
status=$?
[ "$status" -eq 124 ] && fail "$script did not finish within 180 s"
[ "$status" -eq 77 ] && exit 77
[ "$status" -eq 0 ] || exit 1
exit 0
