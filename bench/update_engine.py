#!/usr/bin/env python3
"""Update-engine benchmarks: each engine operation beside the tool a user would pick instead.

Runs bench/engine_bench (cmake --build <dir> --target engine_bench) and the other side on the same data,
alternating the two a few times, and prints the median wall time of each, their ratio and the peak
resident memory of each. A benchmark, not a test: it never fails on a timing.

Usage: bench/update_engine.py [--scratch DIR] [--bin PATH] [--reps N] [--only NAME,...]
Sizes scale with $BENCH_SCALE (default 1.0; 0.05 for a quick run). Data lives under the scratch folder
(default /tmp/launcher-bench) and is reused while the scale stays the same.
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
MIB = 1 << 20
PEAK_LIMIT_KIB = 64 * 1024
FILES_PER_DIR = 100


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------------------------- data

def entry_path(i, per_dir=FILES_PER_DIR):
    return f"d{i // per_dir:04d}/f{i:06d}.bin"


def random_content(rng, size):
    return rng.randbytes(size)


# Byte values skewed onto 48 symbols: about 5.5 bits of entropy per byte.
SKEW = bytes((i * i) % 48 + 48 for i in range(256))
# Bumped whenever the generated data changes, so that old data is made again.
DATA_VERSION = 2


def compressible_content(rng, size, block=4096):
    """Low-entropy blocks, some of them repeats of a recent block: deflate and XZ find both."""
    blocks = []
    have = 0
    while have < size:
        if len(blocks) > 4 and rng.random() < 0.3:
            b = blocks[-rng.randint(1, min(8, len(blocks)))]
        else:
            b = rng.randbytes(block).translate(SKEW)
        blocks.append(b)
        have += len(b)
    return b"".join(blocks)[:size]


def write_tree(root, count, size_of, make, seed, per_dir=FILES_PER_DIR):
    """Writes `count` files under root; returns the manifest entries."""
    rng = random.Random(seed)
    entries = []
    for i in range(count):
        rel = entry_path(i, per_dir)
        p = root / rel
        if i % per_dir == 0:
            p.parent.mkdir(parents=True, exist_ok=True)
        data = make(rng, size_of(rng))
        p.write_bytes(data)
        entries.append({"path": rel, "hash": hashlib.sha256(data).hexdigest(), "size": len(data)})
    return entries


def write_manifest(path, entries):
    path.write_text(json.dumps({"version": "bench", "files": entries}))


def zip_with_zstd(out, root, entries, level=3):
    """A ZIP whose entries are Zstandard frames (method 93), each made by the zstd tool."""
    central = []
    with open(out, "wb") as f:
        for e in entries:
            src = root / e["path"]
            data = src.read_bytes()
            packed = subprocess.run(["zstd", f"-{level}", "-q", "-c", str(src)], check=True,
                                    stdout=subprocess.PIPE).stdout
            name = e["path"].encode()
            crc = zlib.crc32(data)
            offset = f.tell()
            f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, 93, 0, 0x21, crc, len(packed), len(data),
                                len(name), 0))
            f.write(name)
            f.write(packed)
            central.append((name, crc, len(packed), len(data), offset))
        cd_start = f.tell()
        for name, crc, csize, usize, offset in central:
            f.write(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 63, 63, 0, 93, 0, 0x21, crc, csize, usize,
                                len(name), 0, 0, 0, 0, 0o100644 << 16, offset))
            f.write(name)
        cd_size = f.tell() - cd_start
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(central), len(central), cd_size, cd_start, 0))


def seven_zip(out, cwd, method):
    tops = sorted(p.name for p in cwd.iterdir())
    subprocess.run(["7zz", "a", "-tzip", f"-mm={method}", "-mx=5", "-bso0", "-bsp0", str(out), *tops], cwd=cwd,
                   check=True)


def prepare(scratch, scale):
    stamp = scratch / "data.json"
    if stamp.exists():
        info = json.loads(stamp.read_text())
        if info.get("scale") == scale and info.get("version") == DATA_VERSION:
            log(f"reusing data in {scratch} (scale {scale})")
            return info
    for name in ("cold", "small", "arc_src", "archives", "manifests", "data.json"):
        p = scratch / name
        if p.is_dir():
            shutil.rmtree(p)
        elif p.exists():
            p.unlink()
    (scratch / "manifests").mkdir(parents=True)
    (scratch / "archives").mkdir()
    info = {"scale": scale, "version": DATA_VERSION}

    n_cold = max(20, round(2000 * scale))
    log(f"writing {n_cold} random files of about 1 MiB (cold verification, downloads)")
    cold = write_tree(scratch / "cold", n_cold, lambda r: r.randint(MIB // 2, 3 * MIB // 2), random_content, 1)
    write_manifest(scratch / "manifests/cold.json", cold)
    half = cold[: max(10, n_cold // 2)]
    write_manifest(scratch / "manifests/download.json", half)
    info["cold"] = [len(cold), sum(e["size"] for e in cold)]
    info["download"] = [len(half), sum(e["size"] for e in half)]

    n_small = max(1000, round(100_000 * scale))
    log(f"writing {n_small} small files (warm verification)")
    small = write_tree(scratch / "small", n_small, lambda r: r.randint(0, 4096), random_content, 2, per_dir=1000)
    write_manifest(scratch / "manifests/small.json", small)
    info["small"] = [len(small), sum(e["size"] for e in small)]

    n_arc = max(16, round(1000 * scale))
    log(f"writing {n_arc} compressible files of about 1 MiB (archives)")
    arc = write_tree(scratch / "arc_src", n_arc, lambda r: r.randint(MIB // 2, 3 * MIB // 2), compressible_content, 3)
    info["deflate"] = [len(arc), sum(e["size"] for e in arc)]
    quarter = arc[: max(4, n_arc // 4)]
    info["xz"] = info["zstd"] = [len(quarter), sum(e["size"] for e in quarter)]

    log("building deflate.zip (7zz)")
    seven_zip(scratch / "archives/deflate.zip", scratch / "arc_src", "Deflate")
    part = scratch / "arc_part"
    if part.exists():
        shutil.rmtree(part)
    for e in quarter:
        dst = part / e["path"]
        dst.parent.mkdir(parents=True, exist_ok=True)
        os.link(scratch / "arc_src" / e["path"], dst)
    log("building xz.zip (7zz)")
    seven_zip(scratch / "archives/xz.zip", part, "XZ")
    shutil.rmtree(part)
    log("building zstd.zip (zstd frames, method 93)")
    zip_with_zstd(scratch / "archives/zstd.zip", scratch / "arc_src", quarter)
    for name in ("deflate", "xz", "zstd"):
        info[f"{name}_zip_bytes"] = (scratch / f"archives/{name}.zip").stat().st_size
    stamp.write_text(json.dumps(info))
    return info


# ----------------------------------------------------------------------------------------- measuring

def can_drop_caches():
    try:
        os.sync()
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        return True
    except OSError:
        return False


def drop_caches():
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def timed(cmd, env=None, shell=False):
    """Wall seconds and peak RSS (KiB, of the largest process) of one run, through /usr/bin/time."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as t:
        argv = ["/usr/bin/time", "-f", "%M", "-o", t.name]
        argv += ["bash", "-c", cmd] if shell else cmd
        start = time.perf_counter()
        proc = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        wall = time.perf_counter() - start
        peak = int(t.read().strip().splitlines()[-1])
    if proc.returncode != 0:
        shown = cmd if shell else " ".join(cmd)
        log(f"command failed ({proc.returncode}): {shown}\n{proc.stdout[-2000:]}{proc.stderr[-2000:]}")
    return wall, peak, proc


