#!/bin/sh
# Runs `reelcatch-cli detect --interface any --no-probe` (and so the capture agent Core.dll)
# next to tcpdump with the agent's own kernel filter, while three SIZE_MIB transfers from a
# local nginx and REQUESTS distinct .flv requests (one connection each) run on loopback.
# Prints for both: CPU seconds per GiB of bulk traffic (the transfers alone), and requests
# seen out of REQUESTS (sent during a second round of the same transfers);
# and for the agent: kernel drops, and how often and at what cost it asked who owns a
# connection.
# usage: run.sh PATH/TO/reelcatch-cli [SIZE_MIB (default 1024)] [REQUESTS (default 1000)]
# Needs the capture capabilities (root, or the capture group with an installed Core.dll).
set -eu
. "$(dirname "$0")/../lib/nginx.sh"

CLI=${1:?usage: run.sh PATH/TO/reelcatch-cli [SIZE_MIB] [REQUESTS]}
SIZE_MIB=${2:-1024}
REQUESTS=${3:-1000}
AGENT=$(dirname "$CLI")/Core.dll
for tool in curl python3 tcpdump; do
    command -v "$tool" >/dev/null 2>&1 || { echo "missing $tool" >&2; exit 1; }
done
[ -x /usr/sbin/nginx ] || { echo "missing nginx" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/rc-bench-capture.XXXXXX")
NGINX_PID= CLI_PID= DUMP_PID=
stop() { # stop PID: ends one process we started, by its id
    if [ -n "$1" ] && kill -0 "$1" 2>/dev/null; then
        kill "$1" 2>/dev/null || true
        wait "$1" 2>/dev/null || true
    fi
}
cleanup() {
    stop "$DUMP_PID"
    stop "$CLI_PID"
    stop "$NGINX_PID"
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

PORT=$(free_port)
mkdir -p "$WORK/www"
truncate -s "${SIZE_MIB}M" "$WORK/www/big.bin" # sparse: the server reads zeros from the page cache
start_nginx "$WORK" "$PORT" "/bench/0" 'location /bench/ { return 200 "ok"; }' || exit 1

# cpu PID: user + system CPU of a running process, in clock ticks
cpu() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
TICKS=$(getconf CLK_TCK)

: > "$WORK/cli.err"
"$CLI" detect --interface any --no-probe > "$WORK/offers.txt" 2> "$WORK/cli.err" &
CLI_PID=$!
i=0
until grep -q "capturing on" "$WORK/cli.err"; do
    i=$((i + 1))
    if [ $i -ge 200 ] || ! kill -0 "$CLI_PID" 2>/dev/null; then
        echo "the capture did not start:" >&2; cat "$WORK/cli.err" >&2; exit 1
    fi
    sleep 0.05
done
AGENT_PID=$(cat "/proc/$CLI_PID/task/$CLI_PID/children" | awk '{ print $1 }')
[ -n "$AGENT_PID" ] || { echo "no capture agent under reelcatch-cli" >&2; exit 1; }

: > "$WORK/tcpdump.err"
tcpdump -i any -s 65535 -B 32768 --immediate-mode -U -n -w "$WORK/reference.pcap" \
    "$("$AGENT" --print-filter)" 2> "$WORK/tcpdump.err" &
DUMP_PID=$!
i=0
until grep -q "listening on" "$WORK/tcpdump.err"; do
    i=$((i + 1)); [ $i -lt 200 ] || { echo "tcpdump did not start:" >&2; cat "$WORK/tcpdump.err" >&2; exit 1; }
    sleep 0.05
done

# three SIZE_MIB transfers at once; returns when all have ended
transfers() {
    TRANSFERS=
    for n in 1 2 3; do
        curl -s -f -o /dev/null "http://127.0.0.1:$PORT/big.bin" &
        TRANSFERS="$TRANSFERS $!"
    done
    for pid in $TRANSFERS; do
        wait "$pid" || { echo "a transfer failed" >&2; exit 1; }
    done
}

# Phase 1: bulk traffic alone, for what its bodies cost each capture.
agent_before=$(cpu "$AGENT_PID")
dump_before=$(cpu "$DUMP_PID")
bulk_start=$(date +%s.%N)
transfers
bulk_end=$(date +%s.%N)
sleep 1 # what is still in the capture buffers
agent_bulk=$(cpu "$AGENT_PID")
dump_bulk=$(cpu "$DUMP_PID")

# Phase 2: the same transfers with REQUESTS requests during them, each on its own
# connection (the server closes it), for what each capture sees.
start=$(date +%s.%N)
curl -s -f -o /dev/null -H "Connection: close" "http://127.0.0.1:$PORT/bench/[1-$REQUESTS].flv" &
REQ_PID=$!
transfers
wait $REQ_PID || { echo "the requests failed" >&2; exit 1; }
end=$(date +%s.%N)
sleep 3
agent_after=$(cpu "$AGENT_PID")
dump_after=$(cpu "$DUMP_PID")

stop "$DUMP_PID"; DUMP_PID=
kill -TERM "$CLI_PID"
wait "$CLI_PID" || true
CLI_PID=

ours=$(grep -o "^http://127.0.0.1:$PORT/bench/[0-9]*\.flv" "$WORK/offers.txt" | sort -u | wc -l)
reference=$(tcpdump -r "$WORK/reference.pcap" -A -n 2>/dev/null | grep -o "GET /bench/[0-9]*\.flv" | sort -u | wc -l)
dump_drops=$(sed -n 's/^\([0-9]*\) packets dropped by kernel.*/\1/p' "$WORK/tcpdump.err")
counts=$(grep "capture counts" "$WORK/cli.err" | tail -1)
num() { echo "$counts" | sed -n "s/.*[:,] $1 \([0-9]*\).*/\1/p"; }

awk -v ab="$agent_before" -v ak="$agent_bulk" -v aa="$agent_after" \
    -v db="$dump_before" -v dk="$dump_bulk" -v da="$dump_after" \
    -v hz="$TICKS" -v mib="$SIZE_MIB" -v req="$REQUESTS" -v ours="$ours" -v ref="$reference" \
    -v bs="$bulk_start" -v be="$bulk_end" -v s="$start" -v e="$end" \
    -v drop="$(num 'dropped')" -v ifdrop="$(num 'interface dropped')" -v ddrop="${dump_drops:-?}" \
    -v lookups="$(num 'owner lookups')" -v unanswered="$(num 'unanswered')" -v us="$(num 'lookup time')" \
    -v lines="$(num 'request lines')" -v atsyn="$(num 'attributed at SYN')" \
    -v later="$(num 'attributed later')" -v other="$(num 'other owner')" \
    -v ended="$(num 'ended before asked')" -v nolocal="$(num 'no local socket')" \
    -v reported="$(num 'socket ends reported')" -v lost="$(num 'socket end reports lost')" \
    -v fromlog="$(num 'attributed from the SYN log')" -v logged="$(num 'SYNs logged')" \
    -v loglost="$(num 'SYN log losses')" 'BEGIN {
    gib = 3 * mib / 1024
    a = (ak - ab) / hz; d = (dk - db) / hz
    a2 = (aa - ak) / hz; d2 = (da - dk) / hz
    printf "phase 1: 3 x %d MiB transfers alone on loopback (%.1f s)\n", mib, be - bs
    printf "  tcpdump (same filter)   CPU %6.3f s = %.4f s/GiB\n", d, d / gib
    printf "  Core.dll                CPU %6.3f s = %.4f s/GiB\n", a, a / gib
    printf "  agent CPU per GiB of bulk traffic: %.4f s (goal <= 0.01 s: %s)\n", a / gib, (a / gib <= 0.01 ? "met" : "MISSED")
    printf "phase 2: the same transfers with %d .flv requests, one short connection each (%.1f s)\n", req, e - s
    printf "  tcpdump (same filter)   CPU %6.3f s   requests seen %4d of %d   kernel drops %s (both phases)\n", d2, ref, req, ddrop
    printf "  Core.dll                CPU %6.3f s   requests offered %4d of %d   kernel drops %s (interface %s)\n", a2, ours, req, drop, ifdrop
    # Besides the .flv requests the agent sees the GETs of the 6 transfers (the readiness
    # check ran before the capture).
    seen = lines - 6
    printf "  Core.dll request lines seen: %d of %d (goal %d: %s), drops %s\n", seen, req, req, (seen >= req ? "met" : "MISSED"), drop
    printf "  of them offered: %d (goal %d: %s)\n", ours, req, (ours >= req ? "met" : "MISSED")
    printf "  connections (both phases, all of lo): this user, at the SYN %s, later %s, from the SYN log %s; left out: other owner %s, ended before asked %s, no local socket %s; socket ends reported %s, reports lost %s; SYNs logged %s, log losses %s\n", atsyn, later, fromlog, other, ended, nolocal, reported, lost, logged, loglost
    if (lookups > 0)
        printf "  ownership lookups (both phases): %d, unanswered (socket already gone when asked) %d = %.2f %%, %.1f us wall per lookup\n", lookups, unanswered, 100 * unanswered / lookups, us / lookups
    else
        printf "  ownership lookups: none reported\n"
}'
