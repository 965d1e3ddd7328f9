/*
 * ip_custom_mrp.cpp: the custom multicast routing process (ip_custom_mrp.h).
 *
 * States: init (forced: the state block, the registry record, the log
 * handle) -> idle (unforced; its exit takes the datagram and the receiving
 * port from the parent memory) -> send (forced: forward or drop) -> idle.
 *
 * Each copy goes back to IP through a call scheduled at the current time,
 * so that IP's invocation of this process has returned when IP serves it.
 * Records whose call has not run yet are kept in a per-run list; the
 * library reset frees them with their copies.
 */
#include "ip_custom_mrp.h"

#include <cstdio>

#include "ip_dgram_sup.h"
#include "ip_frag_sup.h"
#include "nmu_notif_log.h"
#include "nmu_pr.h"
#include "nmu_text.h"
#include "sim_fsm.h"
#include "sim_library.h"

/* The log handle, created once per run by the first process. */
#define IP_CUSTOM_MRP_LOG_HANDLES(X) \
    X(ip_custom_mrp_prot_warn_loghndl, PRIMC_LOG_PROTOCOL, "Custom_Mrp", "Model_Internals_Warning", NULL, 25)
NMU_NOTIF_LOG_HANDLES_DEFINE(IP_CUSTOM_MRP_LOG_HANDLES, ip_custom_mrp)

namespace {

using Sv = IpT_Custom_Mrp_Sv;

const char *const ip_custom_mrp_trace_label = "ip_mcast_custom_rte_table";

PrgT_List *ip_custom_mrp_pending_sends = NULL; /* IpT_Custom_Mrp_Send_Info* not yet handed over */

/* The datagram being served, between idle's exit and send's enter. */
struct Tv {
    Packet *pkptr = NULL;
    IpT_Dgram_Fields *fields = NULL;
    IpT_Port_Info in_port = {-1, -1};
};

void ip_custom_mrp_dgram_destroy(Packet *pk) {
    if (pk == NULL) return;
    ip_frag_sup_frag_ici_destroy(pk);
    prim_pk_destroy(pk);
}

void ip_custom_mrp_reset(void) {
    if (ip_custom_mrp_pending_sends == NULL) return;
    while (prim_prg_list_size(ip_custom_mrp_pending_sends) > 0) {
        auto *info = static_cast<IpT_Custom_Mrp_Send_Info *>(
            prim_prg_list_remove(ip_custom_mrp_pending_sends, PRGC_LISTPOS_HEAD));
        ip_custom_mrp_dgram_destroy(info->pkptr);
        prim_prg_mem_free(info);
    }
    prim_prg_list_destroy(ip_custom_mrp_pending_sends);
    ip_custom_mrp_pending_sends = NULL;
}
SIM_LIBRARY_RESET(ip_custom_mrp_reset);

PRIM_NORETURN void ip_custom_mrp_error(const char *line) {
    prim_sim_end("Error in the custom multicast routing process (ip_custom_mrp): ", line, NULL, NULL);
}

void ip_custom_mrp_sv_init(Sv *sv) {
    const Prohandle self = prim_pro_self();
    sv->own_process_id = prim_pro_id(self);
    sv->parent_ph = prim_pro_parent(self);
    sv->ip_ptc_mem_ptr = static_cast<IpT_Ptc_Mem *>(prim_pro_parmem_access());
    if (sv->ip_ptc_mem_ptr == NULL) ip_custom_mrp_error("The process was created without IP's shared memory.");
    const Objid module = prim_id_self();
    const Objid node = prim_topo_parent(module);
    sv->mcast_rte_table_ptr = Ip_Mcast_Custom_Rte_Table_Create((int)node);
    char process_name[PRIMC_NAME_SIZE] = "";
    prim_ima_obj_attr_get(module, "process model", process_name);
    NmuPrT_Process_Record *record = nmu_pr_process_register(node, module, self, process_name);
    nmu_pr_attr_set(record, "protocol", NmuPrC_String, "custom_mrp", "multicast route table", NmuPrC_Pointer,
                    (void *)sv->mcast_rte_table_ptr, (const char *)NULL);
}

void ip_custom_mrp_sim_log_handles_init(void) { ip_custom_mrp_log_handles_create(); }

/* The scheduled hand-over of one copy to IP (code 0). */
void ip_custom_mrp_ip_process_invoke(void *arg, int) {
    auto *info = static_cast<IpT_Custom_Mrp_Send_Info *>(arg);
    const int n = prim_prg_list_size(ip_custom_mrp_pending_sends);
    for (int pos = 0; pos < n; pos++)
        if (prim_prg_list_access(ip_custom_mrp_pending_sends, pos) == info) {
            prim_prg_list_remove(ip_custom_mrp_pending_sends, pos);
            break;
        }
    const Sv *sv = static_cast<const Sv *>(SimI_Mod_State_Ptr);
    if (sv == NULL) { /* the process has gone: nobody to hand the copy to */
        ip_custom_mrp_dgram_destroy(info->pkptr);
        prim_prg_mem_free(info);
        return;
    }
    IpT_Ptc_Mem *ptc = sv->ip_ptc_mem_ptr;
    ptc->child_pkptr = info->pkptr;
    ptc->child_pro_id = sv->own_process_id;
    ptc->major_port = info->out_major_port;
    ptc->minor_port = info->out_minor_port;
    const Prohandle parent = sv->parent_ph;
    prim_prg_mem_free(info);
    prim_pro_invoke(parent, NULL);
}

void init_enter(Sv *sv, Tv *) {
    ip_custom_mrp_sv_init(sv);
    ip_custom_mrp_sim_log_handles_init();
}

void idle_exit(Sv *sv, Tv *tv) {
    IpT_Ptc_Mem *ptc = sv->ip_ptc_mem_ptr;
    tv->pkptr = ptc->child_pkptr;
    ptc->child_pkptr = NULL;
    if (tv->pkptr != NULL) prim_pk_nfd_access(tv->pkptr, IpC_Dgram_Fields_Field, &tv->fields);
    tv->in_port.major_port = ptc->major_port;
    tv->in_port.minor_port = ptc->minor_port;
}

void ip_custom_mrp_drop_warn(const Tv *tv) {
    if (!prim_sim_debug() || !prim_prg_odb_ltrace_active(ip_custom_mrp_trace_label)) return;
    char group[IpC_Address_Text_Size];
    ip_address_print(NMU_TEXT_BUF(group), tv->fields->dest_addr);
    prim_prg_log_entry_write(ip_custom_mrp_prot_warn_loghndl,
                             "WARNING(S):\n Cannot route the multicast packet [Pkt ID: %d\n Pkt Tree ID: %d], "
                             "received on [major port: %d\n minor port: %d] and destined to %s.\n\nACTION(S):\n "
                             "Dropping this multicast packet.\n\nPOSSIBLE CAUSE(S):\n No route entry for the given "
                             "multicast\n group address and In Port is found.\n The possible reason could be: No "
                             "host\n in the network has joined the IP\n group %s.\n\n",
                             prim_pk_id(tv->pkptr), prim_pk_tree_id(tv->pkptr), tv->in_port.major_port,
                             tv->in_port.minor_port, group, group);
}

void send_enter(Sv *sv, Tv *tv) {
    if (tv->pkptr == NULL) return;
    if (tv->fields == NULL) {
        ip_custom_mrp_dgram_destroy(tv->pkptr);
        ip_custom_mrp_error("The multicast datagram handed over carries no IP header.");
    }
    const IpT_Mcast_Custom_Rte_Table_Entry *entry =
        ip_mcast_rte_table_lookup(sv->mcast_rte_table_ptr->entries, tv->fields->dest_addr, &tv->in_port);
    if (entry == NULL) ip_custom_mrp_drop_warn(tv);
    const int n = entry != NULL ? prim_prg_list_size(entry->out_ports) : 0;
    if (n > 0 && ip_custom_mrp_pending_sends == NULL) ip_custom_mrp_pending_sends = prim_prg_list_create();
    for (int k = 0; k < n; k++) {
        const auto *port = static_cast<const IpT_Port_Info *>(prim_prg_list_access(entry->out_ports, k));
        auto *info = static_cast<IpT_Custom_Mrp_Send_Info *>(prim_prg_mem_alloc(sizeof(IpT_Custom_Mrp_Send_Info)));
        if (info == NULL) ip_custom_mrp_error("Could not allocate memory for IpT_Custom_Mrp_Send_Info.");
        info->pkptr = prim_pk_copy(tv->pkptr);
        info->out_major_port = port->major_port;
        info->out_minor_port = port->minor_port;
        prim_prg_list_insert(ip_custom_mrp_pending_sends, info, PRGC_LISTPOS_TAIL);
        prim_intrpt_schedule_call(prim_sim_time(), 0, ip_custom_mrp_ip_process_invoke, info);
    }
    ip_custom_mrp_dgram_destroy(tv->pkptr);
}

void ip_custom_mrp_diag(Sv *sv) {
    if (!prim_sim_debug() || !prim_prg_odb_ltrace_active(ip_custom_mrp_trace_label)) return;
    prim_prg_odb_print_major("MULTICAST CUSTOM ROUTE TABLE", "============================", (const char *)NULL);
    ip_mcast_custom_rte_table_print(sv->mcast_rte_table_ptr);
}

/* Withdraws the table from this process's "custom_mrp" record (the one of
 * this module that publishes it), so that no reader finds the table once
 * it is freed; the record itself stays, as every registry record does. */
void ip_custom_mrp_table_withdraw(const IpT_Mcast_Custom_Rte_Table *table) {
    PrgT_List *records = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, records, "module objid", NmuPrC_Objid, prim_id_self(), "protocol",
                            NmuPrC_String, "custom_mrp", "multicast route table", NmuPrC_Pointer, (void *)table,
                            (const char *)NULL);
    while (prim_prg_list_size(records) > 0) {
        auto *record = static_cast<NmuPrT_Process_Record *>(prim_prg_list_remove(records, PRGC_LISTPOS_HEAD));
        nmu_pr_attr_set(record, "multicast route table", NmuPrC_Pointer, (void *)NULL, (const char *)NULL);
    }
    prim_prg_list_destroy(records);
}

