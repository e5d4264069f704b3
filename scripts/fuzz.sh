#!/usr/bin/env bash
# A short libFuzzer run of the port-name to device-path mapping (clang), starting from the kept
# corpus in tests/fuzz/corpus. Usage: fuzz.sh [SECONDS]   (default 30)
# With KLEMMBIT_FUZZ_MERGE=1, inputs that add coverage are merged into the kept corpus.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds=${1:-30}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKLEMMBIT_GUI=OFF -DKLEMMBIT_FUZZ=ON >/dev/null
cmake --build build/fuzz --target port_name_fuzzer
mkdir -p build/fuzz/new-inputs
# New inputs land in build/fuzz/new-inputs, a crashing one in build/fuzz/crash-*.
build/fuzz/tests/fuzz/port_name_fuzzer -max_total_time="$seconds" -max_len=512 -print_final_stats=1 \
    -artifact_prefix=build/fuzz/ build/fuzz/new-inputs tests/fuzz/corpus
if [ "${KLEMMBIT_FUZZ_MERGE:-0}" = 1 ]; then
    build/fuzz/tests/fuzz/port_name_fuzzer -merge=1 tests/fuzz/corpus build/fuzz/new-inputs >/dev/null 2>&1
fi
echo "fuzz: $seconds s without a crash; corpus: $(ls tests/fuzz/corpus | wc -l) inputs"
