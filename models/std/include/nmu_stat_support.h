/*
 * nmu_stat_support.h: sample accumulators (nmu_stat_*).
 *
 * An accumulator keeps the sum, the sum of squares and the count of the
 * samples added to it, and answers their mean and population variance.
 * Without samples both answers are NmuC_Stat_No_Value.
 */
#ifndef NMU_STAT_SUPPORT_H
#define NMU_STAT_SUPPORT_H

/* The mean or variance of an accumulator without samples. */
#define NmuC_Stat_No_Value (3.0 * 1e100)

typedef struct NmuT_Stat_Info {
    double sum;         /* sum of the samples */
    double sum_squares; /* sum of their squares */
    double count;       /* number of samples */
} NmuT_Stat_Info;

/* A new accumulator (prim_prg_mem_free frees it) with every field 0.0. */
NmuT_Stat_Info *nmu_stat_info_create(void);

/* Sets every field of stat_info to 0.0; answers stat_info. */
NmuT_Stat_Info *nmu_stat_data_init(NmuT_Stat_Info *stat_info);

/* Adds one sample; answers stat_info. */
NmuT_Stat_Info *nmu_stat_sample_add(NmuT_Stat_Info *stat_info, double value);

/* sum / count; NmuC_Stat_No_Value without samples. */
double nmu_stat_average_obtain(const NmuT_Stat_Info *stat_info);

/* sum of squares / count - (sum / count)^2; NmuC_Stat_No_Value without
 * samples. A result in (-1e-12, 0.0), rounding of identical samples, is
 * answered as 0.0. */
double nmu_stat_variance_obtain(const NmuT_Stat_Info *stat_info);

#endif /* NMU_STAT_SUPPORT_H */
