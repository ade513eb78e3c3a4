"""Files written whole or not at all."""

from __future__ import annotations

import errno
import os
from typing import Callable


def atomic_write(path: str, write: Callable[[str], None]) -> None:
    """``write(temporary)`` and then the rename to ``path``; an OSError
    names ``path`` (a full disk says which file), and leaves no temporary."""
    folder, name = os.path.split(path)
    tmp = os.path.join(folder, f".{name}.tmp-{os.getpid()}")
    try:
        write(tmp)
        os.replace(tmp, path)
    except OSError as exc:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise OSError(exc.errno or errno.EIO, exc.strerror or str(exc), path) from None
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise
