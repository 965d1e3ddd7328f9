/*
 * gna_custom_mgr_tasks_stand_in.cpp: stand-ins for the second half of the
 * custom manager's function block (gna_custom_mgr.h), which the phase
 * scheduling and the phase commands call. Replaced by "Custom application
 * manager: tasks of phases across nodes, and the hand-over of UBO tasks",
 * which writes them in models/std/applications/custom/gna_custom_mgr_tasks.cpp.
 *
 * - gna_custom_mgr_phase_process only sets the phase's start time to the
 *   current time (the time of its latest transaction issue); it issues no
 *   transaction.
 * - gna_custom_mgr_end_of_task_stats_write only counts the task among the
 *   tasks completed; it writes no statistic.
 * - gna_prof_next_task_schedule schedules nothing.
 */
#include "custom/gna_custom_mgr.h"

void gna_custom_mgr_phase_process(GnaT_Custom_Mgr_Sv *, GnaT_Custom_Phase_Info *phase, int) {
    phase->start_time = prim_sim_time();
}

void gna_custom_mgr_end_of_task_stats_write(GnaT_Custom_Mgr_Sv *sv, int, int) { sv->number_of_tasks_completed += 1; }

void gna_prof_next_task_schedule(GnaT_Custom_Mgr_Sv *, int) {}
