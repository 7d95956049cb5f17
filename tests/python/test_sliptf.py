"""The Python module against the real tool's files and the model's own floats.

Run by CTest (test python_module) with the interpreter the module is built
for; the environment names the module's build directory, the tool and the
model_samples program (see CMakeLists.txt beside this file).
"""
import os
import pathlib
import pickle
import re
import signal
import subprocess
import sys
import threading
import time

import numpy as np  # a missing NumPy fails the whole test run
import pytest

import sliptf

TOOL = os.environ["SLIPTF_BINARY"]
MODEL_SAMPLES = os.environ["SLIPTF_MODEL_SAMPLES"]

# Answers (fmax Hz, slip m, vm m/s, ts s): the example of the prompts, a ts
# that makes tr = 2 exactly, a short pulse, and a slip just above the rising
# phase's own up to 2 td (0.3056 m: the breakpoint near 2 td).
CASES = [
    ("6", "4.65", "4.32", "2.8"),
    ("2", "3", "1.5", "3"),
    ("10", "0.5", "3", "1.2"),
    ("6", "0.31", "4.32", "2.8"),
]


def as_floats(case):
    """The answers as the tool holds them: the float32 nearest each decimal."""
    return [np.float32(x) for x in case]


def bits(a):
    return np.asarray(a, dtype=np.float32).view(np.uint32)


def test_package_is_the_one_built_here():
    # The package's directory holds its __init__.py and the compiled core.
    here = pathlib.Path(os.environ["SLIPTF_MODULE_DIR"])
    assert pathlib.Path(sliptf.__file__) == here / "__init__.py"
    assert pathlib.Path(sliptf._core.__file__).parent == here
    assert sorted(p.name for p in here.iterdir() if p.name != "__pycache__") == [
        "__init__.py", pathlib.Path(sliptf._core.__file__).name, "_core.pyi", "campaigns.py",
        "py.typed"]


@pytest.fixture(scope="module")
def installed_prefix(tmp_path_factory):
    """The build installed under a prefix of its own."""
    prefix = tmp_path_factory.mktemp("install") / "prefix"
    subprocess.run([os.environ["SLIPTF_CMAKE"], "--install", os.environ["SLIPTF_BUILD_DIR"],
                    "--prefix", str(prefix)], check=True, stdout=subprocess.DEVNULL, timeout=120)
    return prefix


def run_without_pythonpath(code, *args, **env):
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    environment.update(env)
    done = subprocess.run([sys.executable, "-c", code, *args], env=environment, check=True,
                          stdout=subprocess.PIPE, timeout=60)
    return done.stdout.decode().split()


def test_installed_module_is_where_this_interpreter_looks(installed_prefix):
    # Installed under a prefix, the module lies in one of the directories
    # this interpreter's site set-up searches under that prefix (for
    # /usr/local, one that is on Debian's python3 path from the start).
    code = ("import site, sys; sys.path[:0] = site.getsitepackages([sys.argv[1]]); "
            "import sliptf; print(sliptf._core.__file__); "
            "print(float(sliptf.slip_velocity([0.05], 6, 4.65, 4.32, 2.8)[0]).hex())")
    where, value = run_without_pythonpath(code, str(installed_prefix))
    assert pathlib.Path(where).is_relative_to(installed_prefix)
    assert value == float(sliptf.slip_velocity([0.05], 6, 4.65, 4.32, 2.8)[0]).hex()


def test_installed_module_imports_with_pythonpath_of_its_prefix(installed_prefix):
    # The README's way for a prefix that is not the default:
    # PYTHONPATH=<prefix>/lib/python3.<minor>/dist-packages.
    directory = installed_prefix / "lib" / ("python%d.%d" % sys.version_info[:2]) / "dist-packages"
    code = "import sliptf; print(sliptf.__file__); print(sliptf._core.__file__)"
    package, core = run_without_pythonpath(code, PYTHONPATH=str(directory))
    assert pathlib.Path(package) == directory / "sliptf" / "__init__.py"
    assert pathlib.Path(core).parent == directory / "sliptf"
    names = sorted(p.name for p in (directory / "sliptf").iterdir() if p.name != "__pycache__")
    assert names == ["__init__.py", pathlib.Path(core).name, "_core.pyi", "campaigns.py",
                     "py.typed"]


