"""The Python module against the headless runner of the same build.

MORVANE_BUILD names the build directory (its morvane-sim), PYTHONPATH its
python/ folder, both set by CTest.
"""

import io
import os
import signal
import struct
import subprocess
import threading
import warnings

import numpy as np
import pytest

import morvane

BUILD = os.environ["MORVANE_BUILD"]
RUNNER = os.path.join(BUILD, "morvane-sim")


def runner(*args, check=True):
    """Runs morvane-sim with args; returns (stdout bytes, stderr text, status)."""
    r = subprocess.run([RUNNER, *map(str, args)], capture_output=True, timeout=600)
    if check and r.returncode != 0:
        raise AssertionError("morvane-sim %s: status %d: %s" % (args, r.returncode, r.stderr.decode()))
    return r.stdout, r.stderr.decode(), r.returncode


def runner_snapshot(*args):
    return runner(*args, "--snapshot", "-")[0]


def snap(w):
    return w.snapshot().encode("latin-1")


# ---- the same worlds as the runner ------------------------------------------


@pytest.mark.parametrize("threads", [1, 4])
def test_world_equals_runner(threads):
    # A world busy enough that four threads share its passes.
    expected = runner_snapshot("--seed", "0x2a", "--width", "48", "--height", "32", "--steps", 1500,
                               "--threads", threads)
    w = morvane.World(seed=0x2A, width=48, height=32)
    assert w.step(1500, threads=threads) == 1500
    assert (w.step_count, w.seed, w.width, w.height) == (1500, 0x2A, 48, 32)
    assert snap(w) == expected


def test_steps_in_pieces_on_changing_threads_equal_one_run():
    expected = runner_snapshot("--seed", 9, "--width", 24, "--height", 16, "--steps", 900)
    w = morvane.World(seed=9, width=24, height=16)
    for n, t in [(1, 4), (299, 1), (0, 2), (600, 4)]:
        w.step(n, threads=t)
    assert snap(w) == expected


def test_snapshot_to_a_file_is_the_text(tmp_path):
    w = morvane.World(seed=12, width=8, height=6)
    w.step(100)
    assert w.snapshot(tmp_path / "w.snap") is None
    assert (tmp_path / "w.snap").read_bytes() == snap(w)
    (tmp_path / "keep.snap").write_text("old")
    with pytest.raises(OSError, match="cannot write snapshot"):
        w.snapshot(tmp_path / "no" / "w.snap")
    assert (tmp_path / "keep.snap").read_text() == "old"


def test_saved_world_continues_in_the_runner(tmp_path):
    path = tmp_path / "w.world"
    w = morvane.World(seed=5, width=20, height=12)
    w.step(400)
    w.save(path)
    w.step(300, threads=4)
    after = snap(w)
    assert after == runner_snapshot("--load", path, "--steps", 300)
    # and the runner's world file loads here to the same world
    runner("--seed", 5, "--width", 20, "--height", 12, "--steps", 700, "--save", tmp_path / "r.world")
    r = morvane.World.load(tmp_path / "r.world")
    assert r.step_count == 700 and snap(r) == after


# ---- the arrays against the runner's files and the snapshot -------------------


def parse_snapshot(text):
    """The cells' role indices and each record's fields from snapshot text."""
    cells, recs, cur = {}, {}, None
    for line in text.decode("latin-1").splitlines():
        f = line.split()
        if not f:
            continue
        if f[0] == "cell":
            cells[int(f[1])] = ([int(x) for x in f[18:22]], [int(x) for x in f[23:27]])
        elif f[0] == "rec":
            cur = recs.setdefault(int(f[1]), {"state": int(f[3]), "fate": [], "gene": []})
        elif cur is None:
            continue
        elif f[0] in ("id", "cid", "gn", "level"):
            for k in range(0, len(f) - 1, 2):
                cur[f[k]] = f[k + 1]
        elif f[0] in ("msp", "life", "sp", "col", "poit"):
            cur[f[0]] = struct.unpack("<d", struct.pack("<II", int(f[1], 16), int(f[2], 16)))[0]
        elif f[0] == "nst":
            cur["nst"] = [int(x) for x in f[1:5]]
        elif f[0] in ("fate", "gene"):
            cur[f[0]] += [int(x, 16) for x in f[2:]]
    return cells, recs


