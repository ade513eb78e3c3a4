"""Biomass of a few example trees of each species group: the tree aggregates
and a few of the component equations behind them."""

# (d cm, h m, age a) of a young, a middle-aged and a mature tree.
TREES = [(8.0, 7.5, 25.0), (20.0, 18.0, 60.0), (32.0, 26.0, 110.0)]
GROUPS = [("pine", 1.0), ("spruce", 2.0), ("birch", 3.0)]
TEMPERATURE_SUM = 1200.0


def show(call, table):
    for group, code in GROUPS:
        print(f"Tree biomass of {group} (Biomass_tree_ZRV, Repola; kg dry mass, density kg/m3)")
        table(["d cm", "h m", "age", "density", "stump", "roots", "branches", "foliage"],
              [(d, h, a, *call("Biomass_tree_ZRV", d, h, a, code, TEMPERATURE_SUM, cols=5)[0])
               for d, h, a in TREES])

    print("Yasso fractions (Biomass_tree_Yasso_ZRV): foliage share and stem bark, kg")
    table(["species", "d cm", "h m", "foliage", "foliage part", "stem bark"],
          [(group, d, h, *call("Biomass_tree_Yasso_ZRV", d, h, a, code, TEMPERATURE_SUM, cols=7)[0][4:])
           for group, code in GROUPS for d, h, a in TREES[1:]])

    print("Biomass_tree_KV_ZRV (Repola_Ojansuu, Petersson_Stohl stump for pine)")
    table(["species", "d cm", "h m", "density", "stump value", "branches", "foliage"],
          [(group, d, h, *[v for i, v in enumerate(call("Biomass_tree_KV_ZRV", d, h, a, code,
                                                        TEMPERATURE_SUM, cols=5)[0]) if i != 2])
           for group, code in GROUPS for d, h, a in TREES[1:]])

    print("Stem of pine by three equation families (kg)")
    table(["d cm", "h m", "stem Marklund", "stem wood Repola", "bark Repola", "stump+roots P-S"],
          [(d, h, call("Biomass_stem_pine_Marklund", d, h)[0][0],
            call("Biomass_stem_wood_pine_Repola", d, h)[0][0],
            call("Biomass_stem_bark_pine_Repola", d, h)[0][0],
            call("Biomass_stump_and_roots_pine_Petersson_Stohl", d)[0][0])
           for d, h, _ in TREES])

    print("Stem basic density, Repola_Ojansuu (kg/m3)")
    table(["d cm", "age", "pine s=1000", "pine s=1300", "spruce", "birch"],
          [(d, a, call("Density_stem_pine_Repola_Ojansuu", d, a, 1000.0)[0][0],
            call("Density_stem_pine_Repola_Ojansuu", d, a, 1300.0)[0][0],
            call("Density_stem_spruce_Repola_Ojansuu", d, a)[0][0],
            call("Density_stem_birch_Repola_Ojansuu", d, a)[0][0])
           for d, _, a in TREES])
