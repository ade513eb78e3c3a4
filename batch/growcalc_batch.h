/* growcalc_batch.h: every model of libgrowcalc and libseedcalc over whole
 * columns of inputs, on several threads, with a status per item.
 *
 * The engine calls the very functions that libgrowcalc (and, on request,
 * libseedcalc) export, once per item, so every batch result is bit for bit
 * the result of the same single call.  Nothing here keeps state between
 * calls: two batches may run at once from different threads.  No function
 * throws, aborts or writes outside what the caller handed in; a failure is a
 * status.
 *
 *     gcb_column in[2] = {{d, sizeof *d}, {h, sizeof *h}};   // n trees; strides in bytes
 *     gcb_column mult  = {&one, 0};                   // stride 0: one value for all
 *     gcb_options opt  = GCB_OPTIONS_INIT;            // every option at its default
 *     opt.threads = 4;
 *     gcb_result *r = NULL;
 *     int rc = gcb_evaluate("Biomass_stem_pine_Marklund", n, in, 2, mult, &opt, &r);
 *     if (rc == GCB_OK) {
 *         const double *v = gcb_result_values(r);     // n values, item order
 *         const int *st = gcb_result_status(r);       // 1 = the model returned 1
 *         ...
 *         gcb_result_free(r);
 *     } else fprintf(stderr, "%s\n", gcb_error_text(rc));
 *
 * Versions.  GCB_VERSION is the interface this header describes and
 * gcb_version() the one the library implements; a caller checks at load
 * that the major numbers agree and that the library's minor number is at
 * least its own.  A minor version adds functions, options and statuses; a
 * major version changes what is there.  Options grow at the end of
 * gcb_options, whose size field (set by GCB_OPTIONS_INIT) tells the engine
 * which of them the caller knows: an option past that size takes its
 * default, so a caller built against an older header keeps working.
 *
 * Layout of a result.  Every item's rows lie in item order in one array of
 * gcb_result_columns() doubles per row; the rows of item i are
 * offsets[i] .. offsets[i+1]-1.  Models of a fixed row count (scalar models
 * among them) are dense: every item owns exactly gcb_model_rows() rows
 * (offsets[i] = i * rows), NaN where the item failed, in rows past the
 * n_rows its call set, and where the model left a position unwritten.  Models whose rows are bounded by an input
 * (max_class_count, HEIGHT_CLASS_NUM) are ragged: an item owns the rows the
 * model wrote, none when it was not called or failed, and memory grows with the rows
 * produced, never with n times the bound.  gcb_result_counts() gives the
 * n_rows each model call set (0 where it failed or set none).
 */
#ifndef GROWCALC_BATCH_H
#define GROWCALC_BATCH_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  define GCB_API __declspec(dllexport)
#elif defined(__GNUC__)
#  define GCB_API __attribute__((visibility("default")))
#else
#  define GCB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The interface version: major * 10000 + minor * 100 + patch. */
#define GCB_VERSION_MAJOR 2
#define GCB_VERSION_MINOR 3
#define GCB_VERSION_PATCH 0
#define GCB_VERSION (GCB_VERSION_MAJOR * 10000 + GCB_VERSION_MINOR * 100 + GCB_VERSION_PATCH)

/* The version of the library as loaded (GCB_VERSION of its build). */
GCB_API int gcb_version(void);

/* Status of a whole gcb_evaluate call. */
enum {
    GCB_OK = 0,               /* the batch ran; see the item statuses */
    GCB_UNKNOWN_MODEL = 1,    /* no model of that name */
    GCB_WRONG_LIBRARY = 2,    /* the model is not in that library, or the library is not "growcalc"/"seedcalc" */
    GCB_LIBRARY_MISSING = 3,  /* libseedcalc could not be loaded */
    GCB_BAD_ARGUMENT = 4,     /* n < 0, wrong input count, a NULL column with n > 0, NULL out, bad options
                                 (a size below that of its first field, an option this library does not
                                 know set past its own size, a negative count, an unknown missing mode) */
    GCB_NO_MEMORY = 5,        /* the result could not be allocated */
    GCB_CANCELLED = 6,        /* *options->cancel was set; no result is returned */
    GCB_INTERNAL_ERROR = 7    /* a fault of the library, not of its input (the stand kernel's
                                 gcb_stands_error names it); please report it */
};

