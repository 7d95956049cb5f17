#!/usr/bin/env python3
"""Times sliptf.slip_velocity on 10,000,000 times against the plain NumPy
expression of the same four phases, side by side in one sitting.

Usage: PYTHONPATH=<build>/src/python python3 bench/samples_module.py [module_dir ...]

Each module directory given is timed in turn (for instance a build before and
after a change); with none, the sliptf found on the path. The times run
evenly from 0 to 1.1 ts for the example's function (fmax 6 Hz, slip 4.65 m,
vm 4.32 m/s, ts 2.8 s), as float32. The NumPy expression takes the
coefficients of the module's own search (sliptf.find_breakpoint) and
evaluates each phase in float64 from the float32 times, the square root
rounded to float32 before the division, and each phase's value rounded to
float32, as the model does; it is checked to give the module's floats.
Median of 7 runs each.
"""
import importlib.util
import statistics
import sys
import time

import numpy as np

FMAX, SLIP, VM, TS = 6.0, 4.65, 4.32, 2.8
N = 10_000_000
RUNS = 7


def load(directory):
    if directory is None:
        import sliptf
        return sliptf
    import glob
    import os
    package = os.path.join(directory, "sliptf", "__init__.py")
    if os.path.exists(package):  # the package, with its compiled core inside
        located = importlib.util.spec_from_file_location(
            "sliptf", package, submodule_search_locations=[os.path.dirname(package)])
    else:  # a build of the single-file module
        located = importlib.util.spec_from_file_location(
            "sliptf", glob.glob(directory + "/sliptf*.so")[0])
    module = importlib.util.module_from_spec(located)
    sys.modules["sliptf"] = module  # where the package's own imports look
    located.loader.exec_module(module)
    return module


def numpy_phases(t, k):
    """The four phases: rise up to tb, inverse square root up to tr, linear
    decay up to ts, zero after it and before 0."""
    f32 = np.float32
    t64 = t.astype(np.float64)
    am, td, b, eps = float(f32(k["am"])), float(f32(k["td"])), float(f32(k["b"])), float(f32(k["eps"]))
    c, ar, tb, tr = float(f32(k["c"])), float(f32(k["ar"])), f32(k["tb"]), f32(k["tr"])
    ts = f32(TS)
    with np.errstate(invalid="ignore", divide="ignore"):
        rise = (am * t64 * (1 - t64 * 0.5 / td)).astype(f32)
        root = np.sqrt(t64 - eps).astype(f32).astype(np.float64)
        inverse = (b / root).astype(f32)
        decay = (c - (t64 - float(tr)) * ar).astype(f32)
    return np.select([(t < 0) | (t > ts), t <= tb, t <= tr], [f32(0), rise, inverse], decay)


def median_ms(call):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return 1e3 * statistics.median(times)


def main():
    t = (np.arange(N, dtype=np.float64) * (1.1 * TS / N)).astype(np.float32)
    for directory in sys.argv[1:] or [None]:
        sliptf = load(directory)
        # (A build before the search's result was a Breakpoint gives a dict.)
        search = getattr(sliptf, "find_breakpoint", None) or sliptf.breakpoint
        k = search(FMAX, SLIP, VM, TS)
        k = k._asdict() if hasattr(k, "_asdict") else k
        module = sliptf.slip_velocity(t, FMAX, SLIP, VM, TS)
        expression = numpy_phases(t, k)
        same = np.array_equal(module.view(np.uint32), expression.view(np.uint32))
        m = median_ms(lambda: sliptf.slip_velocity(t, FMAX, SLIP, VM, TS))
        e = median_ms(lambda: numpy_phases(t, k))
        print(f"{directory or sliptf.__file__}: slip_velocity {m:.1f} ms, NumPy expression "
              f"{e:.1f} ms ({e / m:.2f} times the module's), same floats: {same}")


if __name__ == "__main__":
    main()
