/*
 * nmu_dist_support.cpp: distributions for the models (nmu_dist_*).
 *
 * A distribution text is cut into tokens at blanks, parentheses and commas:
 * token 0 is the name, tokens 1 and 2 the arguments, the rest is ignored.
 * Attribute dialogs leave their unfilled defaults as placeholder words
 * ("exponential (mean)"); such texts, "unset" and the empty text are
 * refused and end the simulation, because no sensible traffic can be drawn
 * from them.
 *
 * Loading by name asks the kernel first: the kernel's list of distribution
 * names (fetched once per simulation and kept) decides whether
 * prim_dist_load is tried. Names the kernel does not serve may select one of
 * the package's own generators; any other name becomes a constant of the
 * first argument, with a console warning, so that a typing error in an
 * attribute does not stop the run.
 *
 * A scripted handle holds the values of a general data file, one per line,
 * and answers them in file order, starting again with the first after the
 * last. A handle whose file could not be read (or held no lines) has no
 * values; asking it for an outcome ends the simulation naming the file,
 * since no value can stand in for missing data (0.0 interarrival times
 * would stall simulated time). An unreadable file is also reported when it
 * is loaded, with or without the debugger.
 *
 * Per-simulation state: the kernel's name list; the library reset frees it.
 */
#include "nmu_dist_support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim_library.h"

