"""Thinning limits of a stand as it grows, and its development class."""

# A spruce stand on OMT (site type 2) in southern Finland, mineral soil.
REGION, SOIL, SPECIES, SITE = 1, 0, 2, 2
HEIGHTS_AND_BASAL_AREAS = [(9.0, 18.0), (12.0, 22.0), (16.0, 30.0), (16.0, 34.0), (20.0, 33.0),
                           (25.0, 38.0)]


def show(call, table):
    print("Thinning limits, spruce on OMT in southern Finland, mineral soil (m2/ha)")
    rows = []
    for H, G in HEIGHTS_AND_BASAL_AREAS:
        limit, upper, lower, due, _ = call("Thinning_limits_KV_ZRV", H, G, SPECIES, 0, REGION,
                                           SITE, SOIL, 1, cols=5)[0]
        rows.append((H, G, limit, lower, upper, "yes" if due else "no"))
    table(["H m", "G", "limit", "leave from", "leave to", "thin now"], rows, digits=2)

    print("Development class (D_lim 26 cm, T_lim 80 a)")
    stands = [(8, 0.8, 0.0), (15, 4.0, 6.0), (30, 12.0, 12.0), (50, 18.0, 20.0), (85, 24.0, 25.0)]
    table(["T a", "H m", "D cm", "class"],
          [(T, H, D, int(call("Development_class_KV_ZRV", T, H, D, 26, 80)[0][0]))
           for T, H, D in stands], digits=1)
