/*
 * nmu_dist_support.h: distributions for the models (nmu_dist_*).
 *
 * Users write distributions into object attributes as texts: a name with up
 * to two arguments in parentheses, "exponential (10)", "uniform (1, 5)", or
 * "scripted (file)" naming a general data file of one value per line. The
 * package turns such a text (or a name with two numbers) into a handle that
 * produces outcomes. A handle wraps one of:
 *   - a kernel distribution, for every name the kernel serves;
 *   - a scripted sequence, the values of a data file replayed in a cycle;
 *   - one of the package's own generators ("nmu_pareto", "smoothed pareto");
 *   - for any other name, a kernel constant of the first argument, after a
 *     console warning.
 * It also gives the mean and variance of a handle by distribution name, and
 * free-standing generators (exponential, Pareto, smoothed Pareto, normal by
 * Box-Muller, lognormal fit) drawn from the kernel's uniform generator.
 *
 * Handles belong to the caller that loaded them and are freed by their
 * first nmu_dist_destroy.
 */
#ifndef NMU_DIST_SUPPORT_H
#define NMU_DIST_SUPPORT_H

#include <sim_kernel.h>

/* Longest distribution name a handle keeps (longer names are cut). */
#define NmuC_Dist_Name_Max 63

typedef struct NmuT_Dist_Handle NmuT_Dist_Handle;

/* An own generator: the outcome from the handle's two arguments. */
typedef double (*NmuT_Dist_Generator_Proc)(double arg1, double arg2);
/* The scripted reader: the value at *next_index_ptr, which it advances. */
typedef double (*NmuT_Dist_Scripted_Proc)(NmuT_Dist_Handle *handle, int *next_index_ptr);

/* The outcome procedure of a handle without a kernel distribution. */
typedef union NmuT_Dist_Outcome_Proc {
    NmuT_Dist_Generator_Proc generator; /* own generators */
    NmuT_Dist_Scripted_Proc scripted;   /* scripted handles */
} NmuT_Dist_Outcome_Proc;

struct NmuT_Dist_Handle {
    char name[NmuC_Dist_Name_Max + 1];   /* "exponential", "scripted", "nmu_pareto", ... */
    Distribution *kernel_dist;           /* NULL when the handle has none */
    NmuT_Dist_Outcome_Proc outcome_proc; /* used when there is no kernel distribution */
    /* Scripted handles. */
    double *values; /* the file's values in file order; NULL when it had none */
    int value_count;
    int next_index; /* index of the value the next outcome answers */
    /* Every other handle: the two numbers it was loaded with. */
    double arg1;
    double arg2;
    int ref_count; /* 1 when created; the first destroy frees the handle */
    /* Scripted handles: the data file name (a private copy), which messages
     * about the file name; NULL for every other handle. */
    char *file_name;
};

/* The handle of a distribution text; an invalid text (empty, "unset", an
 * unfilled placeholder argument, "scripted" without exactly one file name)
 * ends the simulation. */
NmuT_Dist_Handle *nmu_dist_load_from_string(const char *dist_spec);

/* 1 when nmu_dist_load_from_string accepts the text (loads it without
 * ending the simulation), 0 otherwise; loads nothing. A reader that must
 * name where a bad text came from asks this first. */
int nmu_dist_text_valid(const char *dist_spec);

/* As nmu_dist_load_from_string, with the first argument multiplied by scale
 * (not for "scripted"); the second argument may also not be
 * "success_prob". */
NmuT_Dist_Handle *nmu_dist_scaled_load_from_string(const char *dist_spec, double scale);

/* The handle of a distribution by name; never fails (a name no generator
 * serves gives a constant of arg1 after a console warning). */
NmuT_Dist_Handle *nmu_dist_load(const char *dist_name, double arg1, double arg2);

/* A scripted handle replaying the values of the data file file_name (read
 * from the model directories). An unreadable file gives a handle without
 * values, after a three-line warning (a minor debugger paragraph when the
 * debugger is on, else on standard output); its first outcome ends the
 * simulation. */
NmuT_Dist_Handle *nmu_dist_load_from_file(const char *dist_name, const char *file_name);

/* The next outcome of a handle. */
double nmu_dist_outcome(NmuT_Dist_Handle *handle);

/* The value of a scripted handle at *next_index_ptr; advances the index,
 * back to the first value after the last. A handle without values ends the
 * simulation with a message naming its file. */
double nmu_dist_scripted_file_outcome(NmuT_Dist_Handle *handle, int *next_index_ptr);

/* Lowers the reference count; at 0 frees the handle with what it holds
 * (its kernel distribution, scripted values and file name). */
void nmu_dist_destroy(NmuT_Dist_Handle *handle);

/* Mean and variance of a handle by its distribution name. A name outside
 * the package's table answers the first (mean) or second (variance)
 * argument, after a console message. */
double nmu_dist_mean_compute(const NmuT_Dist_Handle *handle);
double nmu_dist_variance_compute(const NmuT_Dist_Handle *handle);

/* Reads up to two numbers from param_text, cut into tokens at any of
 * ", :;" (param_text is modified). Both outputs start at 0.0; a token that
 * does not read as a number leaves its output at 0.0; further tokens are
 * ignored. */
void nmu_dist_parameters_get(char *param_text, double *arg1_ptr, double *arg2_ptr);

/* The mu and sigma of the normal whose exponential has the given mean and
 * variance; both 0.0 for mean 0.0. */
void nmu_dist_lognormal_parameters_get(double mean, double variance, double *mu_ptr, double *sigma_ptr);

/* e^x: a lognormal outcome from an outcome x of the fitted normal. */
double nmu_dist_lognormal_from_normal_outcome(double x);

/* Own generators. Every uniform draw they take is redrawn while it is
 * exactly 0.0, so no logarithm or negative power of zero is taken. */
double nmu_dist_exponential_outcome(double mean);
double nmu_dist_pareto_outcome(double location, double shape);
/* An exponential body joined continuously to a Pareto tail at location. */
double nmu_dist_smoothed_pareto_outcome(double location, double shape);
double nmu_dist_smoothed_pareto_first_outcome(double location, double shape);
double nmu_dist_normal_box_mueller_outcome(double mean, double std_deviation);

#endif /* NMU_DIST_SUPPORT_H */
