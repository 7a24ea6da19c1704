"""Nothing blocks the interpreter or ignores Ctrl-C, and threads follow the library's rule:
files are read with the GIL released, FIFOs, sockets and devices are refused unopened,
Ctrl-C stops assess_many with its threads, and a thread that cannot start leaves the
table complete on fewer. What could hang runs in a child interpreter with a timeout."""

import csv
import io
import json
import os
import pwd
import socket
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import dmgratio
from conftest import EXAMPLES, batch_binary


# Builds `storeys` and `weights`: `count` buildings of `n` storeys, sorted.
PORTFOLIO = """
import numpy as np, pandas as pd
def portfolio(count, n):
    rng = np.random.default_rng(5)
    rows = count * n
    heights = rng.uniform(250, 450, rows).astype(np.float32)
    storeys = pd.DataFrame({
        "building": np.repeat(np.arange(count), n), "storey": np.tile(np.arange(1, n + 1), count),
        "height": heights,
        "displacement": (heights * rng.uniform(-0.03, 0.03, rows)).astype(np.float32),
        "acceleration": rng.uniform(-2500, 2500, rows).astype(np.float32),
        "area": rng.uniform(10, 500, rows).astype(np.float32)})
    weights = pd.DataFrame(rng.dirichlet(np.ones(9), count).astype(np.float32),
                           columns=[f"w{k}" for k in range(1, 10)])
    return storeys, weights

def tasks():
    return len(__import__("os").listdir("/proc/self/task"))

class Peak:
    # The most threads this process holds while the block runs, sampled by a
    # thread of its own (counted too).
    def __enter__(self):
        import threading
        self.most, self.stop = 0, threading.Event()
        self.thread = threading.Thread(target=self.sample)
        self.thread.start()
        return self
    def sample(self):
        while not self.stop.is_set():
            self.most = max(self.most, tasks())
            self.stop.wait(0.0005)
    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()
"""


# numpy's and pandas' libraries start no threads of their own: the children
# count threads, and as nobody under a small ulimit -u have room for few.
THREADS_OF_LIBRARIES = {"OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1",
                        "NUMEXPR_MAX_THREADS": "1"}


def child(script, timeout=120, preexec_fn=None, env=None):
    """Runs `script` in a new interpreter; returns what it printed last, as JSON."""
    run = subprocess.run([sys.executable, "-c", PORTFOLIO + textwrap.dedent(script)],
                         capture_output=True, text=True, timeout=timeout, preexec_fn=preexec_fn,
                         env=dict(os.environ, **THREADS_OF_LIBRARIES, **(env or {})))
    assert run.returncode == 0, run.stderr[-3000:]
    return json.loads(run.stdout.strip().splitlines()[-1])


def test_a_large_file_is_read_with_the_gil_released(tmp_path):
    # Blank records before N: long to read, and nothing to keep.
    path = tmp_path / "large.dat"
    with open(path, "w") as out:
        out.write("\n" * 40_000_000)
        out.write((EXAMPLES / "worked.dat").read_text())
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    interval = sys.getswitchinterval()
    # With a long switch interval, another thread only runs when the GIL is
    # given up of its own accord.
    sys.setswitchinterval(5.0)
    thread = threading.Thread(target=ticker)
    try:
        thread.start()
        time.sleep(0.05)
        start = time.perf_counter()
        for call in (dmgratio.read_data_file, dmgratio.assess_file):
            assert call(path).n == 3
        end = time.perf_counter()
    finally:
        stop.set()
        thread.join()
        sys.setswitchinterval(interval)
    during = [start] + [t for t in ticks if start < t < end] + [end]
    longest = max(b - a for a, b in zip(during, during[1:]))
    assert longest < (end - start) / 3, (longest, end - start)


def test_fifos_sockets_and_devices_are_refused_unopened(tmp_path):
    os.mkfifo(tmp_path / "fifo.dat")
    listening = socket.socket(socket.AF_UNIX)
    listening.bind(str(tmp_path / "socket.dat"))
    try:
        got = child(f"""
            import json, threading, time, dmgratio
            ticks = []
            threading.Thread(target=lambda: [ticks.append(time.sleep(0.01)) for _ in range(50)],
                             daemon=True).start()
            out = {{}}
            for path in ({str(tmp_path / "fifo.dat")!r}, {str(tmp_path / "socket.dat")!r},
                         "/dev/zero"):
                for call in (dmgratio.read_data_file, dmgratio.assess_file):
                    try:
                        call(path)
                        out[path + call.__name__] = "read"
                    except dmgratio.DiagnosticFileError as e:
                        out[path + call.__name__] = [e.code, e.filename == path, e.message]
            print(json.dumps(out))
            """, timeout=30)
    finally:
        listening.close()
    assert len(got) == 6
    for key, outcome in got.items():
        assert outcome[:2] == ["IO", True], key
    # Refused as the engine refuses them for dmgratio-batch, in the same words.
    paths = [str(tmp_path / "fifo.dat"), str(tmp_path / "socket.dat"), "/dev/zero"]
    batch = subprocess.run([str(batch_binary()), *paths], capture_output=True, text=True,
                           timeout=30)
    rows = {row["file"]: row for row in csv.DictReader(io.StringIO(batch.stdout))}
    for path in paths:
        assert rows[path]["code"] == "IO"
        assert rows[path]["message"] == got[path + "read_data_file"][2] == \
            got[path + "assess_file"][2]


