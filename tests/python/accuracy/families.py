"""Every family whose accuracy is measured, in the order of the report."""

from . import biomass, stand

FAMILIES = biomass.FAMILIES + stand.FAMILIES
