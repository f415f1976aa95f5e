#!/bin/sh
# A 120 s 720p stream of 2 s pieces (made by ffmpeg), as HLS and as DASH, served by a local
# nginx (limit_rate 2m) behind a proxy that holds each request 50 ms (a stand-in for a real
# round trip). Saved through `reelcatch-cli download` (4 connections), `ffmpeg -i URL -c copy`
# and, for HLS, `yt-dlp -N 4`; prints each one's time and the ratios.
# nginx's limit_rate lets the first second's worth of every answer through at once, so it
# never holds back a 0.8 MB piece: the figures are those of round trips and of the work
# around the fetch. With RATE (bytes per second), the proxy also sends each connection's
# answers no faster than that, a bandwidth per connection (2097152 for 2 MiB/s).
# Beside ours it prints the best time 4 connections could reach under the proxy's delay and
# rate: every request costs the delay plus its body at RATE, each piece taken by the first
# free connection as the stream engine does, after the manifest's own request; and the time
# curl takes to fetch the same pieces over 4 connections, which the proxy's and the
# machine's own speed bound as well.
# With DRIVER and PROGRAM_FOLDER (bench_streams_program and the built program folder), the
# same streams also go through the program itself, offscreen: offered, answered "Download"
# and saved through the job list, with the program's peak memory and how late a 10 ms timer
# on its user-interface thread fired meanwhile.
# usage: run.sh PATH/TO/reelcatch-cli [ROUNDS (default 1)] [RATE (default none)]
#               [DRIVER PROGRAM_FOLDER]
set -eu
HERE=$(dirname "$0")
. "$HERE/../lib/nginx.sh"

CLI=${1:?usage: run.sh PATH/TO/reelcatch-cli [ROUNDS]}
ROUNDS=${2:-1}
RATE=${3:-0}
DRIVER=${4:-}
PROGRAM=${5:-}
for tool in ffmpeg ffprobe python3 curl; do
    command -v "$tool" >/dev/null 2>&1 || { echo "missing $tool" >&2; exit 1; }
done
HAVE_YTDLP=1
command -v yt-dlp >/dev/null 2>&1 || { HAVE_YTDLP=0; echo "yt-dlp missing: left out (scripts/setup installs it)" >&2; }

bench_work streams
PROXY_PID=
cleanup_all() {
    [ -n "$PROXY_PID" ] && kill "$PROXY_PID" 2>/dev/null || true
    bench_cleanup
}
trap cleanup_all EXIT INT TERM

mkdir -p "$WORK/www/hls" "$WORK/www/dash" "$WORK/out"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=120" \
    -f lavfi -i "sine=frequency=440:duration=120" -c:v libx264 -preset ultrafast \
    -b:v 3M -maxrate 3M -bufsize 6M -g 50 -c:a aac -shortest "$WORK/source.mp4"
ffmpeg -v error -y -i "$WORK/source.mp4" -c copy -f hls -hls_time 2 -hls_playlist_type vod \
    -hls_segment_filename "$WORK/www/hls/seg%03d.ts" "$WORK/www/hls/index.m3u8"
ffmpeg -v error -y -i "$WORK/source.mp4" -map 0:v -map 0:a -c copy -f dash -seg_duration 2 \
    -adaptation_sets "id=0,streams=v id=1,streams=a" "$WORK/www/dash/manifest.mpd"
SIZE=$(du -sb "$WORK/www/hls" | cut -f1)

NGINX_PORT=$(free_port)
start_nginx "$WORK" "$NGINX_PORT" "/hls/index.m3u8" "limit_rate 2m;" || exit 1
PORT=$(free_port)
python3 "$HERE/delay_proxy.py" "$PORT" "$NGINX_PORT" 50 "$RATE" &
PROXY_PID=$!
i=0
until curl -s -o /dev/null "http://127.0.0.1:$PORT/hls/index.m3u8"; do
    i=$((i + 1)); [ $i -lt 100 ] || { echo "proxy did not start" >&2; exit 1; }; sleep 0.05
done

