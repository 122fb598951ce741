#!/usr/bin/python3
"""The Python module's costs, beside the runner of the same build.

    bench/bench_python.py BUILD [STEPS THREADS ROUNDS]

prints the time of `import morvane` (fresh interpreters, best and median of
ten), the time to read the statistics table and the identity layer of a
1024 x 1024 world (best of five), and, for the default world of seed
0x25e5c131, the seconds of STEPS steps (default 20000) on THREADS threads
(default 4) made by the runner and by World.step, alternating, ROUNDS
times (default 3), with their ratio per round and of the medians.
"""

import os
import re
import statistics
import subprocess
import sys
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
steps = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
threads = int(sys.argv[3]) if len(sys.argv) > 3 else 4
rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
sys.path.insert(0, os.path.join(build, "python"))

imports = []
for _ in range(10):
    out = subprocess.run([sys.executable, "-c", "import time; t = time.perf_counter(); import morvane; "
                          "print(time.perf_counter() - t)"], capture_output=True, text=True, env=env, check=True)
    imports.append(float(out.stdout) * 1000)
print("import morvane: best %.1f ms, median %.1f ms (module import alone, fresh interpreter)"
      % (min(imports), statistics.median(imports)))

import morvane  # noqa: E402

w = morvane.World(seed=0x25E5C131, width=1024, height=1024)
w.step(200, threads=threads)
w.console("stats every 1")
w.step(300, threads=threads)
for name, read in [("stats()", lambda: w.stats()), ("layer('identity')", lambda: w.layer("identity"))]:
    read()
    best = float("inf")
    for _ in range(5):
        t = time.perf_counter()
        read()
        best = min(best, time.perf_counter() - t)
    print("1024 x 1024 at step 500, %s: %.1f ms (best of 5; the table holds %d samples)"
          % (name, best * 1000, len(w.stats())))

code = ("import sys, time, morvane; w = morvane.World(seed=0x25e5c131); t = time.perf_counter(); "
        "w.step(%d, threads=%d); print(time.perf_counter() - t)" % (steps, threads))
ran, mod = [], []
for r in range(rounds):
    out = subprocess.run([os.path.join(build, "morvane-sim"), "--seed", "0x25e5c131", "--steps", str(steps),
                          "--threads", str(threads)], capture_output=True, text=True, check=True)
    ran.append(float(re.search(r"seconds ([0-9.]+)", out.stdout).group(1)))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, check=True)
    mod.append(float(out.stdout))
    print("round %d: runner %.3f s, World.step %.3f s, ratio %.4f" % (r + 1, ran[-1], mod[-1], mod[-1] / ran[-1]))
print("default world, %d steps on %d threads: runner median %.3f s, World.step median %.3f s, ratio %.4f"
      % (steps, threads, statistics.median(ran), statistics.median(mod), statistics.median(mod) / statistics.median(ran)))
