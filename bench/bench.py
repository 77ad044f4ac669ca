"""sealbox.encrypt/decrypt against the Python peer (bench/peer.py), in one run.

Times both on the same content (UTF16BE + GZIP + crypt, all checks on,
2048-bit fixture keys), called in turns in one process as a caller's process
runs, with each call's minor page faults and system time (getrusage); checks
that each opens what the other protects, and measures each call's peak memory
above the process's baseline in a child process. With --floor-lib, the
primitive floor (bench/floor.hpp, on warm buffers) is timed in the same turns,
so that each call's ratio to it holds on a busy machine too; with --engine,
the engine's own figures from sealcore_bench's JSON output are shown beside.

    PYTHONPATH=<module folder> python3 bench/bench.py [--sizes N,...]
        [--floor-lib libsealbox_floor.so] [--engine engine.json]
"""

import argparse
import ctypes
import gc
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import corpus  # noqa: E402
import peer  # noqa: E402
import sealbox  # noqa: E402

FIXTURES = os.path.join(os.path.dirname(HERE), "tests", "fixtures")
SIZES = [1 << 10, 64 << 10, 1 << 20, 8 << 20, 64 << 20]


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


SENDER_CRT, SENDER_KEY = fixture("sender.crt"), fixture("sender.key")
RECIPIENT_CRT, RECIPIENT_KEY = fixture("recipient.crt"), fixture("recipient.key")


def encrypt_params():
    p = sealbox.EncryptParams()
    p.crypt = True
    p.encoder = sealbox.Encoders.UTF16BE
    p.compressor = sealbox.Compressors.GZIP
    p.verify_certs = True
    return p


def calls():
    """The four calls, each taking the input bytes."""
    ep, dp = encrypt_params(), sealbox.DecryptParams()
    return {
        ("sealbox", "protect"): lambda data: sealbox.encrypt(SENDER_CRT, SENDER_KEY, RECIPIENT_CRT, ep, data),
        ("sealbox", "open"): lambda data: sealbox.decrypt(SENDER_CRT, RECIPIENT_CRT, RECIPIENT_KEY, dp, data),
        ("peer", "protect"): lambda data: peer.protect(SENDER_CRT, SENDER_KEY, RECIPIENT_CRT, data),
        ("peer", "open"): lambda data: peer.open_file(SENDER_CRT, RECIPIENT_CRT, RECIPIENT_KEY, data),
    }


def status_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(field)


def child(impl, op, path):
    """One call in a fresh process: prints its peak memory above the baseline, in bytes."""
    with open(path, "rb") as f:
        data = f.read()
    call = calls()[(impl, op)]
    # A first call loads what every later call shares (OpenSSL's tables and the like).
    warm = corpus.corpus(1024)
    call(warm if op == "protect" else calls()[(impl, "protect")](warm))
    gc.collect()
    gc.disable()
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # resets the peak resident size to the current one
    baseline = status_kib("VmRSS")
    result = call(data)
    peak = status_kib("VmHWM")
    del result
    print((peak - baseline) * 1024)


def peak_memory(impl, op, path):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", impl, op, path],
                         check=True, capture_output=True, text=True, env=env)
    return int(out.stdout.strip())


def rounds_for(n, op):
    if n <= 1 << 20:
        return 30 if n <= 1 << 10 else 15 if n <= 64 << 10 else 8
    if n <= 8 << 20:
        return 5 if op == "protect" else 10
    # A 64 MiB open varies from call to call with what its fresh memory
    # costs the kernel: enough rounds for a steady median.
    return 3 if op == "protect" else 9


class Calls:
    """One implementation's calls: seconds, minor page faults, system seconds."""

    def __init__(self):
        self.seconds, self.faults, self.system = [], [], []

    def median_seconds(self):
        return statistics.median(self.seconds)

    def faults_per_call(self):
        return statistics.median(self.faults)

    def system_per_call(self):
        # The kernel accounts system time in ticks: a mean, not a median.
        return statistics.fmean(self.system)


def time_turns(fns, data, rounds):
    """Each function's calls, all called in turns in the order given; the
    result is dropped within the timed call, as a caller that is done with it
    would."""
    calls = {key: Calls() for key in fns}
    gc.disable()
    try:
        for _ in range(rounds):
            for key, fn in fns.items():
                r0 = resource.getrusage(resource.RUSAGE_SELF)
                t0 = time.perf_counter()
                fn(data)
                t = time.perf_counter() - t0
                r1 = resource.getrusage(resource.RUSAGE_SELF)
                c = calls[key]
                c.seconds.append(t)
                c.faults.append(r1.ru_minflt - r0.ru_minflt)
                c.system.append(r1.ru_stime - r0.ru_stime)
    finally:
        gc.enable()
    return calls


class Floor:
    """The primitive floor from libsealbox_floor, run in this process."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.lib.sealbox_floor_prepare.argtypes = [ctypes.c_size_t]
        self.lib.sealbox_floor_run.argtypes = [ctypes.c_int, ctypes.c_size_t]

    def call(self, op, n):
        """The floor of op at content size n, as a function like the others."""
        if self.lib.sealbox_floor_prepare(n) != 0:
            raise SystemExit(f"the floor failed at {n} bytes")
        is_open = 1 if op == "open" else 0

        def run(_data):
            if self.lib.sealbox_floor_run(is_open, n) != 0:
                raise SystemExit(f"the floor failed at {n} bytes")
        return run


def engine_figures(path):
    """(floor ms, pipeline ms, ratio) of each paired run in sealcore_bench's JSON."""
    if not path:
        return {}
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    figures = {}
    for r in runs:
        name = r.get("run_name", r["name"]).split("/")
        if len(name) >= 2 and name[0] in ("protect", "open") and "ratio" in r:
            figures[(name[0], int(name[1]))] = (r["floor_ms"], r["sealbox_ms"], r["ratio"])
    return figures


