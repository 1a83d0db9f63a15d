#!/usr/bin/python3
"""The demo shop's FTP server with a record of the commands it received and the failure
modes the tests need.

  --log-commands FILE   append every command line, exactly as received, to FILE
  --refuse VERB[=ARG]   answer VERB (only with argument ARG, if given) with
                        "550 Refused by test server." (repeatable)
  --refuse-nth VERB=N   answer the N-th VERB (counted from 1) with that refusal (repeatable)
  --ascii-stor          store files as a server in ASCII mode does: every LF becomes CR LF
  --pwd-slash           answer PWD with the folder followed by "/" ("/images/")
  --rnto-taken NAME     RNTO to NAME finds that another client has just stored a file of that
                        name (it is created) and is refused, as a server that does not
                        replace files answers
  --hang-on VERB        never answer VERB; GREETING: never send the greeting
  --greeting-wait       greet with "120 Service ready in 1 minute." before the usual 220
  --drop-stor-after N   close the connection once N bytes of a STOR have arrived
  --msdos-list          answer LIST in MS-DOS style
  --endless-list        answer LIST with listing lines that never end
  --cut-stor-after N    end the data connection of a STOR once N bytes have arrived, keep
                        only what arrived and still answer "226 Transfer complete"
  --throttle N          receive STOR data at N bytes per second through a small socket
                        receive buffer, as over a slow link
  --expand-tilde        CWD with an argument that starts with "~" goes to the root folder
  --list-owner NAME     owner name shown in LIST lines
  --list-group NAME     group name shown in LIST lines
  --trickle-greeting N  send the greeting N bytes per second, one byte at a time
  --unreachable-active  accept PORT and EPRT without connecting, and answer no transfer
  --active-from ADDR    make active data connections from ADDR (another loopback address)
  --lock-abandoned-stor with --unreachable-active: a store left waiting for its connection
                        creates its file and keeps it locked, as a server that locks an
                        upload while it connects does; a later store to that same file never
                        answers (one to a new file of the name, after DELE, does)
                        command over such a connection: the server's connection is dropped
                        on its way to a client behind a firewall, and it waits for it
  --drop-reply VERB=N   carry out the N-th VERB (counted from 1) but close the connection
                        instead of answering it, as a connection lost at that moment
  --stall-stor-after N  once N bytes of a STOR have arrived, read no more of it and answer
                        nothing more on that connection, as when the network goes dead
"""
import argparse
import logging
import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "tools", "demo-shop"))
import ftp_server  # noqa: E402
from pyftpdlib.filesystems import AbstractedFS  # noqa: E402
from pyftpdlib.handlers import ActiveDTP, DTPHandler, FTPHandler  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    ftp_server.common_arguments(parser)
    parser.add_argument("--log-commands")
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--refuse-nth", action="append", default=[])
    parser.add_argument("--ascii-stor", action="store_true")
    parser.add_argument("--pwd-slash", action="store_true")
    parser.add_argument("--rnto-taken", action="append", default=[])
    parser.add_argument("--hang-on", action="append", default=[])
    parser.add_argument("--drop-stor-after", type=int, default=-1)
    parser.add_argument("--msdos-list", action="store_true")
    parser.add_argument("--endless-list", action="store_true")
    parser.add_argument("--cut-stor-after", type=int, default=-1)
    parser.add_argument("--throttle", type=int, default=0)
    parser.add_argument("--expand-tilde", action="store_true")
    parser.add_argument("--list-owner")
    parser.add_argument("--list-group")
    parser.add_argument("--trickle-greeting", type=float, default=0)
    parser.add_argument("--greeting-wait", action="store_true")
    parser.add_argument("--stall-stor-after", type=int, default=-1)
    parser.add_argument("--unreachable-active", action="store_true")
    parser.add_argument("--active-from")
    parser.add_argument("--lock-abandoned-stor", action="store_true")
    parser.add_argument("--drop-reply", action="append", default=[])
    args = parser.parse_args()
    logging.basicConfig(stream=sys.stderr, level=logging.DEBUG, format="%(message)s")

    refusals = []
    for item in args.refuse:
        verb, _, arg = item.partition("=")
        refusals.append((verb.upper(), arg if "=" in item else None))
    hang = {v.upper() for v in args.hang_on}
    nth = {}
    for item in args.refuse_nth:
        verb, _, n = item.partition("=")
        nth.setdefault(verb.upper(), set()).add(int(n))
    seen = {}
    locked = set()  # files of abandoned stores (their inodes), with --lock-abandoned-stor
    drops = {}
    for item in args.drop_reply:
        verb, _, n = item.partition("=")
        drops[verb.upper()] = int(n)
    drop_seen = {}

    class DosFS(AbstractedFS):
        def format_list(self, basedir, listing, ignore_err=True):
            for name in listing:
                path = os.path.join(basedir, name)
                try:
                    st = self.lstat(path)
                except OSError:
                    continue
                stamp = time.strftime("%m-%d-%y  %I:%M%p", time.localtime(st.st_mtime))
                size = "<DIR>         " if os.path.isdir(path) else "%14d" % st.st_size
                yield ("%s       %s %s\r\n" % (stamp, size, name)).encode("utf8")

    class EndlessFS(AbstractedFS):
        def format_list(self, basedir, listing, ignore_err=True):
            line = ("-rw-r--r--   1 owner group %12d Dec 11 15:20 %s\r\n"
                    % (0, "x" * 200)).encode("utf8")
            while True:
                yield line

    class DroppingDTP(DTPHandler):
        def handle_read(self):
            DTPHandler.handle_read(self)
            if 0 <= args.drop_stor_after <= self.tot_bytes_received:
                channel = self.cmd_channel
                self.close()
                channel.close()

        handle_read_event = handle_read

    class CuttingDTP(DTPHandler):
        # Ends the transfer early as if the client had closed: the server keeps a part of
        # the file and answers 226, the client's unsent bytes meet a closed socket.
        def handle_read(self):
            DTPHandler.handle_read(self)
            if 0 <= args.cut_stor_after <= self.tot_bytes_received and not self._closed:
                self.handle_close()

        handle_read_event = handle_read

    class StallingDTP(DTPHandler):
        # Stops reading the data and silences the control connection, even for the reset of
        # the data connection.
        def handle_read(self):
            DTPHandler.handle_read(self)
            if 0 <= args.stall_stor_after <= self.tot_bytes_received and not self._closed:
                self.cmd_channel.stalled = True
                self.del_channel()

        handle_read_event = handle_read

    class SlowDTP(DTPHandler):
        # Reads one twentieth of the rate, then pauses for a twentieth of a second.
        def __init__(self, sock, cmd_channel):
            # A small fixed receive buffer keeps the bytes in flight near what a slow link
            # holds; the kernel would otherwise take megabytes on loopback.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 32 * 1024)
            super().__init__(sock, cmd_channel)
            self.ac_in_buffer_size = max(1024, args.throttle // 20)
            self._pause = None

        def handle_read(self):
            DTPHandler.handle_read(self)
            if self._closed or not self.receive:
                return
            self.del_channel()

            def resume():
                self._pause = None
                if not self._closed:
                    self.add_channel(events=self.ioloop.READ)

            self._pause = self.ioloop.call_later(0.05, resume, _errback=self.handle_error)

        handle_read_event = handle_read

        def close(self):
            if self._pause is not None and not self._pause.cancelled:
                self._pause.cancel()
            super().close()

    class OwnerFS(AbstractedFS):
        def get_user_by_uid(self, uid):
            return args.list_owner or AbstractedFS.get_user_by_uid(self, uid)

        def get_group_by_gid(self, gid):
            return args.list_group or AbstractedFS.get_group_by_gid(self, gid)

    class TestHandler(ftp_server.ShopHandler):
        auth_failed_timeout = 0

        def handle(self):
            if "GREETING" in hang:
                return
            if args.trickle_greeting > 0:
                text = "220 Kestrin test server, greeting one byte at a time.\r\n"
                for i, ch in enumerate(text):
                    self.ioloop.call_later(i / args.trickle_greeting, self.trickle, ch,
                                           _errback=self.handle_error)
                return
            if args.greeting_wait:
                self.push("120 Service ready in 1 minute.\r\n")
            FTPHandler.handle(self)

        def respond(self, resp, *rest, **named):
            if getattr(self, "drop_reply", False):
                self.drop_reply = False
                self.close()
                return
            if not getattr(self, "stalled", False):
                FTPHandler.respond(self, resp, *rest, **named)

        def trickle(self, ch):
            if not self._closed:
                self.push(ch)

        def pre_process_command(self, line, cmd, arg):
            if args.log_commands:
                with open(args.log_commands, "a", encoding="utf8") as log:
                    log.write(line + "\n")
            if cmd in hang:
                return
            if args.unreachable_active:
                if cmd in ("PORT", "EPRT"):
                    self.unreachable = True
                    self.respond("200 Active data connection established.")
                    return
                if cmd in ("PASV", "EPSV"):
                    self.unreachable = False
                elif getattr(self, "unreachable", False) and cmd in (
                        "STOR", "RETR", "LIST", "NLST", "APPE", "STOU"):
                    if cmd == "STOR" and args.lock_abandoned_stor:
                        path = self.fs.ftp2fs(self.fs.ftpnorm(arg))
                        with open(path, "wb"):
                            pass
                        locked.add(os.stat(path).st_ino)
                    return
                if cmd == "STOR" and args.lock_abandoned_stor:
                    path = self.fs.ftp2fs(self.fs.ftpnorm(arg))
                    if os.path.exists(path) and os.stat(path).st_ino in locked:
                        return
            for verb, only in refusals:
                if cmd == verb and (only is None or arg == only):
                    self.respond("550 Refused by test server.")
                    return
            seen[cmd] = seen.get(cmd, 0) + 1
            if seen[cmd] in nth.get(cmd, ()):
                self.respond("550 Refused by test server.")
                return
            if cmd == "RNTO" and arg in args.rnto_taken:
                with open(self.fs.ftp2fs(arg), "wb") as f:
                    f.write(b"another order")
                self.respond("550 Cannot create a file when that file already exists.")
                return
            if cmd in drops:
                drop_seen[cmd] = drop_seen.get(cmd, 0) + 1
                self.drop_reply = drop_seen[cmd] == drops[cmd]
            if cmd == "CWD" and args.expand_tilde and arg.startswith("~"):
                arg = "/"
            FTPHandler.pre_process_command(self, line, cmd, arg)

        def ftp_PWD(self, line):
            if not args.pwd_slash:
                return FTPHandler.ftp_PWD(self, line)
            cwd = self.fs.cwd.rstrip("/") + "/"
            self.respond('257 "%s" is the current directory.' % cwd.replace('"', '""'))

        def on_file_received(self, file):
            if args.ascii_stor:
                with open(file, "rb") as f:
                    data = f.read()
                with open(file, "wb") as f:
                    f.write(data.replace(b"\n", b"\r\n"))

    if args.msdos_list:
        TestHandler.abstracted_fs = DosFS
    if args.endless_list:
        TestHandler.abstracted_fs = EndlessFS
    if args.drop_stor_after >= 0:
        TestHandler.dtp_handler = DroppingDTP
    if args.cut_stor_after >= 0:
        TestHandler.dtp_handler = CuttingDTP
    if args.throttle > 0:
        TestHandler.dtp_handler = SlowDTP
    if args.stall_stor_after >= 0:
        TestHandler.dtp_handler = StallingDTP
    if args.list_owner or args.list_group:
        TestHandler.abstracted_fs = OwnerFS
    if args.active_from:
        class ForeignActiveDTP(ActiveDTP):
            def connect_af_unspecified(self, addr, source_address=None):
                return ActiveDTP.connect_af_unspecified(self, addr, (args.active_from, 0))
        TestHandler.active_dtp = ForeignActiveDTP
    server = ftp_server.build_server(args, TestHandler)
    ftp_server.announce(server)
    try:
        server.serve_forever()
    finally:
        server.close_all()


if __name__ == "__main__":
    main()
