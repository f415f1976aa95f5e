#!/bin/sh
# Downloads one large file from a local nginx through `reelcatch-cli download` and through
# `curl -o`, and prints each one's throughput and peak memory and the ratio ours/curl.
# usage: run.sh PATH/TO/reelcatch-cli [SIZE_MIB (default 1024)] [ROUNDS (default 2)]
# The files go to $BENCH_TMPDIR, by default /dev/shm when present (so the disk's write-back,
# shared with everything else on the machine, does not swamp the figures), else /tmp.
# $BENCH_GOAL is the throughput ratio to reach (default 1.0; on a disk 0.95).
set -eu
. "$(dirname "$0")/../lib/nginx.sh"

CLI=${1:?usage: run.sh PATH/TO/reelcatch-cli [SIZE_MIB] [ROUNDS]}
SIZE_MIB=${2:-1024}
ROUNDS=${3:-2}
for tool in nginx curl python3; do
    command -v "$tool" >/dev/null 2>&1 || [ -x /usr/sbin/nginx ] || { echo "missing $tool" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (package time)" >&2; exit 1; }

bench_work download

PORT=$(free_port)
mkdir -p "$WORK/www" "$WORK/out"
# Sparse: the server side reads zeros from the page cache, so the client is what is measured.
truncate -s "${SIZE_MIB}M" "$WORK/www/big.bin"
start_nginx "$WORK" "$PORT" "/" || exit 1
URL="http://127.0.0.1:$PORT/big.bin"
EXPECTED=$((SIZE_MIB * 1024 * 1024))

# run NAME COMMAND... : prints "seconds max_rss_kib cpu_seconds" for one download into $WORK/out/file
run() {
    name=$1
    shift
    rm -f "$WORK/out/file"
    sync
    start=$(date +%s.%N)
    /usr/bin/time -v -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/$name.err" || {
        echo "$name failed:" >&2
        cat "$WORK/$name.err" >&2
        exit 1
    }
    end=$(date +%s.%N)
    got=$(stat -c %s "$WORK/out/file")
    [ "$got" = "$EXPECTED" ] || { echo "$name saved $got bytes, expected $EXPECTED" >&2; exit 1; }
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time.txt")
    usr=$(sed -n 's/.*User time (seconds): //p' "$WORK/time.txt")
    sys=$(sed -n 's/.*System time (seconds): //p' "$WORK/time.txt")
    echo "$start $end $rss $usr $sys" | awk '{ printf "%.3f %d %.2f\n", $2 - $1, $3, $4 + $5 }'
}

best_curl=; best_ours=; rss_curl=0; rss_ours=0; cpu_curl=; cpu_ours=; ratios=
r=0
while [ $r -lt "$ROUNDS" ]; do
    set -- $(run curl curl -s -f -o "$WORK/out/file" "$URL")
    tc=$1
    best_curl=$(awk -v a="${best_curl:-$1}" -v b="$1" 'BEGIN { print (b < a ? b : a) }')
    [ "$2" -gt "$rss_curl" ] && rss_curl=$2
    cpu_curl=$(awk -v a="${cpu_curl:-$3}" -v b="$3" 'BEGIN { print (b < a ? b : a) }')
    set -- $(run ours "$CLI" download "$URL" "$WORK/out/file")
    best_ours=$(awk -v a="${best_ours:-$1}" -v b="$1" 'BEGIN { print (b < a ? b : a) }')
    [ "$2" -gt "$rss_ours" ] && rss_ours=$2
    cpu_ours=$(awk -v a="${cpu_ours:-$3}" -v b="$3" 'BEGIN { print (b < a ? b : a) }')
    ratios="$ratios $(awk -v c="$tc" -v o="$1" 'BEGIN { printf "%.2f", c / o }')"
    r=$((r + 1))
done

GOAL=${BENCH_GOAL:-1.0}
awk -v dir="$BENCH_TMPDIR" -v cc="$cpu_curl" -v co="$cpu_ours" -v mib="$SIZE_MIB" -v tc="$best_curl" -v to="$best_ours" -v rc="$rss_curl" -v ro="$rss_ours" -v rounds="$ROUNDS" -v goal="$GOAL" -v each="$ratios" 'BEGIN {
    curl = mib / tc; ours = mib / to; ratio = ours / curl; cpu = co / cc
    printf "download %d MiB from local nginx into %s (best of %d)\n", mib, dir, rounds
    printf "  curl -o               %8.1f MiB/s  peak RSS %6.1f MiB  CPU %5.2f s\n", curl, rc / 1024, cc
    printf "  reelcatch-cli download %7.1f MiB/s  peak RSS %6.1f MiB  CPU %5.2f s\n", ours, ro / 1024, co
    printf "  throughput ratio ours/curl: %.2f (each round:%s; goal >= %.2f: %s)\n", ratio, each, goal, (ratio >= goal ? "met" : "MISSED")
    printf "  CPU ratio ours/curl: %.2f (goal <= 1.5: %s)\n", cpu, (cpu <= 1.5 ? "met" : "MISSED")
    printf "  our peak memory: %.1f MiB (goal < 64 MiB: %s)\n", ro / 1024, (ro / 1024 < 64 ? "met" : "MISSED")
}'