# run NAME OUTPUT COMMAND... : prints the seconds one save took, after checking the file
run() {
    name=$1 out=$2
    shift 2
    rm -rf "$WORK/out"; mkdir -p "$WORK/out"
    start=$(date +%s.%N)
    "$@" >"$WORK/$name.log" 2>&1 || { echo "$name failed:" >&2; tail -5 "$WORK/$name.log" >&2; exit 1; }
    end=$(date +%s.%N)
    d=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$out")
    awk -v d="$d" 'BEGIN { exit !(d > 118 && d < 122) }' || { echo "$name saved $d s" >&2; exit 1; }
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f\n", b - a }'
}
best() { awk -v a="${1:-$2}" -v b="$2" 'BEGIN { print (b < a ? b : a) }'; }

# bound FOLDER: the best time in seconds for its pieces (every file but the manifest).
bound() {
    python3 - "$1" "$RATE" <<'EOF'
import os, sys
folder, rate = sys.argv[1], float(sys.argv[2])
delay = 0.050
sizes = [os.path.getsize(os.path.join(folder, f)) for f in sorted(os.listdir(folder))
         if not f.endswith((".m3u8", ".mpd"))]
free = [delay] * 4  # the manifest's request comes first
for size in sizes:
    i = free.index(min(free))
    free[i] += delay + (size / rate if rate > 0 else 0)
print("%.2f" % max(free))
EOF
}
hls_bound=$(bound "$WORK/www/hls")
dash_bound=$(bound "$WORK/www/dash")

# fetched KIND: the seconds curl takes for the same pieces over 4 connections of its own
# (kept open, to /dev/null): what the proxy and this machine pass right now, beside the
# bound above, which assumes both take no time of their own.
fetched() {
    kind=$1
    set --
    for f in $(ls "$WORK/www/$kind" | grep -v -e '\.m3u8$' -e '\.mpd$'); do
        set -- "$@" -o /dev/null "http://127.0.0.1:$PORT/$kind/$f"
    done
    start=$(date +%s.%N)
    curl -s --fail --parallel --parallel-max 4 "$@" 2>/dev/null || { echo "curl failed" >&2; exit 1; }
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f\n", b - a }'
}

HLS="http://127.0.0.1:$PORT/hls/index.m3u8"
DASH="http://127.0.0.1:$PORT/dash/manifest.mpd"
OUT="$WORK/out/f.mp4"
hls_ours=; hls_ffmpeg=; hls_ytdlp=; dash_ours=; dash_ffmpeg=; hls_curl=; dash_curl=
r=0
while [ $r -lt "$ROUNDS" ]; do
    hls_ours=$(best "$hls_ours" "$(run ours-hls "$OUT" "$CLI" download "$HLS" "$OUT" --connections 4)")
    hls_ffmpeg=$(best "$hls_ffmpeg" "$(run ffmpeg-hls "$OUT" ffmpeg -v error -y -i "$HLS" -c copy "$OUT")")
    if [ $HAVE_YTDLP = 1 ]; then
        hls_ytdlp=$(best "$hls_ytdlp" "$(run ytdlp-hls "$OUT" yt-dlp -q --no-part -N 4 -o "$OUT" "$HLS")")
    fi
    dash_ours=$(best "$dash_ours" "$(run ours-dash "$OUT" "$CLI" download "$DASH" "$OUT" --connections 4)")
    dash_ffmpeg=$(best "$dash_ffmpeg" "$(run ffmpeg-dash "$OUT" ffmpeg -v error -y -i "$DASH" -c copy "$OUT")")
    hls_curl=$(best "$hls_curl" "$(fetched hls)")
    dash_curl=$(best "$dash_curl" "$(fetched dash)")
    r=$((r + 1))
done

