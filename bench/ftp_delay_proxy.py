#!/usr/bin/python3
"""A loopback FTP proxy that delays every byte by a fixed time in each direction, as a link
with that one-way latency does. It forwards the control connection and, by rewriting PORT,
EPRT, PASV (227) and EPSV (229), every data connection too, so that a client and the server
talk only through it.

  --listen HOST     address the client connects to (default 127.0.0.2)
  --server HOST:PORT the FTP server (on 127.0.0.1)
  --delay-ms N      one-way delay (default 50)
Prints "PORT <n>" once it listens.
"""
import argparse
import asyncio
import re
import sys
import time

PORT_RE = re.compile(rb"^(PORT) (\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\s*$", re.I)
EPRT_RE = re.compile(rb"^(EPRT) \|(\d)\|([^|]+)\|(\d+)\|\s*$", re.I)
PASV_RE = re.compile(rb"^227 .*?(\d+),(\d+),(\d+),(\d+),(\d+),(\d+)")
EPSV_RE = re.compile(rb"^229 .*?\(\|\|\|(\d+)\|\)")


class Pipe:
    """One direction: bytes are written delay seconds after they were read."""

    def __init__(self, reader, writer, delay, rewrite=None):
        self.reader, self.writer, self.delay, self.rewrite = reader, writer, delay, rewrite
        self.queue = asyncio.Queue()

    async def read(self):
        buf = b""
        while True:
            data = await self.reader.read(65536)
            if not data:
                if buf:
                    self.queue.put_nowait((time.monotonic(), buf))
                self.queue.put_nowait((time.monotonic(), None))
                return
            if self.rewrite is None:
                self.queue.put_nowait((time.monotonic(), data))
                continue
            buf += data
            while b"\n" in buf:
                line, buf = buf.split(b"\n", 1)
                line = await self.rewrite(line + b"\n")
                self.queue.put_nowait((time.monotonic(), line))

    async def write(self):
        while True:
            stamp, data = await self.queue.get()
            wait = stamp + self.delay - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                try:
                    if self.writer.can_write_eof():
                        self.writer.write_eof()
                except OSError:
                    pass
                return
            self.writer.write(data)
            try:
                await self.writer.drain()
            except OSError:
                return

    async def run(self):
        results = await asyncio.gather(self.read(), self.write(), return_exceptions=True)
        for r in results:
            if isinstance(r, Exception):
                sys.stderr.write("pipe: %r\n" % (r,))


async def splice(r1, w1, r2, w2, delay, up_rewrite=None, down_rewrite=None):
    await asyncio.gather(Pipe(r1, w2, delay, up_rewrite).run(),
                         Pipe(r2, w1, delay, down_rewrite).run(), return_exceptions=True)
    for w in (w1, w2):
        w.close()


async def one_shot_listener(host, connect, delay):
    """Listens once on host:(free port); the connection that comes is joined to connect()."""

    async def accepted(r, w):
        server.close()
        r2, w2 = await connect()
        await splice(r, w, r2, w2, delay)

    server = await asyncio.start_server(accepted, host, 0)
    return server.sockets[0].getsockname()[1]


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", default="127.0.0.2")
    parser.add_argument("--server", required=True)
    parser.add_argument("--delay-ms", type=float, default=50)
    args = parser.parse_args()
    delay = args.delay_ms / 1000.0
    server_host, server_port = args.server.rsplit(":", 1)
    server_port = int(server_port)

    async def client(cr, cw):
        sr, sw = await asyncio.open_connection(server_host, server_port)

        async def up(line):
            m = PORT_RE.match(line.strip())
            if m:
                host = ".".join(x.decode() for x in m.group(2, 3, 4, 5))
                port = int(m.group(6)) * 256 + int(m.group(7))
            else:
                m = EPRT_RE.match(line.strip())
                if not m:
                    return line
                host, port = m.group(3).decode(), int(m.group(4))

            async def to_client():
                return await asyncio.open_connection(host, port, local_addr=(args.listen, 0))

            q = await one_shot_listener(server_host, to_client, delay)
            if m.group(1).upper() == b"PORT":
                h = server_host.replace(".", ",")
                return ("PORT %s,%d,%d\r\n" % (h, q // 256, q % 256)).encode()
            return ("EPRT |1|%s|%d|\r\n" % (server_host, q)).encode()

        async def down(line):
            m = PASV_RE.match(line)
            if m:
                port = int(m.group(5)) * 256 + int(m.group(6))
            else:
                m = EPSV_RE.match(line)
                if not m:
                    return line
                port = int(m.group(1))

            async def to_server():
                return await asyncio.open_connection(server_host, port)

            q = await one_shot_listener(args.listen, to_server, delay)
            if line.startswith(b"227"):
                h = args.listen.replace(".", ",")
                return ("227 Entering Passive Mode (%s,%d,%d).\r\n" % (h, q // 256, q % 256)).encode()
            return ("229 Entering extended passive mode (|||%d|).\r\n" % q).encode()

        await splice(cr, cw, sr, sw, delay, up, down)

    server = await asyncio.start_server(client, args.listen, 0)
    sys.stdout.write("PORT %d\n" % server.sockets[0].getsockname()[1])
    sys.stdout.flush()
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