/* Status of one item. */
enum {
    GCB_ITEM_FAILED = 0,      /* the model returned 0; its text is gcb_result_text() */
    GCB_ITEM_OK = 1,          /* the model returned 1 */
    GCB_ITEM_REFUSED = -1,    /* not called: its row bound is NaN, infinite or above GCB_MAX_ROWS */
    GCB_ITEM_NO_MEMORY = -2,  /* no room for its rows: not called, or its rows not kept */
    GCB_ITEM_MISSING = -3     /* not called: an input its model reads is NaN ("missing input NAME") */
};

/* What an item with a NaN in an input its model reads does (options.missing). */
enum {
    GCB_MISSING_REPORT = 0,   /* it is not called; its status is GCB_ITEM_MISSING */
    GCB_MISSING_PROPAGATE = 1 /* it is called: NaN passes the models' checks as the models define */
};

/* Largest row bound an item may ask for; a larger one is refused before the call. */
#define GCB_MAX_ROWS 100000
/* Room each call gets for its error text (the models deliver at most 2048 characters per check set). */
#define GCB_TEXT_CAPACITY 8192

typedef struct gcb_result gcb_result;

/* One input column: item i reads the double at (const char *)data + i * stride.
 * The stride counts bytes, as NumPy's strides do: it may be negative, and
 * neither it nor data need be a multiple of 8 (a field of a record array
 * is read in place); stride 0 broadcasts the double at data. */
typedef struct gcb_column {
    const void *data;
    int64_t stride;
} gcb_column;

/* Options of one batch.  Start from GCB_OPTIONS_INIT (every option at its
 * default, size set) and set what you need; NULL options are all defaults. */
typedef struct gcb_options {
    size_t size;              /* sizeof(gcb_options) as the caller's header has it */
    int threads;              /* worker threads; 0 = gcb_default_threads() */
    int64_t chunk;            /* items per chunk; 0 = the engine's choice */
    const char *library;      /* "growcalc" (also NULL) or "seedcalc" */
    int aux_int;              /* passed to every call as given */
    double aux_real;          /* passed to every call as given */
    volatile int *cancel;     /* optional: set to nonzero to stop between chunks */
    volatile int64_t *done;   /* optional: items finished so far, updated per chunk */
    int missing;              /* GCB_MISSING_REPORT (0) or GCB_MISSING_PROPAGATE */
} gcb_options;

#define GCB_OPTIONS_INIT {sizeof(gcb_options), 0, 0, NULL, 0, 0.0, NULL, NULL, GCB_MISSING_REPORT}

/* Worker threads of a batch whose options ask for 0: GROWCALC_THREADS when
 * it is set to a whole number of at least 1, else the CPUs the process may
 * run on (its affinity mask).  -1 when GROWCALC_THREADS is set to anything
 * else: a batch then runs on the CPUs of the mask, and a caller that can
 * tell its user (the Python package) refuses the setting. */
GCB_API int gcb_default_threads(void);

/* The catalogue as the engine knows it: models by index 0 .. gcb_model_count()-1. */
GCB_API int gcb_model_count(void);
GCB_API int gcb_model_find(const char *name);            /* index, or -1 */
GCB_API const char *gcb_model_name(int model);          /* NULL for a bad index */
GCB_API int gcb_model_inputs(int model);                /* number of inputs; -1 for a bad index */
GCB_API int gcb_model_columns(int model);               /* doubles per result row */
GCB_API int gcb_model_rows(int model);                  /* fixed row count, or 0 when bounded */
GCB_API int gcb_model_bound_input(int model);           /* position of the bounding input, or -1 */
GCB_API int gcb_model_min_rows(int model);              /* rows a call always gets room for */
GCB_API int gcb_model_reads_multiplier(int model);      /* 1 if the model scales by multiplier */
GCB_API int gcb_model_in_library(int model, const char *library);
/* Rows one call of the model gets room for, given its bound input's value:
 * the fixed row count, or max(ceil(bound), min_rows) for a finite bound of
 * at most GCB_MAX_ROWS (min_rows below 0); -1 when the bound is refused.
 * Every caller of the exports sizes its buffers by this one rule. */
