"""The compiled core of the package sliptf: import sliptf, which gives its names."""

# The signatures of the compiled functions, for editors and type checkers.
# Each docstring is the function's own (help() shows the same text); the
# Python module's tests check that names, parameters and docstrings agree.
import os
from dataclasses import dataclass
from typing import Any, Sequence, TypeAlias, TypedDict

import numpy as np
import numpy.typing as npt

# A real number: an int or a float (not a bool), or a NumPy integer (not a
# timedelta64) or floating scalar; rounded to float32.
_Real: TypeAlias = int | float | np.integer[Any] | np.floating[Any]
# A one-dimensional array of reals: a NumPy array of integers or floats, or a
# sequence of real numbers; rounded to float32.
_Reals: TypeAlias = npt.NDArray[np.integer[Any] | np.floating[Any]] | Sequence[_Real]
# The columns of an SRF's points.
_Floats: TypeAlias = npt.NDArray[np.float64]
_Ints: TypeAlias = npt.NDArray[np.int64]

class _Breakpoint(TypedDict):
    """The result of breakpoint(): the search's times (s) and coefficients."""

    td: float
    tr: float
    tb: float
    eps: float
    b: float
    c: float
    ar: float
    res: float
    am: float
    trials: int

__version__: str
nt: int
"""Number of the tool's sample times (1001)."""
dt: float
"""The tool's sample interval (s), the float32 0.01 as a float."""
n_frequencies: int
"""Number of the tool's spectrum frequencies (2512)."""

def slip_velocity(
    t: _Reals, fmax: _Real, slip: _Real, vm: _Real, ts: _Real
) -> npt.NDArray[np.float32]:
    """Slip velocity (m/s) at the times t (s), as a float32 array of t's length.

    t: one-dimensional array of times (s), of any length and spacing; values are
       rounded to float32 (float32 arrays are taken as they are).
    fmax: highest frequency (Hz); the time of peak slip velocity is td = 1/(pi fmax).
    slip: final slip (m), in the range slip_limits(fmax, vm, ts).
    vm: maximum slip velocity (m/s).
    ts: duration of slipping (s); the linear decay starts at tr = 2 ts/3.

    The breakpoint is searched as the tool does it and the function is sampled at
    each time with the tool's code: on the tool's grid (grid()) the result is the
    tool's slip velocity before "slip_t.csv" rounds it to 5 decimals. The
    function carries slip + res (breakpoint()'s res, the balance of the search's
    last trial): close to the slip.

    Raises ValueError naming the range when the slip lies outside it, and, for a
    slip just above its low end, when a time falls in the short interval (at most
    2e-5 s) after the breakpoint where the function is then not a number."""

def breakpoint(fmax: _Real, slip: _Real, vm: _Real, ts: _Real) -> _Breakpoint:
    """The breakpoint search as the tool performs it, as a dict of floats.

    fmax (Hz), slip (m), vm (m/s), ts (s): as for slip_velocity; a slip outside
    slip_limits(fmax, vm, ts) raises ValueError naming the range.
    Keys: td = 1/(pi fmax) (s) and tr = 2 ts/3 (s) with the tool's roundings;
    tb, the breakpoint (s); am = 2 vm/td (m/s^2), the rising phase am t (1 - t/(2 td));
    eps (s), b (m/s^0.5) and c (m/s) of the inverse square root phase b/sqrt(t - eps)
    and its value at tr; ar (m/s^2), the slope of the linear decay; res (m), the
    slip balance (the function's slip less the slip asked for); trials, the number
    of slip balances evaluated. b, c, ar, eps and res are those of the search's
    last trial, the ones the function is sampled with."""

def slip_limits(fmax: _Real, vm: _Real, ts: _Real) -> tuple[float, float]:
    """The range of slip (m) the function can reach, as a tuple (low, high) of floats.

    fmax (Hz), vm (m/s), ts (s): as for slip_velocity, rounded to float32.
    low is the slip of the rising phase alone up to 2 td, 4/3 vm td (a smaller
    slip would need the breakpoint past 2 td, where the rising phase is negative);
    high is the slip of the function with its breakpoint at the search's first
    trial, 1.01 td (no breakpoint balances a larger slip). Both are float32 values,
    each the one nearest its formula at which the tool's search still gives a valid
    function; slip_velocity and breakpoint accept exactly the slips from low to high.
    (nan, nan) when no slip gives a valid function: fmax, vm or ts not positive,
    or ts no more than 3 td."""

def grid() -> npt.NDArray[np.float32]:
    """The tool's sample times (s): nt = 1001 float32 values 0, 0.01, ... 10 s."""

