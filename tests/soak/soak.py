#!/usr/bin/env python3
"""Soak and hostile clients against the headless program on 127.0.0.1.

For a bounded time, at once: valid status and page requests at full speed, the three POST
actions, oversized requests, requests sent in many tiny pieces, silent connections, connections
reset mid-request, and random bytes. Afterwards the program must still be serving with right
answers, its resident memory must not have grown by more than the allowed bound, and its open
file descriptors must be back where they started.

Short form (CTest, label e2e):  soak.py --bin build/app/kestrow --seconds 25
Longer form:                    soak.py --bin build/app/kestrow --seconds 600
Only the Python standard library; traffic goes to 127.0.0.1 only.
"""

import argparse
import json
import os
import random
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HOST = "127.0.0.1"
CLIENT_TIMEOUT = 20.0  # a silent client may hold the single serving thread for 5 s
MAX_ITERATIONS = 10_000_000  # per worker; the deadline ends every loop long before


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def connect(port):
    s = socket.create_connection((HOST, port), timeout=CLIENT_TIMEOUT)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def read_all(s):
    chunks = []
    while True:
        data = s.recv(65536)
        if not data:
            return b"".join(chunks)
        chunks.append(data)


def request(port, raw):
    """Sends one request and returns (status, headers, body) of the answer."""
    with connect(port) as s:
        s.sendall(raw)
        answer = read_all(s)
    head, sep, body = answer.partition(b"\r\n\r\n")
    if not sep:
        raise ValueError("no header end in answer: %r" % answer[:200])
    lines = head.decode("utf-8").split("\r\n")
    m = re.fullmatch(r"HTTP/1\.1 (\d{3}) .+", lines[0])
    if not m:
        raise ValueError("bad status line: %r" % lines[0])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(": ")
        headers[name.lower()] = value
    if int(headers.get("content-length", "-1")) != len(body):
        raise ValueError("Content-Length %s for %d body bytes" % (headers.get("content-length"), len(body)))
    return int(m.group(1)), headers, body


def get(port, path):
    return request(port, ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (path, port)).encode())


def post(port, path, host=None):
    host = host or "127.0.0.1:%d" % port
    return request(port, ("POST %s HTTP/1.1\r\nHost: %s\r\nContent-Length: 0\r\n\r\n" % (path, host)).encode())


def check_status_body(body):
    view = json.loads(body)
    keys = ["link_id", "paired", "pending_code", "pending_expires_at", "session_active", "update_verdict", "version"]
    if list(view) != keys:
        raise ValueError("status members %r" % list(view))
    code = view["pending_code"]
    if code is not None and not re.fullmatch(r"\d{6}", code):
        raise ValueError("pending code %r" % code)
    if view["version"] != "0.2.0" or view["update_verdict"] != "not_checked":
        raise ValueError("status %r" % view)
    return view


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.counts = {}
        self.errors = []

    def count(self, kind, n=1):
        with self.lock:
            self.counts[kind] = self.counts.get(kind, 0) + n

    def error(self, kind, what):
        with self.lock:
            self.counts["errors"] = self.counts.get("errors", 0) + 1
            if len(self.errors) < 20:
                self.errors.append("%s: %s" % (kind, what))


def worker(name, body, stats, deadline):
    def run():
        rng = random.Random(hash(name))
        for _ in range(MAX_ITERATIONS):
            if time.monotonic() >= deadline:
                return
            try:
                body(rng)
                stats.count(name)
            except (ValueError, KeyError, json.JSONDecodeError, UnicodeDecodeError, OSError) as e:
                stats.error(name, repr(e))
    t = threading.Thread(target=run, name=name, daemon=True)
    t.start()
    return t


def hostile(fn):
    """Hostile clients expect the server to cut them off: resets and broken pipes are fine."""
    def run(rng):
        try:
            fn(rng)
        except (ConnectionResetError, BrokenPipeError):
            pass
    return run