namespace {

/* Kind of the kernel's list of distribution model names. */
const int nmu_dist_kernel_name_list_kind = 15;

/* Delimiters of a distribution text and of a parameter text. */
const char *const nmu_dist_spec_delims = " (,)";
const char *const nmu_dist_param_delims = ", :;";

/* Unfilled defaults of attribute dialogs, refused as arguments. */
const char *const nmu_dist_first_placeholders[] = {"mean", "order", "min", "location", "shape"};
const char *const nmu_dist_second_placeholders[] = {"variance", "shape", "max", "scale"};
const char *const nmu_dist_scaled_second_placeholder = "success_prob";

/* The kernel's distribution names (new strings), fetched by the first
 * nmu_dist_load of a simulation; NULL before it. */
PrgT_List *nmu_dist_kernel_names = NULL;

void nmu_dist_reset(void) {
    if (nmu_dist_kernel_names != NULL) {
        prim_prg_list_free(nmu_dist_kernel_names);
        prim_prg_list_destroy(nmu_dist_kernel_names);
    }
    nmu_dist_kernel_names = NULL;
}

SIM_LIBRARY_RESET(nmu_dist_reset);

/* Whether the kernel serves a distribution of that name. */
bool nmu_dist_kernel_serves(const char *name) {
    if (nmu_dist_kernel_names == NULL) nmu_dist_kernel_names = prg_tfile_name_list_get(nmu_dist_kernel_name_list_kind);
    if (nmu_dist_kernel_names == NULL) return false;
    int count = prim_prg_list_size(nmu_dist_kernel_names);
    for (int i = 0; i < count; i++) {
        const char *served = (const char *)prim_prg_list_access(nmu_dist_kernel_names, i);
        if (served != NULL && strcmp(served, name) == 0) return true;
    }
    return false;
}

bool nmu_dist_word_in(const char *word, const char *const *words, size_t count) {
    for (size_t i = 0; i < count; i++)
        if (strcmp(word, words[i]) == 0) return true;
    return false;
}

/* A new handle named name (cut to NmuC_Dist_Name_Max characters) with
 * reference count 1 and nothing loaded. */
NmuT_Dist_Handle *nmu_dist_handle_create(const char *name) {
    NmuT_Dist_Handle *handle = (NmuT_Dist_Handle *)prim_prg_mem_alloc(sizeof(NmuT_Dist_Handle));
    if (handle == NULL)
        prim_sim_end("Error in the NMU distribution package:", "Unable to allocate a distribution handle.", NULL, NULL);
    snprintf(handle->name, sizeof handle->name, "%s", name ? name : "");
    handle->kernel_dist = NULL;
    handle->outcome_proc.generator = NULL;
    handle->values = NULL;
    handle->value_count = 0;
    handle->next_index = 0;
    handle->arg1 = 0.0;
    handle->arg2 = 0.0;
    handle->ref_count = 1;
    handle->file_name = NULL;
    return handle;
}

/* A uniform draw in (0, 1): draws again while the kernel answers 0.0. */
double nmu_dist_nonzero_uniform(void) {
    double u;
    do {
        u = prim_dist_uniform(1.0);
    } while (u == 0.0);
    return u;
}

double nmu_dist_gamma(double x) { return exp(lgamma(x)); }

/* Prints a three-line warning as a minor paragraph whether or not the
 * debugger is on: through the debugger when it is, else on standard output
 * (where the debugger would have put it), so the warning is never lost. */
void nmu_dist_warning_print(const char *line1, const char *line2, const char *line3) {
    if (prim_sim_debug()) {
        prim_prg_odb_print_minor(line1, line2, line3, NULL);
        return;
    }
    printf("  %s\n  %s\n  %s\n", line1, line2, line3);
    fflush(stdout);
}

/* 1 when the tokens of a distribution text (name first) have a form the
 * loaders refuse: no name, "unset", "scripted" without exactly one file
 * name, or an unfilled placeholder argument. */
bool nmu_dist_spec_refused(const PrgT_List *tokens, bool scaled) {
    const int count = tokens ? prim_prg_list_size(tokens) : 0;
    const char *name = count > 0 ? (const char *)prim_prg_list_access(tokens, 0) : NULL;
    if (name == NULL || strcmp(name, "unset") == 0) return true;
    if (strcmp(name, "scripted") == 0) return count != 2;
    const char *first = count > 1 ? (const char *)prim_prg_list_access(tokens, 1) : "";
    const char *second = count > 2 ? (const char *)prim_prg_list_access(tokens, 2) : "";
    return nmu_dist_word_in(first, nmu_dist_first_placeholders,
                            sizeof nmu_dist_first_placeholders / sizeof nmu_dist_first_placeholders[0]) ||
           nmu_dist_word_in(second, nmu_dist_second_placeholders,
                            sizeof nmu_dist_second_placeholders / sizeof nmu_dist_second_placeholders[0]) ||
           (scaled && strcmp(second, nmu_dist_scaled_second_placeholder) == 0);
}

/* Returns the new tokens of a distribution text (NULL for none). */
PrgT_List *nmu_dist_spec_tokens(const char *dist_spec) {
    return prg_str_decomp(dist_spec ? dist_spec : "", nmu_dist_spec_delims);
}

void nmu_dist_tokens_destroy(PrgT_List *tokens) {
    if (tokens == NULL) return;
    prim_prg_list_free(tokens);
    prim_prg_list_destroy(tokens);
}

/* Both text loads. */
NmuT_Dist_Handle *nmu_dist_spec_load(const char *dist_spec, bool scaled, double scale) {
    const char *text = dist_spec ? dist_spec : "";
    PrgT_List *tokens = nmu_dist_spec_tokens(text);
    NmuT_Dist_Handle *handle = NULL;

    if (!nmu_dist_spec_refused(tokens, scaled)) {
        const int count = prim_prg_list_size(tokens);
        const char *name = (const char *)prim_prg_list_access(tokens, 0);
        if (strcmp(name, "scripted") == 0) {
            /* The only argument is the data file; the scale does not apply. */
            handle = nmu_dist_load_from_file("scripted", (const char *)prim_prg_list_access(tokens, 1));
        } else {
            const char *first = count > 1 ? (const char *)prim_prg_list_access(tokens, 1) : "";
            const char *second = count > 2 ? (const char *)prim_prg_list_access(tokens, 2) : "";
            double arg1 = atof(first);
            if (scaled) arg1 *= scale;
            handle = nmu_dist_load(name, arg1, atof(second));
        }
    }

    nmu_dist_tokens_destroy(tokens);
    if (handle == NULL) {
        std::string line = std::string("Error loading distribution \"") + text + "\"";
        prim_sim_end(line.c_str(), "Please check the input string .....", NULL, NULL);
    }
    return handle;
}

}  // namespace

NmuT_Dist_Handle *nmu_dist_load_from_string(const char *dist_spec) { return nmu_dist_spec_load(dist_spec, false, 1.0); }

int nmu_dist_text_valid(const char *dist_spec) {
    PrgT_List *tokens = nmu_dist_spec_tokens(dist_spec);
    const bool refused = nmu_dist_spec_refused(tokens, false);
    nmu_dist_tokens_destroy(tokens);
    return refused ? 0 : 1;
}

NmuT_Dist_Handle *nmu_dist_scaled_load_from_string(const char *dist_spec, double scale) {
    return nmu_dist_spec_load(dist_spec, true, scale);
}