GCB_API int64_t gcb_row_capacity(int model, double bound);
/* What the engine does with one item before it calls the model, given the
 * item's inputs (gcb_model_inputs() of them, in input order) and a missing
 * mode: GCB_ITEM_OK, with the rows the call gets room for in *rows; or
 * GCB_ITEM_MISSING or GCB_ITEM_REFUSED, with the item's text in text (at
 * most size bytes with its NUL; truncated to fit).  A bad model index, mode
 * or pointer gives GCB_ITEM_REFUSED and the text "bad argument". */
GCB_API int gcb_item_check(int model, const double *inputs, int missing, int64_t *rows, char *text,
                           size_t size);

/* Runs the model over n items.  inputs holds n_inputs columns in the
 * model's input order; multiplier is a column too.  On GCB_OK *out holds
 * the result, to be released with gcb_result_free; otherwise *out is NULL. */
GCB_API int gcb_evaluate(const char *model, int64_t n, const gcb_column *inputs, int n_inputs,
                         gcb_column multiplier, const gcb_options *options, gcb_result **out);
/* The same for a model of a fixed row count, into the caller's storage:
 * values (n * gcb_model_rows() * gcb_model_columns() doubles, laid out as
 * gcb_result_values() would be), status (n ints) and, unless NULL, counts
 * (n ints).  *out then holds the texts of the items that did not succeed
 * (gcb_result_failed, gcb_result_failed_items, gcb_result_text); its
 * values, status and counts are the caller's arrays and its offsets NULL.
 * A row-bounded model gives GCB_BAD_ARGUMENT: use gcb_evaluate. */
GCB_API int gcb_evaluate_into(const char *model, int64_t n, const gcb_column *inputs, int n_inputs,
                              gcb_column multiplier, const gcb_options *options, double *values,
                              int *status, int *counts, gcb_result **out);
/* One line of text for a call status. */
GCB_API const char *gcb_error_text(int status);

GCB_API int64_t gcb_result_items(const gcb_result *r);
GCB_API int gcb_result_columns(const gcb_result *r);
GCB_API int64_t gcb_result_rows(const gcb_result *r);            /* rows of all items */
GCB_API const double *gcb_result_values(const gcb_result *r);    /* rows * columns doubles */
GCB_API const int64_t *gcb_result_offsets(const gcb_result *r);  /* items + 1 */
GCB_API const int *gcb_result_counts(const gcb_result *r);       /* items */
GCB_API const int *gcb_result_status(const gcb_result *r);       /* items */
GCB_API int64_t gcb_result_failed(const gcb_result *r);          /* items whose status is not GCB_ITEM_OK */
/* The failed items in increasing order (gcb_result_failed() of them). */
GCB_API const int64_t *gcb_result_failed_items(const gcb_result *r);
/* The text of an item that did not succeed: the model's own text for a
 * failed item, the engine's for one it did not call; "" for any other item. */
GCB_API const char *gcb_result_text(const gcb_result *r, int64_t item);
GCB_API void gcb_result_free(gcb_result *r);

