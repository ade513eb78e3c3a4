"""Initial values of a new seedling stratum, and of a supplemental planting."""

LABELS = ["A_ref a", "1", "R2/A_ref", "stems /ha", "R4/A_ref", "R5/A_ref", "species", "R7/A_ref",
          "R8/A_ref"]


def show(call, table):
    print("Seedling record of a new spruce stratum, positions 0 to 8 (site types 1 to 6)")
    records = {site: call("Initial_values_spruce_ZRV", site, cols=27)[0] for site in range(1, 7)}
    table(["position"] + [f"site {s}" for s in records],
          [(label,) + tuple(records[s][i] for s in records) for i, label in enumerate(LABELS)])

    print("Supplemental spruce planting on site type 1, 300 + 200 stems already there")
    planted = call("Initial_values_supplemental_planting_spruce_ZRV", 1, 300, 200, 0, 2,
                   cols=27)[0]
    table(["position", "value"], [(LABELS[i], planted[i]) for i in (3, 4, 5)])

    print("MELA initial stem counts by site type")
    species = ["pine", "spruce", "white_birch", "pubescent_birch"]
    table(["site"] + species,
          [(site,) + tuple(int(call(f"Initial_values_{s}_MELA_ZRV", site, cols=8)[0][1])
                           for s in species) for site in range(1, 7)])
