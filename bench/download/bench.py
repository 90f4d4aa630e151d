#!/usr/bin/env python3
"""Download benchmark: one file from nginx on loopback, fetched by orqtool get and by the tools a user
would pick instead (aria2c, axel, curl), unthrottled and with a per-connection rate limit.

Every tool runs the same number of rounds; the order of the tools rotates from round to round, so that
a busy spell of the machine does not always land on the same tool. Each run starts from an empty
output folder after a sync; the served file stays in the page cache for all of them. The summary gives
medians per tool (wall time, throughput, CPU seconds of the client, CPU of the nginx workers while it
ran, peak memory) and our ratio to each tool. It prints figures; it never fails on them.

Settings (environment):
  ORQ_BUILD_DIR          build tree with tools/orqtool (default: build/rel)
  ORQ_BENCH_SIZE_MB      file size in MiB (1024)
  ORQ_BENCH_RATE         the cap of the throttled (per request) and shaped (per connection) cases (20m)
  ORQ_BENCH_ROUNDS       rounds of the unthrottled and verified cases (5)
  ORQ_BENCH_SLOW_ROUNDS  rounds of the throttled, shaped and shaped_verified cases (3)
  ORQ_BENCH_TOOLS        comma-separated subset of orqtool,aria2c,aria2c-k1M,axel,curl; "aria2c-k1M" is
                         aria2c with its smallest split size (-k1M, default 20M), in the cdn cases only:
                         at its default aria2c never splits a range below 20 MiB, so a connection to
                         the slow address keeps up to that much; a user who knows the CDN tunes it so
  ORQ_BENCH_CASES        comma-separated subset of unthrottled,throttled,shaped,cdn,cdn_request,cdn_relay,
                         verified,shaped_verified,kill (default: all but cdn_relay).
                         "throttled": nginx's limit_rate at ORQ_BENCH_RATE, which is per request and lets
                         about the first second's worth of each request through at once, so a client
                         asking pieces over one connection is hardly held by it;
                         "shaped": every connection capped at ORQ_BENCH_RATE by a shaper in front of
                         nginx that holds each TCP connection to that rate across all its requests;
                         "cdn": one name with three addresses, each a shaper in front of the same
                         unthrottled nginx: two hold every connection to ORQ_BENCH_CDN_FAST, one to
                         ORQ_BENCH_CDN_SLOW (orqtool gets the name through a hosts file, aria2c the
                         three addresses as mirrors). This is the mixed-speed CDN figure;
                         "cdn_request": the same three addresses capped by nginx's per-request
                         limit_rate instead (a client asking many pieces escapes part of that cap, one
                         asking a long range per connection does not: not a fair comparison, kept to
                         show the difference);
                         "cdn_relay": the three shapers with no cap, a check that the relays (python, in
                         this process) are not what limits the cdn case;
                         "verified": the MD5 checked (orqtool --md5 against aria2c --checksum,
                         unthrottled); "shaped_verified": the same through the shaper;
                         "kill": orqtool killed (SIGKILL) every 0.1-2.5 s on a shaped server and run
                         again until done, counting the bytes the server sent beyond the file
  ORQ_BENCH_CDN_FAST     per-connection rate of the two fast addresses (16m)
  ORQ_BENCH_CDN_SLOW     per-connection rate of the slow address (1m)
  ORQ_BENCH_CDN_ROUNDS   rounds of each cdn case (3)
  ORQ_BENCH_KILL_RATE    per-connection rate of the server of the kill case (4m)
  ORQ_BENCH_CONNECTIONS  connections of the multi-connection tools (6)
  ORQ_BENCH_VERBOSE      1: print every run
  ORQ_BENCH_BASELINE     another orqtool binary (an older build) to run beside ours as "baseline"
  ORQ_BENCH_FLOOR        0: leave out "floor" in the MD5-checked cases: orqtool get without --md5
                         while `openssl dgst -md5` digests the served file at the same time, i.e. what
                         a verified download costs at best on this machine at that moment (the digest
                         cannot start before the bytes arrive, so no real run gets below it) (1)
"""
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def env(name, default):
    v = os.environ.get(name, "")
    return v if v else default


