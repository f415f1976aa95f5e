#!/bin/sh
# One file from a local nginx that limits every connection (limit_rate, as file hosts and
# CDNs do), fetched by `curl -o` (one connection), by `aria2c -x N -s N` and by
# `reelcatch-cli download --connections N`, rounds interleaved. Prints each one's time per
# round and the ratios ours/curl and ours/aria2c (best of the rounds and their range), and
# checks that every copy is byte-identical to the source.
# usage: run.sh PATH/TO/reelcatch-cli [SIZE_MIB (512)] [ROUNDS (2)] [RATE (8m)] [CONNECTIONS (4)]
set -eu
. "$(dirname "$0")/../lib/nginx.sh"

CLI=${1:?usage: run.sh PATH/TO/reelcatch-cli [SIZE_MIB] [ROUNDS] [RATE] [CONNECTIONS]}
SIZE_MIB=${2:-512}
ROUNDS=${3:-2}
RATE=${4:-8m}
N=${5:-4}
for tool in curl aria2c python3 cmp; do
    command -v "$tool" >/dev/null 2>&1 || { echo "missing $tool (scripts/setup installs it)" >&2; exit 1; }
done
[ -x /usr/sbin/nginx ] || { echo "missing nginx" >&2; exit 1; }

bench_work connections

PORT=$(free_port)
mkdir -p "$WORK/www" "$WORK/out"
# Random bytes: a copy assembled from the wrong ranges cannot pass for the source.
head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom > "$WORK/www/big.bin"
start_nginx "$WORK" "$PORT" "/" "location /limited/ { alias $WORK/www/; limit_rate $RATE; }" || exit 1
URL="http://127.0.0.1:$PORT/limited/big.bin"

# run NAME COMMAND...: seconds for one download into $WORK/out/file, checked against the source
run() {
    name=$1
    shift
    rm -f "$WORK/out/file" "$WORK/out/file.aria2"
    start=$(date +%s.%N)
    "$@" >/dev/null 2>"$WORK/$name.err" || { echo "$name failed:" >&2; cat "$WORK/$name.err" >&2; exit 1; }
    end=$(date +%s.%N)
    cmp -s "$WORK/www/big.bin" "$WORK/out/file" || { echo "$name: the copy differs from the source" >&2; exit 1; }
    echo "$start $end" | awk '{ printf "%.3f", $2 - $1 }'
}

ROWS=
r=0
while [ $r -lt "$ROUNDS" ]; do
    c=$(run curl curl -s -f -o "$WORK/out/file" "$URL")
    a=$(run aria2 aria2c -q -x "$N" -s "$N" --allow-overwrite=true --auto-file-renaming=false \
        --file-allocation=none -d "$WORK/out" -o file "$URL")
    o=$(run ours "$CLI" download "$URL" "$WORK/out/file" --connections "$N")
    echo "  round $((r + 1)): curl ${c} s, aria2c -x$N -s$N ${a} s, ours --connections $N ${o} s"
    ROWS="$ROWS $c:$a:$o"
    r=$((r + 1))
done

echo "$ROWS" | tr ' ' '\n' | grep . | awk -F: -v mib="$SIZE_MIB" -v rate="$RATE" -v n="$N" '
    { c[NR] = $1; a[NR] = $2; o[NR] = $3 }
    END {
        bc = c[1]; ba = a[1]; bo = o[1]
        for (i = 1; i <= NR; i++) {
            if (c[i] < bc) bc = c[i]; if (a[i] < ba) ba = a[i]; if (o[i] < bo) bo = o[i]
            rc = c[i] / o[i]; ra = a[i] / o[i]
            if (i == 1 || rc < lc) lc = rc; if (i == 1 || rc > hc) hc = rc
            if (i == 1 || ra < la) la = ra; if (i == 1 || ra > ha) ha = ra
        }
        printf "%d MiB from local nginx, limit_rate %s per connection (best of %d rounds)\n", mib, rate, NR
        printf "  curl -o                    %8.1f MiB/s\n", mib / bc
        printf "  aria2c -x%d -s%d              %8.1f MiB/s\n", n, n, mib / ba
        printf "  reelcatch-cli --connections %d %6.1f MiB/s\n", n, mib / bo
        printf "  ratio ours/curl:   %.2f (rounds %.2f-%.2f; goal >= 3.5: %s)\n", bc / bo, lc, hc, (bc / bo >= 3.5 ? "met" : "MISSED")
        printf "  ratio ours/aria2c: %.2f (rounds %.2f-%.2f; goal >= 0.95: %s)\n", ba / bo, la, ha, (ba / bo >= 0.95 ? "met" : "MISSED")
        printf "  every copy byte-identical to the source\n"
    }'
