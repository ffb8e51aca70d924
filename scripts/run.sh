#!/usr/bin/env bash
# Installs what is missing, builds Strevio in Release and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
dir=$(scripts/setup.sh app | tail -n 1)
cmake --build "$dir" --target Strevio
exec "$dir/src/app/Strevio"
