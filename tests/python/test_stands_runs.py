"""Runs of the stands pipeline as a nightly job sees them: files streamed in
blocks of whole stands, OUTDIR whole or absent, the lock, resuming, a lost
Dask worker, Ctrl-C, and the input checks that refuse a table before work."""

import json
import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import harness

pd = pytest.importorskip("pandas", reason="growcalc.stands needs pandas")
pytest.importorskip("pyarrow", reason="the runs read and write Parquet")

from growcalc import cli, stands, synthetic  # noqa: E402
from growcalc.stands import kernel, reading, running, writing  # noqa: E402

ENV = harness.cli_env()
def figure(path):
    """The figure in this process, except under the sanitizers, whose runtime
    Matplotlib's C++ extensions do not load beside (the release run draws it)."""
    return None if harness.SANITIZED else str(path)


SLOW_CLUSTER = pytest.mark.skipif(harness.SANITIZED, reason="Dask worker processes under the "
                                  "sanitizers are too slow")


@pytest.fixture(scope="module")
def inventory(tmp_path_factory):
    """A synthetic inventory in Parquet (row groups of 2,000) and CSV, and its tables in memory."""
    folder = tmp_path_factory.mktemp("inventory")
    table = synthetic.inventory(12_000, seed=17, invalid=0.01)
    table.to_parquet(folder / "inv.parquet", row_group_size=2_000)
    table.to_csv(folder / "inv.csv", index=False)
    return folder, table, stands.run(table)


def assert_tables(result, expect):
    for name in stands.TABLES:
        pd.testing.assert_frame_equal(getattr(result, name), getattr(expect, name),
                                      check_exact=True, check_dtype=False)


@pytest.mark.parametrize("source, chunk", [("inv.parquet", 3_000), ("inv.csv", 2_500)])
def test_a_streamed_file_gives_the_tables_of_the_whole_table(inventory, source, chunk):
    folder, _, expect = inventory
    assert_tables(stands.run(folder / source, chunk=chunk), expect)


def test_a_stream_stopped_after_its_first_block_stops_the_block_ahead(inventory):
    """The next block goes through the kernel while the caller holds the
    first: each block's tables are those of the block alone, and a caller
    that stops leaves no kernel running behind it (the block ahead is
    cancelled: with the cancel flag ignored, its height function would
    still run when close() returns)."""
    folder, _, _ = inventory
    calls, go_on = [], threading.Event()

    def slow_heights(d, strata):
        calls.append(len(d))
        if len(calls) == 2:             # the block ahead: held until the caller has stopped
            go_on.wait(30)
        return kernel.median_tree_height(d, strata)
    opts = kernel.Options(threads=2, height=slow_heights)
    blocks = running.local_blocks(str(folder / "inv.parquet"), opts, 3_000)
    k, row0, n, tables = next(blocks)
    first = next(iter(reading.stand_blocks(str(folder / "inv.parquet"), 3_000)))[1]
    alone = kernel.kernel(first, opts, 0)
    for name in stands.TABLES:
        pd.testing.assert_frame_equal(tables[name], alone[name], check_exact=True)
    before = kernel.stage_seconds(reset=True)
    threading.Timer(0.2, go_on.set).start()
    blocks.close()
    assert not [t for t in threading.enumerate() if t.name.startswith(("growcalc-block", "growcalc-stands"))]
    assert kernel.stage_seconds() == {} and before    # the block ahead never finished


def test_a_finished_run_holds_its_manifest_and_marker(inventory, tmp_path):
    folder, _, expect = inventory
    out = tmp_path / "out"
    result = stands.write_run(folder / "inv.parquet", str(out), chunk=3_000, figure=figure(out / "summary.svg"))
    assert sorted(os.listdir(tmp_path)) == ["out"]      # nothing partial, and no lock, left beside it
    assert sorted(os.listdir(out)) == sorted(["_SUCCESS", "failures.parquet", "manifest.json", "stands.parquet",
                                              "strata.parquet", "trees", "warnings.parquet", "proposals.parquet",
                                              "removals.parquet", "holding.parquet"]
                                             + ["summary.svg"] * (not harness.SANITIZED))
    manifest = json.loads((out / "manifest.json").read_text())
    assert manifest["format"] == "growcalc-stands" and manifest["strata"] == 12_000
    assert manifest["output"] == "parquet" and manifest["blocks"] == {"strata": 3_000, "where": "here"}
    assert manifest["input"]["bytes"] == os.path.getsize(folder / "inv.parquet")
    assert len(manifest["input"]["sha256"]) == 64
    assert {t: manifest["tables"][t]["rows"] for t in stands.TABLES} == \
        {t: len(getattr(expect, t)) for t in stands.TABLES}
    assert manifest["options"]["class_width"] == 2.0 and "threads" not in manifest["options"]
    assert_tables(result, expect)


