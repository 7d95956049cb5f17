"""The package's stub _core.pyi against the compiled core it describes.

Every public name of sliptf._core has an entry in the stub and the package
gives it; every function's parameters (names, order, defaults) are those of
the core's own signature; each docstring of a function, a result type and
its fields is written once, in the core (the stub's template holds none),
and the stub's is the core's; mypy's stubtest finds nothing to report, and
mypy checks a script that uses the package.
"""
import ast
import dataclasses
import inspect
import os
import pathlib
import subprocess
import sys

import pytest

import sliptf
from sliptf import _core, campaigns

STUB = pathlib.Path(_core.__file__).parent / "_core.pyi"
TEMPLATE = pathlib.Path(__file__).parents[2] / "src" / "python" / "sliptf" / "_core.pyi.in"


def public(names):
    return {n for n in names if not n.startswith("_")} | {"__version__"}


def stub_entries(path=STUB):
    """Top-level functions, classes and annotated names of the stub, by name."""
    tree = ast.parse(path.read_text())
    entries = {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            entries[node.name] = node
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            entries[node.target.id] = node
    return entries


def parameters(function):
    """(name, default or None) of each parameter of an ast function."""
    args = function.args
    assert not (args.posonlyargs or args.vararg or args.kwonlyargs or args.kwarg), function.name
    defaults = [None] * (len(args.args) - len(args.defaults)) + args.defaults
    return [(a.arg, None if d is None else ast.unparse(d)) for a, d in zip(args.args, defaults)]


def core_signature(function):
    """The core function's signature, the first line of its docstring as
    pybind11 writes it, as an ast function; and the rest of the docstring."""
    first, _, rest = function.__doc__.partition("\n")
    assert first.startswith(function.__name__ + "("), first
    return ast.parse("def " + first + ": ...").body[0], rest


def test_every_public_name_of_the_core_is_in_the_stub_and_the_package():
    names = public(dir(_core))
    assert names == {n for n in stub_entries() if not n.startswith("_")} | {"__version__"}
    # The package's names: the core's, and those of its one Python module
    # (sliptf.campaigns, typed inline).
    assert set(sliptf.__all__) | {"__version__"} == names | set(campaigns.__all__)
    for name in names:
        assert getattr(sliptf, name) is getattr(_core, name), name
    for name in campaigns.__all__:
        assert getattr(sliptf, name) is getattr(campaigns, name), name


def test_stub_functions_have_the_cores_parameters_and_docstrings():
    entries = stub_entries()
    functions = sorted(n for n in public(dir(_core))
                       if callable(getattr(_core, n)) and not isinstance(getattr(_core, n), type))
    assert functions == ["angular_frequencies", "find_breakpoint", "grid", "read_srf",
                         "slip_limits", "slip_velocity", "spectrum"]
    for name in functions:
        stub = entries[name]
        assert isinstance(stub, ast.FunctionDef), name
        core, doc = core_signature(getattr(_core, name))
        assert parameters(stub) == parameters(core), name
        assert stub.returns is not None and all(a.annotation for a in stub.args.args), name
        assert ast.get_docstring(stub) == inspect.cleandoc(doc), name


def field_docs(cls):
    """The docstrings that follow a class's annotated fields, by field name."""
    docs = {}
    for node, after in zip(cls.body, cls.body[1:] + [None]):
        if isinstance(node, ast.AnnAssign):
            is_doc = isinstance(after, ast.Expr) and isinstance(after.value, ast.Constant)
            docs[node.target.id] = after.value.value if is_doc else None
    return docs


def test_stub_result_types_are_the_cores_named_tuples_with_its_docstrings():
    entries = stub_entries()
    for name in ("Breakpoint", "SlipLimits"):
        stub, core = entries[name], getattr(_core, name)
        assert isinstance(stub, ast.ClassDef), name
        assert [ast.unparse(b) for b in stub.bases] == ["NamedTuple"], name
        assert ast.get_docstring(stub) == inspect.cleandoc(core.__doc__), name
        docs = field_docs(stub)
        assert tuple(docs) == core._fields, name
        for field, doc in docs.items():
            assert doc == getattr(core, field).__doc__, (name, field)


def test_docstrings_are_written_once_in_the_core():
    # The stub's template gives signatures and types alone: the build puts
    # each docstring in from the core.
    entries = stub_entries(TEMPLATE)
    assert set(entries) == set(stub_entries())
    for name, node in entries.items():
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            assert ast.get_docstring(node) is None, name
        if isinstance(node, ast.ClassDef):
            assert all(doc is None for doc in field_docs(node).values()), name


def test_stub_classes_have_the_cores_attributes_and_docstrings():
    # The named tuples are checked field by field above; these are the rest.
    entries = stub_entries()
    classes = sorted(n for n in public(dir(_core)) if isinstance(getattr(_core, n), type))
    assert classes == ["Breakpoint", "SlipLimits", "Srf", "SrfError", "SrfPlane"]
    for name in (n for n in classes if not hasattr(getattr(_core, n), "_fields")):
        stub, core = entries[name], getattr(_core, name)
        assert isinstance(stub, ast.ClassDef), name
        assert ast.get_docstring(stub) == inspect.cleandoc(core.__doc__), name
        fields = [f.name for f in dataclasses.fields(core)] if dataclasses.is_dataclass(core) else []
        stubbed = [a.target.id for a in stub.body if isinstance(a, ast.AnnAssign)]
        assert stubbed == fields, name
    assert issubclass(_core.SrfError, ValueError)
    assert [ast.unparse(b) for b in entries["SrfError"].bases] == ["ValueError"]


def test_stub_constants_have_the_cores_types():
    entries = stub_entries()
    for name in ("__version__", "nt", "dt", "n_frequencies"):
        annotation = ast.unparse(entries[name].annotation)
        assert annotation == type(getattr(_core, name)).__name__, name


def mypy_available():
    try:
        import mypy  # noqa: F401
    except ImportError:
        return False
    return True


needs_mypy = pytest.mark.skipif(not mypy_available(),
                                reason="mypy (Debian's python3-mypy) is not installed")


def run_mypy(tmp_path, *args):
    environment = {**os.environ, "MYPY_CACHE_DIR": str(tmp_path / "cache")}
    return subprocess.run([sys.executable, "-m", *args], cwd=tmp_path, env=environment,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=300)


@needs_mypy
def test_stubtest_finds_the_stub_and_the_core_agree(tmp_path):
    done = run_mypy(tmp_path, "mypy.stubtest", "sliptf")  # the package and its core
    assert done.returncode == 0, done.stdout


USE = """
import numpy as np
import numpy.typing as npt
import sliptf

t: npt.NDArray[np.float32] = sliptf.grid()
v: npt.NDArray[np.float32] = sliptf.slip_velocity(np.linspace(0, 3, 7), 6, 4.65, np.float32(4.32), 2.8)
w = sliptf.slip_velocity([0.0, 0.5], fmax=6, slip=4.65, vm=4.32, ts=2.8)
low, high = sliptf.slip_limits(6, 4.32, 2.8)
total: float = low + high + sliptf.slip_limits(6, 4.32, 2.8).high
limits: sliptf.SlipLimits = sliptf.slip_limits(6, 4.32, 2.8)
found: sliptf.Breakpoint = sliptf.find_breakpoint(6, 4.65, 4.32, 2.8)
trials: int = found.trials
tb: float = sliptf.breakpoint(6, 4.65, 4.32, 2.8).tb
a: npt.NDArray[np.float32] = sliptf.spectrum(v, om=sliptf.angular_frequencies())
n: int = sliptf.nt + sliptf.n_frequencies
version: str = sliptf.__version__
subfaults: npt.NDArray[np.float32] = sliptf.fault({"segments": []}, realisation=2).slip_m
"""

# Each line a mistake a type checker should name, and a word of its message.
MISUSE = {
    'sliptf.slip_limits("6", 4.32, 2.8)': '"slip_limits" has incompatible type "str"',
    'sliptf.slip_velocity(["0.1"], 6, 4.65, 4.32, 2.8)': 'List item 0 has incompatible type "str"',
    "sliptf.spectrum(1.0)": '"spectrum" has incompatible type "float"',
    "sliptf.find_breakpoint(6, 4.65, 4.32)": 'Missing positional argument "ts"',
    "sliptf.slip_velocity([0.1], 6, 4.65, 4.32, tss=2.8)": 'Unexpected keyword argument "tss"',
    "x: str = sliptf.find_breakpoint(6, 4.65, 4.32, 2.8).tb": 'has type "float"',
    "y: int = sliptf.slip_limits(6, 4.32, 2.8).low": 'has type "float"',
    'sliptf.find_breakpoint(6, 4.65, 4.32, 2.8)["tb"]': "No overload variant",
}


@needs_mypy
def test_type_checker_knows_the_package(tmp_path):
    (tmp_path / "use.py").write_text(USE)
    done = run_mypy(tmp_path, "mypy", "--strict", "use.py")
    assert done.returncode == 0, done.stdout
    (tmp_path / "misuse.py").write_text("import sliptf\n" + "\n".join(MISUSE) + "\n")
    done = run_mypy(tmp_path, "mypy", "--strict", "misuse.py")
    errors = [line for line in done.stdout.splitlines() if ": error:" in line]
    lines = {int(line.split(":")[1]) for line in errors}
    assert lines == set(range(2, 2 + len(MISUSE))), done.stdout
    for line, word in zip(sorted(lines), MISUSE.values()):
        assert any(word in e for e in errors if int(e.split(":")[1]) == line), done.stdout
