/*
 * gna_clsvr_mgr_server.cpp: the client/server manager's server services
 * (gna_clsvr_mgr.h): the manager's registration in the process registry
 * with the look-up of the node's TPAL and CPU resource
 * (gna_clsrv_mgr_sv_init), the LAN server id (nas_serv_id_assign), the
 * diagnostic prints of services and server sessions and the server's error
 * and warning texts.
 *
 * Stand-ins until the server services and their statistics are built
 * (replaced by "Server services and server statistics: service records,
 * registration with TPAL, passive sessions and their clean-up"):
 * nas_conf_read leaves serv_list empty, nas_open opens nothing,
 * nas_session_cleanup removes nothing (it answers -1) and
 * nas_num_sessions_per_app_write writes nothing.
 */
#include <cstdio>
#include <cstring>

#include "gna_clsvr_mgr.h"
#include "nmu_qm.h"

namespace {

const char *const nas_error_heading = "Error in generic application server (net_app_serv_v2):";
const char *const nas_warn_heading = "Warning from generic application server (net_app_serv_v2):";

/* Returns a new copy of text (the caller frees it). */
char *gna_clsvr_mgr_text_copy(const char *text) {
    const size_t n = std::strlen(text) + 1;
    char *copy = static_cast<char *>(prim_prg_mem_alloc(n));
    std::memcpy(copy, text, n);
    return copy;
}

}  // namespace

void gna_clsrv_mgr_sv_init(GnaT_Clsvr_Mgr_Sv *sv) {
    char name[PRIMC_TEXT_SIZE] = "gna_clsvr_mgr";
    prim_ima_obj_attr_text_get(sv->my_objid, "process model", name, sizeof name);
    sv->process_record_handle = nmu_pr_process_register(sv->my_node_id, sv->my_objid, prim_pro_self(), name);
    sv->task_mgr_list_ptr = prim_prg_list_create();

    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, sv->my_node_id, "protocol",
                            NmuPrC_String, "tpal", (const char *)NULL);
    const int count = prim_prg_list_size(found);
    if (count == 1)
        nmu_pr_attr_get(static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)), "module objid",
                        NmuPrC_Objid, &sv->my_tpal_objid);
    prim_prg_list_destroy(found);
    if (count != 1) gna_clsrv_mgr_error("No or more than one process(es) exist with their protocols as TPAL.", "", "");

    char address[PRIMC_TEXT_SIZE] = "";
    prim_ima_obj_attr_text_get(sv->my_tpal_objid, "Address", address, sizeof address);
    sv->my_tpal_address = gna_clsvr_mgr_text_copy(address);

    if (global_tier_info_lptr == NULL) global_tier_info_lptr = prim_prg_list_create();
    sv->cpu_resource_hndl = Nmu_Resource_Handle_Get(sv->my_node_id, (int)sv->my_objid, "CPU");
}

void nas_serv_id_assign(GnaT_Clsvr_Mgr_Sv *sv) {
    /* The rule of gna_clsvr_mgr_lan_records_find: at least one record. */
    PrgT_List *found = gna_clsvr_mgr_lan_records_find(sv->my_node_id);
    if (prim_prg_list_size(found) > 0) {
        double count = 0.0;
        nmu_pr_attr_get(static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)), "wkstn count",
                        NmuPrC_Double, &count);
        sv->node_is_lan = 1;
        sv->server_id = (int)count;
        sv->my_lan_handle = llm_lan_handle_get(sv->my_node_id);
        llm_random_wkstn_id_assign(sv->my_lan_handle, &sv->server_id);
    }
    prim_prg_list_destroy(found);
}

/* ---- diagnostic prints ---- */

void nas_list_print(const GnaT_Clsvr_Mgr_Sv *sv) {
    const int n = prim_prg_list_size(&sv->serv_list);
    for (int i = 0; i < n; ++i) {
        const auto *s = static_cast<const NasT_Service *>(prim_prg_list_access(&sv->serv_list, i));
        if (s == NULL) continue;
        std::printf("(%20s) %s port %d: popularity %g\n", s->name ? s->name : "", s->transport ? s->transport : "",
                    s->port, s->popularity);
    }
}

void nas_sess_list_print(const GnaT_Clsvr_Mgr_Sv *sv) {
    const int n = prim_prg_list_size(&sv->sess_list);
    for (int i = 0; i < sv->sess_list_size && i < n; ++i) {
        const auto *s = static_cast<const NasT_Session *>(prim_prg_list_access(&sv->sess_list, i));
        if (s == NULL || s->service == NULL) continue;
        const NasT_Service *svc = s->service;
        std::printf("%20s ->  %s local port %4d: Type of service: %25s, %d jobs queued\n", svc->name ? svc->name : "",
                    svc->transport ? svc->transport : "", svc->port,
                    nmu_qm_tos_value_to_tos_name_convert(svc->type_of_service), prim_prg_list_size(s->jobs));
    }
}

void nas_error(const char *text) { prim_sim_end(nas_error_heading, text, NULL, NULL); }

void nas_warn(const char *text) { prim_prg_odb_print_major(nas_warn_heading, text, (const char *)NULL); }

/* Stand-in: no service is read yet. */
void nas_conf_read(GnaT_Clsvr_Mgr_Sv *) {}

/* Stand-in: no passive session is opened yet. */
void nas_open(GnaT_Clsvr_Mgr_Sv *, NasT_Service *) {}

/* Stand-in: no server session is removed yet. */
int nas_session_cleanup(GnaT_Clsvr_Mgr_Sv *, NasT_Session *) { return -1; }

/* Stand-in: the per-service statistics are not registered yet. */
void nas_num_sessions_per_app_write(GnaT_Clsvr_Mgr_Sv *, int, int) {}
