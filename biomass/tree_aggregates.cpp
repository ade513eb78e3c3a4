// Tree biomass aggregates: the per-tree figures the simulator keeps (stem
// density, stump, roots, branches, foliage), made of the component
// equations, and the bark of the stump from a bark ratio.
//
// The components are called as models of their own, each into a one-double
// temporary of this call with multiplier 1.  The temporaries live in the
// call's own frame, so there is nothing to allocate and nothing to release.
// The first component that fails ends the call; its messages are already in
// err_text and no result is written.
#include "frame.h"

namespace {

enum class Group { pine, spruce, birch };

// Codes 1 and 8 are pine, 2 spruce, anything else (NaN too) birch.
Group species_group(double species)
{
    if (species == 1.0 || species == 8.0) return Group::pine;
    if (species == 2.0) return Group::spruce;
    return Group::birch;
}

// The component values of one tree, one temporary per step.
struct Steps {
    double density, living_branches, foliage, dead_branches, stem_bark, stump, roots;
};

// The steps of Biomass_tree_ZRV (and Biomass_tree_Yasso_ZRV with the stem
// bark step), in their order; returns 0 at the first step that fails.
int repola_steps(double d, double h, double a, Group group, double s, bool with_stem_bark,
                 Steps &v, int *n_rows, char *err_text, int aux_int, double aux_real)
{
// Each step's call: the composite's tail, its own temporary, multiplier 1.
#define INTO(slot) n_rows, &v.slot, err_text, aux_int, aux_real, 1.0
#define STEP(call) \
    if (!(call)) return 0
    switch (group) {
    case Group::pine:
        STEP(Density_stem_pine_Repola_Ojansuu(d, a, s, INTO(density)));
        STEP(Biomass_living_branches_pine_Repola(d, h, INTO(living_branches)));
        STEP(Biomass_needles_pine_Repola(d, h, INTO(foliage)));
        STEP(Biomass_dead_branches_pine_Repola(d, INTO(dead_branches)));
        if (with_stem_bark)
            STEP(Biomass_stem_bark_pine_Repola(d, h, INTO(stem_bark)));
        STEP(Biomass_stump_pine_Repola(d, INTO(stump)));
        STEP(Biomass_roots_pine_Repola(d, INTO(roots)));
        break;
    case Group::spruce:
        STEP(Density_stem_spruce_Repola_Ojansuu(d, a, INTO(density)));
        STEP(Biomass_living_branches_spruce_Repola(d, h, INTO(living_branches)));
        STEP(Biomass_needles_spruce_Repola(d, h, INTO(foliage)));
        STEP(Biomass_dead_branches_spruce_Repola(d, h, INTO(dead_branches)));
        if (with_stem_bark)
            STEP(Biomass_stem_bark_spruce_Repola(d, h, INTO(stem_bark)));
        STEP(Biomass_stump_spruce_Repola(d, INTO(stump)));
        STEP(Biomass_roots_spruce_Repola(d, INTO(roots)));
        break;
    case Group::birch:
        STEP(Density_stem_birch_Repola_Ojansuu(d, a, INTO(density)));
        STEP(Biomass_living_branches_birch_Repola(d, h, INTO(living_branches)));
        STEP(Biomass_foliage_birch_Repola(d, INTO(foliage)));
        STEP(Biomass_dead_branches_birch_Repola(d, INTO(dead_branches)));
        if (with_stem_bark)
            STEP(Biomass_stem_bark_birch_Repola(d, h, INTO(stem_bark)));
        STEP(Biomass_stump_birch_Repola(d, INTO(stump)));
        STEP(Biomass_roots_birch_Repola(d, h, INTO(roots)));
        break;
    }
#undef STEP
#undef INTO
    return 1;
}

}  // namespace

int Biomass_tree_ZRV(double d, double h, double a, double species, double s, MODEL_TAIL)
{
    if (a == 0) a = 1;
    Steps v{};
    if (!repola_steps(d, h, a, species_group(species), s, false, v, n_rows, err_text, aux_int, aux_real))
        return 0;
    *n_rows = 1;
    result[0] = v.density;
    result[1] = v.stump;
    result[2] = v.roots;
    result[3] = v.living_branches + v.dead_branches;
    result[4] = v.foliage;
    return 1;
}

