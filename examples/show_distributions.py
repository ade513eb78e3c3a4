"""Tree list of a stratum from the stand-level diameter distribution selector."""

import math

# A pine stratum whose stem number was not measured: basal area 20 m2/ha,
# median diameter 20 cm, stand age 50 a, age at breast height 35 a, on
# site type 2.  With D_gM between 13 and 45 cm the selector takes the pine
# Johnson SB model of basal area.
STRATUM = dict(BA=20.0, BA_total=25.0, D_gM=20.0, delta_var=16.0, Age=50.0, A=35.0, N=0.0,
               species=1.0, N_measured=0.0, N_model=0.0, site=2.0, class_width=2.0,
               max_class_count=40, min_class_N=1.0, lower_bound=0.0)


def show(call, table):
    print("Diameter distribution of a pine stratum (Diameter_distribution_ZRV): "
          "BA 20 m2/ha, D_gM 20 cm, A 35 a, N not measured")
    rows = call("Diameter_distribution_ZRV", *STRATUM.values(), rows=STRATUM["max_class_count"],
                cols=2)
    total_n = total_ba = 0.0
    out = []
    for d, n in rows:
        ba = n * math.pi * (d / 200) ** 2
        total_n += n
        total_ba += ba
        out.append((d, n, ba, total_ba / STRATUM["BA"] * 100))
    table(["D cm", "stems/ha", "BA m2/ha", "cum BA %"], out, digits=2)
    print(f"{len(rows)} classes, {total_n:.1f} stems/ha, {total_ba:.2f} m2/ha\n")
