#!/bin/sh
# A page hands COUNT media to the program at once through the browser's native host. Runs
# bench_offers_driver ROUNDS times on a copy of the program folder and prints the memory
# before the flood and at its peak, the lateness of a 10 ms user-interface timer (worst
# over the rounds) and how many offer windows were ever up at once, against the goals:
# peak memory under 200 MiB, no tick later than 100 ms, at most 8 windows.
# usage: run.sh PATH/TO/bench_offers_driver PROGRAM_FOLDER [COUNT (2000)] [ROUNDS (3)]
set -eu
. "$(dirname "$0")/../lib/nginx.sh"

DRIVER=${1:?usage: run.sh PATH/TO/bench_offers_driver PROGRAM_FOLDER [COUNT] [ROUNDS]}
PROGRAM=${2:?usage: run.sh PATH/TO/bench_offers_driver PROGRAM_FOLDER [COUNT] [ROUNDS]}
COUNT=${3:-2000}
ROUNDS=${4:-3}

bench_work offers
cp -r "$PROGRAM" "$WORK/program"
mkdir -p "$WORK/program/home" "$WORK/program/runtime" "$WORK/downloads"
chmod 700 "$WORK/program/runtime"
sed -i -e "s|^Default location=.*|Default location=$WORK/downloads/|" \
       -e "s|^Check for update automatically=.*|Check for update automatically=3|" \
       "$WORK/program/setting.ini"

r=0
LINES=
while [ $r -lt "$ROUNDS" ]; do
    if ! XDG_RUNTIME_DIR="$WORK/program/runtime" QT_QPA_PLATFORM=offscreen \
            "$DRIVER" "$WORK/program" "$COUNT" >"$WORK/driver.out" 2>"$WORK/driver.err"; then
        echo "the flood run failed:" >&2
        grep -v 'does not support' "$WORK/driver.err" >&2 || true
        exit 1
    fi
    LINES="$LINES$(cat "$WORK/driver.out")
"
    r=$((r + 1))
done

printf '%s' "$LINES" | awk -v n="$COUNT" -v rounds="$ROUNDS" '
    { before[NR] = $1; peak[NR] = $2; late[NR] = $3; p99[NR] = $4; shown[NR] = $6; kept = $7; dropped = $8; secs[NR] = $9 }
    function lo(a,  i, m) { m = a[1]; for (i = 2; i <= NR; i++) if (a[i] < m) m = a[i]; return m }
    function hi(a,  i, m) { m = a[1]; for (i = 2; i <= NR; i++) if (a[i] > m) m = a[i]; return m }
    END {
        printf "%d offers at once through the browser host, %d rounds\n", n, rounds
        printf "  kept %d (shown and waiting), dropped %d\n", kept, dropped
        printf "  offer windows up at once: at most %d (goal <= 8: %s)\n", hi(shown), (hi(shown) <= 8 ? "met" : "MISSED")
        printf "  memory before the flood %.1f-%.1f MiB, peak %.1f-%.1f MiB (goal < 200 MiB: %s)\n", lo(before) / 1024, hi(before) / 1024, lo(peak) / 1024, hi(peak) / 1024, (hi(peak) / 1024 < 200 ? "met" : "MISSED")
        printf "  10 ms UI timer lateness: max %.2f-%.2f ms, p99 %.2f-%.2f ms (goal max < 100 ms: %s)\n", lo(late), hi(late), lo(p99), hi(p99), (hi(late) < 100 ? "met" : "MISSED")
        printf "  flood taken and every kept offer shown and answered in %.2f-%.2f s\n", lo(secs), hi(secs)
    }'
