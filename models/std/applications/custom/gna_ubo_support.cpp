/*
 * gna_ubo_support.cpp: the "gna_ubo_info" ICI format and the check of a
 * UBO task file against the tiers a node serves (gna_ubo_support.h).
 */
#include "gna_ubo_support.h"

#include <stdio.h>
#include <string.h>

#include "gna_app_records.h"
#include "gna_notif_log_support.h"
#include "sim_library.h"

namespace {

const PrimT_Ici_Attr_Def gna_ubo_info_attrs[] = {
    {GnaC_Ubi_Application_Id, PRIMC_FD_TYPE_POINTER, 0, 0.0},
    {GnaC_Ubi_Action_Handle, PRIMC_FD_TYPE_POINTER, 0, 0.0},
    {GnaC_Ubi_Next_Tier_Name, PRIMC_FD_TYPE_POINTER, 0, 0.0},
    {GnaC_Ubi_Next_Conn_Index, PRIMC_FD_TYPE_INTEGER, -1, 0.0},
    {GnaC_Ubi_Current_Tier_Id, PRIMC_FD_TYPE_INTEGER, -1, 0.0},
    {GnaC_Ubi_Task_Index, PRIMC_FD_TYPE_INTEGER, -1, 0.0},
    {GnaC_Ubi_Wait_Action_Transfer, PRIMC_FD_TYPE_INTEGER, -1, 0.0},
};

void gna_ubo_support_formats(void) {
    prim_ici_format_define(GnaC_Ubo_Info_Ici_Format, gna_ubo_info_attrs,
                           (int)(sizeof gna_ubo_info_attrs / sizeof gna_ubo_info_attrs[0]));
}
SIM_LIBRARY_REGISTRATION(gna_ubo_support_formats);

}  // namespace

int gna_ubo_tier_is_served(PrgT_List *ubo_list, const char *tier_name) {
    if (tier_name == NULL) return 0;
    const int n = prim_prg_list_size(ubo_list);
    for (int i = 0; i < n; i++) {
        const auto *state = static_cast<const GnaT_Ubo_Task_State *>(prim_prg_list_access(ubo_list, i));
        if (state == NULL || state->kind != GnaC_Ubo_Task_Served_Tier) continue;
        const auto *server = static_cast<const GnaT_Tier_Server *>(state->tiers);
        const GnaT_Tier_Info *tier = server != NULL ? server->tier : NULL;
        if (tier != NULL && tier->tier_name != NULL && strcmp(tier->tier_name, tier_name) == 0) return 1;
    }
    return 0;
}

int gna_ubo_task_file_verify(PrgT_List *ubo_list, const char *file, const char *profile, const char *application,
                             GnaT_Ubo_Warn_Proc warn, int trace) {
    char line[PRIMC_TEXT_SIZE];
    const UbtT_Task task = ubt_task_create(file);
    int verdict = 0;
    if (ubt_task_valid(task) == -1) {
        snprintf(line, sizeof line, "Error loading UBO file: %s", file != NULL ? file : "");
        warn(line, "Specified file does not exist. Specification ignored.",
             "NOTE: File should not contain directory path or file extension.");
        return 0;
    }
    const UbtT_Action action = ubt_task_first_action_get(task);
    if (ubt_action_valid(action) == -1) {
        snprintf(line, sizeof line, "Error in determining first action for file: %s", file);
        warn(line, "Specification ignored.", NULL);
    } else {
        const int tier = ubt_action_tier_get(action, UbtC_Selector_Source);
        if (gna_ubo_tier_is_served(ubo_list, ubt_task_tier_name_get(ubt_action_task_get(action), tier)) == 1) {
            verdict = 1;
        } else {
            if (trace) {
                snprintf(line, sizeof line, "Error loading UBO file: %s", file);
                warn(line, "Source tier does not correspond to this node", "Specification ignored.");
            }
            if (application != NULL) gna_ubo_source_tier_not_supported_log_write(profile, application, file);
        }
    }
    /* The instance served the check only. */
    ubt_task_release(task);
    return verdict;
}