NmuT_Dist_Handle *nmu_dist_load(const char *dist_name, double arg1, double arg2) {
    const char *name = dist_name ? dist_name : "";
    NmuT_Dist_Handle *handle = nmu_dist_handle_create(name);
    handle->arg1 = arg1;
    handle->arg2 = arg2;

    if (nmu_dist_kernel_serves(name)) handle->kernel_dist = prim_dist_load(name, arg1, arg2);
    if (handle->kernel_dist != NULL) return handle;

    if (strcmp(name, "nmu_pareto") == 0) {
        handle->outcome_proc.generator = nmu_dist_pareto_outcome;
    } else if (strcmp(name, "smoothed pareto") == 0) {
        handle->outcome_proc.generator = nmu_dist_smoothed_pareto_outcome;
    } else {
        /* Also a kernel name whose arguments the kernel refused. */
        std::string line1 = std::string("Unable to load specified distribution \"") + name;
        char numbers[128];
        snprintf(numbers, sizeof numbers, " (%.2f, %.2f)\".", arg1, arg2);
        line1 += numbers;
        char line2[128];
        snprintf(line2, sizeof line2, "Loading a \"constant (%.2f)\" distribution instead.", arg1);
        prim_sim_message(line1.c_str(), line2);
        handle->kernel_dist = prim_dist_load("constant", arg1, 0.0);
        /* Without it (a non-finite first argument) the outcome answers the
         * first argument itself. */
    }
    return handle;
}

NmuT_Dist_Handle *nmu_dist_load_from_file(const char *dist_name, const char *file_name) {
    const char *file = file_name ? file_name : "";
    NmuT_Dist_Handle *handle = nmu_dist_handle_create(dist_name);
    handle->outcome_proc.scripted = nmu_dist_scripted_file_outcome;
    handle->file_name = (char *)prim_prg_mem_copy_create(file, strlen(file) + 1);

    PrgT_List *lines = prim_prg_gdf_read(file);
    if (lines == NULL) {
        std::string line1 =
            std::string("Unable to read file: \"") + file + "\". Please check the name of the file you entered";
        std::string line2 = std::string("Use \"zr_manfile -find -m ") + file + "\" to verify that";
        nmu_dist_warning_print(line1.c_str(), line2.c_str(),
                               "file is contained in one of the directories in your \"mod_dirs\".");
        return handle;
    }

    int count = prim_prg_list_size(lines);
    if (count > 0) {
        handle->values = (double *)prim_prg_mem_alloc((size_t)count * sizeof(double));
        if (handle->values == NULL)
            prim_sim_end("Error in the NMU distribution package:", "Unable to allocate the scripted values.", NULL,
                         NULL);
        for (int i = 0; i < count; i++) {
            const char *line = (const char *)prim_prg_list_access(lines, i);
            handle->values[i] = line ? atof(line) : 0.0;
        }
        handle->value_count = count;
    }
    prim_prg_list_free(lines);
    prim_prg_list_destroy(lines);
    return handle;
}

double nmu_dist_outcome(NmuT_Dist_Handle *handle) {
    if (handle == NULL) return 0.0;
    if (handle->kernel_dist != NULL) return prim_dist_outcome(handle->kernel_dist);
    if (strcmp(handle->name, "scripted") == 0 || handle->file_name != NULL)
        return nmu_dist_scripted_file_outcome(handle, &handle->next_index);
    if (handle->outcome_proc.generator != NULL) return handle->outcome_proc.generator(handle->arg1, handle->arg2);
    return handle->arg1;
}

double nmu_dist_scripted_file_outcome(NmuT_Dist_Handle *handle, int *next_index_ptr) {
    if (handle == NULL || handle->values == NULL || handle->value_count <= 0) {
        const char *file = (handle != NULL && handle->file_name != NULL) ? handle->file_name : "";
        std::string line2 = std::string("The scripted distribution file \"") + file + "\" holds no values.";
        prim_sim_end("Error in the NMU distribution package:", line2.c_str(),
                     "Check that the file exists in the model directories and has one value per line.", NULL);
    }
    int index = next_index_ptr ? *next_index_ptr : 0;
    if (index < 0 || index >= handle->value_count) index = 0;
    double value = handle->values[index];
    if (next_index_ptr) *next_index_ptr = (index + 1) % handle->value_count;
    return value;
}

void nmu_dist_destroy(NmuT_Dist_Handle *handle) {
    if (handle == NULL) return;
    handle->ref_count--;
    if (handle->ref_count > 0) return;
    /* A handle is never shared between loads, so what it holds goes with
     * it. */
    prim_dist_unload(handle->kernel_dist);
    prim_prg_mem_free(handle->values);
    prim_prg_mem_free(handle->file_name);
    prim_prg_mem_free(handle);
}