/* ---- Bucking of whole columns of trees --------------------------------
 *
 * gcb_assortments cuts every tree of a column into the logs of greatest
 * value with the stem taper and bucking arithmetic of the stemcut module:
 * each tree's row is bit for bit what growcalc.stem.profile(species, dbh,
 * height, step) and best_bucking(stem, log types) give for it.  A stem's
 * points are the stump itself (volume 0) and then the upper ends of
 * sections of `step` m up to the top (ceil(height / step) + 1 of them), so
 * that logs start at the stump and each log's volume is the stem's between
 * its ends.  (stemcut's bucking_algorithm on a compute_treestem profile has
 * its first point one section above the stump and gives the butt log the
 * volume from the stump: the package's bucking differs from it there.)
 * Diameters are over bark, and so are all volumes (m3).
 *
 * Inputs: n trees as columns (species code, dbh cm, height m, and an
 * optional weight, typically stems/ha: data NULL weighs every tree 1), a log
 * type table of n_log_types rows of GCB_LOG_TYPE_COLUMNS doubles, row-major:
 * identifier, smallest top diameter (cm, over bark), length (m), price per
 * m3.  Several lengths of one assortment are several rows.  The table is
 * refused (GCB_BAD_ARGUMENT) unless every number is finite, every length is
 * at least one section (step), and the identifiers differ.
 *
 * Output into the caller's storage: values holds n rows of
 * GCB_ASSORTMENT_COLUMNS(n_log_types) doubles, each multiplied by the tree's
 * weight; status n ints.  A row is
 *   [GCB_ASSORT_STEM_VOLUME]   stem volume, m3
 *   [GCB_ASSORT_LOG_VOLUME]    volume of all logs of the best bucking, m3
 *   [GCB_ASSORT_LEFTOVER]      stem volume - log volume, m3
 *   [GCB_ASSORT_VALUE]         value of the best bucking
 *   [GCB_ASSORT_TYPES + j]                volume of the logs of type j, m3
 *   [GCB_ASSORT_TYPES + n_log_types + j]  their value
 * with the logs of a type summed from the butt upward.  A tree that is not
 * a stem (species not a whole number of the int range, dbh or height not
 * finite, dbh <= 0, height <= 1.3) has status GCB_ITEM_FAILED, one that needs
 * more than GCB_MAX_SECTIONS sections GCB_ITEM_REFUSED; their rows are NaN.
 * threads 0 takes the CPUs the process may run on; a nonzero *cancel stops
 * the work between chunks (GCB_CANCELLED, the storage then partly written).
 */
#define GCB_LOG_TYPE_COLUMNS 4
#define GCB_MAX_SECTIONS 100000
enum {
    GCB_ASSORT_STEM_VOLUME = 0,
    GCB_ASSORT_LOG_VOLUME = 1,
    GCB_ASSORT_LEFTOVER = 2,
    GCB_ASSORT_VALUE = 3,
    GCB_ASSORT_TYPES = 4
};
#define GCB_ASSORTMENT_COLUMNS(n_log_types) (GCB_ASSORT_TYPES + 2 * (n_log_types))

GCB_API int gcb_assortments(int64_t n, gcb_column species, gcb_column dbh, gcb_column height,
                            gcb_column weight, const double *log_types, int n_log_types, double step,
                            int threads, volatile int *cancel, double *values, int *status);

/* ---- The stand kernel: a block of strata to tree lists and totals ------
 *
 * One block of strata in (whole stands: every stratum of a stand that the
 * block names is in it), eight tables out:
 *   trees     the tree list: one row per diameter class (height class for
 *             a young stratum) with its biomass, volumes, assortments, carbon
 *   strata    the totals of every stratum that succeeded, and its means
 *   stands    totals per stand, main species, dominant height, thinning
 *             status, development class
 *   failures  the strata that failed: stage, model, text and their inputs
 *   warnings  plausibility warnings: inputs outside their realistic ranges
 *   proposals one row per stand: the operation proposed ("none", "thinning",
 *             "regeneration felling"), its removal and the stand after it,
 *             and a regeneration felling's new stand (stands_proposals.cpp)
 *   removals  the trees the proposals remove, by class (with options.removals)
 *   holding   one row: the block's sums of the stands' totals (a caller of
 *             several blocks adds the blocks' rows, in block order)
 * Every number is what the models of the catalogue give for the stratum,
 * the same bytes for every caller (the Python and R packages call this).
 *
 * Inputs: n strata as GCB_STAND_INPUTS columns in the order below (names
 * from gcb_stands_input_name); a column whose data is NULL is one the
 * stand table does not have (NaN in every item, and no plausibility check
 * of it).  NaN is a missing value.  stand[i] numbers the stand of stratum i
 * (any int64 values, equal for the strata of one stand) and row[i] is the
 * stratum's position in the caller's input (the tables are in row order;
 * stands in order of their first stratum).  The kernel completes what a
 * table may leave out: N and A missing are 0 (not measured, estimated),
 * BA_total missing is the sum of the stand's finite BA (at most 1e150),
 * delta_var missing is D_gM, temperature_sum missing options.temperature_sum.
 * area (ha) and regeneration_species (a species code) belong to the stand:
 * it takes the value of its first stratum in row order that gives one.
 *
 * Identifiers.  The tables' "stand" and "stratum" columns are int64 block
 * positions (0 .. n-1) of the stratum a row belongs to (for a stand: its
 * first stratum that succeeded, else its first that failed): the caller
 * puts its own identifiers, and any columns it carries through, in their
 * place.  "row" is row[] of that stratum.
 *
 * Heights.  gcb_stands_begin prepares the block and makes the tree lists;
 * gcb_stands_classes gives the stratum (block position) and diameter of
 * every class that needs a height; gcb_stands_finish takes one height per
 * such class (NULL: the kernel's curve through breast height and the median
 * tree, h = 1.3 + (H_gM - 1.3) (d / D_gM)^0.6, "median_tree_height") and
 * makes the tables.  A caller with its own height function calls it between
 * the two; height_name names it in the failures of the height stage.
 *
 * The contract.  The model catalogue's stand schema (models/stands.json)
 * describes every input, option and table column (type, unit, whether it
 * is summed) and the texts read as a missing cell; the build holds the
 * enumerations below and gcb_stands_options to it (order, types, defaults),
 * and the packages' lists and units are made from it.
 *
 * Columns: double, int64, bool (one byte, 0 or 1) or text.  A text column
 * is stored as int32 codes into its own list of distinct texts
 * (gcb_tables_text): codes[r] is row r's text.
 */
