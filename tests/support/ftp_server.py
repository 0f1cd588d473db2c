#!/usr/bin/python3
"""Test-side FTP server: serves one folder to one account on 127.0.0.1.

Prints "PORT <n>" on stdout (and writes <n> to --port-file when given) once it
listens, then serves until it is killed or stdin closes.

  ftp_server.py --root DIR --user U --password P [--port 0] [--perm elradfmwMT]
                [--no-size] [--drop-after-retr] [--truncate-retr N [--truncate-reply CODE]]
                [--retr-reply CODE] [--port-file FILE]

--no-size          the server does not know the SIZE command (and does not
                   announce it in FEAT), like servers that report no sizes.
--drop-after-retr  after sending a file the server closes the control
                   connection instead of answering "226".
--truncate-retr N  a download sends only the first N bytes of the file and the
                   server then hangs up, as a server that dies mid-transfer
                   (implies --drop-after-retr).
--truncate-reply CODE  with --truncate-retr: after every download the server answers
                   CODE (e.g. 426, a failed transfer; 226, a server that claims
                   the cut transfer complete) instead of hanging up.
--retr-reply CODE  every download is answered CODE (e.g. 450, a file the server
                   will not send now) before any data, and nothing is sent.
--perm             pyftpdlib permission letters of the account; "elr" gives a
                   read-only account whose stores and deletes fail.
"""
import argparse
import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--perm", default="elradfmwMT")
    ap.add_argument("--no-size", action="store_true")
    ap.add_argument("--drop-after-retr", action="store_true")
    ap.add_argument("--truncate-retr", type=int)
    ap.add_argument("--truncate-reply", type=int)
    ap.add_argument("--retr-reply", type=int)
    ap.add_argument("--port-file")
    args = ap.parse_args()
    if args.truncate_reply is not None and args.truncate_retr is None:
        ap.error("--truncate-reply needs --truncate-retr")
    if args.truncate_retr is not None and args.truncate_reply is None:
        args.drop_after_retr = True

    # pyftpdlib logs every command, PASS included; keep the test output clean.
    logging.basicConfig(level=logging.WARNING)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, os.path.abspath(args.root), perm=args.perm)

    class Handler(FTPHandler):
        proto_cmds = dict(FTPHandler.proto_cmds)
        if args.no_size:
            del proto_cmds["SIZE"]

        def respond(self, resp, logfun=logging.debug):
            if resp.startswith("226") and self._last_cmd_was_retr:
                if args.truncate_reply is not None:
                    texts = {226: "Transfer complete.", 426: "Connection closed; transfer aborted."}
                    resp = "%d %s" % (args.truncate_reply, texts.get(args.truncate_reply, "Transfer failed."))
                elif args.drop_after_retr:
                    self.close()
                    return
            super().respond(resp, logfun)

        if args.retr_reply is not None:
            def ftp_RETR(self, file):
                self.respond("%d Requested file action not taken." % args.retr_reply)

        def pre_process_command(self, line, cmd, arg):
            self._last_cmd_was_retr = (cmd == "RETR")
            super().pre_process_command(line, cmd, arg)

        _last_cmd_was_retr = False

    if args.truncate_retr is not None:
        class Truncated:
            # A file that ends early; no fileno(), so no sendfile() bypasses it.
            def __init__(self, f, limit):
                self._f, self._left, self.name, self.closed = f, limit, f.name, False

            def read(self, n=-1):
                if self._left <= 0:
                    return b""
                data = self._f.read(self._left if n < 0 else min(n, self._left))
                self._left -= len(data)
                return data

            def seek(self, *a):
                return self._f.seek(*a)

            def close(self):
                self.closed = True
                self._f.close()

        class TruncatingFS(AbstractedFS):
            def open(self, filename, mode):
                f = super().open(filename, mode)
                return Truncated(f, args.truncate_retr) if "r" in mode else f

        Handler.abstracted_fs = TruncatingFS
        Handler.use_sendfile = False

    Handler.authorizer = authorizer
    Handler.passive_ports = None
    Handler.banner = "morlidex test ftp ready"
    Handler.auth_failed_timeout = 0  # answer a wrong password at once

    server = FTPServer((args.host, args.port), Handler)
    port = server.socket.getsockname()[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, args.port_file)
    sys.stdout.write("PORT %d\n" % port)
    sys.stdout.flush()

    # The parent closing our stdin (or dying) ends the server.
    def watch_stdin():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        except Exception:
            pass
        os._exit(0)

    if not sys.stdin.isatty():
        threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
