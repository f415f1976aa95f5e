#!/usr/bin/env python3
"""Drives a Firefox started with --remote-debugging-port through WebDriver BiDi (stdlib only):
installs the extension of a folder temporarily, trusts the test server's certificate for the
session, and opens one page in a new tab. Every further line on standard input names another page
to open in a new tab; "opened" is printed once each page has loaded. Standard input's end ends the
session.

usage: firefox_bidi.py PORT EXTENSION_FOLDER URL
"""
import base64
import json
import os
import socket
import struct
import sys
import time


class BidiConnection:
    def __init__(self, port):
        self.sock = socket.create_connection(('127.0.0.1', port), timeout=60)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f'GET /session HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n'
                           'Upgrade: websocket\r\nConnection: Upgrade\r\n'
                           f'Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n').encode())
        received = b''
        while b'\r\n\r\n' not in received:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError('the browser closed the connection')
            received += chunk
        head, self.pending = received.split(b'\r\n\r\n', 1)
        if b' 101 ' not in head.split(b'\r\n')[0]:
            raise RuntimeError(f'no WebSocket: {head.decode(errors="replace")}')
        self.last_id = 0

    def _take(self, count):
        while len(self.pending) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError('the browser closed the connection')
            self.pending += chunk
        taken, self.pending = self.pending[:count], self.pending[count:]
        return taken

    def _message(self):
        first, second = self._take(2)
        length = second & 0x7F
        if length == 126:
            length = struct.unpack('>H', self._take(2))[0]
        elif length == 127:
            length = struct.unpack('>Q', self._take(8))[0]
        payload = self._take(length)
        return payload if first & 0x0F == 1 else None

    def call(self, method, params):
        self.last_id += 1
        data = json.dumps({'id': self.last_id, 'method': method, 'params': params}).encode()
        mask = os.urandom(4)
        size = len(data)
        if size < 126:
            header = bytes([0x81, 0x80 | size])
        elif size < 65536:
            header = bytes([0x81, 0x80 | 126]) + struct.pack('>H', size)
        else:
            header = bytes([0x81, 0x80 | 127]) + struct.pack('>Q', size)
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))
        while True:
            payload = self._message()
            if payload is None:
                continue
            reply = json.loads(payload)
            if reply.get('id') == self.last_id:
                if reply.get('type') == 'error':
                    raise RuntimeError(f'{method}: {reply.get("error")}: {reply.get("message")}')
                return reply['result']


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    port, extension, url = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    # Firefox opens its port a moment after it starts.
    for attempt in range(600):
        try:
            bidi = BidiConnection(port)
            break
        except (OSError, RuntimeError):
            if attempt == 599:
                raise
            time.sleep(0.1)
    bidi.call('session.new', {'capabilities': {'alwaysMatch': {'acceptInsecureCerts': True}}})
    bidi.call('webExtension.install', {'extensionData': {'type': 'path', 'path': extension}})
    # The session (and its certificate exception) lasts while this connection is open.
    while url:
        context = bidi.call('browsingContext.create', {'type': 'tab'})['context']
        bidi.call('browsingContext.navigate', {'context': context, 'url': url, 'wait': 'complete'})
        print('opened', flush=True)
        line = sys.stdin.readline()
        if not line:
            break
        url = line.strip()


if __name__ == '__main__':
    main()