def test_arrays_agree_with_the_snapshot():
    w = morvane.World(seed=7, width=12, height=8)
    w.step(700)
    cells, recs = parse_snapshot(snap(w))
    places = {"settled": w.places("settled"), "mobile": w.places("mobile")}
    assert places["settled"].shape == (8, 12, 4)
    living = set()
    for c, roles in cells.items():
        for role, ids in zip(("settled", "mobile"), roles):
            for k, i in enumerate(ids):
                p = places[role][c // 12, c % 12, k]
                s = int(recs[i]["set"], 16)
                assert (p["record"], p["alive"], p["line"], p["species"]) == (i, bool(s >> 28 & 1), s >> 24 & 15,
                                                                             s & 0xFFFFFF)
                if s >> 28 & 1:
                    living.add((i, role == "mobile", c, k))
    agents = w.agents()
    assert {(int(a["record"]), bool(a["mobile"]), int(a["y"]) * 12 + int(a["x"]), int(a["sub"])) for a in agents} \
        == living and len(agents) == len(living) > 0
    for a in agents:
        r = recs[int(a["record"])]
        assert (int(a["epoch"]), int(a["generation"]), int(a["state"]), int(a["max_life"])) == \
               (int(r["epoch"]), int(r["gn"]), r["state"], int(r["mlife"]))
        assert [a["hp"], a["atk"], a["def"], a["agi"]] == r["nst"]
        assert (a["child_cost"], a["life"], a["energy"], a["harvest"], a["poison_tolerance"]) == \
               (r["msp"], r["life"], r["sp"], r["col"], r["poit"])
        assert list(a["fate"]) == r["fate"] and list(a["gene"]) == r["gene"]
    grid = w.cells()
    assert grid.shape == (8, 12) and grid.dtype.names == ("terrain", "poison", "stock")
    # the upper band is poisoned, the lower band is high ground
    assert grid["poison"][0].max() > 0 and grid["poison"][-1].max() == 0
    assert grid["terrain"][-1].max() > 0 and grid["terrain"][0].max() == 0


def read_csv(data):
    header, *rows = data.decode().splitlines()
    return header.split(","), [r.split(",") for r in rows]


def test_stats_and_lineage_equal_the_runners_files(tmp_path):
    runner("--seed", 3, "--width", 24, "--height", 16, "--steps", 1200, "--stats-every", 50,
           "--stats", tmp_path / "s.csv", "--lineage", tmp_path / "l.csv")
    w = morvane.World(seed=3, width=24, height=16)
    w.console("stats every 50; history on")
    w.step(1200)
    names, rows = read_csv((tmp_path / "s.csv").read_bytes())
    table = w.stats()
    assert list(table.dtype.names) == names and len(table) == len(rows) == 25
    for got, want in zip(table, rows):
        for name, text in zip(names, want):
            v = got[name]
            if text == "":  # no settled agent alive: no means or spreads
                assert np.isnan(v) or v == -1, name
            elif "." in text:  # means, spreads and diversity indices
                assert abs(v - float(text)) <= 1e-4 * max(1.0, abs(v)), name
            else:
                assert int(v) == int(text), name
    assert "<table>" in table._repr_html_()

    names, rows = read_csv((tmp_path / "l.csv").read_bytes())
    tree = w.lineage()
    assert len(rows) > 16 and len(tree["id"]) == len(rows)
    for i, row in enumerate(rows):
        r = dict(zip(names, row))
        assert (tree["id"][i], tree["origin_time"][i], tree["record"][i], tree["epoch"][i]) == \
               (int(r["id"]), int(r["origin_time"]), int(r["record"]), int(r["epoch"]))
        assert tree["ancestor"][i] == (-1 if r["ancestor_list"] in ("[]", "[none]") else int(r["ancestor_list"][1:-1]))
        assert tree["founder_line"][i] == (int(r["founder_line"]) if r["founder_line"] else -1)
        assert tree["generation"][i] == (int(r["generation"]) if r["generation"] else -1)
        assert bool(tree["alive"][i]) == (r["alive"] == "1")
        assert tree["destruction_time"][i] == (int(r["destruction_time"]) if r["destruction_time"] else -1)
    assert (tree["destruction_time"] >= 0).sum() > 16, "deaths are logged"


def test_layers_are_the_runners_pictures(tmp_path):
    import matplotlib.image

    w = morvane.World(seed=11, width=40, height=20)
    w.step(1500)
    runner("--seed", 11, "--width", 40, "--height", 20, "--steps", 1500, "--picture", tmp_path / "id.png")
    assert w._repr_png_() == (tmp_path / "id.png").read_bytes()
    for name in ["identity", "species", "ability", "terrain"]:
        for land in [False, True]:
            w.console("picture save %s %s %s" % (tmp_path / "p.png", name, "land" if land else "noland"))
            want = (matplotlib.image.imread(tmp_path / "p.png")[:, :, :3] * 255).round().astype(np.uint8)
            got = w.layer(name, land=land)
            assert got.shape == (20, 40, 3) and got.dtype == np.uint8
            assert (got == want).all(), (name, land)


# ---- sizes, refusals and replaced worlds ------------------------------------


@pytest.mark.parametrize("width, height, got", [
    (3, 80, (4, 80)),
    (160, 1025, (160, 1024)),
    (-7, 0, (4, 4)),
    (4, 1024, (4, 1024)),
])
def test_sizes_clamp_as_the_runner_clamps(width, height, got):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        w = morvane.World(seed=1, width=width, height=height)
    assert (w.width, w.height) == got
    said = [str(c.message) for c in caught]
    want = ["%s %d is outside 4..1024; using %d" % (side, asked, used)
            for side, asked, used in [("width", width, got[0]), ("height", height, got[1])] if asked != used]
    assert said == want
    _, err, _ = runner("--seed", 1, "--width", width, "--height", height, "--steps", 0)
    assert all("morvane-sim: " + s in err for s in want)
    assert "width %d height %d" % got in err


def damaged_file(tmp_path):
    good = tmp_path / "good.world"
    runner("--seed", 4, "--width", 8, "--height", 8, "--steps", 50, "--save", good)
    data = good.read_bytes()
    bad = tmp_path / "bad.world"
    bad.write_bytes(data[: len(data) - 40])
    return bad


def test_refusals_say_why_and_leave_the_world_as_it_was(tmp_path):
    w = morvane.World(seed=2, width=10, height=10)
    w.step(120)
    before = snap(w)
    bad = damaged_file(tmp_path)
    _, err, status = runner("--load", bad, check=False)
    assert status == 5
    reason = err.strip().splitlines()[-1].split(": ", 2)[-1]

    cases = [
        ("threads 0", lambda: w.step(10, threads=0), ValueError, "threads: 0 is not an integer from 1 to 64"),
        ("threads 65", lambda: w.step(10, threads=65), ValueError, "threads: 65 is not an integer from 1 to 64"),
        ("negative steps", lambda: w.step(-1), ValueError, "steps: -1 is not an integer from 0 to 2147483647"),
        ("missing file", lambda: morvane.World.load(tmp_path / "none.world"), FileNotFoundError,
         "No such file or directory"),
        ("damaged file", lambda: morvane.World.load(bad), ValueError, reason),
        ("a folder", lambda: morvane.World.load(tmp_path), ValueError, "not a regular file"),
        ("long line", lambda: w.console("echo " + "x" * 65530), ValueError,
         "the console takes at most 65534"),
        ("control character", lambda: w.console("seed 3\ncalc 10"), ValueError, "control character U+000A"),
        ("save into a missing folder", lambda: w.save(tmp_path / "no" / "w.world"), FileNotFoundError,
         "cannot save world"),
        ("bad layer", lambda: w.layer("land"), ValueError, "is not one of identity"),
    ]
    for name, call, error, text in cases:
        with pytest.raises(error) as e:
            call()
        assert text in str(e.value), name
        assert "\n" not in str(e.value), name
        assert w.current and snap(w) == before, name
    assert not (tmp_path / "no").exists()


def test_a_replaced_world_raises_and_a_handles_own_rebuild_follows():
    a = morvane.World(seed=1, width=8, height=8)
    a.step(10)
    assert "seed 00000006" in a.console("seed 6")[0]
    assert a.current and a.seed == 6 and a.step_count == 0
    b = morvane.World(seed=2, width=8, height=8)
    assert not a.current and b.current
    for call in [lambda: a.step(1), a.snapshot, a.stats, a.agents, lambda: a.layer(), lambda: a.step_count,
                 lambda: a.console("stats")]:
        with pytest.raises(morvane.WorldReplaced):
            call()
    assert "replaced" in repr(a)
    assert b.step(5) == 5


def test_another_thread_is_refused_while_the_world_steps():
    w = morvane.World(seed=0x25E5C131)
    t = threading.Thread(target=w.step, args=(4000,), kwargs={"threads": 2})
    t.start()
    try:
        while t.is_alive() and w.current:  # current is False while a step runs
            pass
        if t.is_alive():
            for call in [w.snapshot, lambda: w.step(1), lambda: morvane.World(seed=1), w.agents]:
                with pytest.raises(RuntimeError, match="being stepped by another thread"):
                    call()
    finally:
        t.join()
    assert w.current and w.step_count == 4000


def test_console_replies_and_runs():
    w = morvane.World(seed=8, width=16, height=16)
    assert w.console("echo hello; echo again") == ["hello", "again"]
    assert w.console("nosuchcommand") == []
    reply = w.console("calc 250")
    assert reply and reply[0].startswith("calc")
    assert w.step() == 250 and w.step_count == 250
    assert w.console("world")[0].startswith("world step 250 seed 00000008 size 16 16")


# ---- Ctrl+C -------------------------------------------------------------------


def test_ctrl_c_stops_at_a_whole_step_that_continues_exactly():
    w = morvane.World(seed=0x31, width=32, height=24)
    timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            w.step(2_000_000_000, threads=4)
    finally:
        timer.cancel()
    reached = w.step_count
    assert 0 < reached < 2_000_000_000
    w.step(500, threads=2)
    assert snap(w) == runner_snapshot("--seed", "0x31", "--width", 32, "--height", 24, "--steps", reached + 500)


def test_import_leaves_numpy_alone_and_help_says_one_world():
    r = subprocess.run(["/usr/bin/python3", "-c",
                        "import sys, morvane; print('numpy' in sys.modules); help(morvane)"],
                       capture_output=True, text=True, timeout=60, env=dict(os.environ, PAGER="cat"))
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("False")
    assert "One world per process" in r.stdout and "WorldReplaced" in r.stdout


def test_stats_as_pandas_when_pandas_is_there():
    w = morvane.World(seed=8, width=8, height=8)
    w.step(200)
    try:
        import pandas  # noqa: F401
    except ImportError:
        with pytest.raises(ImportError):
            w.stats(pandas=True)
        return
    frame = w.stats(pandas=True)
    assert list(frame.columns) == list(w.stats().dtype.names) and len(frame) == 3


@pytest.mark.parametrize("prefix, site", [
    ("/usr", "lib/python3/dist-packages"),
    ("/usr/local", "lib/python3.%d/dist-packages"),
    ("/opt/m", "lib/python3.%d/site-packages"),
])
def test_install_puts_the_package_where_python_looks(tmp_path, prefix, site):
    import sys

    site = site % sys.version_info[1] if "%d" in site else site
    r = subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], capture_output=True, text=True,
                       env=dict(os.environ, DESTDIR=str(tmp_path)), timeout=120)
    assert r.returncode == 0, r.stderr
    folder = tmp_path / prefix.lstrip("/") / site
    assert (folder / "morvane" / "__init__.py").is_file()
    r = subprocess.run(["/usr/bin/python3", "-c", "import morvane; print(morvane.World(seed=1, width=4, height=4))"],
                       capture_output=True, text=True, timeout=60, env=dict(os.environ, PYTHONPATH=str(folder)))
    assert r.returncode == 0 and "size 4 x 4" in r.stdout, r.stderr
    # the folder is on that Python's own path for the prefix (ignoring the stage)
    if prefix != "/opt/m":
        assert os.path.join(prefix, site) in sys.path


def test_the_readme_example_prints_what_the_readme_says(tmp_path):
    readme = open(os.path.join(os.path.dirname(__file__), "..", "..", "README.md"), encoding="utf-8").read()
    section = readme.split("## From Python", 1)[1]
    start = section.index("    import matplotlib.pyplot")
    end = section.index('w.save("day1.world")', start) + len('w.save("day1.world")')
    code = "\n".join(line[4:] for line in section[start:end].splitlines())
    said = section.split("prints `", 1)[1].split("`", 1)[0]
    r = subprocess.run(["/usr/bin/python3", "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=300,
                       env=dict(os.environ, MPLBACKEND="Agg"))
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == said
    assert (tmp_path / "population.png").is_file()
    w = morvane.World.load(tmp_path / "day1.world")
    assert (w.seed, w.width, w.height, w.step_count) == (0x25E5C131, 160, 80, 20000)
