#!/bin/bash
# Conversion overhead: a 60-second 720p clip converted to "MPEG-4 Video (*.mp4)" through
# `reelcatch-cli convert` (control -> converter object -> console runner -> avformat.dll ->
# ffmpeg) and through ffmpeg called directly with the same, already translated, options.
# Runs alternate so both see the same machine load; the medians are compared.
# Usage: bench_convert.sh PROGRAM_DIR [RUNS]
set -euo pipefail

program_dir=${1:?program folder (holding reelcatch-cli and avformat.dll)}
runs=${2:-3}
cli="$program_dir/reelcatch-cli"
[ -x "$cli" ] && [ -x "$program_dir/avformat.dll" ] || { echo "build reelcatch-cli and avformat_tool first" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "making a 60 s 1280x720 clip ..."
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1280x720:rate=25:duration=60 \
    -f lavfi -i sine=frequency=440:sample_rate=44100:duration=60 \
    -c:v libx264 -preset ultrafast -c:a aac -shortest "$work/clip.mp4"

profile="MPEG-4 Video (*.mp4)"
# What avformat.dll hands to ffmpeg for this profile (libfaac is translated to aac).
direct_args=(-nostdin -i "$work/clip.mp4" -y -b 768k -r 29.97 -vcodec mpeg4 -acodec aac -ab 128k
             -ar 44100 -ac 2)

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }

# Runs a command; prints "wall cpu" seconds (cpu = user + system of it and its children).
TIMEFORMAT='%R %U %S'
measure() {
    local t
    t=$( { time "$@" >/dev/null 2>/dev/null; } 2>&1 ) || return 1
    awk '{print $1, $2 + $3}' <<<"$t"
}

direct_wall=() direct_cpu=() cli_wall=() cli_cpu=()
for ((i = 1; i <= runs; i++)); do
    rm -rf "$work/out" && mkdir "$work/out"
    read -r w c < <(measure ffmpeg "${direct_args[@]}" "$work/out/direct.mp4")
    direct_wall+=("$w") direct_cpu+=("$c")

    rm -rf "$work/out" && mkdir "$work/out"
    read -r w c < <(measure "$cli" convert "$work/clip.mp4" "$profile" "$work/out")
    [ -s "$work/out/clip(1).mp4" ] || { echo "reelcatch-cli convert failed" >&2; exit 1; }
    cli_wall+=("$w") cli_cpu+=("$c")
    printf 'run %d: ffmpeg %.2f s (cpu %.2f s), reelcatch-cli %.2f s (cpu %.2f s)\n' "$i" \
        "${direct_wall[-1]}" "${direct_cpu[-1]}" "${cli_wall[-1]}" "${cli_cpu[-1]}"
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
dw=$(median "${direct_wall[@]}") cw=$(median "${cli_wall[@]}")
dc=$(median "${direct_cpu[@]}") cc=$(median "${cli_cpu[@]}")
printf 'median wall: ffmpeg %.2f s, reelcatch-cli %.2f s\n' "$dw" "$cw"
printf 'median cpu:  ffmpeg %.2f s, reelcatch-cli %.2f s\n' "$dc" "$cc"
echo "convert overhead ratio, wall (reelcatch-cli / ffmpeg): $(ratio "$cw" "$dw") (goal <= 1.03)"
echo "convert overhead ratio, cpu  (reelcatch-cli / ffmpeg): $(ratio "$cc" "$dc")"
