#!/bin/sh
# Builds the libFuzzer targets of tests/fuzz with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build/fuzz, writes their seed corpora and
# runs each target for a bounded time, one after the other.
#
# usage: scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
#   SECONDS_PER_TARGET  defaults to 60
#   TARGET              fuzz_read_tiff, fuzz_load_base, fuzz_tiled_read, fuzz_journal,
#                       fuzz_layer_open, fuzz_tile_reply (default: all)
# Environment: FUZZ_JOBS (build jobs, default 2), FUZZ_NICE (niceness, default 19),
# FUZZ_RUNS (executions per target; the run ends at whichever limit comes
# first), FUZZ_KEEP_GOING=1 (run in a forked child that is restarted after an
# out-of-memory or a timeout, so a known resource finding does not end the run;
# crashes still do).
#
# The corpus each target grows is kept in build/fuzz/corpus/TARGET; crashing
# inputs go to build/fuzz/findings/TARGET/ and make the script fail.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=${*:-"fuzz_read_tiff fuzz_load_base fuzz_tiled_read fuzz_journal fuzz_layer_open fuzz_tile_reply"}
build=$root/build/fuzz
jobs=${FUZZ_JOBS:-2}
niceness=${FUZZ_NICE:-19}

command -v clang++ >/dev/null || { echo "clang++ is needed (Debian package clang)" >&2; exit 1; }

cmake -S tests/fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=None >/dev/null
nice -n "$niceness" cmake --build "$build" -j "$jobs"

QT_QPA_PLATFORM=offscreen "$build/make_fuzz_seeds" "$build/seeds/tiff" "$build/seeds/all"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

runs=
[ -n "${FUZZ_RUNS:-}" ] && runs="-runs=$FUZZ_RUNS"
keep_going=
if [ "${FUZZ_KEEP_GOING:-0}" = 1 ]; then
    keep_going="-fork=1 -ignore_ooms=1 -ignore_timeouts=1"
fi

status=0
for target in $targets; do
    case $target in
        fuzz_read_tiff | fuzz_tiled_read) seeds=$build/seeds/tiff ;;
        fuzz_load_base) seeds=$build/seeds/all ;;
        # Real files, committed: journals, GeoTIFFs and COGs, served tiles.
        fuzz_journal) seeds=$root/tests/fuzz/corpus/journal ;;
        fuzz_layer_open) seeds=$root/tests/fuzz/corpus/geotiff ;;
        fuzz_tile_reply) seeds=$root/tests/fuzz/corpus/tiles ;;
        *) echo "unknown target $target" >&2; exit 2 ;;
    esac
    corpus=$build/corpus/$target
    findings=$build/findings/$target
    log=$build/$target.log
    mkdir -p "$corpus" "$findings"
    echo "== $target for $seconds s (log: $log)"
    # stdout is closed: the loaders write a line for every file they read.
    if ! nice -n "$niceness" "$build/$target" -max_total_time="$seconds" $runs -close_fd_mask=1 \
            -rss_limit_mb=6144 -malloc_limit_mb=4096 -timeout=60 -print_final_stats=1 $keep_going \
            -artifact_prefix="$findings/" "$corpus" "$seeds" >"$log" 2>&1; then
        status=1
        echo "!! $target found a fault:"
        tail -n 40 "$log"
    fi
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb|stat::new_units_added" "$log" || true
    [ -n "$keep_going" ] && { grep -E "^#[0-9]+: cov" "$log" | tail -n 1 || true; }
    echo "   corpus: $(ls "$corpus" | wc -l) inputs; findings: $(ls "$findings" | wc -l)"
done
exit $status
