#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite.
#   scripts/test.sh              plain build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UBSan build in build-asan/
#   scripts/test.sh --tsan       ThreadSanitizer build in build-tsan/ of the
#                                threaded parts' tests only (label "race")
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL, when set, give the
# number of build and test jobs; every core otherwise.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
# Repeated builds (CI's three, several checkouts on one machine) share one cache.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
build_jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
test_jobs=${CTEST_PARALLEL_LEVEL:-$(nproc)}

build="$top/build"
flags=()
targets=()
select=()
case "${1:-}" in
  "") ;;
  --sanitize)
    build="$top/build-asan"
    # The benchmarks' figures mean nothing under the sanitizers.
    flags+=(-DTQ_SANITIZE=ON -DTQ_BUILD_BENCH=OFF) ;;
  --tsan)
    build="$top/build-tsan"
    flags+=(-DTQ_SANITIZE=thread -DTQ_BUILD_BENCH=OFF)
    targets+=(--target race_tests)
    select+=(-L race) ;;
  *)
    echo "usage: scripts/test.sh [--sanitize | --tsan]" >&2
    exit 2 ;;
esac
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "${flags[@]}"
cmake --build "$build" -j"$build_jobs" "${targets[@]}"
cd "$build"
ctest --output-on-failure -j"$test_jobs" "${select[@]}"
