"""Biomass of a few example trees."""

TREES = [(12.0, 11.0), (20.0, 18.0), (32.0, 26.0)]


def show(call, table):
    print("Stem biomass of pine, Marklund (kg dry mass)")
    table(["d cm", "h m", "stem"],
          [(d, h, call("Biomass_stem_pine_Marklund", d, h)[0][0]) for d, h in TREES])
