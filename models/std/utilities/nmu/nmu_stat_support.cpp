/*
 * nmu_stat_support.cpp: sample accumulators (nmu_stat_*).
 *
 * The variance is computed from the running sums in one pass, which can
 * leave a tiny negative number for identical samples; such rounding is
 * answered as 0.0, while a clearly negative result (a sign of corrupted
 * sums) is passed on unchanged for the caller to notice.
 */
#include "nmu_stat_support.h"

#include <sim_kernel.h>

namespace {

/* Rounding below zero that still counts as a variance of 0.0. */
const double nmu_stat_variance_rounding = -1e-12;

}  // namespace

NmuT_Stat_Info *nmu_stat_info_create(void) {
    NmuT_Stat_Info *stat_info = (NmuT_Stat_Info *)prim_prg_mem_alloc(sizeof(NmuT_Stat_Info));
    if (stat_info == NULL)
        prim_sim_end("Error in the NMU sample statistics package:", "Unable to allocate an accumulator.", NULL, NULL);
    return nmu_stat_data_init(stat_info);
}

NmuT_Stat_Info *nmu_stat_data_init(NmuT_Stat_Info *stat_info) {
    stat_info->sum = 0.0;
    stat_info->sum_squares = 0.0;
    stat_info->count = 0.0;
    return stat_info;
}

NmuT_Stat_Info *nmu_stat_sample_add(NmuT_Stat_Info *stat_info, double value) {
    stat_info->sum += value;
    stat_info->sum_squares += value * value;
    stat_info->count += 1.0;
    return stat_info;
}

double nmu_stat_average_obtain(const NmuT_Stat_Info *stat_info) {
    if (stat_info->count == 0.0) return NmuC_Stat_No_Value;
    return stat_info->sum / stat_info->count;
}

double nmu_stat_variance_obtain(const NmuT_Stat_Info *stat_info) {
    if (stat_info->count == 0.0) return NmuC_Stat_No_Value;
    double mean = stat_info->sum / stat_info->count;
    double variance = stat_info->sum_squares / stat_info->count - mean * mean;
    if (variance > nmu_stat_variance_rounding && variance < 0.0) return 0.0;
    return variance;
}
