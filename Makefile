# Two entry points: `make run` builds a release binary and serves MCP on
# stdin/stdout; `make test` builds everything and runs the whole suite.
# `make package` builds the Debian package and the MCP bundle (with the
# macOS binary that `make macos` cross-builds);
# `make test-package` installs and tries them. `make image` builds the
# container image with podman, `make test-image` runs it. `make fuzz` builds the
# libFuzzer targets with clang and runs each for FUZZ_SECONDS.
BUILD_DIR ?= build
PACKAGE_DIR ?= $(BUILD_DIR)/package
JOBS ?= $(shell nproc)
# Most tests wait on pipes, sockets and the mock platform's delays rather
# than compute, so ctest runs twice as many at once as there are cores.
TEST_JOBS ?= $(shell echo $$(( $$(nproc) * 2 )))
ARGS ?=
FUZZ_SECONDS ?= 60
MCPB_CLI := packaging/mcpb/node_modules/.package-lock.json
BUILDFLAGS := DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
# The compiler cache keys files by their path below the clone and not by the
# build folder, so another clone or build folder of the same sources hits it.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# The test programs share a precompiled header; the cache may reuse results
# made with it (its defines and time stamps cannot change what they compile).
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime

.PHONY: run test test-asan test-tsan test-poll soak bench-programs check-layers build release deps deps-build deps-package deps-fuzz deps-image \
  deps-macos macos check-macos macos-archives package test-package image test-image fuzz bench install clean
SOAK_CALLS ?= 20000
# The suites that run calls, cancellations and connections concurrently, and
# the test programs that hold them.
TSAN_TESTS ?= ^(Protocol|Handshake|ModernProtocol|HttpTransport|ToolSelection|ApiClient|Robustness|WorkerPool|TrustStore|Consent|Progress)\.
TSAN_TARGETS ?= qelkit-mcp e2e_protocol_test e2e_modern_protocol_test e2e_http_transport_test \
  e2e_tool_selection_test e2e_api_client_test e2e_robustness_test unit_worker_pool_test e2e_trust_store_test \
  e2e_consent_test e2e_progress_test

deps-build:
	@scripts/install-deps --build-only

deps:
	@scripts/install-deps

deps-package:
	@scripts/install-deps --package

deps-fuzz:
	@scripts/install-deps --fuzz

deps-image:
	@scripts/install-deps --image

deps-macos:
	@scripts/install-deps --macos

# Ninja rather than make: make compiles a layer's files only once the layers
# below it are archived, so every layer's slowest file left cores idle; Ninja
# waits only for the final link. A folder that make configured earlier keeps
# its generator (CMake refuses to switch one).
RELEASE_GENERATOR := $(if $(wildcard $(BUILD_DIR)/release/CMakeCache.txt),,-G Ninja)
release: deps-build
	@cmake -S . -B $(BUILD_DIR)/release $(RELEASE_GENERATOR) -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF >/dev/null
	@cmake --build $(BUILD_DIR)/release -j $(JOBS) --target qelkit-mcp >&2

run: release
	@exec $(BUILD_DIR)/release/qelkit-mcp $(ARGS)

# The test build keeps line tables only (-g1): full debug information made
# every file a third slower to compile, and failures still name their lines.
# Ninja too, as for the release: under make, the tools layer's one long unit
# kept a core idle until it was done (a fresh clone's make test took 4 min
# 50 s with make, 2 min 45 s with Ninja).
TEST_GENERATOR := $(if $(wildcard $(BUILD_DIR)/test/CMakeCache.txt),,-G Ninja)
build: deps
	cmake -S . -B $(BUILD_DIR)/test $(TEST_GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_WERROR=ON \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
	cmake --build $(BUILD_DIR)/test -j $(JOBS)

test: build
	cd $(BUILD_DIR)/test && ctest --output-on-failure -j $(TEST_JOBS)

test-asan: deps
	cmake -S . -B $(BUILD_DIR)/asan -DCMAKE_BUILD_TYPE=Debug -DQEL_SANITIZE=ON -DQEL_WERROR=ON
	cmake --build $(BUILD_DIR)/asan -j $(JOBS)
	cd $(BUILD_DIR)/asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)

# The concurrency tests again, against a server built with ThreadSanitizer
# (a report in the server's stderr fails the test that started it).
test-tsan: deps
	cmake -S . -B $(BUILD_DIR)/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_SANITIZE_THREAD=ON -DQEL_WERROR=ON
	cmake --build $(BUILD_DIR)/tsan -j $(JOBS) --target $(TSAN_TARGETS)
	cd $(BUILD_DIR)/tsan && TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	  ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

# One server process, $(SOAK_CALLS) mixed calls with injected faults.
soak: build
	cmake --build $(BUILD_DIR)/test -j $(JOBS) --target qelkit_soak
	$(BUILD_DIR)/test/tests/qelkit_soak $(SOAK_CALLS) 64