class Row:
    def __init__(self, operation, theirs_name, size_bytes=None):
        self.operation = operation
        self.theirs_name = theirs_name
        self.size_bytes = size_bytes
        self.ours, self.theirs = [], []
        self.ours_peak, self.theirs_peak = 0, 0
        self.engine_times = []
        self.ours_output = []
        self.failed = False

    def med(self, xs):
        return statistics.median(xs) if xs else float("nan")


def engine_seconds(stdout):
    # "... 1.234 s in the engine"
    for line in stdout.splitlines():
        if line.endswith("s in the engine"):
            return float(line.split()[-5])
    return None


def reading_seconds(stdout):
    # "verify: manifest read in 0.049 s, 100000 cache records read in 0.120 s"
    for line in stdout.splitlines():
        if line.startswith("verify: manifest read in"):
            words = line.split()
            return float(words[4]), float(words[-2])
    return None


def last_hash_seconds(stdout):
    # "verify: 0.262 s to the last file hash"
    for line in stdout.splitlines():
        if line.endswith("s to the last file hash"):
            return float(line.split()[1])
    return None


def openssl_rate(block, seconds=2):
    """Bytes per second of `openssl speed -evp sha256 -multi $(nproc)` for one block size."""
    cmd = ["openssl", "speed", "-evp", "sha256", "-multi", str(os.cpu_count() or 1), "-seconds", str(seconds),
           "-bytes", str(block)]
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True).stdout
    last = out.strip().splitlines()[-1].split()
    return float(last[-1].rstrip("k")) * 1000, " ".join(cmd[:5]) + " $(nproc) " + " ".join(cmd[6:])