# program KIND URL TYPE: one save through the program; prints "seconds peak_kib p99 max ticks"
program_leg() {
    rm -rf "$WORK/prog-out"
    mkdir -p "$WORK/prog-out"
    XDG_RUNTIME_DIR="$WORK/program/runtime" QT_QPA_PLATFORM=offscreen \
        "$DRIVER" "$WORK/program" "$2" "$3" >"$WORK/program-$1.out" 2>"$WORK/program-$1.err" || {
        echo "the program's $1 run failed:" >&2; grep -v 'does not support' "$WORK/program-$1.err" >&2; exit 1; }
    saved=$(find "$WORK/prog-out" -name '*.mp4' | head -1)
    d=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$saved")
    awk -v d="$d" 'BEGIN { exit !(d > 118 && d < 122) }' || { echo "the program saved $d s" >&2; exit 1; }
    cat "$WORK/program-$1.out"
}
hls_prog=; dash_prog=
if [ -n "$DRIVER" ]; then
    cp -r "$PROGRAM" "$WORK/program"
    mkdir -p "$WORK/program/home" "$WORK/program/runtime"
    chmod 700 "$WORK/program/runtime"
    sed -i -e "s|^Default location=.*|Default location=$WORK/prog-out/|" \
           -e "s|^Download immediately=.*|Download immediately=0|" \
           -e "s|^Check for update automatically=.*|Check for update automatically=3|" \
           "$WORK/program/setting.ini"
    hls_prog=$(program_leg hls "$HLS" application/vnd.apple.mpegurl)
    dash_prog=$(program_leg dash "$DASH" application/dash+xml)
fi

awk -v mb="$SIZE" -v rounds="$ROUNDS" -v rate="$RATE" -v ho="$hls_ours" -v hf="$hls_ffmpeg" -v hy="${hls_ytdlp:-0}" \
    -v dO="$dash_ours" -v df="$dash_ffmpeg" -v hb="$hls_bound" -v db="$dash_bound" \
    -v hc="$hls_curl" -v dc="$dash_curl" 'BEGIN {
    printf "120 s 720p stream (%.1f MB), 2 s pieces, nginx limit_rate 2m, 50 ms per request", mb / 1e6
    if (rate > 0) printf ", %.2f MiB/s per connection", rate / 1048576
    printf " (best of %d)\n", rounds
    printf "  HLS   reelcatch-cli -N4 %6.2f s   ffmpeg -c copy %6.2f s", ho, hf
    if (hy > 0) printf "   yt-dlp -N 4 %6.2f s", hy
    printf "\n  HLS   ours/ffmpeg speed %.2fx (goal >= 3: %s)\n", hf / ho, (hf / ho >= 3 ? "met" : "MISSED")
    if (hy > 0) printf "  HLS   ours/yt-dlp speed %.2fx (goal >= 2: %s)\n", hy / ho, (hy / ho >= 2 ? "met" : "MISSED")
    printf "  HLS   best 4 connections could reach %6.2f s; ours %.2fx of it (goal <= 1.2: %s)\n", hb, ho / hb, (ho / hb <= 1.2 ? "met" : "MISSED")
    printf "  HLS   curl, the pieces alone over 4 connections %6.2f s; ours %.2fx of it\n", hc, ho / hc
    printf "  DASH  reelcatch-cli -N4 %6.2f s   ffmpeg -c copy %6.2f s\n", dO, df
    printf "  DASH  ours/ffmpeg speed %.2fx (goal >= 3: %s)\n", df / dO, (df / dO >= 3 ? "met" : "MISSED")
    printf "  DASH  best 4 connections could reach %6.2f s; ours %.2fx of it (goal <= 1.2: %s)\n", db, dO / db, (dO / db <= 1.2 ? "met" : "MISSED")
    printf "  DASH  curl, the pieces alone over 4 connections %6.2f s; ours %.2fx of it\n", dc, dO / dc
}'
for leg in "HLS:$hls_prog" "DASH:$dash_prog"; do
    name=${leg%%:*}
    set -- ${leg#*:}
    [ $# -eq 5 ] || continue
    awk -v n="$name" -v s="$1" -v kib="$2" -v p99="$3" -v max="$4" -v ticks="$5" 'BEGIN {
        printf "  %-5s through the program %6.2f s; peak memory %.1f MiB (goal < 100: %s); 10 ms UI timer over %d ticks: p99 %.2f ms, max %.2f ms (goal p99 < 16: %s)\n", n, s, kib / 1024, (kib / 1024 < 100 ? "met" : "MISSED"), ticks, p99, max, (p99 < 16 ? "met" : "MISSED")
    }'
done
