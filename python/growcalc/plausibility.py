"""Plausibility warnings: stand-table inputs outside their realistic ranges.

The ranges are the catalogue's (``catalogue.ranges()``, documented in the
user guide and shown by ``growcalc describe``).  The stand kernel of the
batch engine checks every block of the stands pipeline against them (and
each stratum's tree list against its basal area) and gives the warnings
table: one row per warning, in input order, with the columns

==========  ================================================================
row         the stratum's position in the input (0-based)
stand       its stand
stratum     its stratum number
column      the column (or ratio) that is out of range
value       the value given (the ratio, the tree list's basal area or N)
reason      above_range, below_range, unknown_code, missing_code,
            ratio_outside, tree_list_ba or tree_list_N (:data:`REASONS`)
hint        what probably happened ("diameters in mm?"), or ''
text        the whole warning in words
==========  ================================================================

Warnings never stop a run; with strict ranges each stratum's first warning
fails it (model :data:`MODEL`), at the stage :data:`STAGE` names (the
inputs stage unless named there).
"""

from __future__ import annotations

REASONS = ("above_range", "below_range", "unknown_code", "missing_code", "ratio_outside", "tree_list_ba",
           "tree_list_N")
# The reasons that mark a stratum's data as wrong (a value beyond any stand's):
# such strata and their stands are counted, not drawn, in the figures.
ERROR_REASONS = ("above_range", "below_range")
COLUMNS = ("row", "stand", "stratum", "column", "value", "reason", "hint", "text")
# The stage at which a warning fails its stratum under strict ranges.
STAGE = {"tree_list_ba": "tree list", "tree_list_N": "tree list"}
MODEL = "plausibility"