def measure(row, reps, ours, theirs, prep=None):
    """Alternates the two sides `reps` times (which goes first swaps each round)."""
    for i in range(reps):
        sides = [("ours", ours), ("theirs", theirs)]
        if i % 2:
            sides.reverse()
        for side, run in sides:
            if prep:
                prep(side)
            wall, peak, proc = run()
            if proc.returncode != 0:
                row.failed = True
            if side == "ours":
                row.ours.append(wall)
                row.ours_peak = max(row.ours_peak, peak)
                row.ours_output.append(proc.stdout)
                e = engine_seconds(proc.stdout)
                if e is not None:
                    row.engine_times.append(e)
            else:
                row.theirs.append(wall)
                row.theirs_peak = max(row.theirs_peak, peak)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


NGINX_CONF = """daemon off;
worker_processes auto;
pid {dir}/nginx.pid;
error_log {dir}/error.log warn;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  default_type application/octet-stream;
  client_body_temp_path {dir}/tmp;
  proxy_temp_path {dir}/tmp;
  fastcgi_temp_path {dir}/tmp;
  uwsgi_temp_path {dir}/tmp;
  scgi_temp_path {dir}/tmp;
  server {{
    listen 127.0.0.1:{port} ssl;
    ssl_certificate {pki}/server.pem;
    ssl_certificate_key {pki}/server.key;
    root {root};
  }}
}}
"""