# --- The tool's files ------------------------------------------------------


def run_tool(directory, case):
    # Nine significant digits give back exactly the float32 of each answer.
    answers = "".join("%.9g\n" % float(v) for v in as_floats(case))
    done = subprocess.run([TOOL], input=answers.encode(), cwd=directory,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    assert done.returncode == 0, done.stderr.decode()
    return done.stdout.decode()


def data_rows(path):
    lines = pathlib.Path(path).read_text().splitlines()[1:]
    return [[field.strip() for field in line.split(",")[:-1]] for line in lines]


def fixed(value, decimals):
    """A fixed field without its blanks: "%.<d>f", no sign on a zero."""
    text = "%.*f" % (decimals, float(value))
    return text[1:] if text.startswith("-") and not re.search("[1-9]", text) else text


def scientific(value):
    """A scientific(15,5) field without its blanks: 0.ddddd, E, exponent + 1."""
    if value == 0:
        return "0.00000E+00"
    mantissa, exponent = ("%.4E" % abs(float(value))).split("E")
    sign = "-" if value < 0 else ""
    return "%s0.%sE%+03d" % (sign, mantissa.replace(".", ""), int(exponent) + 1)


@pytest.fixture(scope="module", params=CASES, ids=["-".join(c) for c in CASES])
def tool_run(request, tmp_path_factory):
    directory = tmp_path_factory.mktemp("run")
    console = run_tool(directory, request.param)
    return request.param, directory, console


def test_samples_on_the_tool_grid_are_the_time_history_column(tool_run):
    case, directory, _ = tool_run
    rows = data_rows(directory / "slip_t.csv")
    tm = sliptf.grid()
    v = sliptf.slip_velocity(tm, *as_floats(case))
    assert v.dtype == np.float32 and v.shape == (sliptf.nt,) == (len(rows),)
    assert [r[0] for r in rows] == [fixed(t, 2) for t in tm]
    assert [r[2] for r in rows] == [fixed(x, 5) for x in v]


def test_derived_times_are_the_console_echo(tool_run):
    case, _, console = tool_run
    bp = sliptf.find_breakpoint(*as_floats(case))
    # The echo prints each float with nine significant digits: exactly.
    td = re.search(r"fmax,td = +\S+ \(Hz\) +(\S+) \(s\)", console).group(1)
    tr = re.search(r"ts, tr = +\S+ \(s\) +(\S+) \(s\)", console).group(1)
    assert np.float32(bp.td) == np.float32(float(td))
    assert np.float32(bp.tr) == np.float32(float(tr))


def test_spectrum_is_the_spectrum_file(tool_run):
    case, directory, _ = tool_run
    rows = data_rows(directory / "slip_a.csv")
    om = sliptf.angular_frequencies()
    a = sliptf.spectrum(sliptf.slip_velocity(sliptf.grid(), *as_floats(case)))
    assert a.dtype == np.float32 and len(a) == len(om) == sliptf.n_frequencies == len(rows)
    # Each column as the row computes it: in double, rounded to float32.
    om64, a64 = om.astype(np.float64), a.astype(np.float64)
    freq = (om64 / np.float64(np.float32(6.2831855))).astype(np.float32)
    dis = (a64 / om64).astype(np.float32)
    acc = (a64 * om64).astype(np.float32)
    expected = [[fixed(f, 4), scientific(d), scientific(v), scientific(x)]
                for f, d, v, x in zip(freq, dis, a, acc)]
    assert rows == expected


# --- The model's own floats ------------------------------------------------


HEAD = ("td", "tr", "tb", "eps", "b", "c", "ar", "am", "res")


def model_run(times, case):
    """From the C++ model: td, tr, tb, eps, b, c, ar, am, res; the range of
    slip (low, high); whether the function is valid; the samples."""
    args = [float(v).hex() for v in as_floats(case)]
    done = subprocess.run([MODEL_SAMPLES, *args], input=np.asarray(times, np.float32).tobytes(),
                          stdout=subprocess.PIPE, check=True, timeout=120)
    out = np.frombuffer(done.stdout, dtype=np.float32)
    assert len(out) == 12 + len(times)
    return out[:9], (out[9], out[10]), out[11] == 1, out[12:]


def model(times, case):
    """td, tr, tb, eps, b, c, ar, am, res and the samples from the C++ model."""
    head, _, _, samples = model_run(times, case)
    return head, samples


def grids():
    rng = np.random.default_rng(12)
    return {
        "tool": sliptf.grid(),
        "0.005 s": (np.arange(2001) * np.float32(0.005)).astype(np.float32),
        "random": rng.uniform(-1, 12, 5000).astype(np.float32),
        "empty": np.zeros(0, np.float32),
    }


@pytest.mark.parametrize("case", CASES, ids=["-".join(c) for c in CASES])
def test_samples_and_breakpoint_are_the_model_floats(case):
    bp = sliptf.find_breakpoint(*as_floats(case))
    head = np.array([getattr(bp, k) for k in HEAD], np.float32)
    # The phase limits themselves and their neighbours, before and after.
    limits = np.array([bp.tb, bp.td, bp.tr, float(as_floats(case)[3]), 0], np.float32)
    edges = np.concatenate([limits, np.nextafter(limits, np.float32(-np.inf)),
                            np.nextafter(limits, np.float32(np.inf))])
    for name, times in {**grids(), "edges": edges}.items():
        expected_head, expected = model(times, case)
        got = sliptf.slip_velocity(times, *as_floats(case))
        assert np.array_equal(bits(got), bits(expected)), name
        assert np.array_equal(bits(head), bits(expected_head)), name
    assert bp.trials >= 2


def test_example_breakpoint():
    bp = sliptf.find_breakpoint(6, 4.65, 4.32, 2.8)
    # tb between td and 2 td, eps negative; fourteen trials (the first
    # brackets the root, twelve halvings follow); am = 2 vm / td.
    assert bp.td < bp.tb < 2 * bp.td and bp.eps < 0
    assert bp.trials == 14
    assert bp.am == pytest.approx(2 * 4.32 / bp.td, rel=1e-6)
    assert all(isinstance(getattr(bp, k), float) for k in HEAD)


def test_results_are_named_tuples_that_unpack_and_pickle():
    bp = sliptf.find_breakpoint(6, 4.65, 4.32, 2.8)
    assert isinstance(bp, sliptf.Breakpoint) and isinstance(bp, tuple)
    assert bp._fields == ("td", "tr", "tb", "eps", "b", "c", "ar", "res", "am", "trials")
    assert list(bp) == [getattr(bp, k) for k in bp._fields] and bp[2] == bp.tb
    assert bp._asdict()["tb"] == bp.tb
    assert repr(bp).startswith("Breakpoint(td=")
    limits = sliptf.slip_limits(6, 4.32, 2.8)
    assert isinstance(limits, sliptf.SlipLimits) and limits._fields == ("low", "high")
    low, high = limits
    assert (low, high) == (limits.low, limits.high) == (limits[0], limits[1])
    for result in (bp, limits):
        assert pickle.loads(pickle.dumps(result)) == result


def test_star_import_leaves_the_builtin_breakpoint_alone():
    # The search's former name stays, outside __all__.
    assert sliptf.breakpoint is sliptf.find_breakpoint
    assert "breakpoint" not in sliptf.__all__
    names = {}
    exec("from sliptf import *", names)
    assert "breakpoint" not in names and names["find_breakpoint"] is sliptf.find_breakpoint
    code = "from sliptf import *\nimport builtins\nprint(breakpoint is builtins.breakpoint)"
    done = subprocess.run([sys.executable, "-c", code], stdout=subprocess.PIPE, check=True,
                          text=True, timeout=60)
    assert done.stdout == "True\n"


def test_times_of_other_types_are_rounded_to_float32():
    case = as_floats(CASES[0])
    t64 = np.linspace(-0.5, 11, 777)  # float64, most not float32 values
    expected = sliptf.slip_velocity(t64.astype(np.float32), *case)
    assert np.array_equal(bits(sliptf.slip_velocity(t64, *case)), bits(expected))
    assert np.array_equal(bits(sliptf.slip_velocity(list(t64), *case)), bits(expected))
    strided = t64.astype(np.float32)[::3]
    assert np.array_equal(bits(sliptf.slip_velocity(strided, *case)), bits(expected[::3]))
    ints = np.arange(-2, 5)
    assert np.array_equal(bits(sliptf.slip_velocity(ints, *case)),
                          bits(sliptf.slip_velocity(ints.astype(np.float32), *case)))
    # Python and NumPy scalars of the same float32 give the same function.
    assert np.array_equal(bits(sliptf.slip_velocity(t64, 6, 4.65, 4.32, 2.8)), bits(expected))


def test_input_array_is_left_alone():
    t = np.linspace(0, 3, 50, dtype=np.float32)
    before = t.copy()
    v = sliptf.slip_velocity(t, 6, 4.65, 4.32, 2.8)
    assert np.array_equal(t, before) and not np.shares_memory(t, v)


# --- Bad arguments ---------------------------------------------------------

GOOD = dict(fmax=6, slip=4.65, vm=4.32, ts=2.8)
T = np.linspace(0, 1, 11, dtype=np.float32)


def velocity(**change):
    args = {"t": T, **GOOD, **change}
    return sliptf.slip_velocity(**args)


def find_breakpoint(**change):
    return sliptf.find_breakpoint(**{**GOOD, **change})


RATE = np.ones(11, np.float32)

BAD = [
    # (call, exception, text the message must contain)
    (lambda: velocity(t=np.array([0, np.nan], np.float32)), ValueError, "t[1]"),
    (lambda: velocity(t=[0.0, np.inf]), ValueError, "t[1]"),
    (lambda: velocity(t=np.array([1e300])), ValueError, "t[0]"),  # beyond float32
    (lambda: velocity(t=np.zeros((2, 3), np.float32)), ValueError, "t must be one-dimensional"),
    (lambda: velocity(t=np.float32(1)), ValueError, "t must be one-dimensional"),
    (lambda: velocity(t=np.array([1 + 2j])), TypeError, "t must be an array of reals"),
    (lambda: velocity(t=np.array([True])), TypeError, "t must be an array of reals"),
    (lambda: velocity(t=["0.1"]), TypeError, "t must be an array of reals"),
    (lambda: velocity(t=None), TypeError, "t must be an array of reals"),
    (lambda: velocity(t=[[0.0], 1.0]), (TypeError, ValueError), "t"),
    (lambda: velocity(fmax=float("nan")), ValueError, "fmax must be finite"),
    (lambda: velocity(slip=float("-inf")), ValueError, "slip must be finite"),
    (lambda: velocity(vm=1e39), ValueError, "vm"),  # beyond float32
    (lambda: velocity(ts=10**400), ValueError, "ts"),
    (lambda: velocity(fmax="6"), TypeError, "fmax must be a real number"),
    (lambda: velocity(slip=True), TypeError, "slip must be a real number"),
    (lambda: velocity(vm=None), TypeError, "vm must be a real number"),
    (lambda: velocity(ts=1j), TypeError, "ts must be a real number"),
    (lambda: velocity(ts=np.array([2.8])), TypeError, "ts must be a real number"),
    # A duration or a date is not a number of seconds (timedelta64 is an
    # integer type to NumPy); bytes, bytearray and a view of either are not
    # numbers: each refused as not real, whatever its length.
    (lambda: velocity(fmax=np.timedelta64(6, "s")), TypeError, "fmax must be a real number"),
    (lambda: velocity(slip=np.datetime64("2020-01-01")), TypeError, "slip must be a real number"),
    (lambda: velocity(vm=b"4"), TypeError, "vm must be a real number"),
    (lambda: velocity(vm=bytearray(b"4")), TypeError, "vm must be a real number"),
    (lambda: velocity(t=np.array([1, 2], "m8[s]")), TypeError, "t must be an array of reals"),
    (lambda: velocity(t=[np.timedelta64(1, "s")]), TypeError, "t must be an array of reals"),
    (lambda: velocity(t=np.array(["2020-01-01"], "M8[D]")), TypeError,
     "t must be an array of reals"),
    (lambda: velocity(t=np.array([0.5], object)), TypeError, "t must be an array of reals"),
    (lambda: velocity(t=[object()]), TypeError, "t must be an array of reals"),
    (lambda: velocity(t=b"\x00\x01"), TypeError, "t must be an array of reals, not bytes"),
    (lambda: velocity(t=bytearray(b"\x00\x01")), TypeError,
     "t must be an array of reals, not bytearray"),
    (lambda: velocity(t=memoryview(bytearray(b"\x00"))), TypeError,
     "t must be an array of reals, not memoryview"),
    (lambda: velocity(t=np.zeros(2, np.complex64)), TypeError, "t must be an array of reals"),
    (lambda: sliptf.spectrum(bytearray(11)), TypeError, "rate must be an array of reals"),
    (lambda: sliptf.spectrum(b"\x00" * 11), TypeError, "rate must be an array of reals"),
    (lambda: sliptf.spectrum(np.ones(3, "m8[s]")), TypeError, "rate must be an array of reals"),
    (lambda: sliptf.spectrum(RATE, om=bytearray(b"\x01")), TypeError, "om must be an array"),
    (lambda: sliptf.spectrum(RATE, om=np.array([1j])), TypeError, "om must be an array of reals"),
    (lambda: find_breakpoint(fmax=np.float64("nan")), ValueError, "fmax must be finite"),
    (lambda: find_breakpoint(vm="4.32"), TypeError, "vm must be a real number"),
    (lambda: sliptf.slip_limits("6", 4.32, 2.8), TypeError, "fmax must be a real number"),
    (lambda: sliptf.slip_limits(6, float("nan"), 2.8), ValueError, "vm must be finite"),
    (lambda: sliptf.slip_limits(6, 4.32, 1e39), ValueError, "ts"),
    (lambda: sliptf.slip_limits(6, 4.32), TypeError, "slip_limits"),
    (lambda: sliptf.spectrum(np.array([0, np.nan])), ValueError, "rate[1]"),
    (lambda: sliptf.spectrum(np.ones((2, 2))), ValueError, "rate must be one-dimensional"),
    (lambda: sliptf.spectrum("abc"), TypeError, "rate must be an array of reals"),
    (lambda: sliptf.spectrum(RATE, om=[1.0, np.inf]), ValueError, "om[1]"),
    (lambda: sliptf.spectrum(RATE, om=np.ones((1, 1))), ValueError, "om must be one-dimensional"),
    (lambda: sliptf.slip_velocity(T, 6, 4.65, 4.32), TypeError, "slip_velocity"),
]


@pytest.mark.parametrize("call, error, text", BAD, ids=[str(i) for i in range(len(BAD))])
def test_bad_arguments_raise_naming_the_argument(call, error, text):
    with pytest.raises(error) as raised:
        call()
    assert text in str(raised.value)


def test_byte_buffers_are_refused_but_arrays_of_small_integers_are_numbers():
    # The same byte values as a NumPy uint8 array are integers, taken as reals.
    t = np.array([0, 1], np.uint8)
    assert np.array_equal(bits(velocity(t=t)), bits(velocity(t=t.astype(np.float32))))
    assert np.array_equal(bits(velocity(t=memoryview(t))), bits(velocity(t=t)))


# A child interpreter with its address space limited to what it has used so
# far plus `room` bytes, which then makes the call.
LIMITED = """
import resource, sys
import numpy as np
import sliptf
t32 = np.ones(2**25, np.float32)  # 128 MiB, made before the limit
size = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
room = int(sys.argv[1])
resource.setrlimit(resource.RLIMIT_AS, (size + room, size + room))
try:
    %s
except MemoryError as error:
    print("MemoryError", type(error).__name__)
else:
    print("returned")
"""

# (call, room): the float32 copy of a float64 array of 2^28 values (1 GiB)
# with 64 MiB to spare; the result of 2^25 values (128 MiB) with 64 MiB (the
# float32 times themselves are read where they lie, not copied).
OUT_OF_MEMORY = [
    ("sliptf.slip_velocity(np.broadcast_to(np.float64(1), (2**28,)), 6, 4.65, 4.32, 2.8)", 2**26),
    ("sliptf.spectrum(np.broadcast_to(np.float64(1), (2**28,)), om=[1.0])", 2**26),
    ("sliptf.spectrum([1.0, 2.0], om=np.broadcast_to(np.float64(1), (2**28,)))", 2**26),
    ("sliptf.slip_velocity(t32, 6, 4.65, 4.32, 2.8)", 2**26),
]


@pytest.mark.parametrize("call, room", OUT_OF_MEMORY, ids=["t", "rate", "om", "result"])
def test_running_out_of_memory_raises_memory_error(call, room):
    done = subprocess.run([sys.executable, "-c", LIMITED % call, str(room)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    assert done.returncode == 0, done.stderr.decode()
    assert done.stdout.decode().split()[0] == "MemoryError", done.stdout.decode()


# --- The range of slip ----------------------------------------------------

OUTSIDE = re.compile(r"slip = (\S+) m is outside the range the function can reach for "
                     r"fmax (\S+) Hz, vm (\S+) m/s, ts (\S+) s: (\S+) to (\S+) m$")


def test_range_is_the_models_floats():
    for case in CASES + [("6", "1", "4.32", "0.1"), ("0", "1", "4.32", "2.8")]:
        fmax, _, vm, ts = as_floats(case)
        _, expected, _, _ = model_run([], case)
        got = sliptf.slip_limits(fmax, vm, ts)
        assert isinstance(got, tuple) and len(got) == 2 and all(isinstance(x, float) for x in got)
        if np.isnan(expected[0]):
            assert np.isnan(got).all()  # no slip gives a valid function
        else:
            assert np.array_equal(bits(got), bits(expected))
    # The example: from 4/3 vm td, td = 1/(6 pi), to the slip at 1.01 td.
    low, high = sliptf.slip_limits(6, 4.32, 2.8)
    assert low == pytest.approx(4 / 3 * 4.32 / (6 * np.pi), rel=1e-6)
    assert 7.63 < high < 7.64


def test_limits_are_accepted_and_the_next_floats_outside_raise_naming_the_range():
    fmax, vm, ts = np.float32(6), np.float32(4.32), np.float32(2.8)
    low, high = (np.float32(x) for x in sliptf.slip_limits(fmax, vm, ts))
    t = sliptf.grid()
    for slip in (low, high):
        _, expected = model(t, (fmax, slip, vm, ts))
        assert np.array_equal(bits(sliptf.slip_velocity(t, fmax, slip, vm, ts)), bits(expected))
        assert np.isfinite(expected).all() and (expected >= -1e-6).all()
        bp = sliptf.find_breakpoint(fmax, slip, vm, ts)
        assert bp.td < bp.tb <= 2 * bp.td
    beyond = [np.nextafter(low, np.float32(0)), np.nextafter(high, np.float32(np.inf)), 100, 0.01]
    for slip in beyond:
        for call in (lambda: sliptf.slip_velocity(t, fmax, slip, vm, ts),
                     lambda: sliptf.find_breakpoint(fmax, slip, vm, ts)):
            with pytest.raises(ValueError) as raised:
                call()
            words = OUTSIDE.match(str(raised.value))
            assert words, str(raised.value)
            # Each number reads back as the float32 the module holds.
            assert [np.float32(float(x)) for x in words.groups()] == [
                np.float32(slip), fmax, vm, ts, low, high]


def test_module_refuses_exactly_the_slips_the_model_finds_no_valid_function_for():
    for fmax, vm, ts in [(6, 4.32, 2.8), (2, 1.5, 3), (10, 3, 1.2), (6, 4.32, 0.1)]:
        low, high = (np.float32(x) for x in sliptf.slip_limits(fmax, vm, ts))
        slips = [np.float32(0.01), np.float32(1), np.float32(100)]
        if not np.isnan(low):
            up, down = np.float32(np.inf), np.float32(0)
            slips += [low, high, np.nextafter(low, down), np.nextafter(high, up),
                      np.nextafter(low, up), np.nextafter(high, down)]
            slips += [np.float32(low + (high - low) * f) for f in (0.25, 0.5, 0.75)]
        for slip in slips:
            _, _, valid, _ = model_run([], (fmax, slip, vm, ts))
            try:
                sliptf.find_breakpoint(fmax, slip, vm, ts)
                refused = False
            except ValueError:
                refused = True
            assert refused == (not valid), (fmax, slip, vm, ts)


def test_no_valid_slip_raises_for_every_slip():
    # fmax 0 makes td infinite; ts 0.1 s is less than 3 td = 0.159 s for 6 Hz.
    for fmax, ts, why in [(0, 2.8, "3 td = inf s"), (6, 0.1, "3 td = 0.15915")]:
        assert np.isnan(sliptf.slip_limits(fmax, 4.32, ts)).all()
        for call in (lambda: sliptf.slip_velocity(T, fmax, 4.65, 4.32, ts),
                     lambda: sliptf.find_breakpoint(fmax, 4.65, 4.32, ts)):
            with pytest.raises(ValueError) as raised:
                call()
            text = str(raised.value)
            assert text.startswith("no slip gives a valid function for fmax %g Hz, vm 4.32 m/s, "
                                   "ts %g s: " % (fmax, ts)) and why in text


# fmax x ts at most 10000: beyond it every call raises before any search
# (the slip limits of 1e29 Hz and 2 s would search for most of a minute).
# Each number is the shortest decimal of its float32.
BEYOND = [(1e29, 2, "1e+29", "2"), (100, 100.00001, "100", "100.00001"),
          (10000.001, 1, "10000.001", "1"), (6, 1e29, "6", "1e+29")]


@pytest.mark.parametrize("fmax, ts, fmax_text, ts_text", BEYOND,
                         ids=[f"{b[2]}-{b[3]}" for b in BEYOND])
def test_beyond_the_search_bound_every_call_raises_naming_fmax_and_ts(fmax, ts, fmax_text,
                                                                      ts_text):
    message = ("fmax = %s Hz and ts = %s s: fmax x ts is more than 10000, the most the "
               "breakpoint search is bounded for" % (fmax_text, ts_text))
    for call in (lambda: sliptf.slip_limits(fmax, 1.4, ts),
                 lambda: sliptf.find_breakpoint(fmax, 0.2, 1.4, ts),
                 lambda: sliptf.slip_velocity(T, fmax, 0.2, 1.4, ts)):
        with pytest.raises(ValueError) as raised:
            call()
        assert str(raised.value) == message


def test_at_the_search_bound_range_and_search_are_the_models():
    # fmax x ts = 10000 exactly: the search walks some 21,000 trials for a
    # slip beyond the range, and the range is the model's.
    for case in [("100", "3", "1.4", "100"), ("10000", "0.03", "1.4", "1"),
                 ("1", "5", "0.3", "10000")]:
        fmax, slip, vm, ts = as_floats(case)
        head, expected_range, valid, _ = model_run([], case)
        assert valid, case
        assert np.array_equal(bits(sliptf.slip_limits(fmax, vm, ts)), bits(expected_range))
        bp = sliptf.find_breakpoint(fmax, slip, vm, ts)
        assert np.array_equal(bits([getattr(bp, k) for k in HEAD]), bits(head)), case
        low, high = (np.float32(x) for x in expected_range)
        with pytest.raises(ValueError, match="is outside the range"):
            sliptf.find_breakpoint(fmax, np.nextafter(high, np.float32(np.inf)), vm, ts)


def test_interval_after_a_breakpoint_next_to_2td_raises_where_it_is_not_a_number():
    # A slip a few floats above the low end puts the breakpoint within a
    # search step of 2 td, and the last trial past it: eps > tb.
    fmax, vm, ts = np.float32(6), np.float32(4.32), np.float32(2.8)
    slip = np.float32(sliptf.slip_limits(fmax, vm, ts)[0])
    for _ in range(100):
        bp = sliptf.find_breakpoint(fmax, slip, vm, ts)
        if bp.eps > bp.tb:
            break
        slip = np.nextafter(slip, np.float32(np.inf))
    else:
        pytest.fail("no slip near the low end has eps > tb")
    # The tool's grid has no time in (tb, eps]; a time there raises.
    assert np.isfinite(sliptf.slip_velocity(sliptf.grid(), fmax, slip, vm, ts)).all()
    inside = np.nextafter(np.float32(bp.tb), np.float32(1))
    _, expected = model([0.05, inside], (fmax, slip, vm, ts))
    assert not np.isfinite(expected[1])
    with pytest.raises(ValueError) as raised:
        sliptf.slip_velocity([0.05, inside], fmax, slip, vm, ts)
    assert "gives no number at t[1] = " in str(raised.value)
    # Found so wherever it lies, the first of two named: in a later block of
    # the work (blocks of 2^20 samples, looked at 4096 at a time).
    for where in [4095, 4096, 2**20 - 1, 2**20 + 4100]:
        t = np.full(2**20 + 5000, 0.05, np.float32)
        t[where] = t[-1] = inside
        with pytest.raises(ValueError) as raised:
            sliptf.slip_velocity(t, fmax, slip, vm, ts)
        assert "gives no number at t[%d] = " % where in str(raised.value)


@pytest.mark.parametrize("where", [0, 4095, 4096, 12345, 19999])
def test_the_first_time_not_finite_is_named_wherever_it_lies(where):
    t = np.linspace(0, 3, 20000).astype(np.float32)
    t[where] = np.inf
    if where < len(t) - 1:
        t[-1] = np.nan  # a later one is not the one named
    with pytest.raises(ValueError, match=r"^t\[%d\] = inf is not finite as a float32$" % where):
        velocity(t=t)


def test_spectrum_of_short_records():
    assert sliptf.spectrum(np.zeros(0, np.float32)).tolist() == [0.0] * sliptf.n_frequencies
    assert sliptf.spectrum([1.0], om=[0.5, 1.0]).tolist() == [0.0, 0.0]
    # Two samples at 0 and dt: the trapezoid gives |rate(dt) exp(i om dt)| dt / 2.
    a = sliptf.spectrum([0.0, 2.0], om=[0.1, 3.0])
    assert a.tolist() == pytest.approx([0.01, 0.01], rel=1e-7)


# --- The interpreter lock --------------------------------------------------


# (The search of a valid function takes some tens of trials, too few to see.)
@pytest.mark.parametrize("call", [
    lambda: sliptf.slip_velocity(np.ones(10_000_000, np.float32), 6, 4.65, 4.32, 2.8),
    lambda: sliptf.spectrum(np.ones(30_000, np.float32)),
], ids=["slip_velocity", "spectrum"])
def test_numeric_work_runs_without_the_interpreter_lock(call):
    # With no forced switching, another Python thread runs only while this
    # one has released the lock: its counter moves only during the call.
    ticks, stop = [0], threading.Event()

    def count():
        while not stop.is_set():
            ticks[0] += 1
            time.sleep(0.0005)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(100)
    worker = threading.Thread(target=count)
    try:
        worker.start()
        time.sleep(0.01)
        before = ticks[0]
        call()
        after = ticks[0]
    finally:
        stop.set()
        worker.join()
        sys.setswitchinterval(interval)
    assert after > before


# --- Interruption ----------------------------------------------------------

# A child interpreter that makes a long call (a spectrum of 1e7 samples at the
# tool's 2512 frequencies: minutes of work) and reports whether it returned or
# was interrupted.
LONG_CALL = """
import sys
import numpy as np
import sliptf
rate = np.ones(10_000_000, np.float32)
print("calling", flush=True)
try:
    sliptf.spectrum(rate)
    print("returned")
except KeyboardInterrupt:
    print("KeyboardInterrupt")
"""


def test_interrupt_during_a_long_call_raises_keyboard_interrupt():
    # SIGINT a second into the call, well after the samples are converted
    # (milliseconds) and long before the work is done: the call ends with
    # KeyboardInterrupt, the sums of the batch of frequencies under way
    # stopping at their next check (every 2^20 samples; tests/outputs checks
    # that they do). The timeout only keeps a call that does not notice the
    # signal from hanging the suite.
    child = subprocess.Popen([sys.executable, "-c", LONG_CALL], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "calling\n"
        time.sleep(1)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
    finally:
        child.kill()
        child.wait()
    assert child.returncode == 0, err
    assert out == "KeyboardInterrupt\n"
