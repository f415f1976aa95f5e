#!/usr/bin/env bash
# The Debian package, as a user of this machine meets it: built from the build folder by
# CPack, checked by lintian, desktop-file-validate and appstreamcli, installed with apt-get,
# tried by two new users (one in the group reelcatch, one outside it) and by headless
# Chromium through the system-wide native host, then purged without a trace.
#
#   package_test.sh BUILD_DIR
#
# Needs root (it installs into /usr and makes users). Other engineers share this machine:
# the package tests of all worktrees take turns through one lock; everything else (users,
# display, ports, folders) is this run's own, and the exit trap puts the machine back
# (package purged, users removed, processes ended) whatever happens.
set -uo pipefail

build=$(cd "$1" && pwd)
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
note() { echo "--- $*"; }

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
for tool in lintian desktop-file-validate appstreamcli cpack apt-get Xvfb xauth xwininfo curl python3 \
            runuser useradd; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing (scripts/setup --test installs it)"
done
[ -x /usr/bin/chromium ] || skip "Chromium is missing (scripts/setup --test installs it)"

exec 9>/run/lock/reelcatch-package-test.lock
flock -w 1200 9 || fail "another package test held the lock for 20 minutes"

if dpkg-query -W -f='${Status}' reelcatch 2>/dev/null | grep -q installed; then
  skip "a reelcatch package is installed on this machine already; this test would remove it"
fi

work=$(mktemp -d /tmp/reelcatch-package.XXXXXX)
chmod 0755 "$work"
users=()
pids=()
installed=0
group_before=$(getent group reelcatch || true)

cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  if [ "$installed" -eq 1 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q reelcatch >/dev/null 2>&1 || true
  fi
  for user in "${users[@]}"; do
    end_user_processes "$user"
    # userdel refuses a user whose processes still run.
    wait_for 20 no_processes_of "$user" || end_user_processes "$user" KILL
    wait_for 10 no_processes_of "$user"
    userdel "$user" || echo "could not remove the user $user" >&2
    # Without a login session, Qt gave the user a runtime folder of its own making.
    rm -rf "/tmp/runtime-$user"
  done
  rm -rf "$work"
  exit "$status"
}
# Whatever a test user left running (a browser's helpers) ends with the user: by process
# id, found by the user's uid.
end_user_processes() {
  local uid
  uid=$(id -u "$1" 2>/dev/null) || return 0
  for pid in $(ps -o pid= -u "$uid" 2>/dev/null); do kill -"${2:-TERM}" "$pid" 2>/dev/null; done
}
no_processes_of() {
  local uid
  uid=$(id -u "$1" 2>/dev/null) || return 0
  [ -z "$(ps -o pid= -u "$uid" 2>/dev/null)" ]
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Polls until the command succeeds, at most $1 seconds.
wait_for() {
  local seconds=$1; shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}
contains() { grep -q -- "$2" "$1" 2>/dev/null; }

# A new user with a fresh home of their own under this run's folder.
make_user() {
  local name=$1
  useradd --no-create-home --home-dir "$work/$name" --shell /bin/sh "$name" \
    || fail "useradd $name"
  users+=("$name")
  mkdir -p "$work/$name"
  chown "$name:" "$work/$name"
  chmod 0700 "$work/$name"
}
# Runs a command as a test user with a clean environment and their own home.
as_user() {
  local name=$1; shift
  runuser -u "$name" -- env -i PATH=/usr/bin:/bin HOME="$work/$name" LANG=C.UTF-8 "$@"
}

# --- The package ---------------------------------------------------------------------------
note "building the package"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/cpack/reelcatch_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single reelcatch_*.deb: ${debs[*]}"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "reelcatch_${version}_${arch}.deb" ] || fail "file name $(basename "$deb")"
note "$(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for dep in ffmpeg rtmpdump libcap2-bin adduser 'libqt6widgets6' 'libpcap0.8' 'libc6'; do
  [[ ", $depends," == *", $dep"[\ ,]* ]] || fail "Depends lacks $dep"
done

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents"
for path in /usr/bin/reelcatch /usr/bin/reelcatch-cli /usr/lib/reelcatch/Core.dll \
            /usr/lib/reelcatch/rtmp.dll /usr/lib/reelcatch/avformat.dll \
            /usr/lib/reelcatch/reelcatch-browser-host /usr/lib/reelcatch/setting.ini \
            /usr/lib/reelcatch/skin/bg_rcx.bmp \
            /usr/share/applications/com.reelcatch.Reelcatch.desktop \
            /usr/share/metainfo/com.reelcatch.Reelcatch.metainfo.xml \
            /usr/share/icons/hicolor/scalable/apps/reelcatch.svg \
            /usr/share/man/man1/reelcatch-cli.1.gz /usr/share/man/man1/reelcatch.1.gz \
            /usr/share/reelcatch/browser/manifest.json \
            /etc/chromium/native-messaging-hosts/com.reelcatch.browser_host.json \
            /etc/opt/chrome/native-messaging-hosts/com.reelcatch.browser_host.json \
            /usr/lib/mozilla/native-messaging-hosts/com.reelcatch.browser_host.json; do
  grep -qx -- "$path" "$work/contents" || fail "the package lacks $path"
done
for size in 16 22 24 32 48 64 128 256; do
  grep -qx "/usr/share/icons/hicolor/${size}x${size}/apps/reelcatch.png" "$work/contents" \
    || fail "no ${size}x${size} icon"
done
if dpkg-deb -c "$deb" | awk '{print $1}' | grep -q '^-..[sS]\|^-.....[sS]'; then
  fail "the package holds a setuid or setgid file"
fi

note "lintian"
lintian --fail-on error --display-level '>=warning' --tag-display-limit 0 "$deb" \
  >"$work/lintian.log" 2>&1
lintian_status=$?
cat "$work/lintian.log"
grep -q '^E: ' "$work/lintian.log" && fail "lintian reports errors"
[ "$lintian_status" -eq 0 ] || fail "lintian ended with $lintian_status"
echo "lintian: no errors, $(grep -c '^W: ' "$work/lintian.log") warnings"

note "desktop entry and metainfo"
dpkg-deb -x "$deb" "$work/unpacked"
desktop-file-validate "$work/unpacked/usr/share/applications/com.reelcatch.Reelcatch.desktop" \
  || fail "desktop-file-validate"
appstreamcli validate --no-net \
  "$work/unpacked/usr/share/metainfo/com.reelcatch.Reelcatch.metainfo.xml" \
  || fail "appstreamcli validate"

# --- Installed ------------------------------------------------------------------------------
note "apt-get install"
installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" \
  >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "apt-get install"; }
agent=/usr/lib/reelcatch/Core.dll
caps=$(getcap "$agent")
echo "getcap: $caps"
[[ "$caps" == *"cap_net_admin,cap_net_raw=eip"* ]] || fail "capabilities: $caps"
owner=$(stat -c '%U:%G %a' "$agent")
echo "stat: $owner"
[ "$owner" = "root:reelcatch 750" ] || fail "owner and mode: $owner"

make_user rcpkgin$$
make_user rcpkgout$$
inside=rcpkgin$$
outside=rcpkgout$$
adduser --quiet "$inside" reelcatch || fail "adduser $inside reelcatch"

# A small web of our own on a free port.
mkdir -p "$work/www"
head -c 1000000 /dev/urandom >"$work/www/clip.mp4"
printf '<!doctype html><title>Reelcatch package test</title><video src="clip.mp4" preload="auto" muted></video>\n' \
  >"$work/www/index.html"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/www" >"$work/http.log" 2>&1 &
pids+=($!)
wait_for 20 contains "$work/http.log" "port " || fail "the web server did not start"
port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$work/http.log" | head -1)
clip="http://127.0.0.1:$port/clip.mp4"

note "capture by a member of the group"
as_user "$inside" reelcatch-cli detect --interface lo --no-probe \
  >"$work/detect.out" 2>"$work/detect.err" &
detect=$!
pids+=("$detect")
wait_for 30 contains "$work/detect.err" "capturing on lo" \
  || { cat "$work/detect.err"; fail "the member's capture did not start"; }
as_user "$inside" curl -s -o /dev/null "$clip" || fail "curl $clip"
wait_for 30 contains "$work/detect.out" "$clip" \
  || { cat "$work/detect.out" "$work/detect.err"; fail "the member's request was not seen"; }
kill "$detect"; wait "$detect" 2>/dev/null
echo "seen: $(grep -F "$clip" "$work/detect.out" | head -1)"

note "capture refused outside the group"
as_user "$outside" reelcatch-cli detect --interface lo --no-probe >"$work/refused.out" 2>&1
refused=$?
cat "$work/refused.out"
[ "$refused" -ne 0 ] || fail "a user outside the group could capture"
contains "$work/refused.out" "membership in the group reelcatch" || fail "the refusal does not name the group"
contains "$work/refused.out" "sudo adduser $outside reelcatch" || fail "the refusal does not say how to join"

note "the program under Xvfb with a fresh home"
# A display of this run's own: a number few programs pick, a cookie only this run's clients
# hold, and a check as the test user that it answers before the program is judged on it.
# Other programs on the machine may run X servers of their own (on :0 most often); a
# display that does not answer the user is given up for another.
xauth_file="$work/xauthority"
display=
display_answers() { as_user "$inside" DISPLAY="$1" XAUTHORITY="$xauth_file" xwininfo -root >/dev/null 2>&1; }
for attempt in 1 2 3 4 5; do
  number=$((200 + RANDOM % 700))
  [ ! -e "/tmp/.X$number-lock" ] || continue
  rm -f "$xauth_file"
  xauth -f "$xauth_file" add ":$number" . "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')" \
    || fail "xauth"
  chown "$inside:" "$xauth_file"
  rm -f "$work/display"
  Xvfb ":$number" -displayfd 3 -auth "$xauth_file" -noreset -nolisten tcp -screen 0 1280x1024x24 \
    3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  pids+=("$xvfb")
  if wait_for 30 test -s "$work/display" && display_answers ":$number"; then
    display=:$number
    break
  fi
  echo "display :$number did not answer (attempt $attempt):"
  cat "$work/xvfb.log"
  kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null
done
[ -n "$display" ] || fail "no display of this run's own answered"
main_window_shown() {
  XAUTHORITY="$xauth_file" xwininfo -display "$display" -root -tree 2>/dev/null \
    | grep '"Reelcatch"' | grep -Eq '[[:space:]](6|7|8|9)[0-9]{2}x[0-9]+\+'
}
shown_or_ended() { main_window_shown || ! kill -0 "$program" 2>/dev/null; }
start_program() {
  local tries=0
  while :; do
    tries=$((tries + 1))
    as_user "$inside" DISPLAY="$display" XAUTHORITY="$xauth_file" /usr/bin/reelcatch >"$work/program.log" 2>&1 &
    program=$!
    pids+=("$program")
    wait_for 60 shown_or_ended
    main_window_shown && return 0
    # A client of the display server that could not reach it at all says nothing of the
    # package; seen now and then, with the display answering just before and after.
    # It is told, and the start is tried once more; any other failure ends the test.
    if [ "$tries" -eq 1 ] && contains "$work/program.log" "could not connect to display" \
       && display_answers "$display"; then
      echo "the program could not reach the display that answers; trying once more:"
      cat "$work/program.log"
      wait "$program" 2>/dev/null
      continue
    fi
    cat "$work/program.log"
    echo "--- the display server's log"; cat "$work/xvfb.log"
    fail "no main window"
  done
}
no_main_window() { ! main_window_shown; }
# Ends the program and what it started (the capture agent), and waits until its window is
# gone, so that the next start is a first instance again.
stop_program() {
  kill "$program" 2>/dev/null
  wait "$program" 2>/dev/null
  end_user_processes "$inside"
  wait_for 30 no_main_window || fail "the program did not end"
}
settings="$work/$inside/.config/reelcatch/setting.ini"
start_program
contains "$settings" '^RunDay=[0-9]' || fail "no setting.ini with the day of use in $settings"
found=$(find "$work/$inside" /usr/bin /usr/lib/reelcatch -name setting.ini -newer "$deb" 2>/dev/null)
[ "$found" = "$settings" ] || fail "setting.ini written elsewhere: $found"
dpkg --verify reelcatch >"$work/verify.log" 2>&1
[ ! -s "$work/verify.log" ] || { cat "$work/verify.log"; fail "the program changed a file of the package"; }
stop_program
# With start on login switched on, the entry names the installed program.
sed -i 's/^Start on system statup=.*/Start on system statup=1/' "$settings"
start_program
autostart="$work/$inside/.config/autostart/reelcatch.desktop"
wait_for 30 contains "$autostart" '^Exec=' || { cat "$work/program.log"; fail "no autostart entry"; }
grep -qx 'Exec="/usr/bin/reelcatch"' "$autostart" || fail "autostart: $(grep Exec= "$autostart")"
stop_program

note "Chromium with a fresh profile reaches the installed host"
# A browser needs no capture group: the user outside it, whose home the program never used.
browser_user=$outside
profile="$work/$browser_user/profile"
extension_id=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["allowed_origins"][0].split("/")[2])' \
  /etc/chromium/native-messaging-hosts/com.reelcatch.browser_host.json)
