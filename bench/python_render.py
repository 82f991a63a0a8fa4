#!/usr/bin/python3
"""Times the Python render of a 512 x 512 lens frame against the C++ call.

    bench/python_render.py [BUILD_DIR]      (default build/test)

The C++ figure comes from bench_frame (Google Benchmark) run in turn with
the Python timing, short rounds alternating so that both see the same load.
The fastest round of each is the figure least disturbed by other work on the
machine; the medians are printed beside it. The Python call converts the two
input arrays once each and the output once; the goal is at most 1.1 times
the C++ call, which renders into the same output image each time, as
render(out=...) does."""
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


frame = np.empty_like(base)


def python_ms(out, seconds=0.3):
    lens.render(base, layer, out)
    times = []
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        t = time.perf_counter()
        lens.render(base, layer, out)
        times.append(time.perf_counter() - t)
    return statistics.median(times) * 1e3


def cpp_ms():
    out = subprocess.run([os.path.join(build, "bench", "bench_frame"), "--benchmark_format=json",
                          "--benchmark_min_time=0.3"], check=True, capture_output=True, text=True,
                         env=dict(os.environ, QT_QPA_PLATFORM="offscreen")).stdout
    return json.loads(out)["benchmarks"][0]["real_time"]


# The C++ call renders into the same output each time; so does render(out=).
# A new result array each call also pays for its fresh pages.
cpp, into, fresh = [], [], []
for _ in range(12):
    cpp.append(cpp_ms())
    into.append(python_ms(frame))
    fresh.append(python_ms(None))
for name, f in (("fastest", min), ("median", statistics.median)):
    c, p, q = f(cpp), f(into), f(fresh)
    print(f"512x512 lens frame, {name} of 12 rounds: C++ {c:.3f} ms; Python render(out=) {p:.3f} ms, "
          f"ratio {p / c:.3f}; Python returning a new array {q:.3f} ms, ratio {q / c:.3f}")
