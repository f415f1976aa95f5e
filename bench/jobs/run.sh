#!/bin/sh
# COUNT files of SIZE_MIB each from a local nginx, all at once: through the program's job list
# (bench_jobs_driver: the main window with capture running, one offer per file, each answered
# with "Download" into a stopped row, then every row started at once) and through COUNT
# parallel `curl -o`. Prints both aggregate throughputs and
# their ratio, the program's peak memory and the lateness of a 10 ms user-interface timer.
# usage: run.sh PATH/TO/bench_jobs_driver PROGRAM_FOLDER [COUNT (20)] [SIZE_MIB (64)] [ROUNDS (3)]
# Each side keeps its best time over the rounds; memory and lateness are the worst round's.
# The files go to $BENCH_TMPDIR, by default /dev/shm when present, else /tmp.
set -eu
. "$(dirname "$0")/../lib/nginx.sh"

DRIVER=${1:?usage: run.sh PATH/TO/bench_jobs_driver PROGRAM_FOLDER [COUNT] [SIZE_MIB]}
PROGRAM=${2:?usage: run.sh PATH/TO/bench_jobs_driver PROGRAM_FOLDER [COUNT] [SIZE_MIB]}
COUNT=${3:-20}
SIZE_MIB=${4:-64}
ROUNDS=${5:-3}
[ -x /usr/sbin/nginx ] || { echo "missing nginx" >&2; exit 1; }

bench_work jobs

PORT=$(free_port)
mkdir -p "$WORK/www" "$WORK/curl" "$WORK/ours"
i=0
while [ $i -lt "$COUNT" ]; do
    # Sizes differ by a few bytes: the offer step treats equal sizes seen close together as
    # one file played twice.
    truncate -s $((SIZE_MIB * 1024 * 1024 + i * 4096)) "$WORK/www/f$i.mp4"
    i=$((i + 1))
done
start_nginx "$WORK" "$PORT" "/f0.mp4" || exit 1
BASE="http://127.0.0.1:$PORT"
TOTAL_MIB=$(du -b --apparent-size -c "$WORK"/www/f*.mp4 | tail -1 | awk '{ print $1 / 1048576 }')

# Ours: a copy of the program folder whose settings allow COUNT jobs into $WORK/ours.
cp -r "$PROGRAM" "$WORK/program"
mkdir -p "$WORK/program/home" "$WORK/program/runtime"
chmod 700 "$WORK/program/runtime"
sed -i -e "s|^Max simultaneous jobs=.*|Max simultaneous jobs=$COUNT|" \
       -e "s|^Default location=.*|Default location=$WORK/ours/|" \
       -e "s|^Download immediately=.*|Download immediately=0|" \
       -e "s|^Check for update automatically=.*|Check for update automatically=3|" \
       "$WORK/program/setting.ini"

CURL_S= OURS_S= PEAK_KIB=0 P99=0 MAX=0 TICKS=0
r=0
while [ $r -lt "$ROUNDS" ]; do
    # curl: COUNT transfers at once.
    mkdir -p "$WORK/curl"
    start=$(date +%s.%N)
    pids=
    i=0
    while [ $i -lt "$COUNT" ]; do
        curl -s -f -o "$WORK/curl/f$i.mp4" "$BASE/f$i.mp4" &
        pids="$pids $!"
        i=$((i + 1))
    done
    for p in $pids; do wait "$p"; done
    end=$(date +%s.%N)
    t=$(echo "$start $end" | awk '{ printf "%.3f", $2 - $1 }')
    CURL_S=$(awk -v a="${CURL_S:-$t}" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
    rm -rf "$WORK/curl"

    rm -rf "$WORK/ours"
    mkdir -p "$WORK/ours"
    if ! XDG_RUNTIME_DIR="$WORK/program/runtime" QT_QPA_PLATFORM=offscreen \
            "$DRIVER" "$WORK/program" "$BASE" "$COUNT" >"$WORK/driver.out" 2>"$WORK/driver.err"; then
        echo "the job list run failed:" >&2
        grep -v 'does not support' "$WORK/driver.err" >&2
        exit 1
    fi
    set -- $(cat "$WORK/driver.out")
    OURS_S=$(awk -v a="${OURS_S:-$1}" -v b="$1" 'BEGIN { print (b < a ? b : a) }')
    [ "$2" -gt "$PEAK_KIB" ] && PEAK_KIB=$2
    P99=$(awk -v a="$P99" -v b="$3" 'BEGIN { print (b > a ? b : a) }')
    MAX=$(awk -v a="$MAX" -v b="$4" 'BEGIN { print (b > a ? b : a) }')
    TICKS=$((TICKS + $5))
    i=0
    while [ $i -lt "$COUNT" ]; do
        # An offer from the browser's inlet is named after the address's file name.
        saved="$WORK/ours/f$i.mp4"
        cmp -s "$WORK/www/f$i.mp4" "$saved" || { echo "f$i.mp4 was not saved whole" >&2; ls "$WORK/ours" >&2; exit 1; }
        i=$((i + 1))
    done
    r=$((r + 1))
done

awk -v n="$COUNT" -v mib="$TOTAL_MIB" -v tc="$CURL_S" -v to="$OURS_S" -v kib="$PEAK_KIB" \
    -v p99="$P99" -v max="$MAX" -v ticks="$TICKS" -v dir="$BENCH_TMPDIR" -v rounds="$ROUNDS" 'BEGIN {
    curl = mib / tc; ours = mib / to; ratio = ours / curl
    printf "%d downloads at once, %.0f MiB in all, from local nginx into %s (best of %d)\n", n, mib, dir, rounds
    printf "  %d x curl -o            %8.1f MiB/s (%.2f s)\n", n, curl, tc
    printf "  job list (capture on)  %8.1f MiB/s (%.2f s)\n", ours, to
    printf "  aggregate throughput ratio ours/curl: %.2f (goal >= 1.0: %s)\n", ratio, (ratio >= 1.0 ? "met" : "MISSED")
    printf "  program peak memory: %.1f MiB (goal < 150 MiB: %s)\n", kib / 1024, (kib / 1024 < 150 ? "met" : "MISSED")
    printf "  10 ms UI timer lateness over %d ticks (worst round): p99 %.2f ms, max %.2f ms (goal p99 < 16 ms: %s)\n", ticks, p99, max, (p99 < 16 ? "met" : "MISSED")
}'
