#!/usr/bin/env bash
# Starts the program from a build folder against the Zelquorn service stand-in on loopback:
# the stand-in prints an account to log in with and writes the endpoints file that points every
# outside address of the program at it, its name servers included. The program works in run/ at
# the top of the repository (ignored by git; another folder as the second argument), so
# settings, logs, the user's settings copy and the stand-in's accounts and tokens persist from
# one run to the next.
set -euo pipefail

build="${1:?build folder}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="$build/bin/TolviTranslator"
standin="$build/bin/zelquorn-standin"
work="${2:-$root/run}"

if [ ! -x "$program" ]; then
  echo "run: $program is not built" >&2
  exit 1
fi
if [ ! -x "$standin" ]; then
  echo "run: $standin is not built" >&2
  exit 1
fi

mkdir -p "$work"
endpoints="$work/endpoints.yaml"
rm -f "$endpoints"

"$standin" --endpoints-out "$endpoints" --state "$work/standin-state.json" &
standin_pid=$!
trap 'kill "$standin_pid" 2>/dev/null || true; wait "$standin_pid" 2>/dev/null || true' EXIT

for _ in $(seq 1 300); do
  [ -s "$endpoints" ] && break
  if ! kill -0 "$standin_pid" 2>/dev/null; then
    echo "run: the stand-in did not start" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$endpoints" ]; then
  echo "run: the stand-in wrote no endpoints file" >&2
  exit 1
fi

cd "$work"
export TOLVI_ENDPOINTS_FILE="$endpoints"
if [ -z "${DISPLAY:-}" ]; then
  echo "run: no DISPLAY; starting the program on a virtual X server (xvfb-run)" >&2
  xvfb-run -a -s "-screen 0 1280x800x24" "$program"
else
  "$program"
fi
