"""The slip velocity time function of the sliptf tool, computed by the tool's own code.

Times are in seconds, slip in metres, slip velocities in m/s, frequencies in Hz
and angular frequencies in rad/s. Every input is rounded to the nearest float32,
as the tool stores its numbers, and every result is the float32 the tool computes.
Bad arguments raise TypeError (not real numbers: strings, bytes and bytearray,
complex numbers, NumPy's timedelta64 and datetime64, objects) or ValueError (not
finite as a float32, or an array that is not one-dimensional), naming the
argument. A slip outside the range the function can reach, slip_limits(fmax, vm,
ts), raises ValueError naming the range: there the tool's search gives no valid
function. fmax x ts more than 10000 raises ValueError naming both, before any
search: that bound keeps every breakpoint search short. Running out of memory
raises MemoryError. The numeric work runs without the interpreter lock, in
blocks: a signal (Ctrl-C) ends a long call between two of them, with
KeyboardInterrupt.

read_srf(path) reads an SRF (the Standard Rupture Format, 1.0 or 2.0, of any
writer) as an Srf: its PLANE entries and its points' columns and samples as
NumPy arrays; a malformed SRF raises SrfError (a ValueError) naming the file
and the line.

fault(description, realisation=1) gives a fault's description (a path to its
JSON or a dict) laid out as its subfaults, a Fault of NumPy arrays, as
sliptf-export --fault writes them; campaign(description, n, output_dir,
client=None) writes realisations 1 to n and their manifest as sliptf-export
--realisations does, byte for byte, here or on a dask.distributed client's
workers (sliptf.campaigns).

The functions are compiled, in sliptf._core; _core.pyi beside it gives their
signatures with types for editors and type checkers.
"""

from ._core import __version__ as __version__
from ._core import (
    Breakpoint,
    SlipLimits,
    Srf,
    SrfError,
    SrfPlane,
    angular_frequencies,
    dt,
    find_breakpoint,
    grid,
    n_frequencies,
    nt,
    read_srf,
    slip_limits,
    slip_velocity,
    spectrum,
)

from .campaigns import Fault, campaign, fault

# The former name of find_breakpoint, kept for the callers that use it; left
# out of __all__, so that `from sliptf import *` leaves the builtin
# breakpoint() alone.
breakpoint = find_breakpoint

__all__ = [
    "Breakpoint",
    "Fault",
    "SlipLimits",
    "Srf",
    "SrfError",
    "SrfPlane",
    "angular_frequencies",
    "campaign",
    "dt",
    "fault",
    "find_breakpoint",
    "grid",
    "n_frequencies",
    "nt",
    "read_srf",
    "slip_limits",
    "slip_velocity",
    "spectrum",
]
