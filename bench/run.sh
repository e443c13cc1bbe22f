#!/usr/bin/env bash
# Builds the release binary and the benchmark driver, installs the Node peer's
# packages (bench/peer, from its lock file), then measures the release
# binary: `make bench`. Without node or npm the peer is left out.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps
if command -v npm >/dev/null 2>&1 && [ ! -d bench/peer/node_modules/@modelcontextprotocol/sdk ]; then
  (cd bench/peer && npm ci --no-audit --no-fund --loglevel=error >&2) || echo "bench: peer packages not installed" >&2
fi
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench -j "$(nproc)" --target qelkit-mcp qelkit_bench >/dev/null
QELKIT_MCP_BINARY="$PWD/build/bench/qelkit-mcp" build/bench/bench/qelkit_bench
