#!/usr/bin/env bash
# Starts the program from a build folder.
set -euo pipefail
build="${1:?build folder}"
if [ ! -x "$build/bin/TolviTranslator" ]; then
  echo "TolviTranslator is not built yet."
  exit 0
fi
exec "$build/bin/TolviTranslator"
