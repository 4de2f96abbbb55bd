#!/usr/bin/env bash
# Starts the program from a build folder against the Zelquorn service stand-in on loopback:
# the stand-in prints an account to log in with and writes the endpoints file that points every
# outside address of the program at it, its name servers included. run/ at the top of the
# repository (ignored by git; another folder as the second argument) is the installation: the
# programs and the default font are copied there and work there, so settings, logs, the user's
# settings copy and the stand-in's accounts, tokens and port persist from one run to the next.
# The stand-in also offers a newer release, built from this build and signed with the build's
# development key beside its start (ready before an update asks), so that the update box's "更新" runs the
# whole update through Kestrune. An installation that took that release (it holds the release's
# mark) is not offered it again until the build changes.
set -euo pipefail

build="$(cd "${1:?build folder}" && pwd)"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="$build/bin/TolviTranslator"
standin="$build/bin/zelquorn-standin"
signing="$build/update-signing"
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

release=()
if [ -f "$signing/dev_update_signing.pem" ]; then
  # The release server's certificate, which the updater is told to trust (update_ca_file).
  # Made under a lock: two runs started at once would otherwise each write one half of the pair,
  # and the key would not match the certificate.
  (
    flock 9
    if [ ! -f "$signing/release-cert.pem" ] || [ ! -f "$signing/release-key.pem" ]; then
      openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
        -subj "/CN=Tolvi local release" -addext "subjectAltName=IP:127.0.0.1" \
        -keyout "$signing/release-key.pem" -out "$signing/release-cert.pem" 2>/dev/null
    fi
  ) 9>"$signing/.release-cert.lock"
  release=(--release-from "$build/bin" --release-signing-key "$signing/dev_update_signing.pem"
           --release-cert "$signing/release-cert.pem" --release-key "$signing/release-key.pem"
           --installation "$work")
fi

"$standin" --endpoints-out "$endpoints" --state "$work/standin-state.json" "${release[@]}" &
standin_pid=$!
trap 'kill "$standin_pid" 2>/dev/null || true; wait "$standin_pid" 2>/dev/null || true' EXIT

# The installation is laid out while the stand-in starts.
# A copy keeps its source's size and time (cp -p): a program of the same size and time is the
# build's already, and copying the large programs again would only delay the start. An updated
# program (other size or time) is replaced by the build's.
same_file() {
  [ -e "$2" ] && [ "$(stat -c '%s %Y' "$1")" = "$(stat -c '%s %Y' "$2")" ]
}
for file in TolviTranslator Kestrune update_public_keys; do
  if [ -e "$build/bin/$file" ] && ! same_file "$build/bin/$file" "$work/$file"; then
    cp -p "$build/bin/$file" "$work/$file.new"
    mv -f "$work/$file.new" "$work/$file"
  fi
done
# The renderers' default font, laid out by the build, in the same way.
font="rdr/fonts/Noto_Sans_SC/NotoSansSC-Regular.otf"
if [ -f "$build/bin/$font" ] && ! same_file "$build/bin/$font" "$work/$font"; then
  mkdir -p "$(dirname "$work/$font")"
  cp -p "$build/bin/$font" "$work/$font.new"
  mv -f "$work/$font.new" "$work/$font"
fi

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

# Whether a program of the installation still runs: the updater, or the program it restarted.
# find exits 1 when it cannot read some /proc/*/exe (other users' processes): only what it prints
# counts, not its status, which pipefail would make the pipe's.
installation_busy() {
  local found
  found=$(find /proc -mindepth 2 -maxdepth 2 -name exe \( -lname "$work/TolviTranslator*" -o -lname "$work/Kestrune*" \) \
    -print -quit 2>/dev/null || true)
  [ -n "$found" ]
}

cd "$work"
export TOLVI_ENDPOINTS_FILE="$endpoints"
xvfb_pid=""
if [ -z "${DISPLAY:-}" ]; then
  echo "run: no DISPLAY; starting the program on a virtual X server (Xvfb)" >&2
  display_file="$work/.xvfb-display"
  rm -f "$display_file"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$display_file" ] && break
    sleep 0.1
  done
  if [ ! -s "$display_file" ]; then
    echo "run: Xvfb did not start" >&2
    exit 1
  fi
  export DISPLAY=":$(head -n1 "$display_file")"
  trap 'kill "$standin_pid" "$xvfb_pid" 2>/dev/null || true; wait 2>/dev/null || true' EXIT
fi
"$work/TolviTranslator" || true
# "更新" ends the program and starts the updater, which starts the program again: the stand-in
# (and the virtual X server) stay while any of them runs.
# The updater starts the program after it has ended itself: idle only counts three times running.
idle=0
while [ "$idle" -lt 3 ]; do
  if installation_busy; then idle=0; else idle=$((idle + 1)); fi
  sleep 1
done
