#!/usr/bin/env python3
"""Time from a page's request to its offer, through the browser extension and through the wire.

Extension: headless Chromium with the extension of browser/ loads an HTTPS page (test CA made
by openssl) with a <video> LOADS times, each time a file of its own; `reelcatch-cli detect
--browser` prints the offer. Wire: curl fetches the same files over plain HTTP while
`reelcatch-cli detect --interface lo` (the capture agent) watches. The request's start is
nginx's own clock ($msec - $request_time, in its access log), the offer's is the moment its
line comes out of reelcatch-cli. Prints the median, the lowest and the highest per road.

usage: latency.py PROGRAM_DIR [LOADS (default 20)] [--probe]
  --probe: offers wait for the size probe, as in the program (probes trust the bench's test CA
           through REELCATCH_EXTRA_CA_CERTS); without it, the time to the offer step. The
           extension reports each file's size with it, so that road asks no probe either way.
The wire road needs the capture capabilities (root, or the capture group).
"""
import json
import os
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

CHROMIUM = '/usr/lib/chromium/chromium'
HERE = os.path.dirname(os.path.abspath(__file__))
EXTENSION = os.path.normpath(os.path.join(HERE, '..', '..', 'browser'))


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certificates(tls):
    run('openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', f'{tls}/ca.key',
        '-out', f'{tls}/ca.pem', '-days', '2', '-subj', '/CN=Reelcatch Bench CA',
        '-addext', 'basicConstraints=critical,CA:TRUE',
        '-addext', 'keyUsage=critical,keyCertSign,cRLSign')
    run('openssl', 'req', '-newkey', 'rsa:2048', '-nodes', '-keyout', f'{tls}/server.key',
        '-out', f'{tls}/server.csr', '-subj', '/CN=127.0.0.1')
    with open(f'{tls}/server.ext', 'w') as f:
        f.write('subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n'
                'extendedKeyUsage=serverAuth\n')
    run('openssl', 'x509', '-req', '-in', f'{tls}/server.csr', '-CA', f'{tls}/ca.pem',
        '-CAkey', f'{tls}/ca.key', '-CAcreateserial', '-out', f'{tls}/server.pem', '-days', '2',
        '-extfile', f'{tls}/server.ext')
    run('openssl', 'x509', '-in', f'{tls}/server.pem', '-pubkey', '-noout', '-out', f'{tls}/pub.pem')
    run('openssl', 'pkey', '-pubin', '-in', f'{tls}/pub.pem', '-outform', 'der', '-out',
        f'{tls}/pub.der')
    digest = subprocess.run(['openssl', 'dgst', '-sha256', '-binary', f'{tls}/pub.der'],
                            check=True, capture_output=True).stdout
    return subprocess.run(['openssl', 'base64', '-A'], input=digest, check=True,
                          capture_output=True).stdout.decode().strip()


def start_nginx(work, http_port, https_port):
    user = 'user root root;' if os.geteuid() == 0 else ''
    with open(f'{work}/nginx.conf', 'w') as f:
        f.write(f'''daemon off; master_process off; worker_processes 1; {user}
pid {work}/nginx.pid; error_log {work}/error.log warn;
events {{ worker_connections 256; }}
http {{
  log_format timing '$msec $request_time $scheme $request_uri';
  access_log {work}/access.log timing;
  client_body_temp_path {work}/t; proxy_temp_path {work}/t; fastcgi_temp_path {work}/t;
  uwsgi_temp_path {work}/t; scgi_temp_path {work}/t;
  types {{ video/mp4 mp4; text/html html; }}
  server {{
    listen 127.0.0.1:{http_port};
    listen 127.0.0.1:{https_port} ssl;
    ssl_certificate {work}/tls/server.pem; ssl_certificate_key {work}/tls/server.key;
    root {work}/www;
  }}
}}
''')
    nginx = subprocess.Popen(['/usr/sbin/nginx', '-p', work, '-c', f'{work}/nginx.conf'])
    for _ in range(100):
        try:
            with socket.create_connection(('127.0.0.1', http_port), timeout=0.2):
                return nginx
        except OSError:
            time.sleep(0.05)
    raise RuntimeError('nginx did not start')


def request_starts(work):
    """The first request of each URI: its start on nginx's clock."""
    starts = {}
    with open(f'{work}/access.log') as f:
        for line in f:
            msec, taken, _scheme, uri = line.split()
            starts.setdefault(uri, float(msec) - float(taken))
    return starts


class OfferReader:
    """The offer lines of a running reelcatch-cli, each with the moment it came out."""

    def __init__(self, process):
        self.process = process
        self.buffer = b''
        self.seen = {}

    def wait_for(self, text, timeout=10.0):
        deadline = time.time() + timeout
        while True:
            for url, when in self.seen.items():
                if text in url:
                    return when
            left = deadline - time.time()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.process.stdout.fileno(), 65536)
            now = time.time()
            if not chunk:
                return None
            self.buffer += chunk
            *lines, self.buffer = self.buffer.split(b'\n')
            for line in lines:
                self.seen.setdefault(line.decode(errors='replace').split('\t')[0], now)