enum {
    GCB_STAND_SPECIES, GCB_STAND_BA, GCB_STAND_N, GCB_STAND_D_GM, GCB_STAND_H_GM, GCB_STAND_AGE,
    GCB_STAND_A, GCB_STAND_SITE, GCB_STAND_BA_TOTAL, GCB_STAND_DELTA_VAR, GCB_STAND_TEMPERATURE_SUM,
    GCB_STAND_REGION, GCB_STAND_SOIL, GCB_STAND_D_LIM, GCB_STAND_T_LIM, GCB_STAND_H_X, GCB_STAND_H_ARI,
    GCB_STAND_AREA, GCB_STAND_REGENERATION_SPECIES,
    GCB_STAND_INPUTS
};
/* "species", "BA", "N", "D_gM", ... ; NULL for a bad index. */
GCB_API const char *gcb_stands_input_name(int input);

enum { GCB_TABLE_TREES, GCB_TABLE_STRATA, GCB_TABLE_STANDS, GCB_TABLE_FAILURES, GCB_TABLE_WARNINGS,
       GCB_TABLE_PROPOSALS, GCB_TABLE_REMOVALS, GCB_TABLE_HOLDING, GCB_TABLES };
enum { GCB_COLUMN_DOUBLE, GCB_COLUMN_INT64, GCB_COLUMN_BOOL, GCB_COLUMN_TEXT };
/* "trees", "strata", "stands", "failures", "warnings", "proposals",
 * "removals", "holding"; NULL for a bad index. */
GCB_API const char *gcb_table_name(int table);

/* Species groups of the log types (those of the taper curves: pine codes
 * 1 and 8, spruce 2, birch every other code). */
enum { GCB_GROUP_PINE, GCB_GROUP_SPRUCE, GCB_GROUP_BIRCH };

/* A row of a log type table, the one shape of the kernel's log types (the
 * options' log_types, the default table). */
typedef struct gcb_log_type {
    int group;                       /* GCB_GROUP_* */
    const char *assortment;          /* a plain name: sawlog, pulpwood, ... */
    double min_top;                  /* smallest top diameter, cm over bark */
    double length;                   /* m */
    double price;                    /* per m3 */
} gcb_log_type;

/* Options of a block.  Start from GCB_STANDS_OPTIONS_INIT, or fill with
 * gcb_stands_options_init (every option at its default, size set), and set
 * what you need.  The size field tells the kernel which options the caller
 * knows: an option past that size takes its default, so a caller built
 * against an older header keeps working, and the kernel never writes past
 * the caller's size (options grow at the end of the struct).  Log types:
 * n_log_types rows of gcb_log_type in log_types (version 2.2's callers give
 * them as parallel arrays log_group ... log_price instead: one of the two,
 * not both); n_log_types = -1 takes the default table
 * (gcb_stands_default_log_types: customary assortments, each in the
 * lengths harvesters cut).  An assortment may have many rows: one per
 * length it is cut in, and a price matrix by top-diameter class and
 * length is a row per cell with the class's lower limit as its smallest
 * top.  Every class is bucked into the most valuable chain of its group's
 * rows, a log priced by the best row whose top and length it meets; each
 * (group, assortment, smallest top, length) is given once.  The volume and
 * value columns are per assortment name (summed over its rows).
 * Regeneration limits: rows of (species, site, D_lim, T_lim), row-major. */
