// tm_tick_counts.h: the counts every tick-taking model of the test library
// keeps, declared once for all of them (the model-writing guide's second
// example, docs/writing-a-model.md). A model embeds the record in its state
// block and lists the record's group; the names come with the record.
#pragma once

#include "sim_fsm.h"

#define TM_TICK_COUNTS_FIELDS(F)                                       \
    F(int, ticks)             /* ticks taken */                        \
    F(int, out_of_order)      /* ticks whose "seq" was not the next */ \
    F(double, last_tick_time) /* when the last one came */
typedef struct TmT_Tick_Counts {
    SIM_FSM_DECLARE_FIELDS(TM_TICK_COUNTS_FIELDS)
} TmT_Tick_Counts;
inline constexpr auto tm_tick_counts_svars = SIM_FSM_FIELD_SVARS(TmT_Tick_Counts, TM_TICK_COUNTS_FIELDS);
