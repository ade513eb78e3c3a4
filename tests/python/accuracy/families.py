"""Every family whose accuracy is measured, in the order of the report:
FAMILIES are held to their bounds, PUBLISHED_ONLY are measured and
published (values whose defined evaluation keeps only some of their bits)."""

from . import biomass, distributions, stand

FAMILIES = biomass.FAMILIES + stand.FAMILIES + distributions.FAMILIES
PUBLISHED_ONLY = distributions.PUBLISHED_ONLY
