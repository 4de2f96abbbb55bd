#!/usr/bin/env bash
# `./dev run` touches nothing outside loopback: tools/run-local.sh runs under strace until the
# program has loaded its configuration, and every address that the program, the stand-in and
# their children connect or send to must lie in 127.0.0.0/8 or be ::1. The run must also have
# asked the stand-in's own name server, so that the check cannot pass by doing nothing.
#
#   stays_on_loopback.sh <build folder>
set -euo pipefail

build="$(cd "${1:?build folder}" && pwd)"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/tolvi-loopback.XXXXXX")"
trace="$work/trace"
leader=""

# Ends what this script started: the process group that strace leads.
finish() {
  if [ -n "$leader" ] && kill -0 -- "-$leader" 2>/dev/null; then
    kill -TERM -- "-$leader" 2>/dev/null || true
    for _ in $(seq 1 50); do
      kill -0 -- "-$leader" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$leader" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT

fail() {
  echo "stays_on_loopback: $*" >&2
  echo "--- run output" >&2
  cat "$work/out" >&2 || true
  exit 1
}

# A process table of its own (when allowed), so that the program's single-instance check never
# sees a program that another test started on this machine.
isolate=()
if [ "$(id -u)" -eq 0 ] && unshare --pid --fork --mount-proc true 2>/dev/null; then
  isolate=(unshare --pid --fork --mount-proc)
fi

# Without DISPLAY the script starts a virtual X server of its own: the program's windows never
# appear on the display that the other tests share.
# strace leads the process group; on a stop signal (-I 1) it ends the trace with every line
# written, and the rest of the group is stopped after the check.
setsid env -u DISPLAY strace -I 1 -f -qq -e trace=connect,sendto,sendmsg,sendmmsg -e signal=none -o "$trace" \
  "${isolate[@]}" "$root/tools/run-local.sh" "$build" "$work/run" >"$work/out" 2>&1 &
leader=$!

loaded=""
for _ in $(seq 1 900); do
  if grep -rqs --include='*.log' '"configuration loaded"' "$work/run"; then
    loaded=yes
    break
  fi
  kill -0 "$leader" 2>/dev/null || break
  sleep 0.1
done
[ -n "$loaded" ] || fail "the program did not load its configuration"
# The login window and the requests that follow start-up.
sleep 2

kill -TERM "$leader" 2>/dev/null || true
for _ in $(seq 1 100); do
  kill -0 "$leader" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$leader" 2>/dev/null && fail "strace did not stop"

families=$(grep -o 'sa_family=AF_INET6\?' "$trace" | wc -l)
addresses=$(grep -oE 'inet_addr\("[^"]*"\)|inet_pton\(AF_INET6, "[^"]*"' "$trace" | sed -E 's/.*"([^"]*)".*/\1/' || true)
count=$(printf '%s' "$addresses" | grep -c . || true)
[ "$families" -eq "$count" ] || fail "$families internet addresses in the trace, $count of them readable"
outside=$(printf '%s\n' "$addresses" | grep -vE '^(127\.[0-9.]+|::1|::ffff:127\.[0-9.]+)$' | grep . || true)
if [ -n "$outside" ]; then
  grep -E 'inet_addr|inet_pton' "$trace" | grep -vE '"(127\.[0-9.]+|::1|::ffff:127\.[0-9.]+)"' | head -20 >&2
  fail "addresses outside loopback: $(echo $outside)"
fi

dns_port=$(sed -nE 's/^system_resolver: "127\.0\.0\.1:([0-9]+)"$/\1/p' "$work/run/endpoints.yaml")
[ -n "$dns_port" ] || fail "the endpoints file names no loopback name server"
grep -q "htons($dns_port), sin_addr=inet_addr(\"127.0.0.1\")" "$trace" ||
  fail "the stand-in's name server (UDP $dns_port) was never asked"
echo "stays_on_loopback: $count addresses, all on loopback"
