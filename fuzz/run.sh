#!/usr/bin/env bash
# Runs every fuzz target of BUILD_DIR for SECONDS each, at most JOBS at a time, each on a
# scratch copy of its seed corpus (so the runs leave the repository as it was), and prints the
# executions each made. Exit status 1 when any target found an input that crashes, leaks,
# overruns, hangs or runs out of memory; the input is kept in RUN_DIR/<target>/ (crash-*,
# timeout-*, oom-*, leak-*), and belongs in tests/data/crashers/<target>/ once fixed.
#
#   fuzz/run.sh BUILD_DIR SECONDS [JOBS]
set -euo pipefail

build=$1
seconds=$2
jobs=${3:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8
here=$(cd "$(dirname "$0")" && pwd)
run_dir=$build/fuzz-runs
# Every target the build made: fuzz/CMakeLists.txt takes them from the format table.
targets=$(cd "$build/fuzz" && for f in *_fuzzer; do [ -x "$f" ] && echo "${f%_fuzzer}"; done)
[ -n "$targets" ] || { echo "fuzz: no targets in $build/fuzz" >&2; exit 1; }

# Planes (and gd's images) above 64 MiB are refused in this build (LUMITINT_ALLOCATION_LIMIT),
# so no honest allocation is larger; 96 MiB leaves room beside the largest plane and flags any
# single block that goes around the cap. 2 GiB of memory per run catches what is spread over
# many small blocks, gd's rows for one. An input that takes 10 s is a hang.
limits="-rss_limit_mb=2048 -malloc_limit_mb=96 -timeout=10"
# FUZZ_SEED fixes libFuzzer's random seed, so that a short run in CI walks the same inputs every
# time (a slower machine walks fewer of them) and fails only for a change of the code; unset,
# each run explores anew.
[ -n "${FUZZ_SEED:-}" ] && limits="$limits -seed=$FUZZ_SEED"

# A target's dictionary is <format>.dict for read_<format>, when there is one.
dictionary() {
    case $1 in
        read_pot) echo "$here/gif.dict" ;;
        *) [ -f "$here/${1#read_}.dict" ] && echo "$here/${1#read_}.dict" ;;
    esac
    return 0
}

run_one() {
    local target=$1 dir=$run_dir/$1 dict
    rm -rf "$dir"
    mkdir -p "$dir/corpus"
    cp "$here/corpus/$target"/* "$dir/corpus/"
    dict=$(dictionary "$target")
    # shellcheck disable=SC2086
    "$build/fuzz/${target}_fuzzer" $limits -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$dir/" ${dict:+-dict="$dict"} "$dir/corpus" >"$dir/log" 2>&1
}

mkdir -p "$run_dir"
pids=()
names=()
for target in $targets; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    run_one "$target" &
    pids+=($!)
    names+=("$target")
done

status=0
for i in "${!pids[@]}"; do
    target=${names[$i]}
    if wait "${pids[$i]}"; then result=ok; else result=FOUND; status=1; fi
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run_dir/$target/log" | tail -n 1)
    printf '%-22s %-5s %12s executions  (%s)\n' "$target" "$result" "${execs:-?}" \
        "$run_dir/$target/log"
done
if [ "$status" -ne 0 ]; then
    echo "fuzz: findings above; see the logs and the crash-*, timeout-*, oom-* files beside them" >&2
fi
exit "$status"
