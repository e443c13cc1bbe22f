#!/usr/bin/env bash
# Installs and tries what `make package` built (make test-package runs it):
#   the .deb: its fields, lintian, packed again to the same bytes with the
#     last commit's date inside, then installed with apt-get: the installed
#     binary through an MCP session, the copyright file naming every library
#     compiled in, the man page rendered, then purged;
#   the .mcpb: unpacked by the bundle CLI, started as its manifest says
#     through an MCP session, only glibc and common desktop libraries needed
#     (libstdc++ is linked in: objdump -T shows the version floor), and
#     the same copyright file inside;
#   the bundle's darwin entries: the manifest's platforms and override, and
#     the macOS binary it points at (scripts/check-macho);
#   server.json and the bundle manifest: the registry's official schema and
#     the publisher's rules, and the version of `qelkit-mcp --version`.
# The MCP sessions run against a local HTTPS stand-in for the platform
# (drive.mjs). Installs and removes a system package: run as root or with
# sudo. Usage: tests/package/run.sh [PACKAGE_DIR]   (default build/package)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
dir="$(cd "${1:-$root/build/package}" && pwd)"
mcpb=(node "$root/packaging/mcpb/node_modules/@anthropic-ai/mcpb/dist/cli/cli.js")
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8

passed=0
step() {
  echo "== $*"
}
pass() {
  passed=$((passed + 1))
  echo "   ok ($SECONDS s)"
}
fail() {
  echo "FAILED: $*" >&2
  echo "test-package: $passed passed, 1 failed" >&2
  exit 1
}