def test_resume_after_a_stop_gives_the_bytes_of_a_run_without_one(inventory, tmp_path):
    folder, _, _ = inventory
    whole = tmp_path / "whole"
    stands.write_run(folder / "inv.csv", str(whole), fmt="csv", chunk=2_000, figure=figure(whole / "summary.png"))

    def stop_after_two_blocks(done, total):
        if done > 4_000:
            raise KeyboardInterrupt
    out = tmp_path / "out"
    with pytest.raises(KeyboardInterrupt):
        stands.write_run(folder / "inv.csv", str(out), fmt="csv", chunk=2_000, figure=figure(out / "summary.png"),
                         progress=stop_after_two_blocks)
    assert not out.exists()
    partial = tmp_path / ".out.partial"
    assert len(os.listdir(partial / "_blocks")) >= 2
    with pytest.raises(stands.CannotResume, match="class_width"):
        stands.write_run(folder / "inv.csv", str(out), fmt="csv", chunk=2_000, resume=True, class_width=3.0)
    stands.write_run(folder / "inv.csv", str(out), fmt="csv", chunk=2_000, figure=figure(out / "summary.png"),
                     resume=True)
    assert harness.tree_of_bytes(out) == harness.tree_of_bytes(whole)


def test_a_second_run_into_the_same_outdir_is_refused(inventory, tmp_path):
    folder, _, _ = inventory
    identity = {"input": "held by this test"}
    with writing.RunDirectory(str(tmp_path / "out"), "parquet", identity):
        with pytest.raises(stands.OutputBusy, match="is in use by another run"):
            stands.write_run(folder / "inv.parquet", str(tmp_path / "out"))
        run = subprocess.run([sys.executable, "-m", "growcalc", "stands", str(folder / "inv.parquet"),
                              "-o", str(tmp_path / "out")], env=ENV, capture_output=True, text=True,
                             timeout=300)
    assert run.returncode == 3 and "is in use by another run (pid" in run.stderr
    assert run.stderr.count("\n") == 1
    stands.write_run(folder / "inv.parquet", str(tmp_path / "out"))   # free again
    assert (tmp_path / "out" / "_SUCCESS").exists()


def test_an_outdir_of_other_files_is_left_alone(inventory, tmp_path):
    folder, _, _ = inventory
    (tmp_path / "out").mkdir()
    (tmp_path / "out" / "notes.txt").write_text("mine")
    with pytest.raises(FileExistsError, match="no stands run wrote"):
        stands.write_run(folder / "inv.parquet", str(tmp_path / "out"))
    assert os.listdir(tmp_path / "out") == ["notes.txt"]


def test_a_full_disk_names_the_file_and_leaves_nothing_finished(inventory, tmp_path, monkeypatch, capsys):
    folder, _, _ = inventory

    def full(frame, path):
        raise OSError(28, "No space left on device")
    monkeypatch.setattr(writing, "write_parquet", full)
    code = cli.main(["stands", str(folder / "inv.parquet"), "-o", str(tmp_path / "out"), "-q"])
    err = capsys.readouterr().err
    assert code == 3 and "No space left on device" in err and "part-00000.parquet" in err
    assert not (tmp_path / "out").exists()


