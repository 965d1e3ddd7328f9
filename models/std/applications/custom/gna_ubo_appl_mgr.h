/*
 * gna_ubo_appl_mgr.h: the state block of the task replay's application
 * manager (gna_ubo_appl_mgr.cpp) and the functions its tests reach.
 */
#ifndef GNA_UBO_APPL_MGR_H
#define GNA_UBO_APPL_MGR_H

#include <sim_kernel.h>

#include "gna_ubo_support.h"
#include "sim_fsm.h"

// clang-format off
#define GNA_UBO_APPL_MGR_FIELDS(F)                                                                   \
    F(GnaT_Ubo_Appl_Rec *, app_rec_ptr)           /* argument memory; owned with its distribution */ \
    F(char[128], pid_string)                      /* "gna_ubo_appl_mgr (%d)" */                     \
    F(int, ltrace_active)                         /* trace label "gna" or "gna_ubo" */              \
    F(int, task_repetition_count)                 /* instances scheduled after the first */         \
    F(PrgT_List *, task_mgr_list_ptr)             /* the held records of running instances */       \
    F(double, task_start_time)                    /* of the instance scheduled last */              \
    F(NmuT_Resource_Handle *, server_resource_handle) /* from the template (borrowed) */            \
    F(Stathandle *, task_resp_time_stathandle)    /* private copy of the local handle */            \
    F(Stathandle *, task_resp_time_gstathandle)   /* private copy of the global handle */           \
    F(Objid, my_tpal_objid)                       /* the node's TPAL module */                      \
    F(Prohandle, my_parent_prohandle)             /* the custom manager */                          \
    /* the manager's own: */                                                                        \
    F(GnaT_Ubo_Task_State *, template_ptr)        /* parent memory; owned */                        \
    F(int, next_tasks_pending)                    /* the -96 scheduled and not yet taken */
// clang-format on

typedef struct GnaT_Ubo_Appl_Mgr_Sv {
    int fsm_position; /* the frame's position word, always first */
    SIM_FSM_DECLARE_FIELDS(GNA_UBO_APPL_MGR_FIELDS)
} GnaT_Ubo_Appl_Mgr_Sv;

/* Returns the next task identifier of the run: 0, 1, 2, ... (the library
 * reset starts it again). */
int gna_ubo_task_identifier_assign(void);

/* Places every tier of a new instance's record (kind 1, its tier array
 * empty) on a node under a new task identifier: the first tier on the
 * manager's own node (sv->my_tpal_objid; the last entry when several), any
 * other by a draw weighted by popularity among every node that serves it.
 * Returns NULL when every tier is placed, else the name of the first tier
 * no node serves (the kernel's text). */
const char *gna_ubo_task_state_build(const GnaT_Ubo_Appl_Mgr_Sv *sv, GnaT_Ubo_Task_State *state);

#endif /* GNA_UBO_APPL_MGR_H */