def wait_stderr(process, text, timeout=20.0):
    seen = b''
    deadline = time.time() + timeout
    while text.encode() not in seen:
        left = deadline - time.time()
        if left <= 0 or not select.select([process.stderr], [], [], left)[0]:
            raise RuntimeError(f'reelcatch-cli did not say "{text}": {seen.decode()}')
        chunk = os.read(process.stderr.fileno(), 65536)
        if not chunk:
            raise RuntimeError(f'reelcatch-cli ended: {seen.decode()}')
        seen += chunk


def stop(process):
    if process and process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def devtools(port, method, path):
    request = urllib.request.Request(f'http://127.0.0.1:{port}{path}', method=method)
    with urllib.request.build_opener(urllib.request.ProxyHandler({})).open(request, timeout=10) as r:
        return r.read()


def summary(name, values):
    if not values:
        return f'{name}: no offers'
    ms = [v * 1000 for v in values]
    return (f'{name}: median {statistics.median(ms):.1f} ms, lowest {min(ms):.1f} ms, '
            f'highest {max(ms):.1f} ms ({len(ms)} loads)')


def main():
    args = [a for a in sys.argv[1:] if a != '--probe']
    probe = '--probe' in sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    program_dir = os.path.abspath(args[0])
    loads = int(args[1]) if len(args) > 1 else 20
    cli = os.path.join(program_dir, 'reelcatch-cli')
    work = tempfile.mkdtemp(prefix='rc-bench-browser.')
    nginx = chromium = detect = None
    try:
        for sub in ('www', 'tls', 'home', 'profile', 'inlet', 't'):
            os.makedirs(f'{work}/{sub}', mode=0o700)
        spki = make_certificates(f'{work}/tls')
        # One file per load, each of its own size (above the size filter's threshold for a
        # video): no offer can stand for another.
        base = os.urandom(1_000_000)
        for i in range(loads):
            with open(f'{work}/www/movie{i}.mp4', 'wb') as f:
                f.write(base + b'\0' * (1000 * (i + 1)))
            with open(f'{work}/www/page{i}.html', 'w') as f:
                f.write(f'<!doctype html><title>Load {i}</title>'
                        f'<video src="movie{i}.mp4?via=extension" preload="auto" muted></video>')
        http_port, https_port, devtools_port = free_port(), free_port(), free_port()
        nginx = start_nginx(work, http_port, https_port)

        env = dict(os.environ, HOME=f'{work}/home', REELCATCH_INLET_DIR=f'{work}/inlet',
                   REELCATCH_EXTRA_CA_CERTS=f'{work}/tls/ca.pem')
        subprocess.run([cli, 'browser-host', 'install', '--chromium-user-data-dir',
                        f'{work}/profile'], env=env, check=True, stdout=subprocess.DEVNULL)
        mode = [] if probe else ['--no-probe']

        # Through the extension.
        detect = subprocess.Popen([cli, 'detect', '--browser'] + mode, env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        wait_stderr(detect, 'listening for the browser')
        chromium = subprocess.Popen(
            [CHROMIUM, '--headless=new', '--no-sandbox', f'--user-data-dir={work}/profile',
             f'--remote-debugging-port={devtools_port}', f'--load-extension={EXTENSION}',
             f'--disable-extensions-except={EXTENSION}',
             f'--ignore-certificate-errors-spki-list={spki}', '--no-first-run',
             '--no-default-browser-check', '--disable-gpu', 'about:blank'],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(600):
            try:
                targets = json.loads(devtools(devtools_port, 'GET', '/json/list'))
                if any(t['type'] == 'service_worker' for t in targets):
                    break
            except OSError:
                pass
            time.sleep(0.1)
        time.sleep(1)  # the host connects to the inlet once the extension opened its port
        offers = OfferReader(detect)
        extension_times = []
        for i in range(loads):
            tab = json.loads(devtools(devtools_port, 'PUT',
                                      f'/json/new?https://127.0.0.1:{https_port}/page{i}.html'))
            when = offers.wait_for(f'/movie{i}.mp4?via=extension')
            devtools(devtools_port, 'GET', f'/json/close/{tab["id"]}')
            start = request_starts(work).get(f'/movie{i}.mp4?via=extension')
            if when and start:
                extension_times.append(when - start)
            elif i >= 2 and not extension_times:
                break  # nothing is offered on this road: say so rather than wait on
        stop(chromium)
        stop(detect)

        # Through the wire.
        detect = subprocess.Popen([cli, 'detect', '--interface', 'lo'] + mode, env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        wait_stderr(detect, 'capturing on')
        offers = OfferReader(detect)
        wire_times = []
        for i in range(loads):
            subprocess.run(['curl', '-s', '-o', '/dev/null',
                            f'http://127.0.0.1:{http_port}/movie{i}.mp4?via=wire'], check=True)
            when = offers.wait_for(f'/movie{i}.mp4?via=wire')
            start = request_starts(work).get(f'/movie{i}.mp4?via=wire')
            if when and start:
                wire_times.append(when - start)
            elif i >= 2 and not wire_times:
                break
        stop(detect)

        what = 'to the offer (size probe answered)' if probe else 'to the offer step (no probe)'
        print(f'Time from the page\'s request {what}, {loads} loads:')
        print('  ' + summary('extension (HTTPS, headless Chromium)', extension_times))
        print('  ' + summary('wire (HTTP, capture agent on lo)', wire_times))
    finally:
        stop(chromium)
        stop(detect)
        stop(nginx)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