typedef struct gcb_stands_options {
    size_t size;                     /* sizeof(gcb_stands_options) as the caller's header has it */
    int threads;                     /* 0 = gcb_default_threads() */
    volatile int *cancel;            /* optional: nonzero stops the work (GCB_CANCELLED) */
    volatile int64_t *done;          /* optional: strata finished so far */
    int kv;                          /* 1: the stand management group's selector and aggregate */
    int yasso;                       /* 1: the aggregate with the Yasso fractions (not with kv) */
    double class_width;              /* cm (2) */
    int max_class_count;             /* (60) */
    double min_class_N;              /* 1/ha (1) */
    double lower_bound;              /* cm, Johnson SB lower end (0) */
    double N_model;                  /* 0: percent-point models with measured N, else Johnson SB (0) */
    double temperature_sum;          /* degree days where the table has none (1200) */
    int strict_ranges;               /* 1: every plausibility warning fails its stratum */
    int n_log_types;                 /* -1: the default table */
    const int *log_group;
    const char *const *log_assortment;
    const double *log_min_top;
    const double *log_length;
    const double *log_price;
    double bucking_step;             /* m (0.1) */
    double carbon_fraction;          /* carbon per dry mass, in (0, 1] (0.5) */
    double region;                   /* where the table has none: 1 southern Finland */
    double soil;                     /* where the table has none: 0 mineral soil */
    int n_regeneration_limits;
    const double *regeneration_limits;
    double young_class_width;        /* m, the Weibull height models of young strata (0.5) */
    int young_classes;               /* classes of the normal height models (10) */
    double young_sd_code;            /* 1 narrow, other wide normal height distribution (2) */
    int model_lists;                 /* 1: the selector's own tree lists (a percent-point list keeps
                                        the measured N); 0: every list keeps the stratum's BA (0) */
    double regeneration_weight;      /* w of Regeneration_dgm_limit_KV between the ends of the
                                        built-in limits' ranges, in [0, 1] (0.5: the middle) */
    int thinning_type;               /* GCB_THINNING_*: which classes a proposed thinning takes (from below) */
    int removals;                    /* 1: the removals table lists the trees the proposals remove (0) */
    const gcb_log_type *log_types;   /* n_log_types rows (NULL: the parallel arrays above, if any) */
} gcb_stands_options;

/* How a proposed thinning takes its basal area (options.thinning_type). */
enum { GCB_THINNING_FROM_BELOW, GCB_THINNING_FROM_ABOVE, GCB_THINNING_EVEN };

/* Every option at its default (the catalogue's, models/stands.json), size set. */
#define GCB_STANDS_OPTIONS_INIT                                                                     \
    {sizeof(gcb_stands_options), 0, NULL, NULL, 0, 0, 2.0, 60, 1.0, 0.0, 0.0, 1200.0, 0, -1, NULL,  \
     NULL, NULL, NULL, NULL, 0.1, 0.5, 1.0, 0.0, 0, NULL, 0.5, 10, 2.0, 0, 0.5, GCB_THINNING_FROM_BELOW, 0, NULL}

/* Fills the first `size` bytes of *options (a caller's struct of that
 * size: sizeof as its header has it) with the defaults and sets options->size
 * to size; bytes past the options this library knows are set to 0.  Nothing
 * for a size below that of the size field. */
GCB_API void gcb_stands_options_init_sized(gcb_stands_options *options, size_t size);
/* The same for a struct of the caller's own header: the macro passes its
 * size.  (The function of this name, which callers built against a header
 * of version 2.2 or older call, fills the struct as version 2.2 had it.) */
GCB_API void gcb_stands_options_init(gcb_stands_options *options);
#define gcb_stands_options_init(options) gcb_stands_options_init_sized((options), sizeof *(options))

