#!/usr/bin/python3
"""Times the Python render of a 512 x 512 lens frame against the C++ call.

    bench/python_render.py [BUILD_DIR]      (default build/test)

The C++ figure comes from bench_frame (Google Benchmark) run in turn with
the Python timing, five rounds each, and the medians are compared. The
Python call converts the two input arrays once each and the output once;
the goal is at most 1.1 times the C++ call."""
import json
import os
import statistics
import subprocess
import sys
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build/test"
sys.path.insert(0, os.path.join(build, "python"))
import numpy as np  # noqa: E402
import quorvel_lens  # noqa: E402

rng = np.random.default_rng(1)
base = rng.integers(0, 256, size=(512, 512, 3), dtype=np.uint8)
layer = rng.integers(0, 256, size=(512, 512, 3), dtype=np.uint8)
lens = quorvel_lens.Lens()
lens.position = (256, 256)
lens.magnification = 3.0


def python_ms(seconds=1.0):
    lens.render(base, layer)
    times = []
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        t = time.perf_counter()
        lens.render(base, layer)
        times.append(time.perf_counter() - t)
    return statistics.median(times) * 1e3


def cpp_ms():
    out = subprocess.run([os.path.join(build, "bench", "bench_frame"), "--benchmark_format=json",
                          "--benchmark_min_time=1"], check=True, capture_output=True, text=True,
                         env=dict(os.environ, QT_QPA_PLATFORM="offscreen")).stdout
    return json.loads(out)["benchmarks"][0]["real_time"]


cpp, py = [], []
for _ in range(5):
    cpp.append(cpp_ms())
    py.append(python_ms())
c, p = statistics.median(cpp), statistics.median(py)
print(f"512x512 lens frame: C++ {c:.2f} ms, Python {p:.2f} ms (medians of 5 rounds), ratio {p / c:.3f}")
print("C++ rounds:", " ".join(f"{v:.2f}" for v in cpp))
print("Python rounds:", " ".join(f"{v:.2f}" for v in py))
