/*
 * gna_ubo_replay.h: small helpers the task replay's three process models
 * (gna_ubo_appl_mgr, gna_ubo_task_mgr, gna_ubo_task_cli) share.
 */
#ifndef GNA_UBO_REPLAY_H
#define GNA_UBO_REPLAY_H

#include <sim_kernel.h>

#include <string.h>

#include "gna_app_records.h"
#include "gna_ubo_support.h"

/* 1 when the replay traces: the run is debugged and the label "gna" or
 * "gna_ubo" is active. */
inline int gna_ubo_trace_active(void) {
    return prim_sim_debug() && (prim_prg_odb_ltrace_active("gna") || prim_prg_odb_ltrace_active("gna_ubo"));
}

/* A new copy of text (prim_prg_mem_alloc), NULL for NULL. */
inline char *gna_ubo_text_copy(const char *text) {
    return text != NULL ? static_cast<char *>(prim_prg_mem_copy_create(text, strlen(text) + 1)) : NULL;
}

inline const char *gna_ubo_or_empty(const char *text) { return text != NULL ? text : ""; }

inline bool gna_ubo_same_text(const char *a, const char *b) { return a != NULL && b != NULL && strcmp(a, b) == 0; }

/* The connection record named by "Application ID" of ici, or NULL. */
inline GnaT_App_Session *gna_ubo_ici_session(Ici *ici) {
    void *app_id = NULL;
    if (ici == NULL || !prim_ici_attr_exists(ici, GnaC_Ubi_Application_Id) ||
        !prim_ici_attr_get(ici, GnaC_Ubi_Application_Id, &app_id)) return NULL;
    return static_cast<GnaT_App_Session *>(app_id);
}

/* Schedules process interrupt code to pro at the current time with a new
 * "gna_ubo_info" whose "Application ID" is app_id, when pro exists. */
inline void gna_ubo_info_schedule(Prohandle pro, void *app_id, int code) {
    if (!prim_pro_valid(pro)) return;
    Ici *ici = prim_ici_create(GnaC_Ubo_Info_Ici_Format);
    prim_ici_attr_set(ici, GnaC_Ubi_Application_Id, app_id);
    Ici *before = prim_ici_install(ici);
    prim_intrpt_schedule_process(pro, prim_sim_time(), code);
    prim_ici_install(before);
}

#endif /* GNA_UBO_REPLAY_H */