def size_name(n):
    return f"{n >> 20} MiB" if n % (1 << 20) == 0 else f"{n >> 10} KiB" if n % (1 << 10) == 0 else f"{n} B"


def ms(seconds):
    v = seconds * 1e3
    return f"{v:.2f} ms" if v < 10 else f"{v:.0f} ms"


def mib(b):
    return f"{b / (1 << 20):.1f} MiB"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default=",".join(map(str, SIZES)))
    ap.add_argument("--floor-lib", help="libsealbox_floor.so, to time the floor in turns with the calls")
    ap.add_argument("--engine", help="sealcore_bench JSON output with the protect/N and open/N runs")
    ap.add_argument("--child", nargs=3, metavar=("IMPL", "OP", "FILE"), help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        return child(*args.child)

    sizes = [int(s) for s in args.sizes.split(",")]
    engine = engine_figures(args.engine)
    floor = Floor(args.floor_lib) if args.floor_lib else None
    c = calls()
    rows, failures = [], []
    with tempfile.TemporaryDirectory() as tmp:
        for n in sizes:
            content = corpus.corpus(n)
            sealed = c[("sealbox", "protect")](content)
            # Each opens what the other protects.
            if c[("peer", "open")](sealed) != content or c[("sealbox", "open")](c[("peer", "protect")](content)) != content:
                raise SystemExit(f"sealbox and the peer disagree at {n} bytes")
            inputs = {"protect": content, "open": sealed}
            for op in ("protect", "open"):
                path = os.path.join(tmp, f"{op}-{n}")
                with open(path, "wb") as f:
                    f.write(inputs[op])
                # sealbox right after the peer, as in a process that does other work too.
                fns = {"ours": c[("sealbox", op)]}
                if floor:
                    fns["floor"] = floor.call(op, n)
                fns["theirs"] = c[("peer", op)]
                timed = time_turns(fns, inputs[op], rounds_for(n, op))
                ours, theirs, floor_calls = timed["ours"], timed["theirs"], timed.get("floor")
                mem_ours = peak_memory("sealbox", op, path)
                mem_theirs = peak_memory("peer", op, path)
                rows.append((n, op, ours, theirs, floor_calls, mem_ours, mem_theirs))
                print(f"{size_name(n)} {op}: sealbox {ms(ours.median_seconds())} ({ours.faults_per_call():.0f} faults), "
                      f"peer {ms(theirs.median_seconds())}", file=sys.stderr, flush=True)

    print(f"\nsealbox and the Python peer: {os.cpu_count()} CPUs, {cpu_model()}, Python {sys.version.split()[0]}\n")
    head = ("| content | call | floor | engine | engine / floor | sealbox | sealbox / floor | faults / call "
            "| kernel / call | peer | peer faults / call | peer / sealbox | sealbox peak | peak / content | peer peak |")
    print(head)
    print("|" + "---|" * (head.count("|") - 1))
    for n, op, ours, theirs, floor_calls, mem_ours, mem_theirs in rows:
        _, engine_ms, ratio = engine.get((op, n), (None, None, None))
        t_ours, t_theirs = ours.median_seconds(), theirs.median_seconds()
        floor_s = floor_calls.median_seconds() if floor_calls else None
        call_ratio = t_ours / floor_s if floor_s else None
        cells = [size_name(n), op,
                 ms(floor_s) if floor_s else "-", ms(engine_ms / 1e3) if engine_ms else "-",
                 f"{ratio:.2f}x" if ratio else "-",
                 ms(t_ours), f"{call_ratio:.2f}x" if call_ratio else "-",
                 f"{ours.faults_per_call():.0f}", ms(ours.system_per_call()),
                 ms(t_theirs), f"{theirs.faults_per_call():.0f}", f"{t_theirs / t_ours:.1f}x",
                 mib(mem_ours), f"{mem_ours / n:.2f}", mib(mem_theirs)]
        print("| " + " | ".join(cells) + " |")
        failures += check_targets(n, op, ratio, call_ratio, t_theirs / t_ours, mem_ours)

    print()
    for f in failures:
        print("target missed:", f)
    if not failures:
        print("all targets met")


def check_targets(n, op, engine_ratio, call_ratio, speedup, peak):
    missed = []
    if engine_ratio is not None:
        limit = 1.08 if n <= 1 << 10 else 1.15
        if engine_ratio > limit:
            missed.append(f"{size_name(n)} {op}: engine at {engine_ratio:.2f}x its floor (target {limit}x)")
    if call_ratio is not None and n >= 64 << 10:
        limit = 1.1 if op == "protect" else 1.6 if n == 1 << 20 else 1.3
        if call_ratio > limit:
            missed.append(f"{size_name(n)} {op}: the call at {call_ratio:.2f}x the floor (target {limit}x)")
    if n <= 1 << 10 and speedup < 40:
        missed.append(f"{size_name(n)} {op}: {speedup:.1f}x faster than the peer (target 40x)")
    allowed = max(3.5 * n, 1 << 20)
    if peak > allowed:
        missed.append(f"{size_name(n)} {op}: peak {mib(peak)} (target {mib(allowed)})")
    return missed


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


if __name__ == "__main__":
    main()