BUILD = env("ORQ_BUILD_DIR", os.path.join(ROOT, "build", "rel"))
ORQTOOL = os.path.join(BUILD, "tools", "orqtool")
SIZE_MB = int(env("ORQ_BENCH_SIZE_MB", "1024"))
RATE = env("ORQ_BENCH_RATE", "20m")
ROUNDS = int(env("ORQ_BENCH_ROUNDS", "5"))
SLOW_ROUNDS = int(env("ORQ_BENCH_SLOW_ROUNDS", "3"))
CONNECTIONS = int(env("ORQ_BENCH_CONNECTIONS", "6"))
TOOLS = env("ORQ_BENCH_TOOLS", "orqtool,aria2c,aria2c-k1M,axel,curl").split(",")
BASELINE = env("ORQ_BENCH_BASELINE", "")
if BASELINE:
    TOOLS.insert(1, "baseline")
if env("ORQ_BENCH_FLOOR", "1") == "1" and "orqtool" in TOOLS:
    TOOLS.append("floor")
SOURCE = ""  # the served file, once made
CASES = env("ORQ_BENCH_CASES", "unthrottled,throttled,shaped,cdn,cdn_request,verified,shaped_verified,kill").split(",")
CDN_FAST = env("ORQ_BENCH_CDN_FAST", "16m")
CDN_SLOW = env("ORQ_BENCH_CDN_SLOW", "1m")
CDN_ROUNDS = int(env("ORQ_BENCH_CDN_ROUNDS", "3"))
CDN_NAME = "cdn.bench"
CDN_ADDRESSES = ("127.0.0.2", "127.0.0.3", "127.0.0.4")  # the last one is the slow one
KILL_RATE = env("ORQ_BENCH_KILL_RATE", "4m")
VERBOSE = env("ORQ_BENCH_VERBOSE", "0") == "1"
SIZE = SIZE_MB * 1024 * 1024


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.2", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def rate_bytes(text):
    """nginx's rate text ("16m", "512k", "1000") in bytes per second."""
    mult = {"k": 1024, "m": 1024 * 1024}.get(text[-1:].lower(), 1)
    return int(text[:-1] if mult > 1 else text) * mult


def command(tool, url, out_dir, md5=None, mirrors=None):
    """The tool's command line; with `md5`, one that also verifies the file (None: the tool cannot).
    `mirrors`: the addresses behind the url's name, for the tools that take mirrors instead."""
    out = os.path.join(out_dir, "big.bin")
    n = str(CONNECTIONS)
    if mirrors and tool not in ("orqtool", "baseline", "aria2c", "aria2c-k1M"):
        return None
    if tool == "aria2c-k1M" and not mirrors:
        return None
    if tool == "floor":
        if not md5 or mirrors:
            return None
        get = " ".join([ORQTOOL, "get", url, "-d", out_dir, "-n", n])
        return ["sh", "-c", f"{get} & p=$!; openssl dgst -md5 {SOURCE} >/dev/null; wait $p"]
    if tool in ("aria2c", "aria2c-k1M") and mirrors:
        split = ["-k1M"] if tool == "aria2c-k1M" else []
        return ["aria2c", "-q", "-x" + n, "-s" + n] + split + ["--allow-overwrite=true", "-d", out_dir, "-o", "big.bin"] + mirrors
    if tool in ("orqtool", "baseline"):
        cmd = [ORQTOOL if tool == "orqtool" else BASELINE, "get", url, "-d", out_dir, "-n", n]
        return cmd + ["--md5", md5] if md5 else cmd
    if tool == "aria2c":
        cmd = ["aria2c", "-q", "-x" + n, "-s" + n, "--allow-overwrite=true", "-d", out_dir, "-o", "big.bin", url]
        return cmd + ["--checksum=md5=" + md5.lower()] if md5 else cmd
    if md5:
        return None
    if tool == "axel":
        return ["axel", "-q", "-n", n, "-o", out, url]
    if tool == "curl":
        return ["curl", "-s", "-o", out, url]
    raise ValueError(tool)


def cpu_of(pids):
    """User + system seconds the processes have used so far."""
    tick = os.sysconf("SC_CLK_TCK")
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / tick


def nginx_workers(master):
    kids = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == master:
                kids.append(int(pid))
        except OSError:
            pass
    return kids


