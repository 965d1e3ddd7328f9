/*
 * gna_clsvr_mgr_ubo.cpp: the client/server manager's UBO tiers and its
 * custom-session notification (gna_clsvr_mgr.h), and the simulation's tier
 * list global_tier_info_lptr, which the first manager of a run creates.
 *
 * Served tiers: at start (right after gna_clsrv_mgr_sv_init, whatever the
 * node's workstation type) each row of "UBO Tier Configuration" whose
 * "Tier Name" has an entry in "UBO Tier Information" becomes one
 * GnaT_Tier_Server in global_tier_info_lptr (where the task replay places
 * tiers on nodes), is registered with TPAL as a server of the tier's name
 * on its listening port, and gets the node's passive task manager of that
 * tier (one per tier name and node: a gna_ubo_task_mgr whose parent memory
 * is a kind-2 GnaT_Ubo_Task_State, listed in task_mgr_list_ptr).
 *
 * Ownership: the GnaT_Tier_Server records with their two texts and the
 * kind-2 records are this package's for the run: it lists what it made and
 * its reset, which runs after every process's release hook (the passive
 * task managers and their clients, released after the manager, still read
 * them), frees them with the tier list itself. The manager releases its
 * task_mgr_list_ptr without the elements.
 *
 * Custom notification: a custom request whose "end marker" asks for it has
 * its custom manager ("source prohandle") told with a process interrupt
 * -10 and a "gna_custom_cli_info" ICI of its task and phase, which the
 * manager then owns. Nothing is scheduled (and no ICI made) for a manager
 * that has ended.
 */
#include <cstdio>
#include <cstring>

#include "gna_clsvr_mgr.h"
#include "gna_support.h"
#include "gna_ubo_support.h"
#include "nmu_data_def.h"
#include "sim_library.h"
#include "tpal_support.h"

PrgT_List *global_tier_info_lptr;

namespace {

/* What this package made in the run: GnaT_Tier_Server and kind-2
 * GnaT_Ubo_Task_State records, freed by the reset. */
PrgT_List *gna_clsvr_mgr_ubo_tier_servers;
PrgT_List *gna_clsvr_mgr_ubo_served_tiers;

void gna_clsvr_mgr_ubo_reset(void) {
    if (gna_clsvr_mgr_ubo_tier_servers != NULL) {
        while (prim_prg_list_size(gna_clsvr_mgr_ubo_tier_servers) > 0) {
            auto *server = static_cast<GnaT_Tier_Server *>(
                prim_prg_list_remove(gna_clsvr_mgr_ubo_tier_servers, PRGC_LISTPOS_HEAD));
            prim_prg_mem_free(server->tpal_address);
            prim_prg_mem_free(server->transport);
            prim_prg_mem_free(server);
        }
        prim_prg_list_destroy(gna_clsvr_mgr_ubo_tier_servers);
        gna_clsvr_mgr_ubo_tier_servers = NULL;
    }
    if (gna_clsvr_mgr_ubo_served_tiers != NULL) {
        prim_prg_list_free(gna_clsvr_mgr_ubo_served_tiers);
        prim_prg_list_destroy(gna_clsvr_mgr_ubo_served_tiers);
        gna_clsvr_mgr_ubo_served_tiers = NULL;
    }
    if (global_tier_info_lptr != NULL) prim_prg_list_destroy(global_tier_info_lptr);
    global_tier_info_lptr = NULL;
}
SIM_LIBRARY_RESET(gna_clsvr_mgr_ubo_reset);

/* Appends record to the package's list *made (created at the first). */
void gna_clsvr_mgr_ubo_keep(PrgT_List **made, void *record) {
    if (*made == NULL) *made = prim_prg_list_create();
    prim_prg_list_insert(*made, record, PRGC_LISTPOS_TAIL);
}

char *gna_clsvr_mgr_ubo_text_copy(const char *text) {
    if (text == NULL) text = "";
    return static_cast<char *>(prim_prg_mem_copy_create(text, std::strlen(text) + 1));
}

/* Registers the served tier with the node's TPAL: a forced registration on
 * its own "tpal_serv_reg", whose attributes are set without checking. */
void gna_clsvr_mgr_ubo_tier_register(const GnaT_Clsvr_Mgr_Sv *sv, const GnaT_Tier_Server *server) {
    Ici *ici = prim_ici_create(TpalC_Serv_Reg_Ici_Format);
    if (ici == NULL) gna_clsrv_mgr_error("Unable to create ICI for service registration.", "", "");
    prim_ici_attr_set(ici, TpalC_Reg_Protocol, (const char *)server->transport);
    prim_ici_attr_set(ici, TpalC_Reg_Service_Name, (const char *)server->tier->tier_name);
    prim_ici_attr_set(ici, TpalC_Reg_Port, server->tier->listening_port);
    prim_ici_attr_set(ici, TpalC_Reg_Popularity, server->popularity);
    prim_ici_attr_set(ici, TpalC_Reg_Server_Type, 0);
    Ici *previous = prim_ici_install(ici);
    prim_intrpt_force_remote(TpalC_App_Serv_Reg, sv->my_tpal_objid);
    prim_ici_install(previous);
    prim_ici_destroy(ici);
}

void gna_clsvr_mgr_ubo_warn(const char *line1, const char *line2, const char *line3) {
    gna_clsrv_mgr_warn(line1, line2, line3 != NULL ? line3 : "");
}

}  // namespace

