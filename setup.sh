#!/usr/bin/env bash
# Sets up a Debian 12 machine for this project, builds it, and runs it.
#
#   ./setup.sh run     install what is missing, build, start the program
#   ./setup.sh test    install what is missing, build, run every test and the fuzz targets
#   ./setup.sh fuzz    only the fuzz targets, built with clang in build-asan/, each run briefly
#   ./setup.sh asan    the tests again in build-asan/, under AddressSanitizer + UBSan
#   ./setup.sh tsan    the tests in build-tsan/, under ThreadSanitizer (not the window tests)
#   ./setup.sh crash   the crash harness's long run (1,000 kills and power losses), left
#                      out of the others
#   ./setup.sh diff    the long run of the random differential test against SQLite
#                      (100,000 statements), left out of the others
#   ./setup.sh bench   build the benchmarks (optimised, -O2: g++ 12 gives false
#                      string warnings at -O3) in build-bench/
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)

packages=(
    g++ cmake ninja-build ccache git python3 pkg-config lld
    clang libclang-rt-14-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    zlib1g-dev libicu-dev libsqlite3-dev
    libcurl4-openssl-dev libxml2-dev libxml2-utils libxslt1-dev xsltproc libcpp-httplib-dev openssl
    qt6-base-dev qt6-translations-l10n libjpeg-dev fonts-liberation2 xvfb xauth x11-utils unrtf poppler-utils
)

install_missing() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if ((${#missing[@]})); then
        echo "Installing: ${missing[*]}"
        local sudo=()
        [ "$(id -u)" -eq 0 ] || sudo=(sudo)
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
    fi
}

jobs=$(nproc)

# Line tables only (-g1): enough for a backtrace with file and line, at a
# fraction of the build time and disk of full debug information. -O1: g++
# compiles the libraries in a fifth less time than at -O2 (the test programs
# themselves are at -O0 in any build). One CTest test per GoogleTest suite,
# as in the sanitizer build: a process per test would start some 2,200
# processes instead of some 400.
plain_flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
             -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DQX_TEST_PER_SUITE=ON)

# build <dir> <cmake options...>
build() {
    local dir=$1
    shift
    cmake -S "$root" -B "$root/$dir" -G Ninja "$@" >/dev/null
    cmake --build "$root/$dir" -j "$jobs"
}

run_tests() {
    local dir=$1
    shift
    ctest --test-dir "$root/$dir" -j "${test_jobs:-$jobs}" --output-on-failure --timeout 600 "$@"
}

# run_all_tests <dir> <labels left out>: the window tests (label ui) first,
# two per core, since much of their time goes to waiting on their X server
# and on the window system's events; then the others, one per core.
run_all_tests() {
    local dir=$1 leave_out=$2
    test_jobs=$((2 * jobs)) run_tests "$dir" -L ui -LE "$leave_out"
    run_tests "$dir" -LE "ui|$leave_out"
}

# The sanitizer build: clang, AddressSanitizer + UBSan, -O1. The fuzz targets
# (*_fuzz.cpp) need clang's libFuzzer; they are built in the same folder, so
# that the libraries are compiled once for the fuzz targets and the tests.
sanitizer_config() {
    cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQX_SANITIZE=ON -DQX_FUZZ=ON -DQX_TEST_PER_SUITE=ON \
        -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" >/dev/null
}

# Each fuzz target runs as a test for a short while.
run_fuzz() {
    sanitizer_config
    cmake --build "$root/build-asan" -j "$jobs" --target qx_fuzz_targets
    ctest --test-dir "$root/build-asan" -L fuzz -j "$jobs" --output-on-failure
}

case "${1:-}" in
run)
    install_missing
    build build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${plain_flags[@]}"
    # The program, its updater and the stand-in of the service and of the
    # update server; the program lays its folder out on its first start.
    exec "$root/tools/uruchom.sh" "$root/build"
    ;;
test)
    install_missing
    build build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${plain_flags[@]}"
    run_all_tests build 'crash-long|sessions-long|diff-long'
    run_fuzz
    ;;
crash)
    # The crash harness's long run: 1,000 kills and power losses.
    install_missing
    build build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${plain_flags[@]}"
    run_tests build -L crash-long
    ;;
diff)
    # The differential test's long run against SQLite: 100,000 statements.
    install_missing
    build build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${plain_flags[@]}"
    run_tests build -L diff-long
    ;;
fuzz)
    install_missing
    run_fuzz
    ;;
asan)
    install_missing
    sanitizer_config
    cmake --build "$root/build-asan" -j "$jobs"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_all_tests build-asan 'crash-long|sessions-long|diff-long|fuzz'
    ;;
tsan)
    install_missing
    build build-tsan -DCMAKE_BUILD_TYPE=Debug -DQX_TSAN=ON -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
        -DCMAKE_C_FLAGS_DEBUG="-O1 -g1"
    # Not the window tests (label ui): Qt, GLib and X11 are not built with
    # ThreadSanitizer, so the threads they start of their own look racy to it
    # whatever our code does; our window code runs on one thread, and the
    # window tests run under ASan.
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        run_tests build-tsan -LE 'ui|crash-long|sessions-long|diff-long'
    ;;
bench)
    install_missing
    build build-bench -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DQX_BUILD_BENCH=ON
    echo "Benchmarks are in build-bench/bench/."
    ;;
*)
    sed -n '2,13p' "$0"
    exit 2
    ;;
esac