@pytest.mark.parametrize("threads", [1, 4])
def test_ctrl_c_stops_assess_many_and_its_threads(threads):
    got = child(f"""
        import json, os, signal, threading, time, dmgratio
        # Ctrl-C as at a terminal: a suite started in the background of a
        # script has it ignored, and so would this interpreter.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        storeys, weights = portfolio(2_000_000, 5)
        start = time.perf_counter()
        dmgratio.assess_many(storeys, weights, threads={threads})
        whole = time.perf_counter() - start
        before = tasks()
        sent = []
        def interrupt():
            # Halfway, when the buildings are being assessed.
            time.sleep(whole / 2)
            sent.append(time.perf_counter())
            os.kill(os.getpid(), signal.SIGINT)
        threading.Thread(target=interrupt).start()
        try:
            dmgratio.assess_many(storeys, weights, threads={threads})
            raised = False
        except KeyboardInterrupt:
            raised = True
        caught = time.perf_counter()
        time.sleep(0.05)
        print(json.dumps(dict(whole=whole, raised=raised, delay=caught - sent[0],
                              before=before, after=tasks())))
        """)
    assert got["raised"]
    # Stopped within half a second of Ctrl-C ("whole" is the call left alone).
    assert got["delay"] < 0.5, got
    assert got["after"] == got["before"]


def test_threads_are_capped_at_four_times_the_cpus():
    got = child("""
        import json, os, dmgratio
        storeys, weights = portfolio(200_000, 1)
        expected = dmgratio.assess_many(storeys, weights, threads=1)
        out = dict(before=tasks(), cpus=len(os.sched_getaffinity(0)), most=[], same=[])
        for threads in (10**6, 2**40):
            with Peak() as peak:
                got = dmgratio.assess_many(storeys, weights, threads=threads)
            out["most"].append(peak.most)
            out["same"].append(bool(got.equals(expected)))
        print(json.dumps(out))
        """)
    assert got["same"] == [True, True]
    # The caller's thread is one of them; the sampler is one more.
    assert max(got["most"]) <= got["before"] + 1 + 4 * got["cpus"] - 1, got


def thread_starts_fail(limit):
    """The child's part: a table on threads that cannot all start."""
    return f"""
        import json, os, resource, dmgratio
        storeys, weights = portfolio(100_000, 5)
        expected = dmgratio.assess_many(storeys, weights, threads=1)
        {limit}
        with Peak() as peak:
            got = dmgratio.assess_many(storeys, weights, threads=300)
        print(json.dumps(dict(same=bool(got.equals(expected)), most=peak.most,
                              cpus=len(os.sched_getaffinity(0)))))
        """


def test_a_thread_that_cannot_start_leaves_the_table_complete_under_ulimit_v():
    # Threads of 1 GiB stacks (ulimit -s) in room for 1.5 GiB more (ulimit -v):
    # one more thread starts, the others cannot, and the heap keeps room.
    def large_stacks():
        import resource
        resource.setrlimit(resource.RLIMIT_STACK, (1 << 30, resource.RLIM_INFINITY))

    got = child(thread_starts_fail("""
        import threading
        threading.stack_size(1 << 20)  # the sampler's
        size = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
        room = size + (3 << 29)
        resource.setrlimit(resource.RLIMIT_AS, (room, room))
        """), preexec_fn=large_stacks)
    assert got["same"], got
    assert got["most"] < 2 + min(300, 4 * got["cpus"]), got


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to become nobody")
def test_a_thread_that_cannot_start_leaves_the_table_complete_under_ulimit_u():
    nobody = pwd.getpwnam("nobody")

    def as_nobody():
        # The limit counts the user's threads; root would be exempt from it.
        import resource
        resource.setrlimit(resource.RLIMIT_NPROC, (4, 4))
        os.setgid(nobody.pw_gid)
        os.setgroups([])
        os.setuid(nobody.pw_uid)

    # A clone nobody may not read has nothing to show here.
    try:
        probe = subprocess.run([sys.executable, "-c", "import dmgratio"], preexec_fn=as_nobody,
                               capture_output=True, timeout=60,
                               env={"HOME": "/", **THREADS_OF_LIBRARIES})
    except PermissionError:
        pytest.skip("nobody may not run this interpreter")
    if probe.returncode != 0:
        pytest.skip("nobody may not import the package: " + probe.stderr.decode()[-200:])
    got = child(thread_starts_fail(""), preexec_fn=as_nobody, env={"HOME": "/"})
    assert got["same"], got
    assert got["most"] <= 4, got