void gna_clsrv_mgr_ubo_tier_info_process(GnaT_Clsvr_Mgr_Sv *sv) {
    Objid tiers = PRIMC_OBJID_INVALID;
    if (!prim_ima_obj_attr_get(sv->my_objid, "UBO Tier Configuration", &tiers) || tiers == PRIMC_OBJID_INVALID) return;
    const int rows = prim_topo_child_count(tiers, PRIMC_OBJTYPE_COMPOUND_ROW);
    for (int i = 0; i < rows; i++) {
        const Objid row = prim_topo_child(tiers, PRIMC_OBJTYPE_COMPOUND_ROW, i);
        char name[PRIMC_TEXT_SIZE] = "", protocol[PRIMC_TEXT_SIZE] = "";
        double popularity = 1.0;
        prim_ima_obj_attr_text_get(row, "Tier Name", name, sizeof name);
        prim_ima_obj_attr_text_get(row, "Protocol", protocol, sizeof protocol);
        prim_ima_obj_attr_get(row, "Popularity", &popularity);
        auto *tier = static_cast<GnaT_Tier_Info *>(nmu_data_def_entry_access(GnaC_Ubo_Tier_Category, name));
        if (tier == NULL) {
            char line[PRIMC_TEXT_SIZE + 16];
            std::snprintf(line, sizeof line, " Tier Name: %s", name);
            gna_clsrv_mgr_warn("Cannot find a valid specification for", line, "Skipping entry.");
            continue;
        }
        auto *server = static_cast<GnaT_Tier_Server *>(prim_prg_mem_alloc(sizeof(GnaT_Tier_Server)));
        server->tier = tier;
        server->tier_index = GnaC_Ubo_Unset;
        server->tpal_module_objid = sv->my_tpal_objid;
        server->tpal_address = gna_clsvr_mgr_ubo_text_copy(sv->my_tpal_address);
        server->transport = gna_clsvr_mgr_ubo_text_copy(protocol);
        server->popularity = popularity;
        gna_clsvr_mgr_ubo_keep(&gna_clsvr_mgr_ubo_tier_servers, server);
        if (global_tier_info_lptr == NULL) global_tier_info_lptr = prim_prg_list_create();
        prim_prg_list_insert(global_tier_info_lptr, server, PRGC_LISTPOS_TAIL);
        gna_clsvr_mgr_ubo_tier_register(sv, server);
        gna_clsrv_mgr_passive_ubo_tier_open(sv, server);
    }
}

void gna_clsrv_mgr_passive_ubo_tier_open(GnaT_Clsvr_Mgr_Sv *sv, GnaT_Tier_Server *tier) {
    if (gna_ubo_tier_is_served(sv->task_mgr_list_ptr, tier->tier->tier_name)) return;
    auto *state = static_cast<GnaT_Ubo_Task_State *>(prim_prg_mem_alloc(sizeof(GnaT_Ubo_Task_State)));
    state->kind = GnaC_Ubo_Task_Served_Tier;
    state->tiers = tier;
    state->cpu_resource = sv->cpu_resource_hndl;
    gna_clsvr_mgr_ubo_keep(&gna_clsvr_mgr_ubo_served_tiers, state);
    const Prohandle manager = prim_pro_create("gna_ubo_task_mgr", state);
    char tag[PRIMC_TEXT_SIZE + 32];
    std::snprintf(tag, sizeof tag, "Passive task (%s on port %d)", tier->tier->tier_name, tier->tier->listening_port);
    prim_pro_tag_set(manager, tag);
    prim_pro_invoke(manager, NULL);
    prim_prg_list_insert(sv->task_mgr_list_ptr, state, PRGC_LISTPOS_TAIL);
}

int gna_clsrv_mgr_ubo_tier_is_supported(GnaT_Clsvr_Mgr_Sv *sv, const char *tier_name) {
    return gna_ubo_tier_is_served(sv->task_mgr_list_ptr, tier_name);
}

int gna_clsrv_mgr_ubo_traf_spec_verify(GnaT_Clsvr_Mgr_Sv *sv, const char *file) {
    return gna_ubo_task_file_verify(sv->task_mgr_list_ptr, file, NULL, NULL, gna_clsvr_mgr_ubo_warn, 1);
}

void gna_custom_nam_mgr_notify(Prohandle *manager, int task, int phase, int code) {
    if (manager == NULL || !prim_pro_valid(*manager)) return;
    Ici *ici = prim_ici_create(GnaC_Custom_Cli_Info_Ici_Format);
    if (ici == NULL) std::printf("Unable to create Manager ICI.\n");
    prim_ici_install(ici);
    if (ici == NULL || !prim_ici_attr_set(ici, GnaC_Cci_Task_Index, task) ||
        !prim_ici_attr_set(ici, GnaC_Cci_Phase_Index, phase))
        std::printf("Unable to set up ICI.\n");
    prim_intrpt_schedule_process(*manager, prim_sim_time(), code);
    prim_ici_install(NULL);
}
