#!/usr/bin/env python3
"""A TCP proxy standing in for a real network path: it holds every request for a while before
passing it on (a round trip) and, when given a rate, sends each connection's answers no faster
than that (a connection's bandwidth). Every connection is served on its own, at once.
usage: delay_proxy.py LISTEN_PORT UPSTREAM_PORT DELAY_MS [BYTES_PER_SECOND (0: no limit)]"""
import asyncio
import sys

LISTEN, UPSTREAM, DELAY = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]) / 1000.0
RATE = int(sys.argv[4]) if len(sys.argv) > 4 else 0


async def pipe(reader, writer, delay, rate):
    loop = asyncio.get_running_loop()
    # When the connection may send its next bytes: a steady pace, never a burst saved up
    # while it was idle (as nginx's limit_rate allows one at the start of every answer).
    ready = loop.time()
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            # A request (from the client) waits; the answer streams back as it comes.
            if delay:
                await asyncio.sleep(delay)
            if rate:
                now = loop.time()
                if ready > now:
                    await asyncio.sleep(ready - now)
                ready = max(now, ready) + len(data) / rate
            writer.write(data)
            await writer.drain()
    except (ConnectionError, asyncio.CancelledError):
        pass
    finally:
        try:
            writer.close()
        except Exception:
            pass


async def handle(client_reader, client_writer):
    try:
        up_reader, up_writer = await asyncio.open_connection("127.0.0.1", UPSTREAM)
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(pipe(client_reader, up_writer, DELAY, 0),
                         pipe(up_reader, client_writer, 0, RATE))


async def main():
    server = await asyncio.start_server(handle, "127.0.0.1", LISTEN)
    async with server:
        await server.serve_forever()


asyncio.run(main())