def angular_frequencies() -> npt.NDArray[np.float32]:
    """The tool's spectrum frequencies: n_frequencies = 2512 angular frequencies
    (rad/s) 0.1, 0.2, ... 251.2, as float32; om/6.2831855 is the frequency in Hz."""

def spectrum(rate: _Reals, om: _Reals | None = None) -> npt.NDArray[np.float32]:
    """Fourier amplitude (m) of slip velocity samples, as the tool computes it.

    rate: one-dimensional array of slip velocities (m/s) at the times 0, 0.01,
          0.02, ... s (the tool's sample interval dt), rounded to float32.
    om: angular frequencies (rad/s); by default angular_frequencies().
    Returns |integral of rate(t) exp(i om t) dt| by the tool's trapezoid sum, a
    float32 per frequency: with the samples of slip_velocity(grid(), ...) this is
    the slip velocity column of "slip_a.csv" before its rounding; the slip and
    acceleration columns are this amplitude divided and multiplied by om."""

class SrfError(ValueError):
    """A malformed SRF: the message is one line, "FILE: line N: what was expected"."""

@dataclass(frozen=True)
class SrfPlane:
    """One entry of an SRF's PLANE block: a rectangular segment.

    elon, elat: the top edge's centre (degrees); nstk, ndip: the subfaults along
    strike and down dip (int); len_km, wid_km: the length along strike and the
    width down dip; stk, dip: strike and dip (degrees); dtop_km: the depth of the
    top edge; shyp_km, dhyp_km: the hypocentre along strike from the top centre
    and down dip from the top edge (writers that do not know it write -999.9)."""

    elon: float
    elat: float
    nstk: int
    ndip: int
    len_km: float
    wid_km: float
    stk: float
    dip: float
    dtop_km: float
    shyp_km: float
    dhyp_km: float

@dataclass(frozen=True, eq=False, repr=False)
class Srf:
    """An SRF as read_srf() reads it.

    version: "1.0" or "2.0"; planes: the PLANE entries (a list of SrfPlane, empty
    without a PLANE block); blocks: the number of points of each POINTS block
    (int64). One value a point, in the file's order (float64 unless stated):
    lon, lat (degrees), dep_km, stk, dip (degrees), area_cm2, tinit_s, dt_s,
    vs_cm_per_s and den_g_per_cm3 (NaN in an SRF 1.0), rake (degrees), slip1_cm,
    slip2_cm, slip3_cm, nt1, nt2, nt3 (int64), block (int64, the point's POINTS
    block, from 0) and line (int64, the line of its first value, from 1). The
    samples (cm/s) of all points concatenated: sr1, sr2, sr3, with sr1_start,
    sr2_start, sr3_start (int64, one more than the points): point i's samples are
    sr1[sr1_start[i]:sr1_start[i + 1]], at tinit_s[i] + k dt_s[i]. len() is the
    number of points."""

    version: str
    planes: list[SrfPlane]
    blocks: _Ints
    lon: _Floats
    lat: _Floats
    dep_km: _Floats
    stk: _Floats
    dip: _Floats
    area_cm2: _Floats
    tinit_s: _Floats
    dt_s: _Floats
    vs_cm_per_s: _Floats
    den_g_per_cm3: _Floats
    rake: _Floats
    slip1_cm: _Floats
    slip2_cm: _Floats
    slip3_cm: _Floats
    nt1: _Ints
    nt2: _Ints
    nt3: _Ints
    sr1: _Floats
    sr2: _Floats
    sr3: _Floats
    sr1_start: _Ints
    sr2_start: _Ints
    sr3_start: _Ints
    block: _Ints
    line: _Ints
    def __len__(self) -> int: ...

def read_srf(path: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> Srf:
    """The SRF (Standard Rupture Format, 1.0 or 2.0) at path, as an Srf.

    path: str, bytes or os.PathLike. Any writer's SRF is read: comment lines
    (starting with #) anywhere, no PLANE block or one of any number of segments,
    several POINTS blocks, points without samples, SR2 and SR3, values wrapped
    across lines anywhere. Every value is checked (finite; LAT -90 to 90, LON,
    STK and RAKE -360 to 360, DIP 0 to 90 degrees; DEP and DTOP -10 to 6371 km;
    AREA, VS, DEN and DT not negative, DT positive where there are samples;
    counts whole and not negative), in time and memory linear in the file's size.

    Raises SrfError (a ValueError) for a malformed SRF, with the one-line message
    "FILE: line N: what was expected"; OSError when the file cannot be read. The
    file is read and parsed without the interpreter lock."""