# The whole suite again with the transfer loop waiting through poll(), the
# readiness wait macOS runs, instead of Linux's epoll.
test-poll: deps
	cmake -S . -B $(BUILD_DIR)/poll -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_WERROR=ON -DQEL_POLL_READINESS=ON \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
	cmake --build $(BUILD_DIR)/poll -j $(JOBS)
	cd $(BUILD_DIR)/poll && ctest --output-on-failure -j $(TEST_JOBS)

# The benchmark drivers, compiled without running them (CI keeps them building).
bench-programs: build
	cmake --build $(BUILD_DIR)/test -j $(JOBS) --target bench_programs

# Every header of src/ compiled alone against its own layer's include folder
# (syntax only): a header that reaches upward fails here even when no source
# of its layer includes it. Includes through '..' fail at configure time in
# every build. The layer libraries are built first with the test build's
# flags, so they come from the compiler cache after make test.
check-layers: deps-build
	cmake -S . -B $(BUILD_DIR)/layers -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_BUILD_TESTS=OFF -DQEL_CHECK_HEADERS=ON \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
	cmake --build $(BUILD_DIR)/layers -j $(JOBS) --target check_headers

# The bundle CLI, pinned by packaging/mcpb/package-lock.json.
$(MCPB_CLI): packaging/mcpb/package-lock.json | deps-package
	cd packaging/mcpb && npm ci --no-audit --no-fund --loglevel=error

# A release build of its own, with Debian's hardening flags, fmt and toml++
# compiled in (QEL_PORTABLE) so the bundle runs beyond Debian; the .deb, the
# .mcpb and the server.json to publish land in $(PACKAGE_DIR).
package: deps-package $(MCPB_CLI) macos
	cmake -S . -B $(PACKAGE_DIR) -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF \
	  -DQEL_PORTABLE=ON -DQEL_PACKAGING=ON -DQEL_MACOS_BINARY=$(abspath $(MACOS_DIR))/universal/qelkit-mcp \
	  -DCMAKE_CXX_FLAGS="$$($(BUILDFLAGS) CXXFLAGS) $$($(BUILDFLAGS) CPPFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(BUILDFLAGS) LDFLAGS)"
	cmake --build $(PACKAGE_DIR) -j $(JOBS) --target deb bundle

# Installs the .deb and starts it, starts the bundle, lints, checks versions.
test-package: package
	tests/package/run.sh $(PACKAGE_DIR)

# deploy/Dockerfile built by podman into localhost/qelkit-mcp:VERSION, from
# a Debian 12 base made by debootstrap and cached in IMAGE_CACHE
# (scripts/build-image); no container registry is needed.
image: deps-image
	scripts/build-image

# The image in stdio mode and in HTTP mode against the mock platform
# (tests/image/run.sh says how it starts it where containers cannot start).
test-image: image
	tests/image/run.sh localhost/qelkit-mcp:$$(sed -n 's/^project([^)]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# The macOS binaries, cross-built on Debian 12 (scripts/build-macos): Zig
# 0.11 from npm, pinned by packaging/macos/toolchain's lock file and
# installed into MACOS_DIR; then their Mach-O headers checked.
MACOS_DIR ?= $(BUILD_DIR)/macos
MACOS_ZIG := $(MACOS_DIR)/toolchain/node_modules/.package-lock.json
$(MACOS_ZIG): packaging/macos/toolchain/package-lock.json | deps-macos
	mkdir -p $(MACOS_DIR)/toolchain
	cp packaging/macos/toolchain/package.json packaging/macos/toolchain/package-lock.json $(MACOS_DIR)/toolchain/
	cd $(MACOS_DIR)/toolchain && npm ci --no-audit --no-fund --loglevel=error

macos: deps-macos $(MACOS_ZIG)
	scripts/build-macos $(MACOS_DIR) $(JOBS)

check-macos: macos
	scripts/check-macho $(MACOS_DIR)

# The release archives qelkit-mcp-VERSION-macos-arm64.tar.gz and
# -macos-x86_64.tar.gz, in MACOS_DIR.
macos-archives: macos
	scripts/pack-macos-archives $(MACOS_DIR)

# The libFuzzer targets of fuzz/, built by clang with ASan and UBSan in a
# build directory of their own; each runs FUZZ_SECONDS on a copy of its seeds
# (fuzz/run.sh), one at a time. Fails when any target finds a crash.
# QEL_PORTABLE compiles toml++ and fmt in from their headers, so the fuzzer
# sees (and is guided by) the TOML parser's own branches too.
fuzz: deps-fuzz
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_DIR)/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_FUZZ=ON \
	  -DQEL_PORTABLE=ON -DQEL_BUILD_TESTS=OFF
	cmake --build $(BUILD_DIR)/fuzz -j $(JOBS) --target fuzzers
	fuzz/run.sh $(BUILD_DIR)/fuzz $(FUZZ_SECONDS)

bench:
	bench/run.sh

install: release
	cmake --install $(BUILD_DIR)/release

clean:
	rm -rf $(BUILD_DIR)
