#!/usr/bin/env bash
# Builds the release binary and the benchmark drivers, then measures the
# release binary: `make bench`. The HTTP figures need nginx (with its echo
# module) and wrk, which scripts/install-deps installs with the test tools.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench -j "$(nproc)" --target qelkit-mcp qelkit_bench qelkit_http_bench >/dev/null
export QELKIT_MCP_BINARY="$PWD/build/bench/qelkit-mcp"
build/bench/bench/qelkit_bench
peer=""
[ -d bench/peer/node_modules/@modelcontextprotocol/sdk ] && command -v node >/dev/null && peer="$PWD/bench/peer/http_server.mjs"
build/bench/bench/qelkit_http_bench "$peer"
