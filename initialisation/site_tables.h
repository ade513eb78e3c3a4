// Seedling site tables of pine, spruce and the two birches: per site type
// code 1 to 8, the reference age and stem count and five reference values of
// a young stand, shared by the seedling, missing-value and non-pine models.
#pragma once

#include "codes.h"

// One site type: reference age (a), stem count (1/ha) and the reference
// values R2, R4, R5, R7, R8 of the seedling record positions of the same
// number.  The models use each reference value per year of A_ref.
struct SiteRow {
    double A_ref, N_ref, R2, R4, R5, R7, R8;
};

// Rows for site codes 1 to 8, in that order.
struct SiteTable {
    SiteRow site[8];
};

// The row of a site code: truncated toward zero (a NaN counts as 0), codes
// below 1 take the row of site 1 and codes above 8 that of site 8, so every
// double selects a row of the table.
constexpr const SiteRow &site_row(const SiteTable &table, double site)
{
    return table.site[truncate_code_within(site, 1, 8) - 1];
}

// Each table gives the row of every site code 1 to 8; rows shared by several
// codes are one constant.

// Pine.
inline constexpr SiteRow kPineSites6to8{40, 1600, 6.6, 4.4,  15.5, 5.9, 6.1};
inline constexpr SiteTable kPineSites{{
    // {A_ref, N_ref, R2, R4, R5, R7, R8}
    {15, 2000, 5.7, 9.1,  28,   7.6, 5.3},  // site 1
    {20, 2000, 7,   11.1, 40,   8.4, 6.5},  // site 2
    {20, 1800, 5.6, 6.3,  19,   6.7, 5.2},  // site 3
    {25, 1800, 6.1, 6.4,  20.5, 6.7, 5.6},  // site 4
    {30, 1600, 6.1, 4.8,  15.3, 6.2, 5.6},  // site 5
    kPineSites6to8, kPineSites6to8, kPineSites6to8,  // sites 6, 7 and 8
}};

// Spruce.
inline constexpr SiteRow kSpruceSites6to8{40, 1600, 3.6, 1,    3,    2,   2.7};
inline constexpr SiteTable kSpruceSites{{
    // {A_ref, N_ref, R2, R4, R5, R7, R8}
    {15, 2200, 5.7, 4.9,  16,   5.3, 5.1},  // site 1
    {25, 2000, 7.7, 8.4,  31,   7.3, 6.8},  // site 2
    {25, 2000, 5.9, 3.1,  10.5, 4.4, 5.2},  // site 3
    {30, 1800, 6,   1.9,  6.5,  3.7, 5.3},  // site 4
    {35, 1600, 4.2, 1,    4,    2,   3.6},  // site 5
    kSpruceSites6to8, kSpruceSites6to8, kSpruceSites6to8,  // sites 6, 7 and 8
}};

// White birch.
inline constexpr SiteRow kWhiteBirchSites6to8{20, 2000, 2.6, 1,    5,    2,   2.7};
inline constexpr SiteTable kWhiteBirchSites{{
    // {A_ref, N_ref, R2, R4, R5, R7, R8}
    {10, 2300, 8.5, 6.6,  24,   6,   7.7},  // site 1
    {10, 2000, 6.9, 3,    9,    4.4, 6.2},  // site 2
    {15, 2000, 9.1, 6.8,  27,   6.6, 8.2},  // site 3
    {15, 2000, 7.1, 3.6,  11,   4.8, 6.4},  // site 4
    {20, 2000, 3.9, 2,    10,   3,   3.6},  // site 5
    // sites 6, 7 and 8
    kWhiteBirchSites6to8, kWhiteBirchSites6to8, kWhiteBirchSites6to8,
}};

// Pubescent birch.
inline constexpr SiteRow kPubescentBirchSites1and2{25, 2350, 11,  15.4, 72.4, 9.1, 10};
inline constexpr SiteRow kPubescentBirchSites6to8{25, 2000, 2.3, 2,    5,    2,   2.7};
inline constexpr SiteTable kPubescentBirchSites{{
    // {A_ref, N_ref, R2, R4, R5, R7, R8}
    kPubescentBirchSites1and2, kPubescentBirchSites1and2,  // sites 1 and 2
    {25, 2680, 9.2, 12.8, 49,   7.8, 8.3},  // site 3
    {25, 2730, 6.8, 7.2,  18.9, 5.8, 6.2},  // site 4
    {25, 2000, 3.5, 3,    10,   3,   3.6},  // site 5
    // sites 6, 7 and 8
    kPubescentBirchSites6to8, kPubescentBirchSites6to8, kPubescentBirchSites6to8,
}};
