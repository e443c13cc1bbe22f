#!/usr/bin/env bash
# Builds the release binary and the benchmark drivers, installs the Node
# peers' packages (bench/peer, from its lock file), then measures the release
# binary: `make bench`. Without node or npm the peers are left out. The HTTP
# figures need nginx (with its echo module) and wrk, which
# scripts/install-deps installs with the test tools.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps
if command -v npm >/dev/null 2>&1 && [ ! -d bench/peer/node_modules/@modelcontextprotocol/sdk ]; then
  (cd bench/peer && npm ci --no-audit --no-fund --loglevel=error >&2) || echo "bench: peer packages not installed" >&2
fi
if command -v npm >/dev/null 2>&1 && [ ! -d bench/tokens/node_modules/gpt-tokenizer ]; then
  (cd bench/tokens && npm ci --no-audit --no-fund --loglevel=error >&2) || echo "bench: tokenizer not installed" >&2
fi
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench -j "$(nproc)" --target qelkit-mcp qelkit_bench qelkit_http_bench >/dev/null
export QELKIT_MCP_BINARY="$PWD/build/bench/qelkit-mcp"
build/bench/bench/qelkit_bench
peer=""
[ -d bench/peer/node_modules/@modelcontextprotocol/sdk ] && command -v node >/dev/null && peer="$PWD/bench/peer/http_server.mjs"
build/bench/bench/qelkit_http_bench "$peer"