# The offer step judges the item by its size: the shortest length the options allow lets
# the small test file through, from the user's own setting.ini, which reelcatch-cli reads.
own_settings="$work/$browser_user/.config/reelcatch/setting.ini"
as_user "$browser_user" mkdir -p "$(dirname "$own_settings")"
sed 's/^FileSize=.*/FileSize=1/' /usr/lib/reelcatch/setting.ini | as_user "$browser_user" tee "$own_settings" >/dev/null
as_user "$browser_user" reelcatch-cli detect --browser --no-probe >"$work/browser.out" 2>"$work/browser.err" &
pids+=($!)
wait_for 30 contains "$work/browser.err" "listening for the browser" \
  || { cat "$work/browser.err"; fail "detect --browser did not listen"; }
# Debian's launcher loads every extension the packages put in /usr/share/chromium/extensions.
as_user "$browser_user" /usr/bin/chromium --headless=new --no-sandbox --user-data-dir="$profile" \
  --remote-debugging-port=0 --no-first-run --disable-gpu about:blank >"$work/chromium.log" 2>&1 &
pids+=($!)
wait_for 60 test -s "$profile/DevToolsActivePort" || { cat "$work/chromium.log"; fail "no DevTools port"; }
devtools=$(head -1 "$profile/DevToolsActivePort")
worker_runs() {
  curl -s "http://127.0.0.1:$devtools/json/list" | grep -q "chrome-extension://$extension_id/"
}
wait_for 60 worker_runs || { cat "$work/chromium.log"; fail "the packaged extension did not load"; }
echo "the packaged extension $extension_id runs"
# The page is opened again while no item came (at most four times, 30 s apart): the first
# load right after the browser's start has been seen to give none under heavy load, and how
# often that happens is printed, for the record.
opened=0
until contains "$work/browser.out" "$clip" || [ "$opened" -ge 4 ]; do
  curl -s -X PUT "http://127.0.0.1:$devtools/json/new?http://127.0.0.1:$port/index.html" >/dev/null \
    || fail "DevTools did not open the page"
  opened=$((opened + 1))
  wait_for 30 contains "$work/browser.out" "$clip"
