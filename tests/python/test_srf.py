"""sliptf.read_srf: any writer's SRF as NumPy columns, refusals as SrfError.

The expected values are those the text of each file states; the export's own
SRF is read back against the values its options give.
"""
import os
import pathlib
import subprocess
import threading

import numpy as np
import pytest

import sliptf

EXPORT = os.environ["SLIPTF_EXPORT"]

# A version 2.0 file of two POINTS blocks, no PLANE, a comment before the
# version line, a point without samples, SR2 and SR3, values wrapped.
TWO_BLOCKS = """# written by hand
2.0
POINTS 2
 -118 34 3 90 70 1e10 0.5 0.1 3e5 2.7
 180 50 5 0 0 0 0
 0 125 250
 125 0
 -117.5 34.5 4 95 60 2e10 1.0 0 0 0
 0 0 0 0 0 0 0
POINTS 1
 -117 35 5 100 50 3e10 2.0 0.5 3.5e5 2.8 90 10 2 -4 1 3 3
 1 3 5 7 8 9
"""

FLOATS = ["lon", "lat", "dep_km", "stk", "dip", "area_cm2", "tinit_s", "dt_s", "vs_cm_per_s",
          "den_g_per_cm3", "rake", "slip1_cm", "slip2_cm", "slip3_cm", "sr1", "sr2", "sr3"]
INTS = ["blocks", "nt1", "nt2", "nt3", "sr1_start", "sr2_start", "sr3_start", "block", "line"]


def write(tmp_path, text, name="x.srf"):
    path = tmp_path / name
    path.write_bytes(text.encode() if isinstance(text, str) else text)
    return path


def test_columns_of_several_blocks(tmp_path):
    s = sliptf.read_srf(write(tmp_path, TWO_BLOCKS))
    assert isinstance(s, sliptf.Srf)
    assert s.version == "2.0" and s.planes == [] and len(s) == 3
    assert repr(s) == "<sliptf.Srf 2.0: 3 points in 2 POINTS blocks, 0 PLANE entries>"
    for name in FLOATS:
        assert getattr(s, name).dtype == np.float64, name
    for name in INTS:
        assert getattr(s, name).dtype == np.int64, name
    assert s.blocks.tolist() == [2, 1]
    assert s.block.tolist() == [0, 0, 1]
    assert s.line.tolist() == [4, 8, 11]
    assert s.lon.tolist() == [-118, -117.5, -117]
    assert s.vs_cm_per_s.tolist() == [3e5, 0, 3.5e5]
    assert s.nt1.tolist() == [5, 0, 2] and s.nt2.tolist() == [0, 0, 1]
    assert s.nt3.tolist() == [0, 0, 3]
    assert s.sr1.tolist() == [0, 125, 250, 125, 0, 1, 3]
    assert s.sr2.tolist() == [5] and s.sr3.tolist() == [7, 8, 9]
    assert s.sr1_start.tolist() == [0, 5, 5, 7]
    i = 2
    assert s.sr3[s.sr3_start[i]:s.sr3_start[i + 1]].tolist() == [7, 8, 9]
    # DT x sum(SR1) = SLIP1 as the file states it.
    assert s.dt_s[0] * s.sr1[:5].sum() == s.slip1_cm[0]


def test_version_1_has_no_medium_and_a_plane(tmp_path):
    text = ("1.0\nPLANE 1\n -118 34 2 1 2 1\n 90 70 1 -999.9 0.5\nPOINTS 2\n"
            " -118 34 1.5 90 70 1e10 0 0 0 0 0 0 0 0 0\n"
            " -117.99 34 1.5 90 70 1e10 0 0 0 0 0 0 0 0 0\n")
    s = sliptf.read_srf(write(tmp_path, text))
    assert s.version == "1.0"
    assert np.isnan(s.vs_cm_per_s).all() and np.isnan(s.den_g_per_cm3).all()
    (plane,) = s.planes
    assert isinstance(plane, sliptf.SrfPlane)
    assert (plane.elon, plane.elat, plane.nstk, plane.ndip, plane.len_km, plane.wid_km,
            plane.stk, plane.dip, plane.dtop_km, plane.shyp_km, plane.dhyp_km) == (
                -118, 34, 2, 1, 2, 1, 90, 70, 1, -999.9, 0.5)
    assert isinstance(plane.nstk, int)
    assert s.sr1.size == 0 and s.sr1_start.tolist() == [0, 0, 0]


def test_path_as_str_bytes_or_pathlike(tmp_path):
    path = write(tmp_path, TWO_BLOCKS, "é x.srf")
    for p in (path, str(path), os.fsencode(path)):
        assert len(sliptf.read_srf(p)) == 3
    with pytest.raises(TypeError):
        sliptf.read_srf(3)