class Shaper:
    """A TCP relay in front of a server that holds every connection's answer to `rate` bytes per
    second, whatever requests it carries: the line a per-connection cap really gives."""

    def __init__(self, listen, target, rate):
        self.target, self.rate = target, rate
        self.sent = 0  # bytes handed to clients
        self.lock = threading.Lock()
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(listen)
        self.sock.listen(64)
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.sock.accept()
            except OSError:
                return
            try:
                server = socket.create_connection(self.target)
            except OSError:
                client.close()
                continue
            threading.Thread(target=self.pipe, args=(client, server, 0), daemon=True).start()
            threading.Thread(target=self.pipe, args=(server, client, self.rate), daemon=True).start()

    def pipe(self, src, dst, rate):
        start, sent = time.monotonic(), 0
        try:
            while True:
                data = src.recv(262144)
                if not data:
                    break
                if rate:
                    now = time.monotonic()
                    # An idle connection saves up at most 50 ms of its rate (a token bucket).
                    start = max(start, now - sent / rate - 0.05)
                    ahead = (sent + len(data)) / rate - (now - start)
                    if ahead > 0:
                        time.sleep(ahead)
                dst.sendall(data)
                sent += len(data)
                if rate:
                    with self.lock:
                        self.sent += len(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        src.close()


def private_peak(time_pid, stop, out):
    """The largest private (anonymous) resident memory of the tool run by /usr/bin/time, sampled:
    unlike the peak resident size it leaves out the shared libraries' pages."""
    peak = 0
    while not stop.is_set():
        try:
            with open(f"/proc/{time_pid}/task/{time_pid}/children") as f:
                kids = f.read().split()
            for kid in kids:
                with open(f"/proc/{kid}/status") as f:
                    for line in f:
                        if line.startswith("RssAnon:"):
                            peak = max(peak, int(line.split()[1]))
        except (OSError, ValueError):
            pass
        stop.wait(0.005)
    out.append(peak / 1024)


def run_once(tool, url, out_dir, workers, check_content, source, md5, mirrors=None):
    for name in os.listdir(out_dir):
        os.unlink(os.path.join(out_dir, name))
    os.sync()
    cmd = command(tool, url, out_dir, md5, mirrors)
    srv0 = cpu_of(workers)
    timing = os.path.join(out_dir, "..", "time.txt")
    t0 = time.monotonic()
    # /usr/bin/time reports the peak memory of the tool alone (a child forked from this interpreter
    # would inherit the interpreter's peak).
    with open(os.devnull, "wb") as null, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%U %S %M", "-o", timing] + cmd, stdout=null, stderr=err)
        stop, private = threading.Event(), []
        sampler = threading.Thread(target=private_peak, args=(proc.pid, stop, private))
        sampler.start()
        rc = proc.wait()
        wall = time.monotonic() - t0
        stop.set()
        sampler.join()
        srv = cpu_of(workers) - srv0
        if rc != 0:
            err.seek(0)
            tail = err.read().decode(errors="replace").strip().splitlines()[-2:]
            return None, f"{tool} failed ({rc}): {' / '.join(tail)}"
    with open(timing) as f:
        user, system, rss = f.read().split()[-3:]
    out = os.path.join(out_dir, "big.bin")
    got = os.path.getsize(out) if os.path.exists(out) else 0
    if got != SIZE:
        return None, f"{tool}: wrong size {got}"
    if check_content and subprocess.run(["cmp", "-s", source, out]).returncode != 0:
        return None, f"{tool}: content differs from the served file"
    return {"wall": wall, "cpu": float(user) + float(system), "rss": int(rss) / 1024, "srv": srv,
            "priv": private[0] if private else 0.0}, None


def summary(label, rounds, results, failures, tools):
    print()
    print(f"== {label}: {SIZE_MB} MiB, {CONNECTIONS} connections, median of {rounds} rounds (tools interleaved)")
    print(f"{'tool':10} {'wall s':>7} {'(min-max)':>13} {'MiB/s':>7} {'CPU s':>6} {'CPU s/GiB':>9} "
          f"{'nginx CPU s':>11} {'peak MiB':>8} {'private':>7} {'ok':>5}")
    med = {}
    for tool in tools:
        runs = results.get(tool, [])
        if not runs:
            print(f"{tool:10} {'-':>7}  (no successful run)")
            continue
        m = {k: statistics.median(r[k] for r in runs) for k in ("wall", "cpu", "rss", "srv", "priv")}
        med[tool] = m
        walls = [r["wall"] for r in runs]
        spread = f"({min(walls):.2f}-{max(walls):.2f})"
        print(f"{tool:10} {m['wall']:7.2f} {spread:>13} {SIZE_MB / m['wall']:7.1f} {m['cpu']:6.2f} "
              f"{m['cpu'] / (SIZE_MB / 1024):9.2f} {m['srv']:11.2f} {m['rss']:8.1f} {m['priv']:7.1f} {len(runs):>2}/{rounds}")
    for f in failures:
        print("  " + f)
    if "orqtool" in med:
        o = med["orqtool"]
        for tool, m in med.items():
            if tool == "orqtool":
                continue
            cpu = o["cpu"] / m["cpu"] if m["cpu"] else float("inf")
            print(f"orqtool vs {tool:10}: throughput x{m['wall'] / o['wall']:.2f}, CPU x{cpu:.2f}, "
                  f"memory x{o['rss'] / m['rss']:.2f}  (throughput >1 = faster, CPU and memory <1 = less)")
    return med


def kill_case(url, out_dir, log, shaper=None):
    """orqtool get killed at random moments until it finishes; the bytes sent beyond the file (by
    the shaper in front of nginx when there is one, else by nginx)."""
    import random
    rng = random.Random(7)
    for name in os.listdir(out_dir):
        os.unlink(os.path.join(out_dir, name))
    open(log, "w").close()
    kills = 0
    sent0 = shaper.sent if shaper else 0
    for _ in range(200):
        p = subprocess.Popen([ORQTOOL, "get", url, "-d", out_dir, "-n", str(CONNECTIONS)],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            rc = p.wait(timeout=rng.uniform(0.1, 2.5))
            if rc == 0:
                break
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            kills += 1
    time.sleep(0.5)  # nginx logs a request once it has ended
    if shaper:
        return kills, shaper.sent - sent0
    sent = 0
    with open(log) as f:
        for line in f:
            try:
                sent += int(line.split()[-1])
            except (ValueError, IndexError):
                pass
    return kills, sent


def print_table(medians, kill):
    """The figures that matter side by side: ratios measured in this run."""
    def ratio(case, tool):
        m = medians.get(case) or {}
        if "orqtool" in m and tool in m:
            return m[tool]["wall"] / m["orqtool"]["wall"]
        return None
    rows = []
    for case, text in (("unthrottled", "unthrottled"), ("cdn", "mixed-speed CDN (shaped per connection)"),
                       ("cdn_request", "mixed-speed CDN, per-request nginx cap (unfair)"),
                       ("cdn_relay", "CDN relays without a cap"),
                       ("throttled", "every request capped (nginx)"), ("shaped", "every connection capped (shaper)")):
        for tool in ("aria2c", "aria2c-k1M"):
            r = ratio(case, tool)
            if r is not None:
                rows.append((f"{text}: throughput vs {tool}", f"x{r:.2f}"))
    t = (medians.get("cdn") or {}).get("orqtool")
    if t:
        best = CONNECTIONS * rate_bytes(CDN_FAST) / (1024 * 1024)
        rows.append((f"mixed-speed CDN: share of {CONNECTIONS} fast connections' rate", f"{(SIZE_MB / t['wall']) / best * 100:.1f} %"))
    for tool, m in sorted((medians.get("cdn_relay") or {}).items()):
        rows.append((f"CDN relays without a cap: {tool} throughput", f"{SIZE_MB / m['wall']:.0f} MiB/s"))
    line = CONNECTIONS * rate_bytes(RATE) / (1024 * 1024)
    for case, text in (("throttled", "every request capped (nginx)"), ("shaped", "every connection capped (shaper)")):
        t = (medians.get(case) or {}).get("orqtool")
        if t:
            rows.append((f"{text}: share of the line rate", f"{(SIZE_MB / t['wall']) / line * 100:.1f} %"))
    for plain, checked, text in (("unthrottled", "verified", "--md5: time vs unverified"),
                                 ("shaped", "shaped_verified", "--md5 on the capped line: time vs unverified")):
        u, v = (medians.get(plain) or {}).get("orqtool"), (medians.get(checked) or {}).get("orqtool")
        if u and v:
            rows.append((text, f"x{v['wall'] / u['wall']:.2f}"))
        f = (medians.get(checked) or {}).get("floor")
        if f and v:
            rows.append((f"{text.split(':')[0]}: time vs the floor (unverified get beside openssl dgst)",
                         f"x{v['wall'] / f['wall']:.2f}"))
    peaks = [m["orqtool"]["rss"] for m in medians.values() if m and "orqtool" in m]
    if peaks:
        rows.append((f"peak resident memory at {CONNECTIONS} connections (largest median)", f"{max(peaks):.1f} MiB"))
    privs = [m["orqtool"]["priv"] for m in medians.values() if m and "orqtool" in m]
    if privs:
        rows.append((f"peak private memory at {CONNECTIONS} connections (largest median)", f"{max(privs):.1f} MiB"))
    if kill:
        kills, sent = kill
        extra = max(sent - SIZE, 0) / (1024 * 1024)
        per = f"{extra / kills:.2f} MiB" if kills else "no kill landed"
        rows.append((f"re-fetched per SIGKILL ({kills} kills, {extra:.1f} MiB in all)", per))
    if not rows:
        return
    print()
    print("== summary (same run, medians)")
    for k, v in rows:
        print(f"{k:70} {v:>10}")


def main():
    if "orqtool" in TOOLS and not os.access(ORQTOOL, os.X_OK):
        print(f"bench/download: {ORQTOOL} not built")
        return 0
    if BASELINE and not os.access(BASELINE, os.X_OK):
        print(f"bench/download: baseline {BASELINE} is not a program, left out")
        TOOLS.remove("baseline")
    missing = [t for t in TOOLS if t not in ("orqtool", "baseline", "floor") and not shutil.which(t.split("-")[0])]
    for t in missing:
        print(f"bench/download: {t} is not installed, left out")
        TOOLS.remove(t)
    work = tempfile.mkdtemp(prefix="orq-bench-", dir=os.environ.get("TMPDIR", "/tmp"))
    pidfile = os.path.join(work, "nginx.pid")
    try:
        for d in ("root", "logs", "out"):
            os.mkdir(os.path.join(work, d))
        port, slow, cdn, killp, shaped = free_port(), free_port(), free_port(), free_port(), free_port()
        killshaped, cdnreq, cdnrelay = free_port(), free_port(), free_port()
        if "shaped" in CASES or "shaped_verified" in CASES:
            Shaper(("127.0.0.2", shaped), ("127.0.0.2", port), rate_bytes(RATE))
        # The CDN's three addresses: a shaper each, all in front of the one unthrottled listener.
        cdn_rates = (rate_bytes(CDN_FAST), rate_bytes(CDN_FAST), rate_bytes(CDN_SLOW))
        for addr, rate in zip(CDN_ADDRESSES, cdn_rates):
            if "cdn" in CASES:
                Shaper((addr, cdn), ("127.0.0.2", port), rate)
            if "cdn_relay" in CASES:
                Shaper((addr, cdnrelay), ("127.0.0.2", port), 0)
        # The kill case's server holds each connection to its rate (nginx's limit_rate would let a
        # piece asked over a kept connection through at once).
        kill_shaper = Shaper(("127.0.0.2", killshaped), ("127.0.0.2", killp), rate_bytes(KILL_RATE)) if "kill" in CASES else None
        temps = " ".join(f"{k}_temp_path {work}/logs/{k[0]};" for k in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        user = "user root;" if os.geteuid() == 0 else ""
        with open(os.path.join(work, "nginx.conf"), "w") as f:
            f.write(f"""daemon on; {user} worker_processes 2; pid {pidfile}; error_log {work}/logs/error.log;
events {{ worker_connections 256; }}
http {{
  access_log off; sendfile on; tcp_nopush on; default_type application/octet-stream; {temps}
  server {{ listen 127.0.0.2:{port}; root {work}/root; }}
  server {{ listen 127.0.0.2:{slow}; root {work}/root; limit_rate {RATE}; }}
  server {{ listen 127.0.0.2:{killp}; root {work}/root; limit_rate {KILL_RATE};
            access_log {work}/logs/kill.log sent; }}
  server {{ listen 127.0.0.2:{cdnreq}; root {work}/root; limit_rate {CDN_FAST}; }}
  server {{ listen 127.0.0.3:{cdnreq}; root {work}/root; limit_rate {CDN_FAST}; }}
  server {{ listen 127.0.0.4:{cdnreq}; root {work}/root; limit_rate {CDN_SLOW}; }}
}}
""".replace("access_log off;", "access_log off; log_format sent '$body_bytes_sent';"))
        with open(os.path.join(work, "hosts"), "w") as f:
            f.write("".join(f"{a} {CDN_NAME}\n" for a in CDN_ADDRESSES))
        os.environ["ORQ_HOSTS_FILE"] = os.path.join(work, "hosts")
        source = os.path.join(work, "root", "big.bin")
        global SOURCE
        SOURCE = source
        print(f"making a {SIZE_MB} MiB file ...", flush=True)
        with open("/dev/urandom", "rb") as r, open(source, "wb") as w:
            left = SIZE
            while left:
                chunk = r.read(min(left, 4 << 20))
                w.write(chunk)
                left -= len(chunk)
        subprocess.run(["/usr/sbin/nginx", "-p", work, "-c", os.path.join(work, "nginx.conf")], check=True)
        for _ in range(50):
            if os.path.exists(pidfile):
                break
            time.sleep(0.1)
        with open(pidfile) as f:
            master = int(f.read().strip())
        workers = nginx_workers(master)
        for _ in range(50):  # the master writes its pid file before it starts the workers
            if len(workers) >= 2:
                break
            time.sleep(0.1)
            workers = nginx_workers(master)
        out_dir = os.path.join(work, "out")
        md5 = None
        if "verified" in CASES or "shaped_verified" in CASES:
            print("computing the file's MD5 ...", flush=True)
            md5 = subprocess.run(["md5sum", source], capture_output=True, text=True, check=True).stdout.split()[0]
        def mirrors_on(p):
            return [f"http://{a}:{p}/big.bin" for a in CDN_ADDRESSES]
        cases = [("unthrottled", "unthrottled", port, ROUNDS, None, None),
                 ("throttled", f"nginx limit_rate {RATE} (per request)", slow, SLOW_ROUNDS, None, None),
                 ("shaped", f"{RATE} per connection (shaper)", shaped, SLOW_ROUNDS, None, None),
                 ("cdn", f"one name, three addresses (shapers): {CDN_FAST}, {CDN_FAST} and {CDN_SLOW} per connection",
                  cdn, CDN_ROUNDS, None, mirrors_on(cdn)),
                 ("cdn_request", f"one name, three addresses: nginx limit_rate {CDN_FAST}, {CDN_FAST} and {CDN_SLOW} "
                  "per request (not per connection)", cdnreq, CDN_ROUNDS, None, mirrors_on(cdnreq)),
                 ("cdn_relay", "one name, three addresses: the shapers without a cap (the relays' own ceiling)",
                  cdnrelay, CDN_ROUNDS, None, mirrors_on(cdnrelay)),
                 ("verified", "unthrottled, MD5 checked", port, ROUNDS, md5, None),
                 ("shaped_verified", f"{RATE} per connection (shaper), MD5 checked", shaped, SLOW_ROUNDS, md5, None)]
        medians = {}
        for key, label, p, rounds, digest, mirrors in cases:
            if key not in CASES or rounds < 1:
                continue
            url = f"http://{CDN_NAME if mirrors else '127.0.0.2'}:{p}/big.bin"
            tools = [t for t in TOOLS if command(t, url, out_dir, digest, mirrors) is not None]
            results, failures = {}, []
            for r in range(rounds):
                order = tools[r % len(tools):] + tools[:r % len(tools)]
                for tool in order:
                    res, why = run_once(tool, url, out_dir, workers, r == 0, source, digest, mirrors)
                    if res is None:
                        failures.append(f"round {r + 1}: {why}")
                        continue
                    results.setdefault(tool, []).append(res)
                    if VERBOSE:
                        print(f"  {key} round {r + 1} {tool:10} {res['wall']:6.2f} s  CPU {res['cpu']:5.2f} s  "
                              f"nginx {res['srv']:5.2f} s  {res['rss']:6.1f} MiB", flush=True)
            medians[key] = summary(label, rounds, results, failures, tools)
        kill = None
        if "kill" in CASES and os.access(ORQTOOL, os.X_OK):
            print(f"kill case: {KILL_RATE} per connection (shaper), killed every 0.1-2.5 s ...", flush=True)
            kill = kill_case(f"http://127.0.0.2:{killshaped}/big.bin", out_dir, os.path.join(work, "logs", "kill.log"),
                             kill_shaper)
        print_table(medians, kill)
    finally:
        if os.path.exists(pidfile):
            try:
                with open(pidfile) as f:
                    os.kill(int(f.read().strip()), signal.SIGQUIT)
                time.sleep(0.3)
            except (OSError, ValueError):
                pass
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
