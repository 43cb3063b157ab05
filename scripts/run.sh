#!/usr/bin/env bash
# Installs what is missing, builds the tool and starts it in run/, a working
# folder (not under version control) that holds the configuration files.
# The sample configs of config/ are copied there when missing; edit run/'s.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
# Repeated builds (CI's two, several checkouts on one machine) share one cache.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# CMAKE_BUILD_PARALLEL_LEVEL, when set, gives the number of build jobs.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
build="$top/build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
if ! cmake --build "$build" -j"$jobs" --target help | grep -q '^tavrel-toolbox:'; then
  echo "run.sh: the GUI is not built yet (no target tavrel-toolbox in src/app)" >&2
  exit 1
fi
cmake --build "$build" -j"$jobs" --target tavrel-toolbox

run="$top/run"
mkdir -p "$run"
shopt -s nullglob
for f in "$top"/config/*.toml; do
  [ -e "$run/$(basename "$f")" ] || cp "$f" "$run/"
done
mkdir -p "$run/dev_fm"
cd "$run"
exec "$build/src/app/tavrel-toolbox"
