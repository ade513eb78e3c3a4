"""How many threads the package's batch calls use: one rule for the
command line, the stands pipeline and its Dask workers.

The rule is the batch engine's (``gcb_default_threads``, Python's
:func:`growcalc.thread_count`): the CPUs this process may run on (its
affinity mask, which taskset, cgroups and batch schedulers narrow), or
``GROWCALC_THREADS`` when set to a whole number of at least 1.  Work
that runs several tasks at once in one process (a Dask worker with
``nthreads`` > 1) shares the count among them.
"""

from __future__ import annotations

import os


def available_cpus() -> int:
    """The CPUs of this process's affinity mask (all CPUs where the system
    keeps no mask)."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):  # pragma: no cover - systems without affinity masks
        return max(1, os.cpu_count() or 1)


def default_threads() -> int:
    """Threads of one batch call: the batch engine's default
    (:func:`growcalc.thread_count`, ``gcb_default_threads``):
    GROWCALC_THREADS where set, else the CPUs this process may use.
    ValueError for a GROWCALC_THREADS that is not a whole number of at
    least 1."""
    from ._engine import thread_count
    return thread_count()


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
