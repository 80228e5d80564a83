#!/usr/bin/env bash
# Runs a command in a private network and mount namespace in which the services' real host names
# lead to loopback stand-ins: each host gets its own 127.0.0.x address in a hosts file of our own,
# one test CA signs a certificate for all of them, and the CA is appended to a copy of the system
# CA bundle that libcurl reads. The web engine trusts the CA through an NSS database that the
# tests make in their HOME (see lib.js).
#
#   netns.sh COMMAND...
#
# With TELVAR_NETNS_PORT=PORT that port of the namespace's loopback is also reached at the same
# port of this machine's loopback (forward.js, through a socket file both sides see).
#
# Where the machine refuses namespaces the command is not run: the reason goes to standard error,
# the command line is appended to $TELVAR_PAGE_SKIPPED (when set) and the exit code is 77.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

if [ "${TELVAR_IN_NETNS:-}" != 1 ]; then
  if [ "$(id -u)" -eq 0 ]; then ns=(--mount --net); else ns=(--map-root-user --mount --net); fi
  if ! why="$(unshare "${ns[@]}" true 2>&1)"; then
    echo "SKIPPED: this machine refuses private namespaces (unshare ${ns[*]}: $why);" \
         "the page tests need them to reach their stand-ins under the real host names" >&2
    if [ -n "${TELVAR_PAGE_SKIPPED:-}" ]; then echo "$*" >>"$TELVAR_PAGE_SKIPPED"; fi
    exit 77
  fi
  if [ -z "${TELVAR_NETNS_PORT:-}" ]; then
    TELVAR_IN_NETNS=1 exec unshare "${ns[@]}" "$0" "$@"
  fi
  across="$(mktemp -d "${TMPDIR:-/tmp}/telvar-netns-port-XXXXXX")"
  node "$here/forward.js" tcp "$TELVAR_NETNS_PORT" "$across/port.sock" &
  outside=$!
  trap 'kill "$outside" 2>/dev/null || true; wait "$outside" 2>/dev/null || true; rm -rf "$across"' EXIT
  rc=0
  TELVAR_IN_NETNS=1 TELVAR_NETNS_SOCKET="$across/port.sock" unshare "${ns[@]}" "$0" "$@" || rc=$?
  exit $rc
fi

ip link set lo up
work="$(mktemp -d "${TMPDIR:-/tmp}/telvar-netns-XXXXXX")"
inside=""
trap 'if [ -n "$inside" ]; then kill "$inside" 2>/dev/null || true; wait "$inside" 2>/dev/null || true; fi
  rm -rf "$work"' EXIT
if [ -n "${TELVAR_NETNS_SOCKET:-}" ]; then
  node "$here/forward.js" unix "$TELVAR_NETNS_SOCKET" "$TELVAR_NETNS_PORT" &
  inside=$!
fi

# host name -> address, one address per host (hosts.txt: "name address" lines).
hosts_list="$here/hosts.txt"
{
  echo "127.0.0.1 localhost"
  echo "::1 localhost"
  grep -v '^#' "$hosts_list" | awk 'NF == 2 { print $2, $1 }'
} >"$work/hosts"

names="$(grep -v '^#' "$hosts_list" | awk 'NF == 2 { print $1 }')"
san="$(for n in $names; do printf 'DNS:%s,' "$n"; done)"
san="${san%,}"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=TELVAR page tests CA" \
  -keyout "$work/ca.key" -out "$work/ca.pem" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=telvar stand-ins" \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" >"$work/ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -days 2 -extfile "$work/ext" -out "$work/server.pem" 2>/dev/null

bundle=/etc/ssl/certs/ca-certificates.crt
cat "$bundle" "$work/ca.pem" >"$work/ca-bundle.crt"
mount --bind "$work/ca-bundle.crt" "$bundle"
mount --bind "$work/hosts" /etc/hosts

export TELVAR_TEST_CA="$work/ca.pem" TELVAR_TEST_CERT="$work/server.pem" TELVAR_TEST_KEY="$work/server.key"
export TELVAR_TEST_HOSTS="$hosts_list"
"$@"