/* The termination and release hook: the record first, then the table. */
void ip_custom_mrp_release(Sv *sv) {
    if (sv->mcast_rte_table_ptr == NULL) return;
    ip_custom_mrp_table_withdraw(sv->mcast_rte_table_ptr);
    ip_mcast_custom_rte_table_destroy(sv->mcast_rte_table_ptr);
    sv->mcast_rte_table_ptr = NULL;
}

enum { St_Init, St_Idle, St_Send };
using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_idle[] = {{nullptr, nullptr, St_Idle}};
constexpr Tr to_send[] = {{nullptr, nullptr, St_Send}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {{St_Init, "init", SimC_Fsm_Forced, init_enter, nullptr, to_idle},
                                             {St_Idle, "idle", SimC_Fsm_Unforced, nullptr, idle_exit, to_send},
                                             {St_Send, "send", SimC_Fsm_Forced, send_enter, nullptr, to_idle}};
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(Sv, mcast_rte_table_ptr), SIM_FSM_SVAR(Sv, parent_ph),
                                   SIM_FSM_SVAR(Sv, ip_ptc_mem_ptr), SIM_FSM_SVAR(Sv, own_process_id)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Init,
                                          .diag = ip_custom_mrp_diag,
                                          .terminate = ip_custom_mrp_release,
                                          .release = ip_custom_mrp_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

IpT_Mcast_Custom_Rte_Table_Entry *ip_mcast_rte_table_lookup(const PrgT_List *entries, IpT_Address group,
                                                            const IpT_Port_Info *port) {
    return ip_mcast_custom_rte_table_entry_find(entries, group, port);
}

SIM_FSM_MODEL_EXPORT(ip_custom_mrp, model)