def proc_figures(pid):
    with open("/proc/%d/status" % pid) as f:
        rss = int(re.search(r"VmRSS:\s+(\d+) kB", f.read()).group(1))
    return rss, len(os.listdir("/proc/%d/fd" % pid))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", required=True, help="the kestrow program")
    ap.add_argument("--seconds", type=float, default=25.0, help="length of the hostile phase")
    ap.add_argument("--max-rss-growth-kib", type=int, default=512)
    ap.add_argument("--no-memory-bound", action="store_true",
                    help="report memory only (sanitizer builds keep freed memory in quarantine)")
    args = ap.parse_args()

    tmp = tempfile.mkdtemp(prefix="kestrow-soak-")
    port = free_port()
    env = dict(os.environ, KESTROW_HEADLESS="1", KESTROW_PORT=str(port),
               KESTROW_HOME=os.path.join(tmp, "home"), XDG_DATA_HOME=os.path.join(tmp, "data"))
    proc = subprocess.Popen([args.bin], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    failures = []
    try:
        for _ in range(2):
            line = proc.stdout.readline().decode()
            if "local web on" in line:
                break
        else:
            raise SystemExit("program did not start: %r" % proc.stderr.read(2000))

        # Warm-up: every route and action once or more, so the allocator reaches its working set
        # before the baseline is taken.
        for _ in range(200):
            for path in ("/", "/api/local/status", "/api/local/mirror", "/nothing"):
                get(port, path)
            for path in ("/api/local/pairing/begin", "/api/local/session/end", "/api/local/unbind"):
                post(port, path)
        time.sleep(0.5)
        rss_before, fds_before = proc_figures(proc.pid)

        stats = Stats()
        deadline = time.monotonic() + args.seconds
        threads = []

        def status(rng):
            st, _, body = get(port, "/api/local/status")
            if st != 200:
                raise ValueError("status %d" % st)
            check_status_body(body)

        def page(rng):
            st, headers, body = get(port, "/")
            if st != 200 or not headers["content-type"].startswith("text/html"):
                raise ValueError("page status %d" % st)
            if b"<p>Update: not_checked</p>" not in body:
                raise ValueError("page body %r" % body[:200])

        def actions(rng):
            path = rng.choice(["/api/local/pairing/begin", "/api/local/session/end", "/api/local/unbind"])
            st, _, body = post(port, path)
            if st != 200:
                raise ValueError("%s: %d %r" % (path, st, body))
            if path.endswith("begin"):
                if check_status_body(body)["pending_code"] is None:
                    raise ValueError("no pending code after pairing/begin")
            elif json.loads(body) != {"ok": True}:
                raise ValueError("%s: %r" % (path, body))

        @hostile
        def oversized(rng):
            size = rng.choice([8193, 20000, 200_000, 2_000_000])
            raw = b"GET /api/local/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + b"a" * size + b"\r\n\r\n"
            with connect(port) as s:
                s.sendall(raw)
                read_all(s)

        @hostile
        def pieces(rng):
            raw = ("POST /api/local/session/end HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port).encode()
            with connect(port) as s:
                for b in raw:
                    s.send(bytes([b]))
                    time.sleep(rng.random() * 0.002)
                read_all(s)

        @hostile
        def silent(rng):
            # Mostly short silences; now and then one that outlasts the server's time limit.
            hold = 6.0 if rng.random() < 0.05 else rng.uniform(0.05, 0.5)
            with connect(port) as s:
                time.sleep(min(hold, max(0.0, deadline - time.monotonic())))
            time.sleep(1.0)

        @hostile
        def reset(rng):
            raw = ("GET /api/local/status HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % port).encode()
            s = connect(port)
            s.send(raw[: rng.randrange(len(raw))])
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()  # an abortive close: the server sees a reset

        @hostile
        def noise(rng):
            with connect(port) as s:
                s.sendall(rng.randbytes(rng.randrange(1, 12000)))
                read_all(s)

        for name, fn in [("status", status), ("status2", status), ("page", page), ("actions", actions),
                         ("oversized", oversized), ("pieces", pieces), ("silent", silent),
                         ("reset", reset), ("noise", noise)]:
            threads.append(worker(name, fn, stats, deadline))
        for t in threads:
            t.join(timeout=args.seconds + 4 * CLIENT_TIMEOUT)
            if t.is_alive():
                failures.append("worker %s did not finish" % t.name)

        # Still serving, and serving right.
        st, _, body = post(port, "/api/local/unbind")
        view = check_status_body(get(port, "/api/local/status")[2])
        if st != 200 or view["paired"] or view["pending_code"] is not None:
            failures.append("after unbind: %d %r" % (st, view))
        st, _, body = post(port, "/api/local/pairing/begin")
        code = check_status_body(body)["pending_code"]
        if st != 200 or check_status_body(get(port, "/api/local/status")[2])["pending_code"] != code:
            failures.append("pending code not kept")
        if get(port, "/api/local/mirror")[2] != b'{"systems":[]}':
            failures.append("mirror changed")
        if get(port, "/api/local/status/")[0] != 404:
            failures.append("unknown path not 404")
        if post(port, "/api/local/unbind", host="192.168.1.5:%d" % port)[0] != 403:
            failures.append("foreign Host not refused")

        # Descriptors of connections the server has just closed may take a moment to go.
        for _ in range(50):
            rss_after, fds_after = proc_figures(proc.pid)
            if fds_after <= fds_before:
                break
            time.sleep(0.1)
        growth = rss_after - rss_before
        served = sum(v for k, v in stats.counts.items() if k != "errors")
        print("soak: %.0f s, %d client exchanges (%s)" % (args.seconds, served, ", ".join(
            "%s=%d" % kv for kv in sorted(stats.counts.items()))))
        print("soak: VmRSS before %d KiB, after %d KiB (%+d KiB); open fds before %d, after %d" % (
            rss_before, rss_after, growth, fds_before, fds_after))
        for e in stats.errors:
            print("soak error: " + e)
        if proc.poll() is not None:
            failures.append("program ended with status %s" % proc.returncode)
        valid = sum(stats.counts.get(k, 0) for k in ("status", "status2", "page", "actions"))
        if valid == 0:
            failures.append("no valid request was served")
        if stats.counts.get("errors", 0):
            failures.append("%d errors" % stats.counts["errors"])
        if fds_after != fds_before:
            failures.append("open fds %d -> %d" % (fds_before, fds_after))
        if not args.no_memory_bound and growth > args.max_rss_growth_kib:
            failures.append("VmRSS grew by %d KiB (bound %d)" % (growth, args.max_rss_growth_kib))
    finally:
        proc.kill()
        proc.wait()
        shutil.rmtree(tmp, ignore_errors=True)
    for f in failures:
        print("soak FAILED: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
