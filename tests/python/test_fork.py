"""Runs in the child of a fork: the child starts its own threads instead of
waiting on the parent's, which did not come along, whatever the parent's
threads were doing at the fork."""
import multiprocessing
import os
import threading
import warnings

import numpy as np
import pytest

import kestravol

pytestmark = pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork on this platform")

CHILDREN = 50
# Each child runs in milliseconds; one that has not ended by then is hung.
DEADLINE = 30.0
VALUES = np.random.default_rng(21).normal(scale=5.0, size=(64, 48))  # 48 series of 64
EXPECTED = None


def _child(smooth):
    """Exit status: 0 the child's run gave the parent's bits, 1 other bits."""
    r = kestravol.run(VALUES, smooth=smooth, workers=4)
    for got, want in zip(r, EXPECTED):
        if not np.array_equal(np.asarray(got).view(np.uint64), np.asarray(want).view(np.uint64)):
            os._exit(1)
    os._exit(0)


def _fork_children(smooth):
    """CHILDREN children forked one after another, each under the deadline:
    a hung child is killed and fails the test."""
    context = multiprocessing.get_context("fork")
    with warnings.catch_warnings():
        # Newer Pythons warn of fork in a process with threads, the case here.
        warnings.simplefilter("ignore", DeprecationWarning)
        for k in range(CHILDREN):
            child = context.Process(target=_child, args=(smooth,))
            child.start()
            child.join(DEADLINE)
            if child.is_alive():
                child.kill()
                child.join()
                pytest.fail("child %d of %d hung in run(workers=4)" % (k + 1, CHILDREN))
            assert child.exitcode == 0, "child %d of %d: exit status %s (1: other bits)" % (
                k + 1, CHILDREN, child.exitcode)


# The parent's runs on the package's pool (the converging mode always, the
# other modes where one batch call on the library's pool is turned off) or
# on the library's pool, which the child inherits without its threads and
# perhaps with its lock held by one of them (one full run of the Python
# tests in three hung there before the child was kept off that pool).
@pytest.mark.parametrize("smooth, pool", [("single", "package's"), ("single", "library's"),
                                          ("converge-stretched", "package's")])
@pytest.mark.parametrize("parent", ["idle", "inside run()"])
def test_forked_children_run_on_threads_of_their_own(parent, smooth, pool, monkeypatch):
    global EXPECTED
    monkeypatch.setattr(kestravol, "_use_batch", pool == "library's")
    EXPECTED = kestravol.run(VALUES, smooth=smooth, workers=1)
    # The parent's pool, grown to its four threads: each series here takes
    # every pass the converging mode allows, far longer than the four jobs'
    # submission, so no job finds a thread of the pool idle.
    kestravol.run(VALUES, 1e-300, "converge-stretched", workers=4)
    stop = threading.Event()
    failures = []

    def busy():
        # Runs back to back, so that at each fork this thread is inside
        # run() (holding the pool's lock, submitting, or waiting).
        try:
            while not stop.is_set():
                kestravol.run(VALUES, smooth=smooth, workers=4)
        except BaseException as e:  # reported by the test's own thread
            failures.append(e)

    thread = threading.Thread(target=busy, daemon=True) if parent != "idle" else None
    if thread is not None:
        thread.start()
    try:
        _fork_children(smooth)
    finally:
        stop.set()
        if thread is not None:
            thread.join(DEADLINE)
    assert not failures