/* The fields of gcb_stands_options in struct order, for bindings that set
 * options by name or hold a copy of the struct (Python's ctypes, R): field
 * k's name, kind (GCB_FIELD_*), offset and size in bytes.  1 and the field,
 * or 0 past the last (a NULL pointer argument is left alone). */
enum { GCB_FIELD_SIZE, GCB_FIELD_INT, GCB_FIELD_DOUBLE, GCB_FIELD_POINTER };
GCB_API int gcb_stands_option_field(int k, const char **name, int *kind, size_t *offset, size_t *size);
/* The default log types: their count, and in *rows (unless NULL) the table,
 * valid for good.  The one default table of the package: the stand kernel,
 * growcalc.stem's and the command line's stem, plot stem and stands, and R
 * take it from here. */
GCB_API int gcb_stands_default_log_types(const gcb_log_type **rows);
/* Row j of the default log types: 1 and the row, or 0 past the end (the
 * table above, row by row, as version 2.2 gave it). */
GCB_API int gcb_stands_default_log_type(int j, int *group, const char **assortment, double *min_top,
                                        double *length, double *price);

typedef struct gcb_stands_run gcb_stands_run;
typedef struct gcb_tables gcb_tables;

/* Prepares the block and makes its tree lists.  GCB_BAD_ARGUMENT for bad
 * options, NULL columns where n > 0 (stand, row, or a column the kernel
 * needs: species, BA, D_gM, H_gM, Age, site), n < 0; GCB_CANCELLED,
 * GCB_NO_MEMORY (also for a block larger than memory holds).  Options are
 * checked before any stratum, each with its own text: class_width 0.1 to
 * 50 cm, max_class_count 3 to GCB_MAX_ROWS, min_class_N 0 or more,
 * lower_bound 0 to 50 cm, kv, yasso and strict_ranges 0 or 1, N_model
 * finite, temperature_sum 1 to 5000, region and soil codes of their
 * tables, young_class_width 0.01 to 5 m, young_classes 1 to 100,
 * young_sd_code 1 or 2, bucking_step at least 0.01 m.  A stratum whose
 * species, site, region or soil is not a code of its table fails at the
 * inputs stage (region and soil missing: the options').  Whatever the status, *out holds the run (NULL only when
 * out is NULL or there was no memory for it): gcb_stands_error names what
 * went wrong, and the caller frees it with gcb_stands_free. */
GCB_API int gcb_stands_begin(int64_t n, const gcb_column *inputs, const int64_t *stand, const int64_t *row,
                             const gcb_stands_options *options, gcb_stands_run **out);
/* What a refused call got wrong, in words ("" when nothing). */
GCB_API const char *gcb_stands_error(const gcb_stands_run *run);
/* The classes that need a height: their count, and in *stratum and *d
 * (unless NULL) the block position of each class's stratum and its mid
 * diameter (cm), valid until the run is freed.  They are the classes of
 * every tree list the selector made, in block order (those of strata that
 * strict ranges fail among them); young strata's come by height class and
 * need none. */
GCB_API int64_t gcb_stands_classes(const gcb_stands_run *run, const int64_t **stratum, const double **d);
/* The tables, from the heights (n_heights = gcb_stands_classes(), or NULL
 * for the kernel's own curve; height_name NULL: "height" for given
 * heights).  GCB_BAD_ARGUMENT for a wrong count (gcb_stands_error says it)
 * or a run whose begin did not succeed; GCB_CANCELLED, GCB_NO_MEMORY.  The
 * run stays as it was: finish may be called again.  On GCB_OK *out holds
 * the tables, to be released with gcb_tables_free; otherwise NULL. */
GCB_API int gcb_stands_finish(gcb_stands_run *run, const double *heights, int64_t n_heights,
                              const char *height_name, gcb_tables **out);
GCB_API void gcb_stands_free(gcb_stands_run *run);

