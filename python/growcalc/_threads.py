"""How many threads the package's batch calls use: one rule for the
command line, the stands pipeline and its Dask workers.

The CPUs this process may run on (its affinity mask, which taskset, cgroups
and batch schedulers narrow) bound every default; ``GROWCALC_THREADS``, when
set to a whole number of at least 1, replaces that count everywhere.  Work
that runs several tasks at once in one process (a Dask worker with
``nthreads`` > 1) shares the count among them.
"""

from __future__ import annotations

import os

ENVIRONMENT = "GROWCALC_THREADS"


def available_cpus() -> int:
    """The CPUs of this process's affinity mask (all CPUs where the system
    keeps no mask)."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):  # pragma: no cover - systems without affinity masks
        return max(1, os.cpu_count() or 1)


def default_threads() -> int:
    """Threads of one batch call: GROWCALC_THREADS where set, else the CPUs
    this process may use.  ValueError for a GROWCALC_THREADS that is not a
    whole number of at least 1."""
    text = os.environ.get(ENVIRONMENT, "").strip()
    if not text:
        return available_cpus()
    try:
        n = int(text)
    except ValueError:
        n = 0
    if n < 1:
        raise ValueError(f"{ENVIRONMENT}={text!r}: give a whole number of threads, at least 1")
    return n


def shared_threads(tasks: int) -> int:
    """Threads of each of ``tasks`` batch calls that run at once."""
    return max(1, default_threads() // max(1, int(tasks)))


def task_threads() -> int | None:
    """Threads of a batch call made from a task on a dask.distributed worker:
    the worker's share of its CPUs for each of the tasks it runs at once
    (its ``nthreads``).  None outside a worker."""
    try:
        from distributed import get_worker
        worker = get_worker()
    except (ImportError, ValueError):
        return None
    tasks = getattr(getattr(worker, "state", None), "nthreads", None) or getattr(worker, "nthreads", 1)
    return shared_threads(tasks)