def cli_process(*args):
    return subprocess.Popen([sys.executable, "-m", "growcalc", *args], env=ENV, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def wait_for(path, process, seconds=120):
    end = time.monotonic() + seconds
    while not os.path.exists(path):
        assert process.poll() is None, process.communicate()
        assert time.monotonic() < end, f"{path} did not appear"
        time.sleep(0.02)


@pytest.fixture(scope="module")
def big_inventory(tmp_path_factory):
    """An inventory a run takes some seconds over, so that it can be stopped midway."""
    folder = tmp_path_factory.mktemp("big")
    n = 30_000 if harness.SANITIZED else 100_000    # the sanitizers are slower by themselves
    synthetic.inventory(n, seed=3).to_parquet(folder / "inv.parquet", row_group_size=10_000)
    return folder / "inv.parquet"


def test_kill_9_midway_leaves_the_earlier_run_and_resume_finishes(big_inventory, tmp_path):
    args = ["stands", str(big_inventory), "-o", str(tmp_path / "out"), "--chunk", "5000", "-q"]
    first = subprocess.run([sys.executable, "-m", "growcalc", *args], env=ENV, capture_output=True,
                           text=True, timeout=600)
    assert first.returncode == 0, first.stderr
    before = harness.tree_of_bytes(tmp_path / "out")
    p = cli_process(*args, "--class-width", "1")
    wait_for(tmp_path / ".out.partial" / "_blocks" / "00002.json", p)
    p.send_signal(signal.SIGKILL)
    p.wait()
    assert harness.tree_of_bytes(tmp_path / "out") == before              # the earlier run, whole
    assert not os.path.exists(tmp_path / ".out.partial" / "_SUCCESS")
    done = subprocess.run([sys.executable, "-m", "growcalc", *args, "--class-width", "1", "--resume"],
                          env=ENV, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    again = subprocess.run([sys.executable, "-m", "growcalc", "stands", str(big_inventory), "-o",
                            str(tmp_path / "again"), "--chunk", "5000", "-q", "--class-width", "1"],
                           env=ENV, capture_output=True, text=True, timeout=600)
    assert again.returncode == 0, again.stderr
    assert harness.tree_of_bytes(tmp_path / "out") == harness.tree_of_bytes(tmp_path / "again")


def test_ctrl_c_in_stands_gives_one_line_and_exit_130(big_inventory, tmp_path):
    p = cli_process("stands", str(big_inventory), "-o", str(tmp_path / "out"), "--chunk", "5000", "-q")
    wait_for(tmp_path / ".out.partial" / "_blocks" / "00001.json", p)
    p.send_signal(signal.SIGINT)
    out, err = p.communicate(timeout=120)
    assert p.returncode == 130, err
    assert err.count("\n") == 1 and "interrupted" in err and "Traceback" not in err
    assert not (tmp_path / "out").exists()


def test_ctrl_c_in_evaluate_gives_one_line_and_exit_130(tmp_path):
    n = 1_000_000
    rng = np.random.default_rng(1)
    pd.DataFrame({"d": rng.uniform(5, 40, n), "h": rng.uniform(5, 30, n)}).to_csv(tmp_path / "t.csv",
                                                                                index=False)
    p = cli_process("evaluate", "Biomass_stem_pine_Marklund", "-i", str(tmp_path / "t.csv"),
                    "-o", str(tmp_path / "out.csv"))
    time.sleep(1.5)
    assert p.poll() is None, "evaluate ended before it could be interrupted"
    p.send_signal(signal.SIGINT)
    out, err = p.communicate(timeout=120)
    assert p.returncode == 130, err
    assert err.count("\n") == 1 and "interrupted" in err
    assert not [f for f in os.listdir(tmp_path) if "out.csv" in f]


@SLOW_CLUSTER
def test_dask_workers_and_a_lost_one_give_the_local_tables(inventory, tmp_path):
    distributed = pytest.importorskip("distributed", reason="the Dask path needs dask.distributed")
    folder, _, expect = inventory
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        client.register_plugin(stands.worker_plugin())
        from growcalc import _threads
        assert client.submit(_threads.task_threads).result() == _threads.shared_threads(1)
        on_dask = stands.write_run(str(folder / "inv.parquet"), str(tmp_path / "dask"), client=client,
                                   chunk=1_000)
        assert_tables(on_dask, expect)
        # a worker killed when the first block is in: its tasks run again from the file
        pids = list(client.run(os.getpid).values())
        killed = []

        def kill_one(done, total):
            if not killed:
                os.kill(pids[0], signal.SIGKILL)
                killed.append(done)
        lost = stands.write_run(str(folder / "inv.csv"), str(tmp_path / "lost"), client=client, chunk=600,
                                progress=kill_one)
    assert killed and killed[0] < 12_000
    assert_tables(lost, expect)


@pytest.mark.parametrize("column, values, message", [
    ("BA", [True, False], "column BA: holds true/false values, not numbers"),
    ("Age", pd.to_datetime(["2020-01-01", "2021-01-01"]), "column Age: holds dates or times"),
    ("stratum", [1, 1], "stand 5, stratum 1 is given twice"),
], ids=["boolean", "date", "duplicate"])
def test_columns_that_would_pass_silently_are_refused(tmp_path, column, values, message):
    table = pd.DataFrame({"stand": [5, 5], "stratum": [1, 2], "species": [1, 2], "BA": [10.0, 5.0],
                          "D_gM": [20.0, 18.0], "H_gM": [18.0, 16.0], "Age": [60.0, 60.0], "site": [3, 3]})
    table[column] = values
    with pytest.raises(stands.InventoryError, match=message):
        stands.run(table)
    table.to_parquet(tmp_path / "t.parquet")
    with pytest.raises(stands.InventoryError, match=message):
        stands.run(tmp_path / "t.parquet")


@pytest.mark.parametrize("BA, text", [(1e300, "BA=1e+300 is out of range"), (np.inf, "BA=inf is out of range"),
                                      (-np.inf, "BA=-inf is out of range"), (np.nan, "BA is missing")])
def test_huge_and_infinite_inputs_are_out_of_range_not_missing(BA, text):
    table = pd.DataFrame({"stand": [1, 1], "species": [1, 2], "BA": [BA, 5.0], "D_gM": [20.0, 18.0],
                          "H_gM": [18.0, 16.0], "Age": [60.0, 60.0], "site": [3, 3]})
    run = stands.run(table)
    assert run.failures["stage"].tolist() == ["inputs"]
    assert run.failures["text"].iloc[0].startswith(text)


def test_a_file_whose_stand_comes_back_is_refused(tmp_path):
    rows = "stand,species,BA,D_gM,H_gM,Age,site\n"
    good = rows + "3,1,10,20,18,60,3\n3,2,5,18,16,60,3\n1,1,9,20,18,60,3\n2,1,9,20,18,60,3\n"
    (tmp_path / "grouped.csv").write_text(good)         # grouped, not sorted: fine
    assert stands.run(tmp_path / "grouped.csv", chunk=1).stands["stand"].tolist() == [3, 1, 2]
    (tmp_path / "apart.csv").write_text(good + "3,4,2,12,11,40,3\n")
    for chunk in (1, 100):
        with pytest.raises(stands.InventoryError, match="line 6: stand 3 comes again after other stands"):
            stands.run(tmp_path / "apart.csv", chunk=chunk)


@pytest.mark.parametrize("setting, threads, shared", [
    (None, None, None), ("3", 3, 1), ("8", 8, 2), ("0", ValueError, None), ("many", ValueError, None),
    (" 8 ", ValueError, None),      # the engine's rule (gcb_default_threads): the number alone
])
def test_one_thread_rule_for_the_command_line_the_pipeline_and_its_workers(monkeypatch, setting, threads, shared):
    from growcalc import _threads
    cpus = len(os.sched_getaffinity(0))
    if setting is None:
        monkeypatch.delenv("GROWCALC_THREADS", raising=False)
        assert _threads.default_threads() == cpus
        assert _threads.shared_threads(cpus + 1) == 1
    else:
        monkeypatch.setenv("GROWCALC_THREADS", setting)
        if threads is ValueError:
            with pytest.raises(ValueError, match="GROWCALC_THREADS"):
                _threads.default_threads()
            return
        assert _threads.default_threads() == threads
        assert _threads.shared_threads(3) == shared
    assert _threads.task_threads() is None          # not on a Dask worker


@pytest.mark.parametrize("stands_of_partitions, blocks", [
    ([[1, 1, 2], [3, 4]], [(0, 0, [], 0), (1, 0, [], 3)]),                    # cut between stands
    ([[1, 2, 2], [2, 3], [3]], [(0, 0, [1], 0), (1, 1, [2], 4)]),             # stands 2 and 3 cross a cut
    ([[1, 2], [2, 2], [2, 3]], [(0, 0, [1, 2], 0), (2, 1, [], 5)]),          # a partition all one stand
    ([[], [5, 5], [], [5, 6]], [(1, 0, [3], 0), (3, 1, [], 3)]),              # empty partitions
], ids=["between", "across", "whole-partition", "empty"])
def test_partitions_cut_inside_a_stand_give_blocks_of_whole_stands(stands_of_partitions, blocks):
    """(partition, rows left to the block before, partitions whose first
    rows end the block, first input row) of each block on a cluster."""
    from growcalc.stands import running
    edges = [running._edges(pd.DataFrame({"stand": np.array(s, dtype=np.int64)})) for s in stands_of_partitions]
    got = [(t.partition, t.skip, t.extras, t.row0) for t in running._tasks(edges)]
    assert got == blocks
