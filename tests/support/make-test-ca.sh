#!/usr/bin/env bash
# Writes a throw-away CA (ca.pem, ca.key) and a certificate for api.localhost,
# localhost and 127.0.0.1 signed by it (server.pem, server.key) into DIR, for
# the scripts that serve a stand-in platform over HTTPS.
#   make-test-ca.sh DIR "CA NAME"
set -euo pipefail
dir="$1"
name="${2:-qelkit test CA}"
openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
  -keyout "$dir/ca.key" -out "$dir/ca.pem" -days 2 -subj "/CN=$name" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
  -keyout "$dir/server.key" -out "$dir/server.csr" -subj "/CN=api.localhost"
printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
  "extendedKeyUsage=serverAuth" "subjectAltName=DNS:api.localhost,DNS:localhost,IP:127.0.0.1" \
  >"$dir/server.ext"
openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
  -set_serial "0x$(openssl rand -hex 8)" -days 2 -sha256 -extfile "$dir/server.ext" \
  -out "$dir/server.pem"