double nmu_dist_mean_compute(const NmuT_Dist_Handle *handle) {
    const char *name = handle->name;
    double a = handle->arg1, b = handle->arg2;
    if (strcmp(name, "chi_square") == 0) return a;
    if (strcmp(name, "constant") == 0) return a;
    if (strcmp(name, "exponential") == 0) return a;
    if (strcmp(name, "normal") == 0) return a;
    if (strcmp(name, "poisson") == 0) return a;
    if (strcmp(name, "uniform") == 0) return (a + b) / 2.0;
    if (strcmp(name, "fast_normal") == 0) return a;
    if (strcmp(name, "erlang") == 0) return b;
    if (strcmp(name, "weibull") == 0) return (b / a) * nmu_dist_gamma(1.0 / a);
    prim_sim_message("Unknown Distribution: Returning first argument as mean", NULL);
    return a;
}

double nmu_dist_variance_compute(const NmuT_Dist_Handle *handle) {
    const char *name = handle->name;
    double a = handle->arg1, b = handle->arg2;
    if (strcmp(name, "chi_square") == 0) return 2.0 * a;
    if (strcmp(name, "constant") == 0) return 0.0;
    if (strcmp(name, "exponential") == 0) return a * a;
    if (strcmp(name, "normal") == 0) return b;
    if (strcmp(name, "poisson") == 0) return a;
    if (strcmp(name, "uniform") == 0) return (b - a) * (b - a) / 12.0;
    if (strcmp(name, "fast_normal") == 0) return b;
    if (strcmp(name, "erlang") == 0) return b * b / a;
    if (strcmp(name, "weibull") == 0) {
        double g1 = nmu_dist_gamma(1.0 / a);
        return (b * b / a) * (2.0 * nmu_dist_gamma(2.0 / a) - g1 * g1 / a);
    }
    prim_sim_message("Unknown Distribution: Returning seconds argument as variance", NULL);
    return b;
}

void nmu_dist_parameters_get(char *param_text, double *arg1_ptr, double *arg2_ptr) {
    double args[2] = {0.0, 0.0};
    if (param_text != NULL) {
        char *save = NULL;
        char *token = strtok_r(param_text, nmu_dist_param_delims, &save);
        for (int i = 0; i < 2 && token != NULL; i++) {
            double value;
            if (sscanf(token, "%lf", &value) == 1) args[i] = value;
            token = strtok_r(NULL, nmu_dist_param_delims, &save);
        }
    }
    if (arg1_ptr) *arg1_ptr = args[0];
    if (arg2_ptr) *arg2_ptr = args[1];
}

void nmu_dist_lognormal_parameters_get(double mean, double variance, double *mu_ptr, double *sigma_ptr) {
    double mu = 0.0, sigma = 0.0;
    if (mean != 0.0) {
        double s2 = log(1.0 + variance / (mean * mean));
        sigma = sqrt(s2);
        mu = log(mean) - s2 / 2.0;
    }
    if (mu_ptr) *mu_ptr = mu;
    if (sigma_ptr) *sigma_ptr = sigma;
}

double nmu_dist_lognormal_from_normal_outcome(double x) { return exp(x); }

double nmu_dist_exponential_outcome(double mean) { return -mean * log(nmu_dist_nonzero_uniform()); }

double nmu_dist_pareto_outcome(double location, double shape) {
    return location * pow(nmu_dist_nonzero_uniform(), -1.0 / shape);
}

double nmu_dist_smoothed_pareto_outcome(double location, double shape) {
    double u = nmu_dist_nonzero_uniform();
    double t = exp(-shape);
    if (u >= t) return -location * log(u) / shape;
    return location * exp(-1.0) * pow(u, -1.0 / shape);
}

double nmu_dist_smoothed_pareto_first_outcome(double location, double shape) {
    double u = nmu_dist_nonzero_uniform();
    double a = shape, k = location;
    double t = (1.0 + (a - 1.0) * exp(a)) * u / a;
    if (t >= 1.0) return (-k / a) * log(u * (a * t - 1.0) / (a * t - u));
    return k * pow(t, 1.0 / (1.0 - a));
}

double nmu_dist_normal_box_mueller_outcome(double mean, double std_deviation) {
    double u1 = nmu_dist_nonzero_uniform();
    double u2 = nmu_dist_nonzero_uniform();
    return mean + std_deviation * sqrt(-2.0 * log(u1)) * cos(6.2831852 * u2);
}