def test_arrays_outlive_the_srf(tmp_path):
    s = sliptf.read_srf(write(tmp_path, TWO_BLOCKS))
    sr1 = s.sr1
    del s
    assert sr1.tolist() == [0, 125, 250, 125, 0, 1, 3]


def test_the_result_is_read_only(tmp_path):
    s = sliptf.read_srf(write(tmp_path, TWO_BLOCKS))
    with pytest.raises(AttributeError):
        s.version = "1.0"


@pytest.mark.parametrize("text, message", [
    ("3.0\n", "line 1: expected the version line 1.0 or 2.0, found '3.0'"),
    ("2.0\nPOINTS 1\n -118 1000 3 90 70 1e10 0 0.1 3e5 2.7\n", "line 3: LAT 1000 is outside -90 to 90"),
    ("2.0\nPOINTS 1\n -118 34 3 90 70 1e10 0 1e306 3e5 2.7\n 0 50 282 0 0 0 0\n",
     "line 3: DT x NT1 = 1e+306 x 282 is not finite"),
    ("2.0\nPOINTS 1\n -118 34 3 90 70 1e10 0 0.1 3e5 2.7\n 0 50 5 0 0 0 0\n 0 1\x1b\n",
     "line 5: expected SR1 sample 2 of 5 of point 1, a number, found '1\\x1B'"),
])
def test_malformed_srf_raises_srf_error_in_one_line(tmp_path, text, message):
    path = write(tmp_path, text)
    with pytest.raises(sliptf.SrfError) as raised:
        sliptf.read_srf(path)
    assert str(raised.value) == f"{path}: {message}"
    assert isinstance(raised.value, ValueError)


def test_unreadable_file_raises_os_error(tmp_path):
    with pytest.raises(FileNotFoundError) as raised:
        sliptf.read_srf(tmp_path / "missing.srf")
    assert raised.value.filename == tmp_path / "missing.srf"
    with pytest.raises(IsADirectoryError):
        sliptf.read_srf(tmp_path)
    # A NUL ends the name the system would read: no file has such a name.
    write(tmp_path, TWO_BLOCKS, "a")
    with pytest.raises(OSError):
        sliptf.read_srf(str(tmp_path / "a") + "\0b")


def test_the_lock_is_released_while_reading(tmp_path):
    # The reader opens a pipe, which waits for its writer: this thread, which
    # can only write while the reader does not hold the interpreter lock.
    fifo = tmp_path / "pipe.srf"
    os.mkfifo(fifo)
    result = {}

    def read():
        result["srf"] = sliptf.read_srf(fifo)

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    with open(fifo, "w") as pipe:
        pipe.write(TWO_BLOCKS)
    reader.join(timeout=60)
    assert not reader.is_alive()
    assert result["srf"].sr1.tolist() == [0, 125, 250, 125, 0, 1, 3]


def test_the_exports_srf_read_back(tmp_path):
    out = tmp_path / "point.srf"
    subprocess.run([EXPORT, "--fmax", "6", "--slip", "4.65", "--vm", "4.32", "--ts", "2.8",
                    "--format", "srf", "--output", str(out), "--lon", "-118", "--lat", "34",
                    "--depth", "3", "--strike", "90", "--dip", "90", "--rake", "0", "--area", "1e6",
                    "--vs", "3200", "--density", "2700"], check=True, stderr=subprocess.DEVNULL,
                   timeout=120)
    s = sliptf.read_srf(out)
    assert s.version == "2.0" and s.blocks.tolist() == [1]
    assert repr(s) == "<sliptf.Srf 2.0: 1 point in 1 POINTS block, 1 PLANE entry>"
    assert (s.lon[0], s.lat[0], s.dep_km[0], s.stk[0], s.dip[0], s.rake[0]) == (-118, 34, 3, 90, 90, 0)
    assert s.area_cm2[0] == 1e10 and s.vs_cm_per_s[0] == 3.2e5 and s.den_g_per_cm3[0] == 2.7
    assert s.slip1_cm[0] == 465 and s.sr1[0] == 0
    assert s.sr1.size == s.nt1[0] and s.nt2[0] == 0 and s.nt3[0] == 0
    assert s.dt_s[0] * s.sr1.sum() == pytest.approx(465, rel=1e-5)
    (plane,) = s.planes
    assert (plane.len_km, plane.wid_km, plane.dtop_km, plane.dhyp_km) == (1, 1, 2.5, 0.5)
