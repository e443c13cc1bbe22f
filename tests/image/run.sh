#!/usr/bin/env bash
# Runs the image `make image` built (make test-image runs this):
#   its description: the registry's ownership label with server.json's name,
#     the entry point qelkit-mcp with no default arguments (stdio);
#   stdio mode, started as MCP clients start an OCI package (IMAGE plus the
#     package arguments): handshake, tool list, one call to the platform;
#   HTTP mode (--http): GET /healthz, handshake and one call carrying the
#     caller's bearer token, then SIGTERM.
# Both sessions run tests/package/drive.mjs against its HTTPS stand-in for the
# platform. With podman able to start containers, the image runs in one
# (host network, loopback only). Where it cannot (cgroups or rlimits refused,
# as on the build machines), the image's exported root filesystem runs under
# chroot as the image's user, inside a private network namespace (unshare -n)
# that holds the mock platform too; the output says which way ran.
# Needs root. Usage: tests/image/run.sh IMAGE   (e.g. localhost/qelkit-mcp:1.0.0)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
image="${1:?usage: tests/image/run.sh IMAGE}"
drive="$root/tests/package/drive.mjs"
[ "$(id -u)" -eq 0 ] || { echo "test-image: run as root (podman storage, chroot, unshare)" >&2; exit 1; }
export LC_ALL=C.UTF-8

passed=0
step() { echo "== $*"; }
pass() {
  passed=$((passed + 1))
  echo "   ok ($SECONDS s)"
}
fail() {
  echo "FAILED: $*" >&2
  echo "test-image: $passed passed, 1 failed" >&2
  exit 1
}

work="$(mktemp -d "${TMPDIR:-/tmp}/qelkit-image.XXXXXX")"
container=""
cleanup() {
  if [ -n "$container" ]; then podman rm -f "$container" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

inspect() { podman image inspect --format "$1" "$image"; }

step "image description: $image"
podman image exists "$image" || fail "no image $image (make image)"
name="$(node -p 'require(process.argv[1]).name' "$root/server.json")"
label="$(inspect '{{ index .Labels "io.modelcontextprotocol.server.name" }}')"
[ "$label" = "$name" ] || fail "label io.modelcontextprotocol.server.name is '$label', server.json's name is '$name'"
[ "$(inspect '{{json .Config.Entrypoint}}')" = '["qelkit-mcp"]' ] || fail "entry point $(inspect '{{json .Config.Entrypoint}}')"
cmd="$(inspect '{{json .Config.Cmd}}')"
[[ "$cmd" == null || "$cmd" == "[]" ]] || fail "default arguments $cmd: a client starting the image would not get stdio"
user="$(inspect '{{.Config.User}}')"
[[ "$user" =~ ^[0-9]+:[0-9]+$ ]] && [ "${user%%:*}" -ne 0 ] || fail "the image's user is '$user', not a numeric non-root uid:gid"
pass

# The mock platform's CA and certificate for api.localhost.
bash "$root/tests/support/make-test-ca.sh" "$work" "qelkit image test CA" >"$work/openssl.log" 2>&1 ||
  { cat "$work/openssl.log" >&2; fail "certificate generation"; }
mkdir -p "$work/home"
export PKG_CERT="$work/server.pem" PKG_KEY="$work/server.key" PKG_CA="$work/ca.pem" PKG_HOME="$work/home"
export PKG_VERSION="$(sed -n 's/^project([^)]* VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"

# The launcher drive.mjs starts as "the server": the image with the
# arguments it is given, and QEL_TOKEN when it is set.
launch="$work/launch"
if podman_error="$(timeout 120 podman run --rm --network=none "$image" --version 2>&1)"; then
  way="podman run -i --rm --network=host (a container)"
  cat >"$launch" <<EOF
#!/bin/sh
exec podman run -i --rm --network=host -v "$work/ca.pem:/tmp/test-ca.pem:ro" -e SSL_CERT_FILE=/tmp/test-ca.pem \
  \${QEL_TOKEN+-e QEL_TOKEN} "$image" "\$@"
EOF
  in_namespace=()
else
  way="the exported root filesystem under chroot as $user in a private network namespace (podman cannot start a container here: $(printf '%s' "$podman_error" | tail -n 1))"
  rootfs="$work/rootfs"
  mkdir "$rootfs"
  container="$(podman create "$image")"
  podman export "$container" | tar -C "$rootfs" --numeric-owner -xf - || fail "podman export"
  podman rm -f "$container" >/dev/null
  container=""
  cp "$work/ca.pem" "$rootfs/tmp/test-ca.pem" && chmod 644 "$rootfs/tmp/test-ca.pem"
  # The image's environment (PATH, HOME), as a container would get it.
  image_env="$(inspect '{{range .Config.Env}}{{printf "%q " .}}{{end}}')"
  cat >"$launch" <<EOF
#!/bin/sh
exec chroot --userspec=$user --groups=${user#*:} "$rootfs" /usr/bin/env -i $image_env SSL_CERT_FILE=/tmp/test-ca.pem \
  \${QEL_TOKEN+"QEL_TOKEN=\$QEL_TOKEN"} qelkit-mcp "\$@"
EOF
  # The mock and the server share the namespace's loopback, and nothing else.
  in_namespace=(unshare -n -- sh -c 'ip link set lo up && exec "$@"' sh)
  export PKG_HTTP_HOST=0.0.0.0  # as deployed; only this namespace can reach it
fi
chmod 755 "$launch"
echo "test-image: runs $way"

step "stdio mode: handshake, tool list, one call"
"${in_namespace[@]}" node "$drive" binary "$launch" || fail "stdio session with the image"
pass

step "HTTP mode: health check, one call with a bearer token"
"${in_namespace[@]}" node "$drive" http "$launch" || fail "HTTP session with the image"
pass

echo "test-image: $passed passed, 0 failed ($SECONDS s); ran $way"
