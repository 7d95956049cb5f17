"""The figure command, sliptf-plot, on the files of real runs of the tool and
on SRF files (hand-made, and written by sliptf-export), in temporary
directories.

Run by CTest (test plots) with the interpreter the package is built for; the
environment names the build's copy of the command (SLIPTF_PLOT), its source
(SLIPTF_PLOT_SOURCE), the tool (SLIPTF_BINARY), the export (SLIPTF_EXPORT) and
the project's version (SLIPTF_VERSION). Every failure case must give one error
line, its exit status, and leave the directory as it was: no new PNG, no
temporary left behind, old PNGs kept.
"""
import json
import math
import os
import pathlib
import stat
import subprocess
import sys
import types

import numpy as np
import pytest

PLOT = os.environ["SLIPTF_PLOT"]
SOURCE_PLOT = os.environ["SLIPTF_PLOT_SOURCE"]
TOOL = os.environ["SLIPTF_BINARY"]
EXPORT = os.environ["SLIPTF_EXPORT"]
VERSION = os.environ["SLIPTF_VERSION"]
HERE = pathlib.Path(__file__).parent
FIXTURES = HERE / "fixtures"

USAGE = ("usage: sliptf-plot [DIRECTORY] [--notes] | sliptf-plot --srf FAULT.srf "
         "[MORE.srf ...] [--output FIGURE.png] [--panels LIST] [--notes]")
SIZES = {"slip_vel-5triangle.png": (1000, 760), "slip_t.png": (1000, 920),
         "slip_a.png": (1000, 720)}
INPUTS = ["parameter.csv", "slip_a.csv", "slip_t.csv", "slip_vel-5triangle.csv"]
EARLIER = b"figure of an earlier run"


def run_plot(cwd, *args, **kw):
    return subprocess.run([PLOT, *args], cwd=cwd, capture_output=True, timeout=120, **kw)


def run_tool(directory, *answers):
    directory.mkdir(parents=True, exist_ok=True)
    subprocess.run([TOOL], cwd=directory, input="".join(f"{a}\n" for a in answers).encode(),
                   stdout=subprocess.DEVNULL, check=True, timeout=120)


def png_size(path):
    """(width, height) from the IHDR chunk of a complete PNG (signature, IHDR
    first, IEND last); None for anything else."""
    data = pathlib.Path(path).read_bytes()
    if data[:16] != b"\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR":
        return None
    if data[-12:] != b"\x00\x00\x00\x00IEND\xaeB`\x82":
        return None
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


def pixels(path):
    import matplotlib.image

    return (matplotlib.image.imread(path)[:, :, :3] * 255).round().astype(int)


def share_of(image, colour, rows, columns=(0, 1), tolerance=40):
    """The share of the pixels of a band (rows and columns as fractions of the
    height and width) within `tolerance` of `colour` (#rrggbb) in every
    channel."""
    h, w, _ = image.shape
    band = image[int(rows[0] * h):int(rows[1] * h), int(columns[0] * w):int(columns[1] * w)]
    want = np.array([int(colour[i:i + 2], 16) for i in (1, 3, 5)])
    return float(np.mean(np.all(np.abs(band - want) <= tolerance, axis=2)))


def listing(directory):
    return sorted(os.listdir(directory))


def expect_figures(directory):
    for name, size in SIZES.items():
        assert png_size(directory / name) == size, name
    assert listing(directory) == sorted(INPUTS + list(SIZES))


def expect_error(result, status, line, directory, before):
    assert result.returncode == status, result.stderr
    assert result.stderr.decode() == line + "\n"
    assert result.stdout == b""
    assert listing(directory) == before
    if (directory / "slip_t.png").exists():
        assert (directory / "slip_t.png").read_bytes() == EARLIER


@pytest.fixture(scope="module")
def example(tmp_path_factory):
    d = tmp_path_factory.mktemp("example")
    run_tool(d, 6, 4.65, 4.32, 2.8)
    return d


@pytest.fixture
def fresh(example, tmp_path):
    """A copy of the example run's files with a PNG of an earlier run that a
    failure must leave alone."""
    d = tmp_path / "run"
    d.mkdir()
    for f in INPUTS:
        (d / f).write_bytes((example / f).read_bytes())
    (d / "slip_t.png").write_bytes(EARLIER)
    return d


# --- The figures of a run -------------------------------------------------

def test_figures_of_the_example_run_given_as_argument_and_drawn_in_place(example, tmp_path):
    d = tmp_path / "arg"
    run_tool(d, 6, 4.65, 4.32, 2.8)
    r = run_plot(tmp_path, str(d))
    assert (r.returncode, r.stdout, r.stderr) == (0, b"", b"")
    expect_figures(d)
    r = run_plot(d)
    assert (r.returncode, r.stdout, r.stderr) == (0, b"", b"")
    expect_figures(d)


