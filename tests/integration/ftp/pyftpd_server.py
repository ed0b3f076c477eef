#!/usr/bin/python3
"""An FTP server for the tests, on pyftpdlib, with scripted faults.

Folder and file names switch faults on where they are met:
  a folder named "hostile"   lists extra entries "../x", "a/b" and "tab\\tname"
  a folder named "malformed" lists an MLSD line whose facts lack the final ';'
  a folder named "variants"  lists extra LIST lines in the shapes of other servers
  a folder named "drop"      drops the whole connection in the middle of a listing
  a file named "truncated.bin" aborts its download half way (426)
  a file named "drop.bin"   closes the control connection when its RETR comes
Flags switch off commands or change replies for the whole server.

With --hide-dot-files LIST and STAT leave out names that begin with a dot, as
`ls` does, and "LIST -a" is refused as a listing of a name that is not there
(pyftpdlib reads the option as part of the path). --list-a gives "LIST -a"
the reading of another server instead:
  dots-always   every LIST shows "." and "..", and the option is ignored
  words         every word is a path: the entry (or the content) of "-a" in
                the home is listed, then the folder
  first-folder  the option is honoured in the login's first listing only
With --list-dates FORMAT LIST and STAT write each entry's time (UTC) with
that strftime format instead of pyftpdlib's "%b %d %H:%M" or "%b %d  %Y";
"%N" is the nanoseconds of the time. Several formats, separated by "|", are
used one after another, entry by entry.
With --named-paths-shown a file or a link named by STAT or LIST is listed
itself whatever its name, as `ls -l NAME` lists it (a link is not followed);
only a folder's content leaves hidden names out.

With --lose-data-after-ended a data connection that the client ends while
this server still holds it unused (the one a refused command left behind)
costs the next one: that is closed as it arrives, without a reply, and the
command it was for waits for it for ever. An event loop does this when the
ended connection's last event goes to the socket that took its number next.

SITE UMASK is taken as vsftpd takes it: without an argument it answers the
login's umask ("200 Your current UMASK is 0022"), with one it sets the umask
that the login's new files are created under.
"""
import argparse
import errno
import itertools
import os
import select
import socket
import stat
import sys
import time
import warnings

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import BufferedIteratorProducer, FTPHandler, PassiveDTP, ThrottledDTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer, MultiprocessFTPServer


# Set from --hide-dot-files, --list-a and --named-paths-shown.
HIDE_DOT_FILES = False
LIST_A = None
NAMED_SHOWN = False
# Set from --list-ids: the name listed as every owner and group.
LISTED_IDS = None
# Set from --list-dates: the time formats of LIST lines, used in turn.
LIST_DATES = None


class FaultyFS(AbstractedFS):
    def _extra(self, basedir):
        return os.path.basename(basedir.rstrip("/"))

    def _dropping(self, kind, lines):
        """Passes the lines on; in a "drop" folder closes everything after two."""
        for count, line in enumerate(lines, 1):
            yield line
            if kind == "drop" and count == 2:
                self.cmd_channel.close()
                return

    def format_mlsx(self, basedir, listing, perms, facts, ignore_err=True):
        kind = self._extra(basedir)
        yield from self._dropping(kind, super().format_mlsx(basedir, listing, perms, facts, ignore_err))
        if kind == "hostile":
            for name in ("../x", "a/b", "tab\tname"):
                yield ("type=file;size=1;modify=20240101000000; %s\r\n" % name).encode()
        elif kind == "malformed":
            yield b"type=file;size=1 broken\r\n"

    def format_list(self, basedir, listing, ignore_err=True):
        # What the command asked for is read now: the lines are made later,
        # as the data connection takes them.
        handler = self.cmd_channel
        if HIDE_DOT_FILES and not getattr(handler, "show_hidden", False) and \
                not getattr(handler, "named_entry", False):
            listing = [name for name in listing if not name.startswith(".")]
        if getattr(handler, "with_dots", False):
            listing = [".", ".."] + [name for name in listing if name not in (".", "..")]
        return self._format_list(basedir, listing, ignore_err)

    def _dated_lines(self, basedir, listing, ignore_err):
        """pyftpdlib's lines, with the times written in the LIST_DATES formats."""
        for count, name in enumerate(listing):
            path = os.path.join(basedir, name)
            try:
                st = self.lstat(path)
            except OSError:
                if ignore_err:
                    continue
                raise
            form = LIST_DATES[count % len(LIST_DATES)].replace("%N", "%09d" % (st.st_mtime_ns % 10**9))
            when = time.strftime(form, time.gmtime(st.st_mtime))
            shown = name + (" -> " + os.readlink(path) if stat.S_ISLNK(st.st_mode) else "")
            yield ("%s %3s %-8s %-8s %8s %s %s\r\n" % (
                stat.filemode(st.st_mode), st.st_nlink, self.get_user_by_uid(st.st_uid),
                self.get_group_by_gid(st.st_gid), st.st_size, when, shown)).encode()

    def _format_list(self, basedir, listing, ignore_err):
        kind = self._extra(basedir)
        if LIST_DATES:
            lines = self._dated_lines(basedir, listing, ignore_err)
        else:
            lines = super(FaultyFS, self).format_list(basedir, listing, ignore_err)
        if LISTED_IDS is not None:
            lines = (masked_ids(line) for line in lines)
        yield from self._dropping(kind, lines)
        if kind == "hostile":
            for name in ("../x", "a/b", "tab\tname"):
                yield ("-rw-r--r--   1 owner    group           1 Jan 01  2024 %s\r\n" % name).encode()
        elif kind == "variants":
            yield from (line.encode() + b"\r\n" for line in VARIANT_LINES)

    def open(self, filename, mode):
        f = super().open(filename, mode)
        if os.path.basename(filename) == "truncated.bin" and "r" in mode:
            return HalfFile(f)
        return f