def start_nginx(scratch, root):
    pki = scratch / "pki"
    subprocess.run(["sh", str(REPO / "tests/server/make_pki.sh"), str(pki)], check=True)
    ndir = scratch / "nginx"
    (ndir / "tmp").mkdir(parents=True, exist_ok=True)
    port = free_port()
    conf = ndir / "nginx.conf"
    conf.write_text(NGINX_CONF.format(dir=ndir, port=port, pki=pki, root=root))
    proc = subprocess.Popen(["nginx", "-c", str(conf), "-p", str(ndir)], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return proc, port, pki / "ca.pem"
        except OSError:
            time.sleep(0.05)
    proc.terminate()
    raise RuntimeError("nginx did not start; see " + str(ndir / "error.log"))


def rm_tree(p):
    if p.exists():
        shutil.rmtree(p)


# -------------------------------------------------------------------------------------------- report

def fmt_s(xs):
    return f"{statistics.median(xs):.3f}" if xs else "-"


def fmt_mib(kib):
    return f"{kib / 1024:.1f}"


def print_table(rows, notes):
    head = ["operation", "theirs", "ours (s)", "engine (s)", "theirs (s)", "ours/theirs", "throughput x",
            "ours MiB", "theirs MiB", "ours < 64 MiB"]
    lines = []
    for r in rows:
        o, t = r.med(r.ours), r.med(r.theirs)
        lines.append([
            r.operation + (" [FAILED RUN]" if r.failed else ""), r.theirs_name, fmt_s(r.ours),
            fmt_s(r.engine_times), fmt_s(r.theirs), f"{o / t:.2f}", f"{t / o:.2f}",
            fmt_mib(r.ours_peak), fmt_mib(r.theirs_peak), "yes" if r.ours_peak < PEAK_LIMIT_KIB else "NO"
        ])
    widths = [max(len(h), *(len(l[i]) for l in lines)) for i, h in enumerate(head)]
    out = ["  ".join(h.ljust(w) for h, w in zip(head, widths)), "  ".join("-" * w for w in widths)]
    out += ["  ".join(c.ljust(w) for c, w in zip(l, widths)) for l in lines]
    print("\n".join(out))
    for n in notes:
        print(n)


# ---------------------------------------------------------------------------------------------- main

def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--scratch", default="/tmp/launcher-bench")
    ap.add_argument("--bin", default=str(REPO / "build/bench/engine_bench"))
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--only", default="cold,warm,download,unzip")
    args = ap.parse_args()
    scale = float(os.environ.get("BENCH_SCALE", "1.0"))
    scratch = Path(args.scratch).resolve()
    if scratch == REPO or REPO in scratch.parents:
        sys.exit("the scratch folder must lie outside the repository")
    bench = str(Path(args.bin).resolve())
    if not Path(bench).exists():
        sys.exit(f"{bench} missing: cmake --build <build dir> --target engine_bench")
    for tool in ("nginx", "curl", "bsdtar", "unzip", "7zz", "zstd", "sha256sum", "openssl"):
        if not shutil.which(tool):
            sys.exit(f"{tool} missing")
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("/usr/bin/time missing (Debian package time)")
    scratch.mkdir(parents=True, exist_ok=True)
    only = set(args.only.split(","))
    info = prepare(scratch, scale)
    m = scratch / "manifests"
    rows, notes = [], []
    nproc = os.cpu_count() or 1
    notes.append(f"scale {scale}, {args.reps} alternated runs per side, median wall time of the whole process; "
                 f"{nproc} logical CPUs; 'engine (s)' is the engine call alone, without start-up and JSON reading")
    notes.append("ratio < 1 in 'ours/theirs' (> 1 in 'throughput x') means the engine is faster; peak MiB is the "
                 "largest process's resident set (/usr/bin/time %M)")

    if "cold" in only:
        dropping = can_drop_caches()
        n, size = info["cold"]
        # Without -n, xargs hands every name to one sha256sum and -P has nothing to spread.
        per_call = max(1, -(-n // (nproc * 4)))
        walk = f"find '{scratch}/cold' -type f -print0 | xargs -0 -n{per_call} -P{nproc} sha256sum > /dev/null"
        label = "cold page cache" if dropping else "warm page cache"
        row = Row(f"verify {n} files {size / MIB:.0f} MiB, {label}", f"xargs sha256sum -P{nproc}", size)
        prep = (lambda side: drop_caches()) if dropping else None
        measure(row, args.reps, lambda: timed([bench, "verify", str(scratch / "cold"), str(m / "cold.json")]),
                lambda: timed(walk, shell=True), prep)
        rows.append(row)
        notes.append(f"sha256sum: {walk.replace(str(scratch), '$SCRATCH')}")
        if not dropping:
            notes.append("page cache could not be dropped: cold verification ran on a warm page cache")
        row = Row(f"verify {n} files {size / MIB:.0f} MiB, page-cached", f"xargs sha256sum -P{nproc}", size)
        measure(row, args.reps, lambda: timed([bench, "verify", str(scratch / "cold"), str(m / "cold.json")]),
                lambda: timed(walk, shell=True))
        rows.append(row)

        # What the cores can hash, measured beside the engine: openssl's own loop over 16 KiB blocks (the
        # largest of its default sizes), alternated with page-cached verification runs.
        hashed, stage, limit = [], [], []
        shown = ""
        for i in range(args.reps):
            for side in (("ours", "theirs") if i % 2 == 0 else ("theirs", "ours")):
                if side == "ours":
                    _, _, proc = timed([bench, "verify", str(scratch / "cold"), str(m / "cold.json")])
                    h, e = last_hash_seconds(proc.stdout), engine_seconds(proc.stdout)
                    if h and e:
                        hashed.append(size / h)
                        stage.append(size / e)
                else:
                    rate, shown = openssl_rate(16384)
                    limit.append(rate)
        if hashed and limit:
            lim = statistics.median(limit)
            notes.append(
                f"hashing from the page cache ({n} files, {size / MIB:.0f} MiB), medians of {args.reps} alternated runs: "
                f"{statistics.median(hashed) / 1e9:.2f} GB/s to the last file hash = "
                f"{statistics.median(hashed) / lim:.2f}x of `{shown}` ({lim / 1e9:.2f} GB/s); "
                f"{statistics.median(stage) / 1e9:.2f} GB/s = {statistics.median(stage) / lim:.2f}x for the whole stage, "
                "which ends at the progress reporter's first 100 ms tick after the last check")

    if "warm" in only:
        n, size = info["small"]
        cache = m / "small.cache.json"
        subprocess.run([bench, "makecache", str(scratch / "small"), str(m / "small.json"), str(cache)], check=True,
                       stdout=subprocess.DEVNULL)
        row = Row(f"verify {n} small files, all cache hits", "find -printf '%s %T@'", size)
        measure(row, args.reps,
                lambda: timed([bench, "verify", str(scratch / "small"), str(m / "small.json"), str(cache)]),
                lambda: timed(f"find '{scratch}/small' -type f -printf '%s %T@\\n' > /dev/null", shell=True))
        rows.append(row)
        reads = [r for r in map(reading_seconds, row.ours_output) if r]
        if reads:
            notes.append(f"warm verification, reading (medians): manifest {statistics.median(r[0] for r in reads):.3f} s "
                         f"({info['small'][0]} entries), hash cache {statistics.median(r[1] for r in reads):.3f} s")
        notes.append("warm verification: the engine call ends at the progress reporter's first 100 ms tick after "
                     "the last check, so it takes at least 0.1 s however fast the checks are")

    if "download" in only:
        n, size = info["download"]
        nginx, port, ca = start_nginx(scratch, scratch / "cold")
        try:
            base = f"https://127.0.0.1:{port}/"
            dest = scratch / "dl"
            entries = json.loads((m / "download.json").read_text())["files"]
            cfg = scratch / "curl.cfg"
            with open(cfg, "w") as f:
                for e in entries:
                    f.write(f'url = "{base}{e["path"]}"\noutput = "{dest / "theirs" / e["path"]}"\n')
            env = dict(os.environ, BENCH_CA_FILE=str(ca))
            row = Row(f"download {n} files {size / MIB:.0f} MiB, HTTPS 127.0.0.1", "curl --parallel-max 8", size)
            measure(row, args.reps,
                    lambda: timed([bench, "download", base, str(dest / "ours"), str(m / "download.json")], env=env),
                    lambda: timed(["curl", "--parallel", "--parallel-max", "8", "--cacert", str(ca), "--create-dirs",
                                   "-s", "-S", "--fail", "-K", str(cfg)]),
                    lambda side: rm_tree(dest))
            rows.append(row)
            rm_tree(dest)
        finally:
            nginx.terminate()
            nginx.wait(timeout=10)
        notes.append("downloads: nginx over HTTP/1.1 + TLS, data served from the page cache, written to the scratch "
                     "disk; the engine also hashes every body, curl does not")

    if "unzip" in only:
        dest = scratch / "unz"
        a = scratch / "archives"
        for name, others in (("deflate", [
                ("bsdtar -xf", lambda arc: ["bsdtar", "-xf", str(arc), "-C", str(dest)]),
                ("unzip -q -o", lambda arc: ["unzip", "-q", "-o", str(arc), "-d", str(dest)]),
                ("7zz x -y", lambda arc: ["7zz", "x", "-y", "-bso0", "-bsp0", f"-o{dest}", str(arc)])]),
                ("xz", [("7zz x -y", lambda arc: ["7zz", "x", "-y", "-bso0", "-bsp0", f"-o{dest}", str(arc)])]),
                ("zstd", [("7zz x -y", lambda arc: ["7zz", "x", "-y", "-bso0", "-bsp0", f"-o{dest}", str(arc)])])):
            n, size = info[name]
            arc = a / f"{name}.zip"
            for theirs_name, theirs in others:
                row = Row(f"unzip {name} {n} files {size / MIB:.0f} MiB ({info[name + '_zip_bytes'] / MIB:.0f} MiB zip)",
                          theirs_name, size)

                def prep(side):
                    rm_tree(dest)
                    dest.mkdir(parents=True)

                measure(row, args.reps, lambda: timed([bench, "unzip", str(arc), str(dest)]),
                        lambda: timed(theirs(arc)), prep)
                rows.append(row)
        rm_tree(dest)
        notes.append("unzip: archive and output on the scratch disk, archive in the page cache")

    print_table(rows, notes)


if __name__ == "__main__":
    main()
