# Shared by the benchmark scripts (sourced, POSIX sh).
#
# start_nginx WORK PORT READY_PATH [SERVER_LINES]
#   Serves WORK/www on 127.0.0.1:PORT with a private nginx (its files in WORK), plus any
#   extra lines inside the server block, and waits until READY_PATH answers. Sets
#   NGINX_PID; the caller stops it by that id.
start_nginx() {
    _work=$1 _port=$2 _ready=$3 _extra=${4:-}
    _user=
    [ "$(id -u)" = 0 ] && _user="user root root;"
    cat > "$_work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
$_user
pid $_work/nginx.pid;
error_log $_work/error.log warn;
events { worker_connections 256; }
http {
    access_log off;
    sendfile on;
    client_body_temp_path $_work/body; proxy_temp_path $_work/proxy; fastcgi_temp_path $_work/fcgi;
    uwsgi_temp_path $_work/uwsgi; scgi_temp_path $_work/scgi;
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:$_port;
        root $_work/www;
        $_extra
    }
}
CONF
    /usr/sbin/nginx -p "$_work" -c "$_work/nginx.conf" &
    NGINX_PID=$!
    _i=0
    until curl -s -o /dev/null "http://127.0.0.1:$_port$_ready"; do
        _i=$((_i + 1))
        [ $_i -lt 100 ] || { echo "nginx did not start" >&2; cat "$_work/error.log" >&2; return 1; }
        sleep 0.05
    done
}

# free_port: a free TCP port on 127.0.0.1
free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# bench_work NAME: makes the folder $WORK for one run, in $BENCH_TMPDIR (by default /dev/shm
# when present, so the disk's write-back does not swamp the figures, else /tmp), and removes
# it, and stops the nginx of $NGINX_PID, when the script ends.
bench_work() {
    if [ -z "${BENCH_TMPDIR:-}" ]; then
        BENCH_TMPDIR=/tmp
        [ -d /dev/shm ] && [ -w /dev/shm ] && BENCH_TMPDIR=/dev/shm
    fi
    WORK=$(mktemp -d "$BENCH_TMPDIR/rc-bench-$1.XXXXXX")
    NGINX_PID=
    trap bench_cleanup EXIT INT TERM
}
bench_cleanup() {
    if [ -n "$NGINX_PID" ]; then
        kill "$NGINX_PID" 2>/dev/null || true
        wait "$NGINX_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