version_line="$("$dir/qelkit-mcp" --version)"
version="${version_line#qelkit-mcp }"
[[ "$version_line" =~ ^qelkit-mcp\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "unexpected --version output: $version_line"
deb="$dir/qelkit-mcp_${version}_$(dpkg --print-architecture).deb"
bundles=("$dir/qelkit-mcp-$version-linux-"*.mcpb)
bundle="${bundles[0]}"
[ -f "$deb" ] || fail "$deb is missing (make package)"
[ ${#bundles[@]} -eq 1 ] && [ -f "$bundle" ] || fail "expected one qelkit-mcp-$version-linux-*.mcpb in $dir"

work="$(mktemp -d "${TMPDIR:-/tmp}/qelkit-package.XXXXXX")"
installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then "${sudo[@]}" apt-get purge -y -qq qelkit-mcp >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# ajv for the schema check, from the lock file beside this script; a lock
# keeps parallel runs from installing at the same time.
(
  flock -w 300 9 || exit 1
  [ "$here/node_modules/.package-lock.json" -nt "$here/package-lock.json" ] ||
    (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
) 9>"${TMPDIR:-/tmp}/qelkit-package-npm.lock" || fail "npm ci in $here"

# A throw-away CA and a certificate for api.localhost signed by it.
bash "$here/../support/make-test-ca.sh" "$work" "qelkit package test CA" >"$work/openssl.log" 2>&1 || { cat "$work/openssl.log" >&2; fail "certificate generation"; }
mkdir -p "$work/home"
export PKG_CERT="$work/server.pem" PKG_KEY="$work/server.key" PKG_CA="$work/ca.pem"
export PKG_HOME="$work/home" PKG_VERSION="$version"

step "Debian package fields and lintian: $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Package)" = qelkit-mcp ] || fail "Package field"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version field is not $version"
depends="$(dpkg-deb -f "$deb" Depends)"
# libcurl4 is opened with dlopen, so it must be declared, and with it the
# CAs every HTTPS call needs; the others prove that dpkg-shlibdeps ran.
for want in libcurl4 ca-certificates libc6 libsecret-1-0; do
  [[ ", $depends," == *", $want"[\ ,]* ]] || fail "Depends lacks $want: $depends"
done
lintian_status=0
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors"
pass

# Packed again from the same build, at another time: the same bytes, since
# every date inside is the last commit's (SOURCE_DATE_EPOCH).
step "reproducible Debian package"
epoch="${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct)}"
first="$(sha256sum "$deb" | cut -d' ' -f1)"
sleep 1.1
cmake --build "$dir" --target deb >"$work/repack.log" 2>&1 || { cat "$work/repack.log" >&2; fail "packing the .deb again"; }
second="$(sha256sum "$deb" | cut -d' ' -f1)"
echo "   sha256 first:  $first"
echo "   sha256 second: $second"
[ "$first" = "$second" ] || fail "packing twice gave different .deb files"
stamp="$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')"
dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -tv --full-time >"$work/files.txt"
if grep -vF " $stamp " "$work/files.txt" >&2; then fail "files above are not dated $stamp (SOURCE_DATE_EPOCH $epoch)"; fi
mkdir "$work/deb" && dpkg-deb -x "$deb" "$work/deb"
changelog_date="$(zcat "$work/deb/usr/share/doc/qelkit-mcp/changelog.gz" | sed -n 's/^ -- .*>  //p')"
[ "$(date -u -d "$changelog_date" +%s)" = "$epoch" ] || fail "changelog date $changelog_date is not the commit's ($stamp)"
pass

step "installed package: MCP session, man page, removal"
if dpkg-query -W -f='${Status}' qelkit-mcp 2>/dev/null | grep -q 'install ok installed'; then
  fail "qelkit-mcp is already installed on this machine; remove it first (this test installs and purges its own build)"
fi
installed=1
"${sudo[@]}" apt-get install -y -qq "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get install"; }
[ "$(/usr/bin/qelkit-mcp --version)" = "$version_line" ] || fail "installed /usr/bin/qelkit-mcp is not $version_line"
for doc in copyright README.md; do
  [ -s "/usr/share/doc/qelkit-mcp/$doc" ] || fail "/usr/share/doc/qelkit-mcp/$doc is missing"
done
# Every library compiled into the binary, by the licence it comes under.
check_copyright() {
  local file="$1" want
  for want in "Files: *|License: Expat" "{fmt}|License: Expat with embedded exception" "toml++|License: Expat" \
    "JSON for Modern C++|License: Expat" "CLI11|License: BSD-3-clause" "Boost|License: BSL-1.0" \
    "GCC|License: GPL-3+ with GCC-exception-3.1"; do
    awk -v RS= -v name="${want%%|*}" -v licence="${want#*|}" \
      'index($0, name) && index($0, licence "\n") { found = 1 } END { exit !found }' "$file" ||
      fail "$file has no paragraph for ${want%%|*} under ${want#*|}"
  done
}
check_copyright /usr/share/doc/qelkit-mcp/copyright
node "$here/drive.mjs" binary /usr/bin/qelkit-mcp || fail "MCP session with the installed binary"

page="$(man -w qelkit-mcp)" || fail "man -w qelkit-mcp finds no page"
[ "$page" = /usr/share/man/man1/qelkit-mcp.1.gz ] || fail "man page at $page"
# No hyphenation and wide lines, so names can be searched for whole.
MANWIDTH=200 MANROFFOPT=-rHY=0 man --warnings -l "$page" >"$work/man.txt" 2>"$work/man.err" || fail "man -l $page"
[ ! -s "$work/man.err" ] || { cat "$work/man.err" >&2; fail "the man page renders with warnings"; }
for text in NAME SYNOPSIS OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES QEL_TOKEN_ "~/.qel/config.toml"; do
  grep -qF -- "$text" "$work/man.txt" || fail "the man page lacks \"$text\""
done
# Every option of --help is in the page: it was made from this binary.
for option in $(/usr/bin/qelkit-mcp --help | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u); do
  grep -qF -- "$option" "$work/man.txt" || fail "the man page lacks $option, which --help shows"
done

"${sudo[@]}" apt-get purge -y -qq qelkit-mcp >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get purge"; }
installed=0
[ ! -e /usr/bin/qelkit-mcp ] && [ ! -e /usr/share/man/man1/qelkit-mcp.1.gz ] || fail "files left after purge"
pass

step "MCP bundle: $(basename "$bundle")"
"${mcpb[@]}" unpack "$bundle" "$work/bundle" >"$work/unpack.log" 2>&1 || { cat "$work/unpack.log" >&2; fail "mcpb unpack"; }
node "$here/drive.mjs" bundle "$work/bundle" || fail "MCP session with the bundle's server"
# A bundle is installed on desktops of any distribution: beyond glibc (with
# GCC's libgcc_s, which every glibc system has) it may need only libsecret
# and GLib (libcurl is opened at run time). Link anything else statically or
# header-only under QEL_PORTABLE.
entry="$work/bundle/$(node -p 'require(process.argv[1]).server.entry_point' "$work/bundle/manifest.json")"
allowed='^(libc|libm|libdl|libpthread|librt|libgcc_s|libsecret-1|libglib-2\.0|libgobject-2\.0|libgio-2\.0)\.so\.[0-9]+$|^ld-linux'
for lib in $(readelf -d "$entry" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  [[ "$lib" =~ $allowed ]] || fail "the bundle's binary needs $lib, which desktops do not commonly have"
done
# The C++ runtime is linked in, so no symbol version of libstdc++ is needed
# and glibc's is the floor: 2.34 at most (RHEL 9 and its rebuilds). libgcc_s
# versions must stay those of GCC 4 and older, which every system has.
objdump -T "$entry" >"$work/dynsym.txt"
if grep -oE '\b(GLIBCXX|CXXABI)_[0-9.]+' "$work/dynsym.txt" | sort -u | grep . >&2; then
  fail "the bundle's binary needs the libstdc++ versions above"
fi
floor="$(grep -oE '\bGLIBC_[0-9.]+' "$work/dynsym.txt" | sort -uV | tail -n 1)"
gcc_floor="$(grep -oE '\bGCC_[0-9.]+' "$work/dynsym.txt" | sort -uV | tail -n 1)"
echo "   objdump -T: highest versions needed $floor, ${gcc_floor:-no GCC_}; no GLIBCXX_ or CXXABI_"
[ "$(printf '%s\n' "$floor" GLIBC_2.34 | sort -V | tail -n 1)" = GLIBC_2.34 ] ||
  fail "the bundle's binary needs $floor, newer than glibc 2.34: $(grep -F "($floor)" "$work/dynsym.txt" | awk '{print $NF}' | tr '\n' ' ')"
[ -z "$gcc_floor" ] || [ "$(printf '%s\n' "$gcc_floor" GCC_4.9 | sort -V | tail -n 1)" = GCC_4.9 ] ||
  fail "the bundle's binary needs $gcc_floor of libgcc_s"
check_copyright "$work/bundle/copyright"
pass

step "MCP bundle: the darwin entries"
# The manifest names darwin beside linux, and its darwin override starts the
# macOS binary inside the bundle: a universal Mach-O of both architectures
# that scripts/check-macho accepts (macOS 11, libSystem alone, signed on
# arm64). The Homebrew formula builds the same version.
node -e '
  const m = require(process.argv[1]);
  const platforms = m.compatibility?.platforms ?? [];
  if (!platforms.includes("darwin") || !platforms.includes("linux")) throw new Error(`platforms ${platforms}`);
  const command = m.server?.mcp_config?.platform_overrides?.darwin?.command;
  if (command !== "${__dirname}/server/darwin/qelkit-mcp") throw new Error(`darwin command ${command}`);
  if (m.server.mcp_config.command === command) throw new Error("the darwin command is the default one");
' "$work/bundle/manifest.json" || fail "the manifest's darwin entries"
darwin="$work/bundle/server/darwin/qelkit-mcp"
[ -x "$darwin" ] || fail "the bundle has no executable server/darwin/qelkit-mcp"
mkdir -p "$work/macho/universal"
cp "$darwin" "$work/macho/universal/qelkit-mcp"
lipo="$(command -v llvm-lipo || command -v llvm-lipo-14)"
for arch in arm64 x86_64; do
  mkdir -p "$work/macho/$arch"
  "$lipo" "$darwin" -thin "$arch" -output "$work/macho/$arch/qelkit-mcp" || fail "no $arch slice in the darwin binary"
done
"$root/scripts/check-macho" "$work/macho" || fail "the bundle's macOS binary"
grep -q "^  url \".*v$version.tar.gz\"" "$root/packaging/homebrew/qelkit-mcp.rb" ||
  fail "packaging/homebrew/qelkit-mcp.rb does not build version $version"
pass

step "server.json and the bundle manifest carry version $version"
node "$here/check_metadata.mjs" "$version" "$root/server.json" "$dir/server.json" "$bundle" \
  "$work/bundle/manifest.json" "$root/deploy/Dockerfile" || fail "package descriptions"
pass

echo "test-package: $passed passed, 0 failed ($SECONDS s)"