GCB_API int64_t gcb_tables_rows(const gcb_tables *t, int table);
GCB_API int gcb_tables_columns(const gcb_tables *t, int table);
GCB_API const char *gcb_tables_column_name(const gcb_tables *t, int table, int column);
GCB_API int gcb_tables_column_type(const gcb_tables *t, int table, int column);
/* rows values: double, int64_t, uint8_t, or int32_t codes of a text column. */
GCB_API const void *gcb_tables_column_data(const gcb_tables *t, int table, int column);
/* The distinct texts of a text column: their count, and text k. */
GCB_API int gcb_tables_text_count(const gcb_tables *t, int table, int column);
GCB_API const char *gcb_tables_text(const gcb_tables *t, int table, int column, int k);
GCB_API void gcb_tables_free(gcb_tables *t);

/* Where the kernel's time went in the block of these tables: wall-clock
 * seconds of each stage, tree lists (inputs, the selector's and the young
 * strata's lists, plausibility: gcb_stands_begin and the start of finish),
 * heights, biomass, bucking (gcb_assortments over every class) and tables
 * (the assessment's other columns, the strata and stand tables).  The
 * bucking runs on a thread of its own from the heights on, while the
 * calling thread makes the biomass, the failures and the columns that need
 * no volumes: its seconds are the wall time from its start until finish
 * has its volumes, the calling thread's work meanwhile within them (the
 * biomass stage is then what little of it lies outside).  So the stages
 * never overlap, and their sum is the kernel's time for the block.  -1
 * for a bad index or NULL tables. */
enum { GCB_STAGE_TREE_LISTS, GCB_STAGE_HEIGHTS, GCB_STAGE_BIOMASS, GCB_STAGE_BUCKING, GCB_STAGE_TABLES,
       GCB_STAGES };
/* "tree lists", "heights", "biomass", "bucking", "tables"; NULL for a bad index. */
GCB_API const char *gcb_stage_name(int stage);
GCB_API double gcb_tables_stage_seconds(const gcb_tables *t, int stage);

/* An input column of the block as the kernel completed it, so that no caller
 * completes it again (a height function between begin and finish sees
 * these): n values in block order, valid until the run is freed.  N and A
 * missing are 0, BA_total, delta_var and temperature_sum completed as
 * above, every other input as given (NaN missing).  NULL for a bad index, a
 * run whose begin did not succeed, or a column the stand table does not
 * have and the kernel does not complete. */
GCB_API const double *gcb_stands_input(const gcb_stands_run *run, int input);

/* The tables through the Arrow C data interface: the structures exactly as
 * Arrow's standard defines them (any other header that defines them first
 * defines ARROW_C_DATA_INTERFACE too, and its copy serves). */
#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

struct ArrowSchema {
    const char *format;
    const char *name;
    const char *metadata;
    int64_t flags;
    int64_t n_children;
    struct ArrowSchema **children;
    struct ArrowSchema *dictionary;
    void (*release)(struct ArrowSchema *);
    void *private_data;
};

struct ArrowArray {
    int64_t length;
    int64_t null_count;
    int64_t offset;
    int64_t n_buffers;
    int64_t n_children;
    const void **buffers;
    struct ArrowArray **children;
    struct ArrowArray *dictionary;
    void (*release)(struct ArrowArray *);
    void *private_data;
};

#endif /* ARROW_C_DATA_INTERFACE */

/* Table `table` of t as an Arrow struct array (a record batch): *schema
 * (unless NULL) its type, named after the table, one nullable field per
 * column in the table's order, each field's metadata holding its unit
 * (key "unit", "" when unitless); *array (unless NULL) its data.  Columns:
 * double "g", int64 "l", bool "b" (bits), text as a dictionary (int32
 * indices "i" into a utf8 "u" dictionary of the column's distinct texts, in
 * order of first use).  A missing value is null in the validity bitmap: a
 * double where it is NaN (the buffer keeps the NaN), another type where the
 * row has no value.  Doubles, int64 and the indices are the tables' own
 * memory, not copied; the arrays keep it alive, so t may be freed first.
 * The caller releases each structure it got with its release callback
 * (once; a moved child on its own).  GCB_OK; GCB_BAD_ARGUMENT for NULL t,
 * a bad table index or both NULL (nothing is written); GCB_NO_MEMORY. */
GCB_API int gcb_tables_export(const gcb_tables *t, int table, struct ArrowSchema *schema,
                              struct ArrowArray *array);

#ifdef __cplusplus
}
#endif

#endif /* GROWCALC_BATCH_H */