def masked_ids(line):
    """The listing line with LISTED_IDS ("NAME", or "OWNER:GROUP") as its
    owner and group."""
    owner, _, group = LISTED_IDS.partition(":")
    fields = line.split(None, 4)
    fields[2:4] = [owner.encode(), (group or owner).encode()]
    return b" ".join(fields)


# `ls -l` with ACLs, SELinux, devices, ISO dates and no group column.
VARIANT_LINES = (
    "-rw-r--r--+ 1 owner group 2048 2024-06-14 09:30 acl.txt",
    "drwxr-xr-x. 2 owner group 4096 Jan 01  2024 selinux",
    "crw-rw-rw-. 1 root root 1, 3 Jan 01  2024 null",
    "-rw-r--r-- 1 owner 77 2023-01-05  owner-only.txt",
    "drwxr-xr-x. 2 owner group 4096 Jan 01  2024 .",
    "drwxr-xr-x. 9 owner group 4096 Jan 01  2024 ..",
)


class HalfFile:
    """Reads half of the file, then fails."""

    def __init__(self, f):
        self._f = f
        self._limit = os.fstat(f.fileno()).st_size // 2
        self.name = f.name
        self.closed = False

    def read(self, n=-1):
        if self._f.tell() >= self._limit:
            raise OSError(5, "Input/output error")
        return self._f.read(min(n, self._limit - self._f.tell()) if n > 0 else self._limit)

    def seek(self, *a):
        return self._f.seek(*a)

    def tell(self):
        return self._f.tell()

    def fileno(self):
        return self._f.fileno()

    def close(self):
        self.closed = True
        self._f.close()


def ended(sock):
    """Whether the peer ended the connection `sock` (allowing its end a moment
    to arrive)."""
    try:
        readable, _, _ = select.select([sock], [], [], 0.2)
        return bool(readable) and sock.recv(1, socket.MSG_PEEK) == b""
    except OSError:
        return True


