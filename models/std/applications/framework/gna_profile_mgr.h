/*
 * gna_profile_mgr.h: the profile manager gna_profile_mgr
 * (gna_profile_mgr.cpp), one process per run of a profile instance.
 *
 * The client/server manager creates it with a one-word cell holding the
 * GnaT_Profile_Instance as parent memory and invokes it once. It starts
 * and closes the profile's applications by the operation mode and each
 * row's start offset, duration and repetitions, creates the application
 * managers at every start (one per share of the traffic scaling factor)
 * with the application instance as argument memory, and at the profile's
 * end frees its records and destroys itself. Its timing is self
 * interrupts whose codes are keys of its dispatch table "Application
 * records".
 *
 * States (declaration order): 0 init (initial, forced), 1 idle
 * (unforced: the interrupt code is the key of the record it dispatches
 * on), 2 spawn, 3 close, 4 end (forced).
 */
#ifndef GNA_PROFILE_MGR_H
#define GNA_PROFILE_MGR_H

#include <sim_kernel.h>

#include "gna_app_records.h"
#include "nmu_dt.h"
#include "sim_fsm.h"

/* Actions of the records behind the self interrupts. */
#define GnaC_Prof_Action_Spawn (-4)
#define GnaC_Prof_Action_Close (-3)
#define GnaC_Prof_Action_End (-2)

/* The record behind every self interrupt of the profile manager. */
typedef struct GnaT_Prof_App_Record {
    int action;              /* GnaC_Prof_Action_* */
    int instance_index;      /* position in the profile instance's array; -1 in the end record */
    int repetitions_to_come; /* runs still to come after the one started or closed; -1 in the end record */
} GnaT_Prof_App_Record;

/* ---- the state variables, in declaration order ---- */
#define GNA_PROFILE_MGR_FIELDS(F)                                                       \
    F(GnaT_Profile_Instance *, profile_info_ptr)                                        \
    F(PrgT_List *, unstarted_application_list) /* int cells; serial random mode only */ \
    F(NmuT_Dt_Table *, app_record_handle)      /* "Application records" */              \
    F(void *, shared_memory_ptr)               /* the parent-memory cell */             \
    F(GnaT_Prof_App_Record *, application_record_ptr)                                   \
    F(int, app_key)                                                                     \
    F(double, profile_death_time)                                                       \
    F(int, end_key)                                                                     \
    F(Evhandle, ending_event_handle)                                                    \
    F(int, int_traffic_growth_factor)                                                   \
    F(double, fraction_traffic_growth_factor)                                           \
    F(int, profile_invoked_remotely)                                                    \
    F(char *, profile_name) /* own copy */

typedef struct GnaT_Profile_Mgr_Sv {
    int fsm_position; /* the frame's position word, always first */
    SIM_FSM_DECLARE_FIELDS(GNA_PROFILE_MGR_FIELDS)
} GnaT_Profile_Mgr_Sv;

/* Starts application instance index: files its start record and schedules
 * the start at its offset, unless it falls after the profile's end. */
void gna_prof_mgr_app_first_start_schedule(GnaT_Profile_Mgr_Sv *sv, int index, int trace);
/* Removes and answers an instance index of unstarted_application_list
 * (the tail entry only when it is the last one), or -1 when it is empty. */
int gna_prof_mgr_random_app_choose(GnaT_Profile_Mgr_Sv *sv);
/* After the last run of instance index: starts the next row of a serial
 * profile. */
void gna_prof_next_app_row_schedule(GnaT_Profile_Mgr_Sv *sv, int index, int trace);

#endif /* GNA_PROFILE_MGR_H */
