/*
 * gna_clsvr_mgr_ubo.cpp: the client/server manager's UBO tiers
 * (gna_clsvr_mgr.h) and the simulation's tier list global_tier_info_lptr,
 * which the first manager of a run creates and this package's reset frees
 * at the end of the run (the list only: its records are the tier
 * package's, as are those of every manager's task_mgr_list_ptr).
 *
 * Stand-in until the UBO tiers are built (replaced by "Custom application
 * client, and the server's UBO tiers and custom-session notification"):
 * gna_clsrv_mgr_ubo_tier_info_process ends the run when "UBO Tier
 * Configuration" has a row, and does nothing otherwise.
 */
#include "gna_clsvr_mgr.h"
#include "sim_library.h"

PrgT_List *global_tier_info_lptr;

namespace {

void gna_clsvr_mgr_ubo_reset(void) {
    if (global_tier_info_lptr != NULL) prim_prg_list_destroy(global_tier_info_lptr);
    global_tier_info_lptr = NULL;
}
SIM_LIBRARY_RESET(gna_clsvr_mgr_ubo_reset);

}  // namespace

void gna_clsrv_mgr_ubo_tier_info_process(GnaT_Clsvr_Mgr_Sv *sv) {
    Objid tiers = PRIMC_OBJID_INVALID;
    if (prim_ima_obj_attr_get(sv->my_objid, "UBO Tier Configuration", &tiers) && tiers != PRIMC_OBJID_INVALID &&
        prim_topo_child_count(tiers, PRIMC_OBJTYPE_COMPOUND_ROW) > 0)
        gna_clsrv_mgr_error("UBO tiers not built yet", "", "");
}