def paced(dtp_base, rate):
    """A data handler that reads at most `rate` bytes a second, in small
    even steps: the channel leaves the loop until its next step is due."""

    class Paced(dtp_base):
        ac_in_buffer_size = max(1024, rate // 16)

        def __init__(self, sock, cmd_channel):
            super().__init__(sock, cmd_channel)
            self._pace_start = None
            self._paced = 0
            self._pace_timer = None

        def recv(self, buffer_size):
            chunk = super().recv(min(buffer_size, self.ac_in_buffer_size))
            now = time.monotonic()
            if self._pace_start is None:
                self._pace_start = now
            self._paced += len(chunk)
            due = self._pace_start + self._paced / rate
            if chunk and due > now:
                self.del_channel()

                def resume():
                    self._pace_timer = None
                    if not self._closed:
                        self.add_channel(events=self.ioloop.READ)

                self._pace_timer = self.ioloop.call_later(due - now, resume, _errback=self.handle_error)
            return chunk

        def close(self):
            if self._pace_timer is not None and not self._pace_timer.cancelled:
                self._pace_timer.cancel()
            super().close()

    return Paced


def bursting(dtp_base, rate, count_log, slow_down=None):
    """A data handler that moves at most `rate` bytes in each second (counted
    from its first byte), all at the start of the second, as rate-limited
    servers do: it reads (or sends) as fast as the data comes until the
    second's share is used, then leaves the loop until the next second. With
    `count_log`, every step appends "MONOTONIC_SECONDS TOTAL_BYTES" to that
    file: the server's own count of what it took or sent. `slow_down`
    (SECONDS, RATE): from that many seconds after the first byte on, the
    share of each second is RATE."""

    class Bursting(dtp_base):
        def __init__(self, sock, cmd_channel):
            super().__init__(sock, cmd_channel)
            self._first = None
            self._second = None
            self._share = rate
            self._total = 0
            self._burst_timer = None

        def _allowance(self):
            now = time.monotonic()
            if self._second is None:
                self._first = self._second = now
            elif now >= self._second + 1 or self._share <= 0:
                # A timer may wake a moment early: the share it waited for is due.
                self._second += max(1, int(now - self._second))
                slower = slow_down and self._second - self._first >= slow_down[0] - 0.5
                self._share = slow_down[1] if slower else rate
            return self._share

        def _moved(self, n, event):
            now = time.monotonic()
            self._share -= n
            self._total += n
            if count_log:
                with open(count_log, "a") as log:
                    log.write("%.6f %d\n" % (now, self._total))
            if self._share <= 0:
                self.del_channel()

                def resume():
                    self._burst_timer = None
                    if not self._closed:
                        self.add_channel(events=event)

                self._burst_timer = self.ioloop.call_later(max(0.0, self._second + 1 - now), resume,
                                                           _errback=self.handle_error)

        def recv(self, buffer_size):
            chunk = super().recv(min(buffer_size, self._allowance()))
            if chunk:
                self._moved(len(chunk), self.ioloop.READ)
            return chunk

        def send(self, data):
            sent = super().send(data[:self._allowance()])
            if sent:
                self._moved(sent, self.ioloop.WRITE)
            return sent

        def close(self):
            if self._burst_timer is not None and not self._burst_timer.cancelled:
                self._burst_timer.cancel()
            super().close()

    return Bursting


def guard_reused_descriptors():
    """pyftpdlib hands out one poll's events by descriptor number, looking each
    handler up as it goes. A connection closed while those events are handed
    out (a login the server drops, a transfer that ends) frees its number; a
    connection accepted later in the same pass takes that number and is given
    the old one's remaining events, and a hang-up among them closes it
    without a word, so its client waits for a reply that never comes. Here
    each event goes only to the handler that held its number when the poll
    returned."""
    from pyftpdlib import ioloop as loop

    base = loop.IOLoop
    if not hasattr(base, "_poller") or not hasattr(base, "_ERROR"):
        return  # a select() loop: not the one Linux uses

    def poll(self, timeout):
        try:
            events = self._poller.poll(timeout or -1)
        except (IOError, select.error) as err:
            if getattr(err, "errno", None) == errno.EINTR:
                return
            raise
        owners = dict(self.socket_map)
        for fd, event in events:
            inst = self.socket_map.get(fd)
            if inst is None or inst is not owners.get(fd):
                continue
            if event & self._ERROR and not event & self.READ:
                inst.handle_close()
            else:
                if event & self.READ and inst.readable():
                    loop._read(inst)
                if event & self.WRITE and inst.writable():
                    loop._write(inst)

    base.poll = poll


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--root", required=True)
    p.add_argument("--user", default="user")
    p.add_argument("--password", default="secret")
    p.add_argument("--anonymous", action="store_true",
                   help="also take anonymous logins (any password), with the same rights but SITE CHMOD "
                        "(as vsftpd's anonymous login)")
    p.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    p.add_argument("--no-mlsd", action="store_true")
    p.add_argument("--no-list", action="store_true")
    p.add_argument("--no-mlst", action="store_true")
    p.add_argument("--no-mdtm", action="store_true")
    p.add_argument("--no-mfmt", action="store_true", help="answer MFMT as a command it does not know")
    p.add_argument("--pasv-elsewhere", action="store_true",
                   help="refuse EPSV and name 127.0.0.2 in PASV replies")
    p.add_argument("--idle-timeout", type=float)
    p.add_argument("--throttle", type=int, help="bytes per second on data connections")
    p.add_argument("--read-rate", type=int,
                   help="bytes per second read from uploads, evenly (sixteen steps a second)")
    p.add_argument("--burst-rate", type=int,
                   help="bytes per second read from uploads and sent on downloads, in one burst at the start "
                        "of each second")
    p.add_argument("--count-log", help="with --burst-rate: append the time and the count of every step here")
    p.add_argument("--slow-down", nargs=2, type=float, metavar=("SECONDS", "RATE"),
                   help="with --burst-rate: move RATE bytes a second from SECONDS after the first byte on")
    p.add_argument("--receive-buffer", type=int,
                   help="receive buffer of data connections in bytes: data waits on the client's side "
                        "or on the way, as on a slow link, not in this server's socket")
    p.add_argument("--command-log", help="append the verb of every command received to this file")
    p.add_argument("--max-per-ip", type=int, help="control connections one address may hold at once")
    p.add_argument("--processes", action="store_true",
                   help="serve each control connection in a process of its own")
    p.add_argument("--drop-logins", default="",
                   help="comma-separated login numbers (the first login is 1) whose control connection "
                        "is closed at their --drop-at-th RETR or STOR")
    p.add_argument("--drop-at", type=int, default=1)
    p.add_argument("--drop-stor-of",
                   help="the control connection of every login but the first is closed at a STOR of a name "
                        "ending in this text")
    p.add_argument("--drop-after-rnto", action="store_true",
                   help="perform every RNTO, then close the control connection before the reply")
    p.add_argument("--rewrite-after-rnto",
                   help="with --drop-after-rnto: once the first rename is done, another client writes a new file "
                        "with this content under the old name")
    p.add_argument("--rnto-drop-logins", default="",
                   help="comma-separated login numbers whose control connection is closed right after their "
                        "first RNTO is performed, before the reply; the connection that comes next is closed "
                        "before its greeting (the client cannot look at what happened at once)")
    p.add_argument("--refuse-rnto-existing", action="store_true",
                   help="answer 553 to an RNTO onto a name that exists")
    p.add_argument("--drop-after-dele", action="store_true",
                   help="perform the first DELE of a name not beginning with '.quarn-upload-', then close the "
                        "control connection before the reply")
    p.add_argument("--no-site-umask", action="store_true", help="answer 500 to SITE UMASK")
    p.add_argument("--umask-ignored", action="store_true",
                   help="answer SITE UMASK as if it set the umask, and create files under the process's own")
    p.add_argument("--refuse-site-chmod", action="store_true", help="answer 550 to every SITE CHMOD")
    p.add_argument("--no-create", action="store_true",
                   help="answer 553 to a STOR of a name that does not exist (a folder where no file may be made)")
    p.add_argument("--lose-data-after-ended", action="store_true",
                   help="lose the next data connection after the client ended an unused one this server "
                        "still held")
    p.add_argument("--hide-dot-files", action="store_true",
                   help="leave names that begin with a dot out of LIST and STAT")
    p.add_argument("--list-a", choices=("dots-always", "words", "first-folder"),
                   help="how \"LIST -a\" is read (see above)")
    p.add_argument("--named-paths-shown", action="store_true",
                   help="list a file or link named by STAT or LIST itself, whatever its name")
    p.add_argument("--size-refused", action="store_true", help="answer 550 to every SIZE")
    p.add_argument("--no-size", action="store_true", help="answer 500 to SIZE, as a command it does not know")
    p.add_argument("--no-stat-paths", action="store_true",
                   help="answer 500 to STAT of a path (STAT alone still answers)")
    p.add_argument("--keep-first", type=int,
                   help="keep only the first N bytes of every file stored, take the rest and answer 226 all the "
                        "same, as a server (or a proxy in between) that cuts the data short would")
    p.add_argument("--stat-folders-refused", action="store_true",
                   help="answer 500 to STAT of a folder (STAT of a file lists it)")
    p.add_argument("--vague-refusals", action="store_true",
                   help="every 550 reply says only \"Requested action not taken.\"")
    p.add_argument("--list-dates", help="the time formats of LIST lines, separated by '|'")
    p.add_argument("--list-ids",
                   help="list this name (or OWNER:GROUP) as every owner and group in LIST and STAT")
    p.add_argument("--tamper-staging", choices=("chmod", "link", "gone-at-rename"),
                   help="once a staging file ('.quarn-upload-...') has taken data, give it mode 0644, or put a "
                        "link to the file 'decoy' in the served root in its place; or remove it right before "
                        "RNFR names it; as another account could")
    p.add_argument("--tamper-result", choices=("link", "size", "owner"),
                   help="once a file other than a staging file is written or renamed into place, put a link to "
                        "the file 'decoy' in the served root in its place, add a byte to it, or give it to "
                        "user and group 65534, as another account could")
    args = p.parse_args()
    global HIDE_DOT_FILES, LIST_A, NAMED_SHOWN, LISTED_IDS, LIST_DATES
    HIDE_DOT_FILES = args.hide_dot_files
    LIST_A = args.list_a
    NAMED_SHOWN = args.named_paths_shown
    LISTED_IDS = args.list_ids
    LIST_DATES = args.list_dates.split("|") if args.list_dates else None
    drop_logins = {int(n) for n in args.drop_logins.split(",") if n}
    logins = [0]
    rnto_drop_logins = {int(n) for n in args.rnto_drop_logins.split(",") if n}
    # Connections still to be closed before their greeting.
    turned_away = [0]

    base = TLS_FTPHandler if args.tls else FTPHandler
    dropped_dele = [False]
    # The process's own umask, which every login starts with.
    process_umask = os.umask(0)
    os.umask(process_umask)
    refused = set()
    if args.no_mlsd:
        refused.add("MLSD")
    if args.no_list:
        refused.add("LIST")
    if args.no_mlst:
        refused.add("MLST")
    if args.no_mdtm:
        refused.add("MDTM")
    if args.no_mfmt:
        refused.add("MFMT")
    if args.pasv_elsewhere:
        refused.add("EPSV")
    if args.no_site_umask:
        refused.add("SITE UMASK")
    if args.no_size:
        refused.add("SIZE")

    class Handler(base):
        abstracted_fs = FaultyFS
        use_sendfile = False
        proto_cmds = dict(base.proto_cmds)
        proto_cmds["SITE UMASK"] = dict(perm=None, auth=True, arg=None,
                                        help="Syntax: SITE UMASK [<SP> mask] (show or set the umask).")
        umask = process_umask

        def ftp_SITE_UMASK(self, line):
            line = (line or "").strip()
            if not line:
                self.respond("200 Your current UMASK is %04o" % self.umask)
                return
            try:
                mask = int(line, 8) & 0o777
            except ValueError:
                self.respond("501 Invalid UMASK.")
                return
            if not args.umask_ignored:
                self.umask = mask
            self.respond("200 UMASK set to %04o" % mask)

        def _received(self, file):
            if args.command_log:
                with open(args.command_log, "a") as log:
                    log.write("RECEIVED %s %d\n" % (os.path.basename(file), os.path.getsize(file)))

        def tamper_result(self, file):
            """Another account takes the name of a file just written."""
            if args.tamper_result == "link":
                os.unlink(file)
                os.symlink(os.path.join(args.root, "decoy"), file)
            elif args.tamper_result == "size":
                with open(file, "ab") as f:
                    f.write(b"+")
            elif args.tamper_result == "owner":
                os.chown(file, 65534, 65534)

        def on_file_received(self, file):
            if args.keep_first is not None and os.path.getsize(file) > args.keep_first:
                os.truncate(file, args.keep_first)
            self._received(file)
            if args.tamper_result and not os.path.basename(file).startswith(".quarn-upload-"):
                self.tamper_result(file)
            if args.tamper_staging in ("chmod", "link") and \
                    os.path.basename(file).startswith(".quarn-upload-") and os.path.getsize(file) > 0:
                if args.tamper_staging == "chmod":
                    os.chmod(file, 0o644)
                else:
                    os.unlink(file)
                    os.symlink(os.path.join(args.root, "decoy"), file)

        def on_incomplete_file_received(self, file):
            self._received(file)

        def ftp_RNFR(self, path):
            if args.tamper_staging == "gone-at-rename" and \
                    os.path.basename(path).startswith(".quarn-upload-") and os.path.isfile(path):
                os.unlink(path)
            return super().ftp_RNFR(path)

        def ftp_DELE(self, path):
            if args.drop_after_dele and not dropped_dele[0] and \
                    not os.path.basename(path).startswith(".quarn-upload-"):
                dropped_dele[0] = True
                self.run_as_current_user(self.fs.remove, path)
                self.close()
                return
            return super().ftp_DELE(path)

        def on_connect(self):
            if turned_away[0] > 0:
                turned_away[0] -= 1
                self.close()

        def on_login(self, username):
            logins[0] += 1
            self.login_number = logins[0]
            self.transfers = 0

        def respond(self, resp, *rest, **named):
            if args.vague_refusals and resp.startswith("550"):
                resp = "550 Requested action not taken."
            return super().respond(resp, *rest, **named)

        def pre_process_command(self, line, cmd, arg):
            if args.command_log:
                with open(args.command_log, "a") as log:
                    log.write(cmd + "\n")
            # What this command's listing shows (see FaultyFS.format_list).
            self.show_hidden = self.with_dots = self.named_entry = self.words = False
            if cmd == "SIZE" and args.size_refused:
                self.respond("550 Could not get file size.")
                return
            if cmd == "LIST" and LIST_A:
                self.with_dots = LIST_A == "dots-always"
                words = arg.split(" ", 1)
                if words[0] == "-a":
                    arg = words[1] if len(words) > 1 else ""
                    line = ("LIST " + arg).strip()
                    if LIST_A == "words":
                        self.words = True
                    elif LIST_A == "first-folder" and not getattr(self, "honoured_once", False):
                        self.honoured_once = True
                        self.show_hidden = self.with_dots = True
            if cmd in ("RETR", "STOR"):
                self.transfers = getattr(self, "transfers", 0) + 1
                if (getattr(self, "login_number", 0) in drop_logins and self.transfers == args.drop_at) or \
                        (cmd == "RETR" and os.path.basename(arg) == "drop.bin") or \
                        (cmd == "STOR" and args.drop_stor_of and arg.endswith(args.drop_stor_of) and
                         getattr(self, "login_number", 0) > 1):
                    self.close()
                    return
            named = "SITE " + arg.split(" ")[0].upper() if cmd == "SITE" and arg else cmd
            if cmd in refused or named in refused:
                self.respond("500 Command \"%s\" not understood." % named)
                return
            return super().pre_process_command(line, cmd, arg)

        def ftp_RNTO(self, path):
            if self._rnfr and getattr(self, "login_number", 0) in rnto_drop_logins:
                rnto_drop_logins.discard(self.login_number)
                src, self._rnfr = self._rnfr, None
                self.run_as_current_user(self.fs.rename, src, path)
                turned_away[0] += 1
                self.close()
                return
            if self._rnfr and args.drop_after_rnto:
                src, self._rnfr = self._rnfr, None
                self.run_as_current_user(self.fs.rename, src, path)
                if args.rewrite_after_rnto is not None:
                    with open(src, "w") as other:
                        other.write(args.rewrite_after_rnto)
                    args.rewrite_after_rnto = None
                self.close()
                return
            if self._rnfr and args.refuse_rnto_existing and self.fs.lexists(path):
                self._rnfr = None
                self.respond("553 Will not replace an existing file.")
                return
            renamed = super().ftp_RNTO(path)
            if renamed and args.tamper_result:
                self.tamper_result(path)
            return renamed

        def ftp_LIST(self, path):
            if not self.fs.isdir(path):
                self.with_dots = False
                self.named_entry = NAMED_SHOWN
            if not self.words:
                return super().ftp_LIST(path)
            # "-a" in the home (its content, where it is a folder), then the folder.
            first = self.fs.ftp2fs("/-a")
            try:
                if self.fs.isdir(first):
                    head = self.fs.format_list(first, sorted(self.fs.listdir(first)))
                else:
                    self.fs.lstat(first)
                    head = self.fs.format_list(os.path.dirname(first), [os.path.basename(first)])
                tail = self.fs.format_list(path, sorted(self.fs.listdir(path)))
            except OSError as err:
                self.respond("550 %s." % err.strerror)
                return
            self.push_dtp_data(BufferedIteratorProducer(itertools.chain(head, tail)), isproducer=True, cmd="LIST")
            return path

        def ftp_STAT(self, path):
            if args.no_stat_paths and path:
                self.respond("500 STAT of a path not understood.")
                return
            if args.stat_folders_refused and path and self.fs.isdir(path):
                self.respond("500 STAT of a folder not understood.")
                return
            if NAMED_SHOWN and path and os.path.islink(path):
                # The link itself, as `ls -l LINK` shows it.
                self.named_entry = True
                basedir, filename = os.path.split(path)
                self.push('213-Status of "%s":\r\n' % self.fs.fs2ftp(path))
                self.push_with_producer(BufferedIteratorProducer(self.fs.format_list(basedir, [filename])))
                self.respond("213 End of status.")
                return path
            if NAMED_SHOWN and path and os.path.lexists(path) and not os.path.isdir(path):
                self.named_entry = True
            return super().ftp_STAT(path)

        def _make_epasv(self, extmode=False):
            # The connection being let go here: did the client end it first?
            if args.lose_data_after_ended and self._held_data_ended():
                self.lose_next_data = True
            return super()._make_epasv(extmode)

        def _held_data_ended(self):
            held = self.data_channel
            if held is not None and not held._initialized:
                return ended(held.socket)
            if self._dtp_acceptor is not None:
                try:
                    waiting, _ = self._dtp_acceptor.socket.accept()
                except OSError:
                    return False
                with waiting:
                    return ended(waiting)
            return False

        def _on_dtp_connection(self):
            if getattr(self, "lose_next_data", False):
                self.lose_next_data = False
                self.data_channel.close()
                return
            return super()._on_dtp_connection()

        def ftp_SITE_CHMOD(self, path, mode):
            if args.refuse_site_chmod:
                self.respond("550 Not allowed.")
                return
            return super().ftp_SITE_CHMOD(path, mode)

        def ftp_STOR(self, file, mode="w"):
            if args.no_create and not self.fs.lexists(file):
                self.respond("553 Could not create file.")
                return
            # The file is created (opened) here, under the login's umask.
            previous = os.umask(self.umask)
            try:
                return super().ftp_STOR(file, mode)
            finally:
                os.umask(previous)

    if args.tls:
        Handler.certfile, Handler.keyfile = args.tls
    if args.pasv_elsewhere:
        Handler.masquerade_address = "127.0.0.2"
    if args.throttle:
        # Over TLS the data connections stay secure: throttled on top of the
        # TLS data handler.
        class Throttled(ThrottledDTPHandler, *((base.dtp_handler,) if args.tls else ())):
            read_limit = args.throttle
            write_limit = args.throttle
        Handler.dtp_handler = Throttled
    if args.read_rate:
        Handler.dtp_handler = paced(Handler.dtp_handler, args.read_rate)
    if args.burst_rate:
        Handler.dtp_handler = bursting(Handler.dtp_handler, args.burst_rate, args.count_log,
                                        (args.slow_down[0], int(args.slow_down[1])) if args.slow_down else None)
    if args.receive_buffer:
        class SmallBufferPassiveDTP(PassiveDTP):
            def create_socket(self, family, type):
                super().create_socket(family, type)
                self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, args.receive_buffer)
        Handler.passive_dtp = SmallBufferPassiveDTP
    if args.lose_data_after_ended:
        class NoticingDTP(Handler.dtp_handler):
            def readable(self):
                # Read ready before any transfer: the client ended it.
                if not self.receive and not self._initialized:
                    self.cmd_channel.lose_next_data = True
                return super().readable()
        Handler.dtp_handler = NoticingDTP
    if args.idle_timeout:
        Handler.timeout = args.idle_timeout
    auth = DummyAuthorizer()
    auth.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    if args.anonymous:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # write rights for anonymous: wanted here
            auth.add_anonymous(args.root, perm="elradfmwT")
    Handler.authorizer = auth
    Handler.auth_failed_timeout = 0.01
    Handler.banner = "pyftpdlib test server ready"
    guard_reused_descriptors()
    server = (MultiprocessFTPServer if args.processes else FTPServer)(("127.0.0.1", args.port), Handler)
    if args.max_per_ip:
        server.max_cons_per_ip = args.max_per_ip
    sys.stdout.write("READY\n")
    sys.stdout.flush()
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
