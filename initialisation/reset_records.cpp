// Reset records: the fixed new values of one variable group of a computation
// unit, stratum or tree, written when the simulation creates it or when an
// event (cutting, regeneration, ingrowth, natural removal, final harvest)
// makes the group obsolete.
#include "frame.h"

namespace {

// A run of consecutive positions: `count` positions set to `value`, or left
// as the caller had them when `written` is false.
struct Run {
    int count;
    double value;
    bool written;
};

constexpr Run zeros(int count) { return {count, 0.0, true}; }
constexpr Run ones(int count) { return {count, 1.0, true}; }
constexpr Run nines(int count) { return {count, 99.0, true}; }
constexpr Run missing(int count) { return {count, -999.0, true}; }
constexpr Run skipped(int count) { return {count, 0.0, false}; }

constexpr int kMaxRuns = 8;

// One record: its row length and its runs from position 0 upward.
struct ResetRecord {
    int length;
    Run runs[kMaxRuns];
};

// The runs of a record cover its row exactly.
constexpr bool covers_row(const ResetRecord &r)
{
    int total = 0;
    for (const Run &run : r.runs) total += run.count;
    return total == r.length;
}

int write_record(const ResetRecord &r, int *n_rows, double *result)
{
    int position = 0;
    for (const Run &run : r.runs) {
        for (int i = 0; i < run.count; ++i, ++position)
            if (run.written) result[position] = run.value;
    }
    *n_rows = 1;
    return 1;
}

constexpr ResetRecord kAfterClearcutCompUnit{33, {zeros(31), nines(1), zeros(1)}};
constexpr ResetRecord kAfterSeedtreecutCompUnit{9, {zeros(9)}};
constexpr ResetRecord kAfterRemovingSeedtrees1CompUnit{
    16, {zeros(13), ones(1), zeros(1), nines(1)}};
constexpr ResetRecord kAfterRemovingSeedtrees2CompUnit{7, {zeros(7)}};
constexpr ResetRecord kInitTree{14, {zeros(13), ones(1)}};
constexpr ResetRecord kInitStratum{33, {zeros(17), ones(2), zeros(2), skipped(1), zeros(11)}};
constexpr ResetRecord kInitCompUnit{91, {zeros(30), missing(10), zeros(26), nines(1), zeros(24)}};
constexpr ResetRecord kAfterArtifRegenerationCompUnit{
    72, {zeros(38), missing(10), zeros(13), ones(2), nines(1), ones(1), zeros(7)}};
constexpr ResetRecord kAfterNaturRegenerationOrIngrowthStratum{38, {zeros(24), ones(2), zeros(12)}};
constexpr ResetRecord kAfterNaturRegenerationCompUnit{
    63, {zeros(32), missing(10), zeros(12), ones(1), nines(1), zeros(7)}};
constexpr ResetRecord kBeforeNaturalRemovalCompUnit{16, {zeros(16)}};
constexpr ResetRecord kAfterFinalHarvestsCompUnit{14, {missing(10), zeros(4)}};

static_assert(covers_row(kAfterClearcutCompUnit) && covers_row(kAfterSeedtreecutCompUnit) &&
              covers_row(kAfterRemovingSeedtrees1CompUnit) &&
              covers_row(kAfterRemovingSeedtrees2CompUnit) && covers_row(kInitTree) &&
              covers_row(kInitStratum) && covers_row(kInitCompUnit) &&
              covers_row(kAfterArtifRegenerationCompUnit) &&
              covers_row(kAfterNaturRegenerationOrIngrowthStratum) &&
              covers_row(kAfterNaturRegenerationCompUnit) &&
              covers_row(kBeforeNaturalRemovalCompUnit) && covers_row(kAfterFinalHarvestsCompUnit));

}  // namespace

#define RESET_RECORD(name, record) \
    int name(MODEL_TAIL) { return write_record(record, n_rows, result); }

RESET_RECORD(Assign_to_zero_after_clearcut_comp_unit_ZRV, kAfterClearcutCompUnit)
RESET_RECORD(Assign_to_zero_after_seedtreecut_comp_unit_ZRV, kAfterSeedtreecutCompUnit)
RESET_RECORD(Assign_to_zero_after_removing_seedtrees1_comp_unit_ZRV,
             kAfterRemovingSeedtrees1CompUnit)
RESET_RECORD(Assign_to_zero_after_removing_seedtrees2_comp_unit_ZRV,
             kAfterRemovingSeedtrees2CompUnit)
RESET_RECORD(Assign_init_values_tree_ZRV, kInitTree)
RESET_RECORD(Assign_init_values_stratum_ZRV, kInitStratum)
RESET_RECORD(Assign_init_values_comp_unit_ZRV, kInitCompUnit)
RESET_RECORD(Assign_variable_values_after_artif_regeneration_comp_unit_ZRV,
             kAfterArtifRegenerationCompUnit)
RESET_RECORD(Assign_variable_values_after_natur_regeneration_or_ingrowth_stratum_ZRV,
             kAfterNaturRegenerationOrIngrowthStratum)
RESET_RECORD(Assign_variable_values_after_natur_regeneration_comp_unit_ZRV,
             kAfterNaturRegenerationCompUnit)
RESET_RECORD(Assign_to_zero_before_natural_removal_comp_unit_ZRV, kBeforeNaturalRemovalCompUnit)
RESET_RECORD(Assign_after_final_harvests_comp_unit_ZRV, kAfterFinalHarvestsCompUnit)

#undef RESET_RECORD