done
contains "$work/browser.out" "$clip" \
  || { cat "$work/browser.out" "$work/browser.err" "$work/http.log"; tail -20 "$work/chromium.log"
       ps -o pid,args -u "$browser_user"; fail "no item from the browser"; }
echo "the page was opened $opened time(s) until its item came"
echo "offered: $(grep -F "$clip" "$work/browser.out" | head -1)"

note "capture without the capabilities says why"
setcap -r "$agent"
as_user "$inside" reelcatch-cli detect --interface lo --no-probe >"$work/nocaps.out" 2>&1
[ $? -ne 0 ] || fail "capture ran without capabilities"
cat "$work/nocaps.out"
contains "$work/nocaps.out" "cap_net_raw and cap_net_admin" || fail "the missing capabilities are not named"

# --- Purged ---------------------------------------------------------------------------------
note "apt-get purge"
for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
pids=()
dpkg -L reelcatch >"$work/files"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q reelcatch >"$work/purge.log" 2>&1 \
  || { cat "$work/purge.log"; fail "apt-get purge"; }
installed=0
left=()
while read -r path; do
  [ -d "$path" ] && [ ! -L "$path" ] && continue # shared folders (/usr/bin) stay
  if [ -e "$path" ] || [ -L "$path" ]; then left+=("$path"); fi
done <"$work/files"
for path in /usr/lib/reelcatch /usr/share/reelcatch /var/lib/reelcatch /usr/share/doc/reelcatch; do
  [ -e "$path" ] && left+=("$path")
done
[ ${#left[@]} -eq 0 ] || fail "purge left: ${left[*]}"
for manifest in /etc/chromium/native-messaging-hosts /etc/opt/chrome/native-messaging-hosts \
                /usr/lib/mozilla/native-messaging-hosts; do
  [ ! -e "$manifest/com.reelcatch.browser_host.json" ] || fail "purge left the manifest in $manifest"
done
if [ -z "$group_before" ]; then
  ! getent group reelcatch >/dev/null || fail "purge left the group reelcatch"
  echo "the group reelcatch is gone"
else
  # A build's setup made the group before the package: it is the build's, and stays.
  [ "$(getent group reelcatch | cut -d: -f1-3)" = "$(echo "$group_before" | cut -d: -f1-3)" ] \
    || fail "purge changed the group that was there before"
  echo "the group reelcatch was there before the package and stays"
fi
note "PASS"