def test_panels_of_the_run_figures_hold_their_curves(example, tmp_path):
    d = tmp_path / "panels"
    run_tool(d, 6, 4.65, 4.32, 2.8)
    assert run_plot(d).returncode == 0
    history = pixels(d / "slip_t.png")
    # Slip (blue) in the top panel, slip velocity (black) in the middle one,
    # slip acceleration (green) in the bottom one, and each only there.
    assert share_of(history, "#1f77b4", (0.22, 0.42)) > 0.003
    assert share_of(history, "#1f77b4", (0.47, 0.92)) == 0
    assert share_of(history, "#000000", (0.47, 0.66), (0.12, 0.95), 20) > 0.003
    assert share_of(history, "#2ca02c", (0.72, 0.92)) > 0.002
    assert share_of(history, "#2ca02c", (0.20, 0.66)) == 0
    triangles = pixels(d / "slip_vel-5triangle.png")
    assert share_of(triangles, "#d62728", (0.22, 0.70), (0.1, 0.9), 30) > 0.002
    for colour in ("#1f77b4", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b"):
        assert share_of(triangles, colour, (0.22, 0.70), (0.1, 0.9), 30) > 0.0005, colour
    spectra = pixels(d / "slip_a.png")
    assert share_of(spectra, "#e4e4e4", (0.2, 0.8), (0.92, 0.96), 3) > 0.5  # the shaded range
    assert share_of(spectra, "#1f77b4", (0.2, 0.8), (0.1, 0.9)) > 0.002


@pytest.mark.parametrize("case", ["ts of 12 s", "CR LF"])
def test_figures_of_unusual_runs(example, tmp_path, case):
    d = tmp_path / "case"
    if case == "ts of 12 s":
        # asterisks in parameter.csv are drawn as 10 or more
        run_tool(d, 1, 12, 4, 12)
        assert "*****" in (d / "parameter.csv").read_text().splitlines()[1]
    else:
        d.mkdir()
        for f in INPUTS:
            (d / f).write_bytes((example / f).read_bytes().replace(b"\n", b"\r\n"))
    r = run_plot(d)
    assert (r.returncode, r.stderr) == (0, b"")
    expect_figures(d)


def test_missing_inputs_and_wrong_arguments(fresh, tmp_path):
    before = listing(fresh)
    for f in INPUTS:
        data = (fresh / f).read_bytes()
        (fresh / f).unlink()
        expect_error(run_plot(fresh), 2, f"sliptf-plot: {f}: no such file", fresh,
                     listing(fresh))
        (fresh / f).write_bytes(data)
    (fresh / "parameter.csv").rename(tmp_path / "kept.csv")
    expect_error(run_plot(tmp_path, str(fresh)), 2,
                 f"sliptf-plot: {fresh}/parameter.csv: no such file", fresh, listing(fresh))
    (tmp_path / "kept.csv").rename(fresh / "parameter.csv")
    for args, line in [
        ([str(tmp_path / "nowhere")], f"sliptf-plot: {tmp_path}/nowhere: no such directory"),
        # Names that are not one line of text: the export's escapes.
        ([f"{tmp_path}/no\nwhere"], f"sliptf-plot: {tmp_path}/no\\nwhere: no such directory"),
        ([os.fsdecode(os.fsencode(str(tmp_path)) + b"/\t\x01\xffx")],
         f"sliptf-plot: {tmp_path}/\\t\\x01\\xFFx: no such directory"),
        ([".", "."], USAGE),
        (["--colour"], USAGE),
        (["--notes", "--output", "x.png"], "sliptf-plot: --output and --panels go with --srf "
                                           "FAULT.srf"),
    ]:
        expect_error(run_plot(fresh, *args), 2, line, fresh, before)
    odd = tmp_path / "run\ntwo"
    odd.mkdir()
    for f in INPUTS:
        (odd / f).write_bytes((fresh / f).read_bytes())
    lines = (odd / "slip_t.csv").read_text().splitlines(True)
    lines[9] = lines[9].rstrip().rstrip(",").rsplit(",", 1)[0] + ",\n"
    (odd / "slip_t.csv").write_text("".join(lines))
    expect_error(run_plot(fresh, str(odd)), 2,
                 f"sliptf-plot: {tmp_path}/run\\ntwo/slip_t.csv: line 10: 3 fields where 4 are "
                 "expected", fresh, before)


def test_version_and_help(fresh):
    before = listing(fresh)
    for plot in (PLOT, SOURCE_PLOT):
        r = subprocess.run([plot, "--version"], cwd=fresh, capture_output=True, timeout=60)
        assert (r.returncode, r.stdout, r.stderr) == (0, f"sliptf-plot {VERSION}\n".encode(), b"")
    r = run_plot(fresh, "--help")
    assert r.returncode == 0 and b"--panels LIST" in r.stdout and r.stderr == b""
    assert listing(fresh) == before


def cut_field(text, line, field):
    """The file with field `field` (from 1) of line `line` (from 1) dropped."""
    lines = text.splitlines(True)
    cells = lines[line - 1].rstrip("\n").split(",")
    del cells[field - 1]
    lines[line - 1] = ",".join(cells) + "\n"
    return "".join(lines)


def set_field(text, line, field, value):
    lines = text.splitlines(True)
    cells = lines[line - 1].rstrip("\n").split(",")
    cells[field - 1] = value
    lines[line - 1] = ",".join(cells) + "\n"
    return "".join(lines)


def head(text, n):
    return "".join(text.splitlines(True)[:n])


# file | change | message
MALFORMED = [
    ("slip_t.csv", lambda t: head(t, 500), "ends after 499 data rows; a complete file has 1001"),
    ("slip_t.csv", lambda t: t + t.splitlines(True)[-1], "more than 1001 data rows"),
    ("slip_t.csv", lambda t: "", "empty file"),
    ("slip_t.csv", lambda t: cut_field(t, 10, 4), "line 10: 3 fields where 4 are expected"),
    ("slip_t.csv", lambda t: t.replace("\n    0.01,", "\n    0.00,", 1),
     "line 3: the time is not after the one before"),
    ("slip_vel-5triangle.csv", lambda t: set_field(t, 100, 7, "*" * 15),
     "line 100, field 7: asterisks (a value too wide for its column)"),
    ("slip_a.csv", lambda t: set_field(t, 30, 3, "            nan"),
     'line 30, field 3: not a number: "nan"'),
    ("slip_a.csv", None, 'line 1 is not the header "freq (Hz),slip_a (dis),slip_a (vel),'
                         'slip_a (acc)"'),
    ("slip_a.csv", lambda t: "".join(
        line if i == 0 else line.split(",")[0] + "," + "    0.00000E+00," * 3 + "\n"
        for i, line in enumerate(t.splitlines(True))),
     "field 2 is nowhere above zero; nothing to draw on a log axis"),
    ("parameter.csv", lambda t: set_field(t, 2, 1, "abc"), 'line 2, field 1: not a number: "abc"'),
    ("parameter.csv", lambda t: t.replace(",\n", ",1.000,\n", 1),
     "line 2: 12 fields where 11 are expected"),
    ("parameter.csv", lambda t: t.replace("td", "tx", 1),
     "line 1 is not the header of the parameter row"),
    ("parameter.csv", lambda t: t.replace("\n 3,", "\n 7,", 1),
     "line 9: window number 7 where 3 is expected"),
    ("parameter.csv", lambda t: head(t, 9), "ends after 9 lines; a complete file has 11"),
]


@pytest.mark.parametrize("name,change,message", MALFORMED, ids=[m[2] for m in MALFORMED])
def test_malformed_inputs_are_refused(fresh, name, change, message):
    path = fresh / name
    if change is None:
        path.write_bytes((fresh / "slip_t.csv").read_bytes())
    else:
        path.write_text(change(path.read_text()))
    expect_error(run_plot(fresh), 2, f"sliptf-plot: {name}: {message}", fresh, listing(fresh))


def fixture_run(directory, final, requested, sums=()):
    """Hand-made files: the slip velocity function 1 m/s at every sample after
    t = 0, the sum of the triangles equal to it except at the times of
    `sums`; the slip 1 m except on the last row (`final`); Vm 2 m/s."""
    directory.mkdir()
    rows = [" time (s),slip_t (dis),slip_t (vel),slip_t (acc)\n",
            "%8.2f,%15.5f,%15.5f,%15.5f,\n" % (0, 0, 0, 0)]
    rows += ["%8.2f,%15.5f,%15.5f,%15.5f,\n" % (i / 100, 1, 1, 0) for i in range(1, 1000)]
    rows.append("%8.2f,%15s,%15.5f,%15.5f,\n" % (10, final, 1, 0))
    (directory / "slip_t.csv").write_text("".join(rows))
    sums = {"%.2f" % t: v for t, v in sums}
    rows = [" time (s),tri_1,tri_2,tri_3,tri_4,tri_5,sum_triangle(Zedoda),Nakamura-Miyatake\n",
            "%8.2f," % 0 + "%15.5f," % 0 * 7 + "\n"]
    for i in range(1, 1001):
        t = "%.2f" % (i / 100)
        rows.append("%8s," % t + "%15.5f," % 0.2 * 5 + "%15.5f,%15.5f,\n" % (sums.get(t, 1), 1))
    (directory / "slip_vel-5triangle.csv").write_text("".join(rows))
    rows = [" freq (Hz),slip_a (dis),slip_a (vel),slip_a (acc)\n"]
    rows += ["%8.4f,    0.10000E+01,    0.10000E+01,    0.10000E+01,\n" % (i * 0.1 / 6.2831855)
             for i in range(1, 2513)]
    (directory / "slip_a.csv").write_text("".join(rows))
    (directory / "parameter.csv").write_text(
        " td (s),Vm (m/s),tr (s),ts (s),slip (m),td2 (s)              ,V_td (m/s),tr2 (s),"
        "V_tr (m/s),ts2 (s),V_ts (m/s)\n"
        f"0.053,2.000,1.867,2.800,{requested},0.050,2.000,1.870,1.397,2.800,0.000,\n\n"
        " Number of Time Windows,Interval Time (s)\n 5,0\n"
        " Time Window Number,1st Half Rise Time (s)     ,2nd Half Rise Time (s),"
        "Ratio of Triangle area\n"
        " 1,  1.5,  0.25,  0.5\n 2,  0.75,  0.5,  0.25\n 3,  0.4,  0.2,  0.125\n"
        " 4,  0.2,  0.05,  0.0625\n 5,  0.05,  0.15,  0.0625\n")


# final slip, requested, sums of the triangles | lines the notes hold | lines they do not
ANNOTATIONS = [
    ("2.34567", "2.400", [(0.37, 1.25), (0.50, 0.8), (0.80, 0.75)], [
        "Samples every 0.01 s; their final slip (at 10 s) is 2.34567 m, 0.05433 m (2.3 %) below "
        "the requested 2.4 m",
        "requested slip, 2.4 m",
        "All five triangles start at t = 0 and are scaled so that their total area is the "
        "requested slip (2.4 m).",
        "Misfit: the sum of the triangles differs from the function by at most 0.25000 m/s "
        "(12.5 % of Vm), at t = 0.37 s (sum above)",
        "triangle 1: peak 1.50 s, end 1.75 s, 50.0 % of the area",
        "triangle 3: peak 0.40 s, end 0.60 s, 12.5 % of the area",
        "largest difference",
        "Samples 0.01 s apart: Nyquist frequency 50 Hz, beyond the last frequency plotted (40 Hz)",
        "Shaded, above 25 Hz (half the Nyquist frequency): the curves flatten because of the "
        "sampling, not the source",
        "fmax ≈ 6.0 Hz (1/(π td)),  slip = 2.4 m,  Vm = 2 m/s,  ts = 2.8 s",
    ], []),
    ("2.40000", "2.400", [], [
        "Samples every 0.01 s; their final slip (at 10 s) is 2.40000 m, equal to the requested "
        "2.4 m",
        "Misfit: the sum of the triangles equals the function at every sample",
    ], ["largest difference"]),
    ("12.45000", "*****", [(2.00, 0.6), (3.00, 1.4)], [
        "Samples every 0.01 s; their final slip (at 10 s) is 12.45000 m; the requested slip is "
        "10 m or more",
        "Misfit: the sum of the triangles differs from the function by at most 0.40000 m/s "
        "(20.0 % of Vm), at t = 2 s (sum below)",
        "fmax ≈ 6.0 Hz (1/(π td)),  slip ≥ 10 m,  Vm = 2 m/s,  ts = 2.8 s",
    ], ["requested slip, ≥ 10 m", "requested slip, 12.45 m"]),
]


@pytest.mark.parametrize("final,requested,sums,present,absent", ANNOTATIONS,
                         ids=["below", "equal", "wide"])
def test_texts_of_the_run_figures(tmp_path, final, requested, sums, present, absent):
    d = tmp_path / "hand"
    fixture_run(d, final, requested, sums)
    r = run_plot(d, "--notes")
    assert (r.returncode, r.stderr) == (0, b"")
    expect_figures(d)
    notes = r.stdout.decode().splitlines()
    for line in present:
        assert line in notes
    for line in absent:
        assert line not in notes


# --- The figure of a fault --------------------------------------------------

@pytest.fixture
def srfs(tmp_path):
    d = tmp_path / "srf"
    d.mkdir()
    for f in FIXTURES.glob("*.srf"):
        (d / f.name).write_bytes(f.read_bytes())
    return d


def expect_fault_figure(path, height=1000):
    assert png_size(path) == (1200, height)


@pytest.mark.parametrize("name", ["two", "old", "other", "points"])
def test_fault_figures_are_drawn_beside_the_srf(srfs, name):
    r = run_plot(srfs, "--srf", f"{name}.srf")
    assert (r.returncode, r.stdout, r.stderr) == (0, b"", b"")
    expect_fault_figure(srfs / f"{name}.png")
    image = pixels(srfs / f"{name}.png")
    # The slip's colours in the fault's panels (saturated, unlike the texts
    # and axes), the rate's fill below them.
    panels = image[250:600, 60:1020]
    assert np.mean(panels.max(axis=2) - panels.min(axis=2) > 60) > 0.01
    assert share_of(image, "#b4d3ea", (0.67, 0.93), (0.08, 0.97), 12) > 0.01


def test_a_map_of_many_small_subfaults(tmp_path):
    # 60 x 40 points 100 m apart (AREA 1e8 cm^2), no PLANE block: squares of
    # a few pixels, painted as an image; slip rising from west to east.
    lines = ["2.0", "POINTS 2400"]
    for j in range(40):
        for i in range(60):
            lines.append(f" {-118 + i * 0.0010842:.6f} {34 + j * 0.0009:.6f} 3.0 90 90 1.0e+08 "
                         f"{0.01 * (i + j):.2f} 0.5 3.0e+05 2.5")
            lines.append(f" 0 {10 + 2 * i} 3 0 0 0 0")
            lines.append(f" 0 {20 + 4 * i} 0")
    (tmp_path / "many.srf").write_text("\n".join(lines) + "\n")
    r = run_plot(tmp_path, "--srf", "many.srf", "--notes")
    assert (r.returncode, r.stderr) == (0, b"")
    assert "Map view (north up, each point a square of its area): the file has no PLANE block." in (
        r.stdout.decode().splitlines())
    image = pixels(tmp_path / "many.png")
    panels = image[250:600, 100:1050]
    colourful = panels.max(axis=2) - panels.min(axis=2) > 60
    # The points fill a block of the panel without seams: every row of it
    # through the middle is coloured end to end.
    rows = np.flatnonzero(colourful.mean(axis=1) > 0.2)
    assert rows.size > 50
    middle = colourful[rows[rows.size // 2]]
    on = np.flatnonzero(middle)
    assert on.size > 100 and middle[on[0]:on[-1] + 1].mean() > 0.9


def test_fault_figure_names(srfs, tmp_path):
    sub = srfs
    r = run_plot(tmp_path, f"--srf={sub.name}/two.srf")
    assert r.returncode == 0
    expect_fault_figure(sub / "two.png")
    (tmp_path / "fig.png").write_bytes(EARLIER)
    assert run_plot(tmp_path, "--output", "fig.png", "--srf", f"{sub.name}/old.srf").returncode == 0
    expect_fault_figure(tmp_path / "fig.png")
    assert run_plot(tmp_path, "--srf", f"{sub.name}/old.srf",
                    f"--output={sub}/old-again.png").returncode == 0
    expect_fault_figure(sub / "old-again.png")
    # Names without .srf: .png added, or put for the last extension.
    for name, figure in (("fault", "fault.png"), ("a.b.srf", "a.b.png"), (".hidden", ".hidden.png")):
        (tmp_path / name).write_bytes((sub / "two.srf").read_bytes())
        assert run_plot(tmp_path, "--srf", name).returncode == 0
        expect_fault_figure(tmp_path / figure)
    sed = (sub / "two.srf").read_text().replace("\n", "\r\n")
    (tmp_path / "crlf.srf").write_text(sed)
    assert run_plot(tmp_path, "--srf", "crlf.srf").returncode == 0
    expect_fault_figure(tmp_path / "crlf.png")
    assert listing(tmp_path) == sorted([".hidden", ".hidden.png", "a.b.png", "a.b.srf", "crlf.png",
                                        "crlf.srf", "fault", "fault.png", "fig.png", "srf"])


def test_a_point_written_by_the_export(tmp_path):
    subprocess.run([EXPORT, "--fmax", "6", "--slip", "4.65", "--vm", "4.32", "--ts", "2.8",
                    "--format", "srf", "--output", str(tmp_path / "point.srf"), "--lon", "-118",
                    "--lat", "34", "--depth", "3", "--strike", "90", "--dip", "90", "--rake", "0",
                    "--area", "1e6", "--vs", "3200", "--density", "2700"], check=True,
                   capture_output=True, timeout=60)
    r = run_plot(tmp_path, "--srf", "point.srf", "--notes")
    assert r.returncode == 0, r.stderr
    expect_fault_figure(tmp_path / "point.png")
    notes = r.stdout.decode().splitlines()
    # mu = 3200^2 x 2700 = 2.7648e10 Pa; M0 = mu x 1e6 m^2 x 4.65 m.
    assert ("M0 = 1.286e+17 N m, Mw = 5.34 (Mw = (2/3)(log10 M0 − 9.1); μ = VS² × DEN of each "
            "point)") in notes
    assert notes[1].startswith("SRF 2.0: 1 point on 1 segment. Maximum slip 4.65 m. Rupture front "
                               "from 0 to 0 s; slip until ")


RATE_TITLE = ("rate of the fault: Σ {} over the points, each point's samples from its TINIT "
              "(SR1, SR2 as a vector, not SR3)")
MOMENT = "Moment " + RATE_TITLE.format("μ × area × |slip rate|")
POTENCY = "Potency " + RATE_TITLE.format("area × |slip rate|")
MW = "(Mw = (2/3)(log10 M0 − 9.1); μ = VS² × DEN of each point)"
ARROWS = ("Arrows: the direction of slip (RAKE; SLIP2 at RAKE + 90°). Above each end: the azimuth "
          "of the strike there. Right: depth (km).")

# name | notes, worked out by hand (see fixtures/README)
NOTES = {
    # M0 = 2.25e10 Pa x 1e6 m^2 x (7 x 1 + 2 + 6 x 0.5 m) = 2.7e17 N m; Mw =
    # (2/3)(17.43136 - 9.1) = 5.554. The last slip: TINIT 4 s plus two samples
    # of 0.5 s. The hypocentre at SHYP -1.5 km along a strike of 90 on the
    # equator: -1.5 / 111.3195 km a degree = -0.0135; down a vertical dip
    # 1.5 km deep. The strike's azimuth along the equator is 90 everywhere.
    "two": [
        "two.srf: slip, rupture time and moment rate",
        "SRF 2.0: 14 points on 2 segments. Maximum slip 2 m. Rupture front from 0 to 4 s; slip "
        "until 5 s: duration 5 s.",
        f"M0 = 2.700e+17 N m, Mw = 5.55 {MW}",
        "Colour: slip (m). Lines: rupture time (TINIT), every 0.5 s. ★: the hypocentre.",
        "Hypocentre: segment 1, -1.5 km along strike, 1.5 km down dip (SHYP, DHYP of the PLANE "
        "block).",
        ARROWS,
        "segment 1: strike 90°, dip 90°, top at 0 km", "az 90.0°", "az 90.0°",
        "segment 2: strike 90°, dip 45°, top at 0 km", "az 90.0°", "az 90.0°",
        "★ lon -0.0135, lat 0.0000, 1.5 km deep",
        MOMENT, "moment rate (10¹⁷ N m/s)",
    ],
    # Potency = 1e6 m^2 x (1 + 2 + 3 m). The hypocentre at DHYP 0.5 km down a
    # dip of 60 from (10, 45) toward the east: 0.25 km east (78.85 km a
    # degree there), 2 + 0.5 sin 60 = 2.433 km deep. North along a meridian.
    "old": [
        "old.srf: slip, rupture time and moment rate",
        "SRF 1.0: 3 points on 1 segment. Maximum slip 3 m. Rupture front from 0 to 0.4 s; slip "
        "until 0.7 s: duration 0.7 s.",
        "Potency 6.000e+06 m³; no M0 or Mw: SRF 1.0 holds no VS or DEN",
        "Colour: slip (m). Lines: rupture time (TINIT), every 0.05 s. ★: the hypocentre.",
        "Hypocentre: segment 1, 0 km along strike, 0.5 km down dip (SHYP, DHYP of the PLANE "
        "block).",
        ARROWS,
        "segment 1: strike 0°, dip 60°, top at 2 km", "az 0.0°", "az 0.0°",
        "★ lon 10.0032, lat 45.0000, 2.43 km deep",
        POTENCY, "potency rate (10⁷ m³/s)",
    ],
    # The shear slips |(SLIP1, SLIP2)| = 50, 28.284 (SLIP3 left out), 100 and
    # 100 cm: M0 = 3.43e10 x 1e6 x 2.78284 = 9.545e16; Mw = (2/3)(16.97978 -
    # 9.1) = 5.253. The earliest point is point 4.
    "other": [
        "other.srf: slip, rupture time and moment rate",
        "SRF 2.0: 4 points on 1 segment. Maximum slip 1 m. Rupture front from 0 to 0.5 s; slip "
        "until 1.5 s: duration 1.5 s.",
        f"M0 = 9.545e+16 N m, Mw = 5.25 {MW}",
        "Colour: slip (m). Lines: rupture time (TINIT), every 0.05 s. ★: the hypocentre.",
        "Hypocentre: segment 1, 0.5 km along strike, 1.5 km down dip: its earliest point (the "
        "PLANE block gives SHYP -999.9, DHYP -999.9).",
        ARROWS,
        "segment 1: strike 0°, dip 90°, top at 1 km", "az 0.0°", "az 0.0°",
        "★ lon 10.0000, lat 45.0045, 2.5 km deep",
        MOMENT, "moment rate (10¹⁷ N m/s)",
    ],
    # M0 = 2.25e10 x 1e6 x 6 = 1.35e17; Mw = (2/3)(17.13033 - 9.1) = 5.354.
    "points": [
        "points.srf: slip, rupture time and moment rate",
        "SRF 2.0: 6 points. Maximum slip 1 m. Rupture front from 0 to 0.8 s; slip until 1.8 s: "
        "duration 1.8 s.",
        f"M0 = 1.350e+17 N m, Mw = 5.35 {MW}",
        "Colour: slip (m). Lines: rupture time (TINIT), every 0.1 s. ★: the hypocentre.",
        "Hypocentre: the earliest point, lon -118.0000, lat 34.0000, 3 km deep.",
        "Map view (north up, each point a square of its area): the file has no PLANE block.",
        MOMENT, "moment rate (10¹⁷ N m/s)",
    ],
}


@pytest.mark.parametrize("name", sorted(NOTES))
def test_notes_of_the_fault_figures(srfs, name):
    r = run_plot(srfs, "--srf", f"{name}.srf", "--notes")
    assert (r.returncode, r.stderr) == (0, b"")
    assert r.stdout.decode().splitlines() == NOTES[name]


def notes_of(directory, name, text, *args):
    (directory / name).write_text(text)
    r = run_plot(directory, "--srf", name, "--notes", *args)
    assert (r.returncode, r.stderr) == (0, b""), r.stderr
    return r.stdout.decode().splitlines()


def replace_line(text, n, old, new):
    lines = text.splitlines(True)
    assert old in lines[n - 1]
    lines[n - 1] = lines[n - 1].replace(old, new)
    return "".join(lines)


def reverse_points(text, first_line, count):
    """The points (three lines each) from line first_line on, in reverse order."""
    lines = text.splitlines(True)
    head, body = lines[:first_line - 1], lines[first_line - 1:]
    points = [body[3 * i:3 * i + 3] for i in range(count)]
    return "".join(head + [line for p in reversed(points) for line in p])


def test_the_grid_test_of_a_plane_block(srfs):
    two = (srfs / "two.srf").read_text()
    old = (srfs / "old.srf").read_text()
    # name | SRF | the map view's reason
    cases = [
        ("grid12", replace_line(two, 5, " 3 2 ", " 2 2 "),
         "the 12 subfaults of its PLANE block are not its 14 points"),
        # ELON 0.1 instead of 0.036: point 9 at lon 0.027, its place 1 km
        # west of 0.1 (0.0089832 degrees): 0.0640168 degrees, 7.126 km.
        ("moved", replace_line(two, 5, " 0.0360 ", " 0.1000 "),
         "point 9 (line 32) lies 7.13 km from its place on the PLANE grid"),
        # One row listed out of order: point 1 lies 2 km from its place.
        ("row", reverse_points(old, 6, 3),
         "point 1 (line 6) lies 2 km from its place on the PLANE grid"),
    ]
    for name, text, why in cases:
        notes = notes_of(srfs, f"{name}.srf", text)
        assert f"Map view (north up, each point a square of its area): {why}." in notes, name
    # Point 2, whose place is 0.5 km west of the top centre, 0.49 km farther
    # west still lies on the grid; 0.51 km farther, not (1 km subfaults;
    # 111.319491 km a degree of the equator).
    for lon, plane in (("-0.008893", True), ("-0.009073", False)):
        notes = notes_of(srfs, "near.srf", replace_line(two, 11, " -0.004500 ", f" {lon} "))
        assert (notes[1].startswith("SRF 2.0: 14 points on 2 segments")) == plane, lon


def test_a_column_listed_deepest_first_is_drawn_as_a_map(srfs, tmp_path):
    # One column of three 1 km subfaults down a vertical dip, top at 0 km,
    # striking east from (0, 0): the points at 0.5, 1.5 and 2.5 km deep.
    points = "".join(
        f" 0.000000 0.000000 {d} 90 90 1.0e+10 {t} 0.5 3.0e+05 2.5\n 90 100 3 0 0 0 0\n 0 200 0\n"
        for d, t in (("0.5", 0), ("1.5", 0.5), ("2.5", 1)))
    column = "2.0\nPLANE 1\n 0.0 0.0 1 3 1.0 3.0\n 90 90 0.0 0.0 0.5\nPOINTS 3\n" + points
    assert notes_of(srfs, "column.srf", column)[1].startswith("SRF 2.0: 3 points on 1 segment")
    notes = notes_of(srfs, "deepest.srf", reverse_points(column, 6, 3))
    assert ("Map view (north up, each point a square of its area): point 1 (line 6) lies 2 km "
            "from its place on the PLANE grid.") in notes


def test_potency_when_a_shear_modulus_is_unknown(srfs):
    two = (srfs / "two.srf").read_text()
    notes = notes_of(srfs, "novs.srf", two.replace(" 3.0e+05 2.5\n", " 0 2.5\n"))
    assert "Potency 1.200e+07 m³; no M0 or Mw: VS or DEN is 0 (unknown), first at line 8" in notes
    notes = notes_of(srfs, "nodens.srf", replace_line(two, 14, " 2.5\n", " 0\n"))
    assert "Potency 1.200e+07 m³; no M0 or Mw: VS or DEN is 0 (unknown), first at line 14" in notes
    assert "potency rate (10⁶ m³/s)" in notes


def test_panels_of_vm_and_ts(srfs):
    r = run_plot(srfs, "--srf", "two.srf", "--panels", "slip,vm,ts", "--notes")
    assert (r.returncode, r.stderr) == (0, b"")
    notes = r.stdout.decode().splitlines()
    assert "vm: the peak of each point's SR1 samples (m/s)." in notes
    assert "ts: the time from each point's first to its last SR1 sample above zero (s)." in notes
    # Eight lines of notes: the panels start 300 pixels down; three rows of
    # 300 pixels 40 apart, 110 to the rate, its 250 and 70 below it.
    expect_fault_figure(srfs / "two.png", 300 + 3 * 300 + 2 * 40 + 110 + 250 + 70)
    for args, line in ((["--panels", "slip,vx"], "--panels: 'vx' is not a panel (slip, vm or ts)"),
                       (["--panels", "vm,vm"], "--panels: a panel given twice"),
                       (["--panels"], "--panels: needs a list")):
        r = run_plot(srfs, "--srf", "two.srf", *args)
        assert (r.returncode, r.stderr.decode()) == (2, f"sliptf-plot: {line}\n")


# --- The rate and the per-point values, from the command's own functions ----

@pytest.fixture(scope="module")
def plot_module():
    # The command is a script without a .py ending: its text run as a module.
    module = types.ModuleType("sliptf_plot")
    module.__file__ = str(PLOT)
    exec(compile(pathlib.Path(PLOT).read_text(), str(PLOT), "exec"), module.__dict__)
    module.import_package()
    return module


def facts(plot_module, path):
    import sliptf

    return plot_module.fault_facts(sliptf.read_srf(path), path.name)


def expect_rate(f, want):
    """The rate is want[t] at each time given and zero at every other time, to
    1e-9 of the largest."""
    times, rates, _ = f["rate"]
    big = max(want.values())
    seen = set()
    for t, v in zip(times, rates):
        key = round(t, 6)
        assert abs(v - want.get(key, 0)) <= 1e-9 * big, (t, v, want.get(key, 0))
        seen.add(key)
    assert set(want) <= seen


def test_moment_rates_worked_out_by_hand(plot_module, srfs):
    # two.srf: each point adds mu x 1e6 m^2 x 0.01 x 2 x SLIP1 (cm) at TINIT
    # + 0.5 s: 4.5e16 N m/s for 1 m.
    expect_rate(facts(plot_module, srfs / "two.srf"),
                {0.5: 4.5e16, 1: 1.35e17, 1.5: 9e16, 2: 9e16, 2.5: 4.5e16, 3: 2.25e16,
                 3.5: 4.5e16, 4: 4.5e16, 4.5: 2.25e16})
    # old.srf: the rate of point 2 is 1e7 m^3/s at 0.1 and 0.2 s, of points 1
    # and 3 together 2e7 at 0.5 and 0.6 s.
    expect_rate(facts(plot_module, srfs / "old.srf"), {0.1: 1e7, 0.2: 1e7, 0.5: 2e7, 0.6: 2e7})
    # other.srf: at 1 s |(60, 80)| = 100 and |(40, 40)| = 56.569 cm/s at
    # points 1 and 2 (SR3, the opening, left out), 200 at point 3, each times
    # 3.43e14; at 0.5 s point 4.
    expect_rate(facts(plot_module, srfs / "other.srf"),
                {0.5: 6.86e16, 1: (300 + 3200 ** 0.5) * 3.43e14})
    # points.srf: 4.5e16 N m/s from each point at TINIT + 0.5 s, shared
    # between the two nearest nodes 0.5 s apart: at 0.8 s, 40 % to 0.5 s and
    # 60 % to 1 s.
    expect_rate(facts(plot_module, srfs / "points.srf"), {0.5: 9e16, 1: 1.44e17, 1.5: 3.6e16})


def test_rates_of_samples_at_other_intervals_and_of_long_ruptures(plot_module, srfs):
    # Every 0.5 s (the DT of point 1). Point 2 (DT 1 s, 100 cm/s at 1 s) is
    # read linearly at 0.5, 1 and 1.5 s: 50, 100, 50. Point 3 (DT 0.25 s, 400
    # cm/s at 0.35 s) adds 400 x 0.25 / 0.5, 30 % at 0 s and 70 % at 0.5 s.
    # Each cm/s is 2.25e14 N m/s.
    point = " {} 0.000000 3.0 90 90 1.0e+10 {} {} 3.0e+05 2.5\n 0 100 3 0 0 0 0\n 0 {} 0\n"
    steps = "2.0\nPOINTS 3\n" + point.format("0.000000", 0, 0.5, 200) + point.format(
        "0.010000", 0, 1.0, 100) + point.format("0.020000", 0.1, 0.25, 400)
    (srfs / "steps.srf").write_text(steps)
    expect_rate(facts(plot_module, srfs / "steps.srf"),
                {0: 1.35e16, 0.5: 8.775e16, 1: 2.25e16, 1.5: 1.125e16})
    # A rupture of 3000 s: nodes every 0.5 s from -0.5 s to 3003 s, 6008 of
    # them, in pairs from -0.5 s.
    long = "2.0\nPOINTS 2\n" + point.format("0.0", 0, 0.5, 200) + point.format("0.01", 3000, 0.5,
                                                                                 200)
    (srfs / "long.srf").write_text(long)
    expect_rate(facts(plot_module, srfs / "long.srf"), {0.75: 2.25e16, 3000.75: 2.25e16})
    # A rupture of 200000 s: the grid made coarser, its integral kept.
    (srfs / "huge.srf").write_text(long.replace(" 3000 0.5 ", " 200000 0.5 "))
    _, _, integral = facts(plot_module, srfs / "huge.srf")["rate"]
    assert integral == pytest.approx(4.5e16, rel=1e-12)


# Three points 0.5 s apart, DT 0.5 s, mu = 3e5^2 x 2.5 x 0.1 = 2.25e10 Pa
# over 1e6 m^2: RAKE 30 with SLIP1 30, SLIP2 40 and an opening (SLIP3) of 200
# cm; RAKE 90 with SLIP1 -60 cm; an opening of 500 cm alone.
OPENING = """2.0
POINTS 3
 -118.000000 34.000000 3.0 90 90 1.0e+10 0 0.5 3.0e+05 2.5
 30 30 2 40 2 200 2
 60 0 80 0 400 0
 -118.010000 34.000000 3.0 90 90 1.0e+10 0.5 0.5 3.0e+05 2.5
 90 -60 2 0 0 0 0
 -120 0
 -118.020000 34.000000 3.0 90 90 1.0e+10 1 0.5 3.0e+05 2.5
 0 0 0 0 0 500 2
 1000 0
"""


def test_the_slip_is_the_shear_slip_without_the_opening(plot_module, tmp_path):
    srf = tmp_path / "opening.srf"
    notes = notes_of(tmp_path, srf.name, OPENING)
    # The shear slips |(30, 40)| = 50 and 60 cm and none: M0 = 2.25e10 x 1e6
    # x 1.1 m; the slip ends one DT after the second point's sample (the
    # third's SR3 is no slip).
    m0 = 2.25e10 * 1e6 * (math.hypot(30, 40) + 60) / 100
    assert notes[1] == ("SRF 2.0: 3 points. Maximum slip 0.6 m. Rupture front from 0 to 1 s; slip "
                        "until 1 s: duration 1 s.")
    assert notes[2] == f"M0 = {m0:.3e} N m, Mw = 4.86 {MW}"
    # The export's moment of the same file is the figure's.
    r = subprocess.run([EXPORT, "--srf", str(srf), "--format", "params"], capture_output=True,
                       check=True, timeout=60)
    assert notes[2].startswith(f"M0 = {json.loads(r.stdout)['moment_n_m']:.3e} N m,")
    f = facts(plot_module, srf)
    assert list(f["slip"]) == [0.5, 0.6, 0]
    # The arrows: RAKE turned by atan2(SLIP2, SLIP1), -180 to 180.
    assert list(f["rake"]) == pytest.approx([30 + math.degrees(math.atan2(40, 30)), -90, 0])
    # The rate of SR1 and SR2 alone: |(60, 80)| and |-120| cm/s, each times
    # 2.25e14 N m/s.
    expect_rate(f, {0: 2.25e16, 0.5: 2.7e16})


def test_vm_and_ts_of_each_point(plot_module, srfs):
    f = facts(plot_module, srfs / "other.srf")
    # SR1 of the points: 0 60 0 | 0 40 0 | 0 200 0 | 0 200 0 (cm/s), one
    # sample above zero each: vm 0.6, 0.4, 2, 2 m/s, ts 0.
    assert list(f["vm"]) == [0.6, 0.4, 2, 2]
    assert list(f["ts"]) == [0, 0, 0, 0]
    # Five samples of DT 0.1 s, the first and the last two zero: 0.1 s.
    f = facts(plot_module, srfs / "old.srf")
    assert list(f["vm"]) == [5, 10, 15]
    assert list(f["ts"]) == pytest.approx([0.1, 0.1, 0.1])


# --- Several faults in one figure -----------------------------------------

@pytest.fixture
def three(srfs):
    """old.srf (slips 1, 2, 3 m) and two copies of it, the second with every
    slip doubled (2, 4, 6 m), as realisations of one fault would be."""
    old = (srfs / "old.srf").read_text()
    (srfs / "copy.srf").write_text(old)
    doubled = old
    for line, slip in ((7, 100), (10, 200), (13, 300)):
        doubled = replace_line(doubled, line, f" 90 {slip} ", f" 90 {2 * slip} ")
    (srfs / "doubled.srf").write_text(doubled)
    return ["old.srf", "doubled.srf", "copy.srf"]


def test_several_srfs_give_one_figure_of_a_column_each(srfs, three):
    r = run_plot(srfs, "--srf", *three, "--output", "three.png", "--notes")
    assert (r.returncode, r.stderr) == (0, b"")
    # A column of 600 pixels a fault and 110 for the colour box.
    assert png_size(srfs / "three.png")[0] == 3 * 600 + 110
    notes = r.stdout.decode().splitlines()
    for name, slip in zip(three, ("3", "6", "3")):
        assert any(t.startswith(f"{name}: SRF 1.0, 3 points. Maximum slip {slip} m.")
                   for t in notes), name
    assert "Colour: slip (m), one scale for all. Lines: rupture time (TINIT), every 0.05 s. " \
           "★: the hypocentre." in notes
    assert listing(srfs) == sorted(["copy.srf", "doubled.srf", "old.srf", "other.srf",
                                    "points.srf", "three.png", "two.srf"])


def fault_axes(fig):
    """The axes of the faults' panels (those holding an image), left to right."""
    axes = [ax for ax in fig.axes if ax.get_images() and ax.get_title()]
    return sorted(axes, key=lambda ax: ax.get_position().x0)


@pytest.mark.parametrize("names,titles", [
    (["old.srf", "doubled.srf", "copy.srf"], ["old.srf", "doubled.srf", "copy.srf"]),
    # Two segments: a panel each, named by the file and the segment.
    (["two.srf", "old.srf"], ["two.srf, segment 1", "two.srf, segment 2", "old.srf"]),
])
def test_the_panels_of_several_faults_share_one_colour_scale(plot_module, srfs, three, names,
                                                             titles):
    import sliptf

    plot_module.setup_matplotlib()  # as the command: Agg, its fonts, no warnings
    faults = []
    for name in names:
        srf = sliptf.read_srf(srfs / name)
        faults.append((srf, plot_module.fault_facts(srf, name), name))
    fig, _ = plot_module.draw_faults(faults, ["slip"])
    axes = fault_axes(fig)
    assert [ax.get_title() for ax in axes] == titles
    # One scale: 0 to the largest slip of them all.
    top = max(f["maxslip"] for _, f, _ in faults)
    assert [ax.get_images()[0].get_clim() for ax in axes] == [(0, top)] * len(titles)
    # The rate below: a curve a fault, named by its file.
    rate = [ax for ax in fig.axes if ax.get_title().startswith("Potency rate of each fault")]
    assert [line.get_label() for line in rate[0].get_lines()] == names


# several SRFs | status | the line
SEVERAL = [
    (["f.srf", "g.srf"], 2, "sliptf-plot: --output: needs a file name for the figure of several "
                            "SRFs"),
    (["f.srf", "none.srf", "--output", "x.png"], 2, "sliptf-plot: none.srf: no such file"),
    (["f.srf", "g.srf", "--output", "g.srf"], 2, "sliptf-plot: --output: g.srf is the SRF itself"),
    (["f.srf", "sub", "--output", "x.png"], 2,
     "sliptf-plot: sub: a directory of a run cannot be drawn with --srf"),
]


@pytest.mark.parametrize("args,status,line", SEVERAL, ids=[a[2] for a in SEVERAL])
def test_several_srfs_refused(tmp_path, args, status, line):
    (tmp_path / "f.srf").write_bytes((FIXTURES / "two.srf").read_bytes())
    (tmp_path / "g.srf").write_bytes((FIXTURES / "old.srf").read_bytes())
    (tmp_path / "sub").mkdir()
    r = run_plot(tmp_path, "--srf", *args)
    assert (r.returncode, r.stderr.decode(), r.stdout) == (status, line + "\n", b"")
    assert listing(tmp_path) == ["f.srf", "g.srf", "sub"]


def test_a_malformed_srf_among_several_is_refused_by_its_name(tmp_path):
    # The second of three: a slip that is not a number. Every file is read
    # before anything is drawn, so nothing is written.
    old = (FIXTURES / "old.srf").read_text()
    (tmp_path / "a.srf").write_text(old)
    (tmp_path / "bad.srf").write_text(replace_line(old, 10, " 200 ", " 2x0 "))
    (tmp_path / "c.srf").write_text(old)
    (tmp_path / "fig.png").write_bytes(EARLIER)
    r = run_plot(tmp_path, "--srf", "a.srf", "bad.srf", "c.srf", "--output", "fig.png")
    assert r.returncode == 2, r.stderr
    message = r.stderr.decode()
    assert message.startswith("sliptf-plot: bad.srf: line 10: ") and message.count("\n") == 1
    assert r.stdout == b""
    assert listing(tmp_path) == ["a.srf", "bad.srf", "c.srf", "fig.png"]
    assert (tmp_path / "fig.png").read_bytes() == EARLIER


# --- Refusals -------------------------------------------------------------

def expect_refused(result, status, line, directory):
    assert result.returncode == status, result.stderr
    assert result.stderr.decode() == line + "\n"
    assert result.stdout == b""
    assert listing(directory) == ["f.png", "f.srf"]
    assert (directory / "f.png").read_bytes() == EARLIER


@pytest.fixture
def fault(tmp_path):
    d = tmp_path / "fault"
    d.mkdir()
    (d / "f.srf").write_bytes((FIXTURES / "two.srf").read_bytes())
    (d / "f.png").write_bytes(EARLIER)
    return d


def change_srf(d, edit):
    path = d / "f.srf"
    path.write_text(edit(path.read_text()))


# Lines of two.srf: 1 the version, 2 PLANE, 3 to 6 the segments, 7 POINTS,
# then three a point: point P starts on line 8 + 3 (P - 1). The reader's
# messages are its own (its tests hold their words): here, each names the
# file and the line.
REFUSED = [
    (lambda t: "", 1),
    (lambda t: "lon,lat,depth_km\n", 1),
    (lambda t: t.replace("2.0", "3.0", 1), 1),
    (lambda t: replace_line(t, 10, "200", "2x0"), 10),
    (lambda t: replace_line(t, 10, "200", "nan"), 10),
    (lambda t: replace_line(t, 49, "100", "1e999"), 49),
    (lambda t: replace_line(t, 48, " 50 ", " 1e400 "), 48),
    (lambda t: replace_line(t, 9, " 3 0 0 0 0", " 2.5 0 0 0 0"), 9),
    (lambda t: replace_line(t, 8, " 0.5 0.5 3", " 0.5 -0.5 3"), 8),
    (lambda t: replace_line(t, 2, "PLANE 2", "PLANE two"), 2),
    # A latitude of 1000, on a point and on a segment.
    (lambda t: replace_line(t, 8, " 0.000000 0.5000", " 1000 0.5000"), 8),
    (lambda t: replace_line(t, 3, " 0.0000 4 2", " 1000 4 2"), 3),
    # Samples whose sum or moment no longer adds up: named by the point.
    (lambda t: replace_line(t, 49, " 0 100 0", " 1e308 1e308 1e308"), 47),
    (lambda t: replace_line(t, 47, " 1.0e+10 ", " 1.0e+300 "), 47),
    # DT x NT beyond any rupture: bounded time, the point named.
    (lambda t: replace_line(t, 8, " 0.5 0.5 3", " 0.5 1e306 3"), 8),
]


@pytest.mark.parametrize("edit,line", REFUSED, ids=[str(i) for i in range(len(REFUSED))])
def test_bad_srfs_give_one_line_naming_the_file_and_line(fault, edit, line):
    change_srf(fault, edit)
    r = run_plot(fault, "--srf", "f.srf")
    assert r.returncode == 2, r.stderr
    message = r.stderr.decode()
    assert message.startswith(f"sliptf-plot: f.srf: line {line}: ") and message.count("\n") == 1
    assert r.stdout == b""
    assert listing(fault) == ["f.png", "f.srf"]
    assert (fault / "f.png").read_bytes() == EARLIER


ARGUMENTS = [
    (["--srf"], 2, "sliptf-plot: --srf: needs a file name"),
    (["--srf", "--notes"], 2, "sliptf-plot: --srf: needs a file name"),
    (["--srf", "f.srf", "--srf", "f.srf"], 2, "sliptf-plot: --srf: given twice"),
    (["--srf", "f.srf", "--colour"], 2, "sliptf-plot: --colour: unknown option"),
    (["--srf", "f.srf", "."], 2, "sliptf-plot: .: a directory of a run cannot be drawn with --srf"),
    (["--output", "g.png"], 2, "sliptf-plot: --output and --panels go with --srf FAULT.srf"),
    (["--srf", "none.srf"], 2, "sliptf-plot: none.srf: no such file"),
    (["--srf", "f.srf", "--output", "nowhere/f.png"], 2,
     "sliptf-plot: --output: nowhere: no such directory"),
    (["--srf", "f.srf", "--output", "f.srf"], 2, "sliptf-plot: --output: f.srf is the SRF itself"),
    (["--srf", os.fsdecode(b"no\nwhere\x01\xff.srf")], 2,
     "sliptf-plot: no\\nwhere\\x01\\xFF.srf: no such file"),
    (["--srf", "f.srf", "--output", "."], 1, "sliptf-plot: --output: . is a directory"),
]


@pytest.mark.parametrize("args,status,line", ARGUMENTS, ids=[a[2] for a in ARGUMENTS])
def test_bad_arguments(fault, args, status, line):
    expect_refused(run_plot(fault, *args), status, line, fault)


# --- The file contract of the export, for the PNG -------------------------

def test_output_to_standard_output_writes_through_the_device(fault, tmp_path):
    with open(tmp_path / "stdout.png", "wb") as out:
        r = subprocess.run([PLOT, "--srf", "f.srf", "--output", "/dev/stdout"], cwd=fault,
                           stdout=out, stderr=subprocess.PIPE, timeout=120)
    assert (r.returncode, r.stderr) == (0, b"")
    assert png_size(tmp_path / "stdout.png") == (1200, 1000)
    assert os.path.islink("/dev/stdout")
    assert listing(fault) == ["f.png", "f.srf"]


def test_output_through_a_symbolic_link_keeps_the_link_and_the_mode(fault, tmp_path):
    target = tmp_path / "target.png"
    target.write_bytes(EARLIER)
    target.chmod(0o600)
    (fault / "link.png").symlink_to(target)
    r = run_plot(fault, "--srf", "f.srf", "--output", "link.png")
    assert (r.returncode, r.stderr) == (0, b"")
    assert (fault / "link.png").is_symlink()
    assert png_size(target) == (1200, 1000)
    assert stat.S_IMODE(target.stat().st_mode) == 0o600
    assert sorted(os.listdir(tmp_path)) == ["fault", "target.png"]


# Names that a shell, a parser or a writer may take for something else.
NAMES = [
    ("'quote", "f.srf"),
    ('"double', "f.srf"),
    ("-d", "f.srf"),
    ("new\nline", "f.srf"),
    ("sp ace", "-f.srf"),
    ("tab\t", "'f.srf"),
    ("back\\slash", "f%d.srf"),
]


@pytest.mark.parametrize("folder,name", NAMES, ids=[repr(n) for n in NAMES])
def test_any_file_name(tmp_path, folder, name):
    d = tmp_path / folder
    d.mkdir()
    (d / name).write_bytes((FIXTURES / "two.srf").read_bytes())
    figure = name.rsplit(".", 1)[0] + ".png"
    r = run_plot(tmp_path, "--srf", f"./{folder}/{name}")
    assert (r.returncode, r.stderr) == (0, b"")
    assert png_size(d / figure) == (1200, 1000)
    assert sorted(os.listdir(d)) == sorted([name, figure])
    # The four files in such a folder too.
    run_tool(d, 6, 4.65, 4.32, 2.8)
    r = run_plot(tmp_path, f"./{folder}")
    assert (r.returncode, r.stderr) == (0, b"")
    for png, size in SIZES.items():
        assert png_size(d / png) == size


def test_an_unwritable_place_fails_with_nothing_left(fault):
    if os.geteuid() == 0:
        pytest.skip("run as root, which writes a read-only directory")
    fault.chmod(0o500)
    try:
        expect_refused(run_plot(fault, "--srf", "f.srf", "--output", "f.png"), 1,
                       "sliptf-plot: --output: cannot create a file in .: Permission denied", fault)
    finally:
        fault.chmod(0o700)


def test_nothing_but_the_figure_without_a_configuration_folder(fault):
    # matplotlib then makes a temporary one and says so on standard error,
    # unless the command keeps it quiet.
    env = {k: v for k, v in os.environ.items()
           if k not in ("MPLCONFIGDIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME")}
    env["HOME"] = "/dev/null"
    r = run_plot(fault, "--srf", "f.srf", env=env)
    assert (r.returncode, r.stdout, r.stderr) == (0, b"", b"")
    assert png_size(fault / "f.png") == (1200, 1000)


def test_a_figure_replaced_keeps_its_mode(fault):
    (fault / "f.png").chmod(0o640)
    assert run_plot(fault, "--srf", "f.srf").returncode == 0
    assert stat.S_IMODE((fault / "f.png").stat().st_mode) == 0o640
    assert png_size(fault / "f.png") == (1200, 1000)
    assert listing(fault) == ["f.png", "f.srf"]


if __name__ == "__main__":
    sys.exit(pytest.main([__file__]))
