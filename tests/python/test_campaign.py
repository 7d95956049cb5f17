"""sliptf.fault and sliptf.campaign against sliptf-export itself.

fault() gives the subfaults the command's --format csv-table writes (every
number there written to read back as the same value); campaign() writes the
command's --realisations files and manifest byte for byte, here and on a
dask.distributed cluster of two worker processes.
"""
import csv
import json
import os
import pathlib
import subprocess

import numpy as np
import pytest

import sliptf

EXPORT = os.environ["SLIPTF_EXPORT"]

FLOAT64 = ["lon", "lat", "depth_km", "strike", "dip", "rake", "area_m2", "tinit_s", "vs_m_per_s",
           "density_kg_per_m3"]
FLOAT32 = ["slip_m", "vm_m_per_s", "ts_s", "fmax_hz"]


def description(seed=17):
    """Two segments, one with its slip from a grid file slip.csv beside it."""
    d = {
        "segments": [
            {"top_centre": {"lon": -118.0, "lat": 34.0}, "top_depth_km": 1.0, "strike": 90,
             "dip": 70, "rake": 180, "length_km": 6, "width_km": 4,
             "subfaults_along_strike": 3, "subfaults_down_dip": 2,
             "slip_m": {"grid": "slip.csv"}},
            {"top_centre": {"lon": -117.9, "lat": 34.01}, "top_depth_km": 1.0, "strike": 100,
             "dip": 80, "rake": 170, "length_km": 4, "width_km": 4,
             "subfaults_along_strike": 2, "subfaults_down_dip": 2},
        ],
        "hypocentre": {"segment": 0, "along_strike_km": -1.5, "down_dip_km": 3},
        "rupture_velocity_m_per_s": 2600,
        "medium": {"layers": [{"top_km": 0, "vs_m_per_s": 2000, "density_kg_per_m3": 2300},
                              {"top_km": 2, "vs_m_per_s": 3400, "density_kg_per_m3": 2700}]},
        "function": {"fmax_hz": 5, "vm_m_per_s": 1.2, "ts_s": 1.5, "slip_m": 0.6},
    }
    if seed is not None:
        d["seed"] = seed
    return d


@pytest.fixture
def folder(tmp_path, monkeypatch):
    """The description written as fault.json with its grid, the working
    directory there."""
    (tmp_path / "slip.csv").write_text("0.5,1.125,0.75\n0.9,1.25,0.4\n")
    (tmp_path / "fault.json").write_text(json.dumps(description()))
    monkeypatch.chdir(tmp_path)
    return tmp_path


def export(folder, *args):
    done = subprocess.run([EXPORT, "--fault", "fault.json", *args], cwd=folder,
                          capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr.decode()
    return done.stdout


def files(path):
    return {p.name: p.read_bytes() for p in sorted(pathlib.Path(path).iterdir())}


def test_fault_is_the_commands_table(folder):
    table = list(csv.DictReader(export(folder, "--format", "csv-table").decode().splitlines()))
    for given in ("fault.json", folder / "fault.json", description()):
        f = sliptf.fault(given)
        assert isinstance(f, sliptf.Fault) and len(f) == len(table) == 10
        for name in FLOAT64:
            column = getattr(f, name)
            assert column.dtype == np.float64, name
            assert column.tolist() == [float(r[name]) for r in table], name
        for name in FLOAT32:
            column = getattr(f, name)
            assert column.dtype == np.float32, name
            assert column.tolist() == [float(np.float32(r[name])) for r in table], name
        assert f.segment.dtype == np.int64
        assert f.segment.tolist() == [int(r["segment"]) for r in table]
    # A realisation of its own is the same fault until slip is drawn.
    assert sliptf.fault(description(), realisation=3).slip_m.tolist() == f.slip_m.tolist()


def test_fault_refusals(folder):
    bad = description()
    bad["segments"][0]["dip"] = 95
    with pytest.raises(ValueError, match=r"^segments\[0\]\.dip: 95 is out of range"):
        sliptf.fault(bad)
    with pytest.raises(ValueError, match="realisation must be at least 1"):
        sliptf.fault(description(), realisation=0)
    with pytest.raises(TypeError, match="realisation must be an int"):
        sliptf.fault(description(), realisation=1.0)
    with pytest.raises(TypeError, match="description must be a path"):
        sliptf.fault(3)


def test_campaign_here_is_the_commands(folder):
    export(folder, "--realisations", "3", "--output", "command")
    expected = files(folder / "command")
    assert sorted(expected) == ["manifest.csv", "realisation-0001.srf", "realisation-0002.srf",
                                "realisation-0003.srf"]
    assert sliptf.campaign("fault.json", 3, "from_path") == folder / "from_path"
    assert files(folder / "from_path") == expected
    sliptf.campaign(description(), 3, folder / "from_dict")
    assert files(folder / "from_dict") == expected
    export(folder, "--realisations", "2", "--format", "params", "--output", "params")
    sliptf.campaign("fault.json", 2, "params_here", format="params")
    assert files(folder / "params_here") == files(folder / "params")


def test_campaign_refusals(folder):
    with pytest.raises(ValueError, match=r"^seed: missing"):
        sliptf.campaign(description(seed=None), 2, "unseeded")
    assert not (folder / "unseeded").exists()
    (folder / "taken").mkdir()
    (folder / "taken" / "realisation-0002.srf").write_text("mine\n")
    with pytest.raises(ValueError, match=r"realisation-0002\.srf is not this campaign's"):
        sliptf.campaign("fault.json", 2, "taken")
    assert (folder / "taken" / "realisation-0002.srf").read_text() == "mine\n"
    with pytest.raises(ValueError, match="format must be one of"):
        sliptf.campaign("fault.json", 2, "x", format="sw4")


def test_campaign_on_a_cluster_of_two_processes_is_the_commands(folder):
    distributed = pytest.importorskip(
        "distributed", reason="dask.distributed (Debian's python3-distributed) is not installed")
    export(folder, "--realisations", "5", "--output", "command")
    expected = files(folder / "command")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        sliptf.campaign("fault.json", 5, "cluster", client=client)
        assert files(folder / "cluster") == expected
        sliptf.campaign(description(), 5, "cluster_dict", client=client)
        assert files(folder / "cluster_dict") == expected
        # Resumed: a lost file written again, the others kept as they are.
        kept = (folder / "cluster" / "realisation-0001.srf").stat().st_ino
        (folder / "cluster" / "realisation-0004.srf").unlink()
        sliptf.campaign("fault.json", 5, "cluster", client=client)
        assert files(folder / "cluster") == expected
        assert (folder / "cluster" / "realisation-0001.srf").stat().st_ino == kept
        with pytest.raises(ValueError, match=r"^seed: missing"):
            sliptf.campaign(description(seed=None), 2, "unseeded", client=client)
