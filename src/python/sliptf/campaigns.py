"""Described faults and campaigns of realisations, by sliptf-export's own code.

fault(description, realisation=1) lays a fault's description out as its
subfaults, as ``sliptf-export --fault`` writes them; campaign(description, n,
output_dir, client=None) writes realisations 1 to n and their manifest.csv as
``sliptf-export --fault F --realisations N --output DIR`` does, byte for byte,
on this machine or, given a dask.distributed client, one realisation a task
on its workers.

A description is a path to its JSON file or a dict of it. A dict is written
to a temporary file (by each task for a client, so that workers elsewhere need
no file of the caller's); its grid files named by a relative path are found
relative to the caller's working directory, as for a file there.
"""

from __future__ import annotations

import collections.abc
import json
import os
import pathlib
import tempfile
from dataclasses import dataclass
from typing import Any, Union

import numpy as np
import numpy.typing as npt

from . import _core

__all__ = ["Fault", "campaign", "fault"]

_Description = Union[str, "os.PathLike[str]", collections.abc.Mapping[str, Any]]

_FORMATS = ("srf", "csv-table", "params")


@dataclass(frozen=True)
class Fault:
    """A described fault's subfaults, one array element a subfault, in the
    order of its SRF: segment by segment, in each the rows from the top down
    and in a row along strike. lon, lat (degrees), depth_km, strike, dip, rake
    (degrees), area_m2, tinit_s, vs_m_per_s and density_kg_per_m3 are float64;
    slip_m, vm_m_per_s, ts_s and fmax_hz the float32 inputs of each function;
    segment the segment's index (int64). len() is the number of subfaults."""

    lon: npt.NDArray[np.float64]
    lat: npt.NDArray[np.float64]
    depth_km: npt.NDArray[np.float64]
    strike: npt.NDArray[np.float64]
    dip: npt.NDArray[np.float64]
    rake: npt.NDArray[np.float64]
    area_m2: npt.NDArray[np.float64]
    tinit_s: npt.NDArray[np.float64]
    slip_m: npt.NDArray[np.float32]
    vm_m_per_s: npt.NDArray[np.float32]
    ts_s: npt.NDArray[np.float32]
    fmax_hz: npt.NDArray[np.float32]
    vs_m_per_s: npt.NDArray[np.float64]
    density_kg_per_m3: npt.NDArray[np.float64]
    segment: npt.NDArray[np.int64]

    def __len__(self) -> int:
        return int(self.lon.shape[0])


def _absolute_grids(value: Any, folder: pathlib.Path) -> Any:
    """The description with each {"grid": FILE} of a relative FILE made
    absolute against `folder`."""
    if isinstance(value, collections.abc.Mapping):
        out = {k: _absolute_grids(v, folder) for k, v in value.items()}
        grid = out.get("grid")
        if len(out) == 1 and isinstance(grid, str) and not os.path.isabs(grid):
            out["grid"] = str(folder / grid)
        return out
    if isinstance(value, list):
        return [_absolute_grids(v, folder) for v in value]
    return value


def _text_of(description: collections.abc.Mapping[str, Any]) -> str:
    return json.dumps(_absolute_grids(description, pathlib.Path.cwd()))


class _DescriptionFile:
    """The path of a description: a path as it is, a dict's (or its JSON
    text's) temporary file, removed on leaving."""

    def __init__(self, path: str | None = None, text: str | None = None) -> None:
        self._path = path
        self._text = text
        self._folder: tempfile.TemporaryDirectory[str] | None = None

    def __enter__(self) -> str:
        if self._path is not None:
            return self._path
        self._folder = tempfile.TemporaryDirectory(prefix="sliptf-description-")
        path = os.path.join(self._folder.name, "fault.json")
        with open(path, "w", encoding="utf-8") as f:
            f.write(self._text or "")
        return path

    def __exit__(self, *exc: object) -> None:
        if self._folder is not None:
            self._folder.cleanup()


def _source(description: _Description) -> tuple[str | None, str | None]:
    """(path, None) for a path, (None, JSON text) for a dict."""
    if isinstance(description, collections.abc.Mapping):
        return None, _text_of(description)
    if isinstance(description, (str, os.PathLike)):
        return os.path.abspath(os.fspath(description)), None
    raise TypeError(
        "description must be a path (str or os.PathLike) or a dict, not "
        + type(description).__name__
    )


def _whole(value: Any, name: str, least: int) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if value < least:
        raise ValueError(f"{name} must be at least {least}, not {value}")
    return int(value)


def fault(description: _Description, realisation: int = 1) -> Fault:
    """The subfaults of realisation `realisation` (1 and up) of a fault's
    description (a path or a dict), as a Fault of NumPy arrays: the points
    that sliptf-export --fault writes, with the inputs of their functions.
    Raises ValueError with the command's one-line message for a description
    it refuses, OSError where a file cannot be read."""
    k = _whole(realisation, "realisation", 1)
    path, text = _source(description)
    with _DescriptionFile(path, text) as file:
        columns = _core._fault_columns(file, k)
    return Fault(**columns)


def _member(
    path: str | None, text: str | None, k: int, count: int, output_dir: str, format: str
) -> tuple[int, str]:
    """One task: realisation k settled in the folder (kept or written)."""
    with _DescriptionFile(path, text) as file:
        row, _ = _core._campaign_member(file, k, count, output_dir, format)
    return k, row


def campaign(
    description: _Description,
    n: int,
    output_dir: str | os.PathLike[str],
    client: Any = None,
    *,
    format: str = "srf",
) -> pathlib.Path:
    """Writes realisations 1 to n of a description (a path or a dict, with
    its seed) into the folder output_dir, as realisation-0001.srf ... (.csv
    for format "csv-table", .json for "params") and their manifest.csv, the
    same files byte for byte as sliptf-export --fault F --realisations N
    --output DIR writes, resuming as it does. Without a client the campaign
    runs here, on every core; with a dask.distributed Client, one task a
    realisation on its workers (each of one thread; the folder must be one
    they all reach), each task keeping a file of the campaign already there
    and writing the others, and the manifest written here once every task is
    done. Returns the folder's path. Raises ValueError naming seed for a
    description without one, and with the command's one-line message for a
    file in the folder that is not the campaign's or a description it
    refuses; OSError for a failure to write."""
    count = _whole(n, "n", 1)
    if format not in _FORMATS:
        raise ValueError(f"format must be one of {', '.join(_FORMATS)}, not {format!r}")
    folder = os.path.abspath(os.fspath(output_dir))
    path, text = _source(description)
    if client is None:
        with _DescriptionFile(path, text) as file:
            _core._campaign(file, count, folder, format, _core._cores())
        return pathlib.Path(folder)
    with _DescriptionFile(path, text) as file:
        _core._seed_of(file)  # refused here, before any task
    futures = client.map(
        _member,
        [path] * count,
        [text] * count,
        list(range(1, count + 1)),
        [count] * count,
        [folder] * count,
        [format] * count,
        pure=False,
    )
    rows = dict(client.gather(futures))
    _core._write_manifest(folder, rows)
    return pathlib.Path(folder)