int Biomass_tree_Yasso_ZRV(double d, double h, double a, double species, double s, MODEL_TAIL)
{
    if (a == 0) a = 1;
    Steps v{};
    const Group group = species_group(species);
    if (!repola_steps(d, h, a, group, s, true, v, n_rows, err_text, aux_int, aux_real)) return 0;
    const double foliage_part = group == Group::spruce ? v.foliage * 0.3 : v.foliage * 0.5;
    *n_rows = 1;
    result[0] = v.density;
    result[1] = v.stump;
    result[2] = v.roots;
    result[3] = v.living_branches + v.dead_branches;
    result[4] = v.foliage;
    result[5] = foliage_part;
    result[6] = v.stem_bark;
    return 1;
}

int Biomass_tree_KV_ZRV(double d, double h, double a, double species, double s, MODEL_TAIL)
{
    if (a == 0) a = 1;
    Steps v{};
    double stump_value;
#define INTO(slot) n_rows, &v.slot, err_text, aux_int, aux_real, 1.0
#define STEP(call) \
    if (!(call)) return 0
    switch (species_group(species)) {
    case Group::pine:
        STEP(Density_stem_pine_Repola_Ojansuu(d, a, s, INTO(density)));
        STEP(Biomass_living_branches_pine_Repola_Ojansuu(d, h, INTO(living_branches)));
        STEP(Biomass_needles_pine_Repola_Ojansuu(d, h, INTO(foliage)));
        STEP(Biomass_dead_branches_pine_Repola_Ojansuu(d, INTO(dead_branches)));
        // Stump with roots, of which 0.8 is kept as the stump value.
        STEP(Biomass_stump_and_roots_pine_Petersson_Stohl(d, INTO(stump)));
        stump_value = v.stump * 0.8;
        break;
    case Group::spruce:
        STEP(Density_stem_spruce_Repola_Ojansuu(d, a, INTO(density)));
        STEP(Biomass_living_branches_spruce_Repola_Ojansuu(d, h, INTO(living_branches)));
        STEP(Biomass_needles_spruce_Repola_Ojansuu(d, h, INTO(foliage)));
        STEP(Biomass_dead_branches_spruce_Repola_Ojansuu(d, h, INTO(dead_branches)));
        STEP(Biomass_stump_spruce_Repola_Ojansuu(d, INTO(stump)));
        STEP(Biomass_roots_spruce_Repola_Ojansuu(d, INTO(roots)));
        stump_value = v.roots * 0.5 + v.stump;
        break;
    case Group::birch:
        STEP(Density_stem_birch_Repola_Ojansuu(d, a, INTO(density)));
        STEP(Biomass_living_branches_birch_Repola_Ojansuu(d, h, INTO(living_branches)));
        STEP(Biomass_foliage_birch_Repola_Ojansuu(d, INTO(foliage)));
        STEP(Biomass_dead_branches_birch_Repola_Ojansuu(d, INTO(dead_branches)));
        STEP(Biomass_stump_birch_Repola_Ojansuu(d, INTO(stump)));
        STEP(Biomass_roots_birch_Repola_Ojansuu(d, h, INTO(roots)));
        stump_value = v.roots * 0.5 + v.stump;
        break;
    }
#undef STEP
#undef INTO
    *n_rows = 1;
    result[0] = v.density;
    result[1] = stump_value;
    result[2] = 0;
    result[3] = v.living_branches + v.dead_branches;
    result[4] = v.foliage;
    return 1;
}

// Bark of the stump: the stump mass m3 times the bark ratio m2 / m1 of a
// reference mass m1 with bark mass m2.  No checks; m1 = 0 gives the IEEE
// result of the division.
int Biomass_stump_bark_ZRV(double m1, double m2, double m3, MODEL_TAIL)
{
    double ratio = m2 / m1;
    double value = m3 * ratio;
    return store_scalar(value, multiplier, n_rows, result);
}
