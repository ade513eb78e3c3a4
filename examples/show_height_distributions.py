"""Tree list by height class of one young pine stand."""

# H_gM 3 m, H_x 3.5 m, 2000 stems/ha, D_gM 2 cm, classes of 0.2 m, classes
# below 5 stems/ha dropped, room for 60 rows.
STAND = (3.0, 3.5, 2000.0, 2.0, 0.2, 5.0, 60.0)


def show(call, table):
    rows = call("Height_distribution_young_pine_with_diameters_Weibull_Siipilehto", *STAND,
                rows=60, cols=3)
    print("Young pine by height class, Siipilehto's Weibull with diameters "
          "(H_gM 3 m, N 2000/ha, D_gM 2 cm)")
    table(["height m", "diameter cm", "stems/ha"], [(h, d, n) for d, h, n in rows], digits=3)
    print(f"{len(rows)} classes, {sum(n for _, _, n in rows):.1f} stems/ha in all\n")
