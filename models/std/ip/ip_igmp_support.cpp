/*
 * ip_igmp_support.cpp: the IGMP support package (ip_igmp_support.h).
 *
 * The "ip_igmp" format is defined when the library loads; the two pools
 * are defined on their first allocation and their handles forgotten at
 * the library reset, which also frees the hand-overs to IP whose calls
 * have not run.
 */
#include "ip_igmp_support.h"

#include <cstdio>

#include "ip_dgram_sup.h"
#include "ip_rte_v4.h"
#include "nmu_text.h"
#include "sim_library.h"

namespace {

/* One pool of the package: its record, its handle once defined and the
 * record named when an allocation fails. */
struct IpT_Igmp_Pool {
    // The record size and the text given here must belong to the same type that ip_igmp_pool_alloc
    // is instantiated with, because the template casts the block without checking it.
    const char *name;
    size_t size;
    const char *failure_line;
    // NULL means not defined yet. ip_igmp_pool_alloc fills it on the first request, and the reset
    // sets it back to NULL so that the next request defines the pool again.
    Pmohandle handle;
};

IpT_Igmp_Pool ip_igmp_rte_grp_elem_pool = {"IpT_Igmp_Rte_Grp_Elem data structures", sizeof(IpT_Igmp_Rte_Grp_Elem),
                                           "Couldn't allocate memory for IpT_Igmp_Rte_Grp_Elem data structure", NULL};
IpT_Igmp_Pool ip_igmp_pim_sm_arg_mem_pool = {
    "IpT_Igmp_Rte_Pim_Sm_Arg_Mem data structures", sizeof(IpT_Igmp_Rte_Pim_Sm_Arg_Mem),
    "Couldn't allocate memory for IpT_Igmp_Rte_Pim_Sm_Arg_Mem data structure", NULL};

constexpr int ip_igmp_pool_per_block = 100;

/* A datagram on its way to IP: the data of one scheduled hand-over call,
 * linked into the list of those not run yet. */
struct IpT_Igmp_Handover {
    // The record holds the datagram until the call runs and passes it to IP, or until the reset
    // destroys it.
    Packet *dgram;
    int intf;
    int sender_pro_id;
    Prohandle ip_ph;
    IpT_Ptc_Mem *ptc;
    IpT_Igmp_Handover *prev;
    IpT_Igmp_Handover *next;
};

// Head of a doubly linked list with the newest hand-over first. The head record has prev NULL,
// which is how the unlink step recognises it.
IpT_Igmp_Handover *ip_igmp_pending_handovers = NULL;

// Takes h out of the pending list without freeing it or clearing its own links. The record must be
// on the list: one with prev NULL is treated as the head, so the list head moves to its successor.
void ip_igmp_handover_unlink(IpT_Igmp_Handover *h) {
    if (h->prev != NULL)
        h->prev->next = h->next;
    else
        ip_igmp_pending_handovers = h->next;
    if (h->next != NULL) h->next->prev = h->prev;
}

void ip_igmp_support_reset(void) {
    ip_igmp_rte_grp_elem_pool.handle = NULL;
    ip_igmp_pim_sm_arg_mem_pool.handle = NULL;
    // Each pass takes the current head, and the unlink advances the head, which ends the loop.
    // Unlinking before the free keeps the list from pointing at released memory.
    while (ip_igmp_pending_handovers != NULL) {
        IpT_Igmp_Handover *h = ip_igmp_pending_handovers;
        ip_igmp_handover_unlink(h);
        prim_pk_destroy(h->dgram);
        prim_prg_mem_free(h);
    }
}
SIM_LIBRARY_RESET(ip_igmp_support_reset);

void ip_igmp_formats_register(void) {
    /* type 8 bits, max resp time 8, checksum 16 (not modelled), group 32. */
    static const PrimT_Pk_Field_Def fields[] = {{IpC_Igmp_Type_Field, PRIMC_FD_TYPE_INTEGER, 0},
                                                {IpC_Igmp_Max_Resp_Time_Field, PRIMC_FD_TYPE_INTEGER, 0},
                                                {IpC_Igmp_Group_Address_Field, PRIMC_FD_TYPE_INTEGER, 0}};
    // The count must match the number of rows in the fields table.
    prim_pk_format_define(IpC_Igmp_Format, IpC_Igmp_Msg_Size_Bits, fields, 3);
}
SIM_LIBRARY_REGISTRATION(ip_igmp_formats_register);

// Returns a record whose contents are not set here, so the typed allocators below fill in every
// field they rely on. The result is never NULL, since a failed allocation ends the run.
template <class T>
T *ip_igmp_pool_alloc(IpT_Igmp_Pool &pool) {
    if (pool.handle == NULL) pool.handle = prim_prg_pmo_define(pool.name, pool.size, ip_igmp_pool_per_block);
    T *rec = static_cast<T *>(prim_prg_pmo_alloc(pool.handle));
    if (rec == NULL) ip_igmp_support_error(pool.failure_line, "from the pooled memory", NULL);
    return rec;
}

/* The first row of a compound attribute of the module, or the run ends
 * with missing_line when the module has no such compound (or it has no
 * row to read). */
Objid ip_igmp_first_row(Objid module, const char *compound, const char *missing_line) {
    Objid comp = PRIMC_OBJID_INVALID;
    // The tests run left to right and stop at the first failure, so the row count is asked only of
    // a compound that was really read. Starting comp as invalid also catches a read that reports
    // success but leaves the value untouched.
    if (!prim_ima_obj_attr_exists(module, compound) || !prim_ima_obj_attr_get(module, compound, &comp) ||
        comp == PRIMC_OBJID_INVALID || prim_topo_child_count(comp, PRIMC_OBJTYPE_COMPOUND_ROW) < 1)
        ip_igmp_support_error(missing_line, NULL, NULL);
    // Only row 0 is used; any further rows of the compound are ignored.
    return prim_topo_child(comp, PRIMC_OBJTYPE_COMPOUND_ROW, 0);
}

const char *const ip_igmp_qri_warning =
    "WARNING(S):\n The number of seconds represented by Query\n Response Interval attribute is greater than\n that of "
    "Query Interval attribute.\n\nACTION(S):\n The value specified for Query Interval\n attribute is being used for "
    "Query Response\n Interval.\n\nPOSSIBLE CAUSE(S):\n The number of seconds specified for Query\n Response "
    "Interval attribute is greater than\n that specified for Query Interval attribute.\n\nSUGGESTION(S):\n Make sure "
    "that the number of seconds\n represented by Query Response Interval\n attribute is less than that of Query\n "
    "Interval attribute.\n\n";

}  // namespace

// Ends the run and does not return. Callers depend on this and go straight on to use the pointer
// they have just tested. Unused lines are passed as NULL.
PRIM_NORETURN void ip_igmp_support_error(const char *line1, const char *line2, const char *line3) {
    prim_sim_end("Error in IGMP support code:", line1, line2, line3);
}

// Builds one attribute record from the host and router rows of the module. The reading order
// matters: the robustness variable and the query interval must be known before the values derived
// from them. The caller receives the record, and ip_igmp_attributes_release frees it once it is
// installed as the module memory.
IpT_Igmp_Attributes *ip_igmp_read_attributes(Objid module, Loghandle config_warn_log) {
    /* The compounds are looked up first so that a missing one ends the run
     * with nothing allocated. */
    const Objid host_row = ip_igmp_first_row(module, "ip_igmp_host.IGMP Host Attributes",
                                             "'IGMP Host Parameters' attribute doesn't exist for this module.");
    const Objid rte_row = ip_igmp_first_row(module, "ip_igmp_rte_intf.IGMP Router Attributes",
                                            "'IGMP Router Parameters' attribute doesn't exist for this module.");

    auto *attr = static_cast<IpT_Igmp_Attributes *>(prim_prg_mem_alloc(sizeof(IpT_Igmp_Attributes)));
    if (attr == NULL) ip_igmp_support_error("Unable to allocate memory for IGMP attributes.", NULL, NULL);
    *attr = IpT_Igmp_Attributes{};

    // This default stays in force when the simulation attribute is not defined.
    attr->efficiency_flag = 1;
    if (prim_ima_sim_attr_exists("IGMP Sim Efficiency"))
        prim_ima_sim_attr_get(3, "IGMP Sim Efficiency", &attr->efficiency_flag);

    prim_ima_obj_attr_get(host_row, "Robustness Variable", &attr->robustness_variable);
    prim_ima_obj_attr_get(host_row, "Unsolicited Report Interval", &attr->unsolicited_report_interval);

    prim_ima_obj_attr_get(rte_row, "Query Interval", &attr->query_interval);
    // The attribute is an integer while the record field is a double, so it is read through a
    // temporary and converted.
    int tenths = 0;
    prim_ima_obj_attr_get(rte_row, "Query Response Interval", &tenths);
    attr->query_response_interval = (double)tenths;
    // The response interval is kept in tenths of a second and the query interval in seconds, hence
    // the factor of 10. With a query interval of 125 and a response interval of 1500, 150 s
    // exceeds 125 s, so 1250 is stored and the warning logged. Equal intervals pass unchanged.
    if (attr->query_response_interval / 10.0 > attr->query_interval) {
        attr->query_response_interval = attr->query_interval * 10.0;
        prim_prg_log_entry_write(config_warn_log, "%s", ip_igmp_qri_warning);
    }

    prim_ima_obj_attr_get(rte_row, "Startup Query Interval", &attr->startup_query_interval);
    // A value of -1 asks for a quarter of the query interval, so 125 s gives 31.25 s.
    if (attr->startup_query_interval == -1.0) attr->startup_query_interval = (1.0 / 4.0) * attr->query_interval;
    prim_ima_obj_attr_get(rte_row, "Startup Query Count", &attr->startup_query_count);
    // A value of -1 takes over the robustness variable, which was read from the host row above.
    // The last member query count follows the same rule.
    if (attr->startup_query_count == -1) attr->startup_query_count = attr->robustness_variable;
    // Cleared so that the response interval read earlier cannot carry over if this read leaves the
    // variable untouched.
    tenths = 0;
    prim_ima_obj_attr_get(rte_row, "Last Member Query Interval", &tenths);
    attr->last_member_query_interval = (double)tenths;
    prim_ima_obj_attr_get(rte_row, "Last Member Query Count", &attr->last_member_query_count);
    if (attr->last_member_query_count == -1) attr->last_member_query_count = attr->robustness_variable;
    return attr;
}

// Frees the record only while it is the installed module memory. The module memory is cleared
// before the free, so a second call with the same pointer finds a mismatch and returns without
// freeing twice.
void ip_igmp_attributes_release(IpT_Igmp_Attributes *attrs) {
    if (attrs == NULL || prim_pro_modmem_access() != attrs) return;
    prim_pro_modmem_install(NULL);
    prim_prg_mem_free(attrs);
}

Packet *ip_igmp_create_igmp_msg(int type, int max_resp_time, IpT_Address grp_addr) {
    Packet *msg = prim_pk_create_fmt(IpC_Igmp_Format);
    prim_pk_nfd_set(msg, IpC_Igmp_Type_Field, type);
    prim_pk_nfd_set(msg, IpC_Igmp_Max_Resp_Time_Field, max_resp_time);
    prim_pk_nfd_set(msg, IpC_Igmp_Group_Address_Field, grp_addr);
    return msg;
}

// Wraps an IGMP message in an IP datagram. The message size becomes the bulk size of the datagram,
// and the length fields are derived from it. After the call the message belongs to the datagram,
// so the caller should deal only with the returned packet.
Packet *ip_igmp_create_ipdgram(Packet *msg, IpT_Address dest_addr) {
    const Pk_Size bits = prim_pk_total_size_get(msg);
    Packet *dgram = prim_pk_create_fmt(IpC_Dgram_Format);
    prim_pk_nfd_set(dgram, IpC_Dgram_Data_Field, msg);
    prim_pk_bulk_size_set(dgram, bits);
    IpT_Dgram_Fields *f = ip_dgram_fdstruct_create();
    f->dest_addr = dest_addr;
    f->protocol = IpC_Igmp_Protocol;
    // A time to live of 1 keeps the datagram on the local network, as IGMP requires.
    f->ttl = 1;
    f->connection_class = 0;
    // The lengths use different units: orig_len and frag_len count payload bytes, while
    // original_size counts bits and includes the IP header. A 64-bit message gives 8, 8 and 64
    // plus IpC_Dgram_Header_Bits.
    f->orig_len = (int)(bits / 8);
    f->frag_len = f->orig_len;
    f->original_size = (int)bits + IpC_Dgram_Header_Bits;
    f->frag = 0;
    f->comp_method = IpC_Dgram_Comp_None;
    f->options_present = 0;
    // The copy and destroy procedures travel with the pointer so that the structure can be
    // duplicated and released together with the packet. It must not be freed separately here.
    prim_pk_nfd_set(dgram, IpC_Dgram_Fields_Field, (void *)f, ip_dgram_fdstruct_copy, ip_dgram_fdstruct_destroy,
                    sizeof(IpT_Dgram_Fields));
    return dgram;
}

// The flag is 1 only for a membership query with a nonzero group. A query for group 0 is a general
// one and gives 0, as does a report, whatever its group. The flag pointer may be NULL when only
// the type is wanted.
int ip_igmp_get_igmp_msg_type(Packet *msg, int *grp_specific_flag) {
    int type = 0;
    IpT_Address grp = 0;
    prim_pk_nfd_access(msg, IpC_Igmp_Type_Field, &type);
    prim_pk_nfd_access(msg, IpC_Igmp_Group_Address_Field, &grp);
    if (grp_specific_flag != NULL) *grp_specific_flag = (type == IpC_Igmp_Membership_Query && grp != 0) ? 1 : 0;
    return type;
}

// Linear search that returns the first match, or NULL when there is none. A NULL list counts as
// empty. The element stays in the list, which still refers to it.
IpT_Igmp_Rte_Grp_Elem *ip_igmp_rte_get_grp_elem(PrgT_List *list, IpT_Address grp_addr) {
    const int n = list == NULL ? 0 : prim_prg_list_size(list);
    for (int i = 0; i < n; i++) {
        auto *elem = static_cast<IpT_Igmp_Rte_Grp_Elem *>(prim_prg_list_access(list, i));
        if (elem->grp_addr == grp_addr) return elem;
    }
    return NULL;
}

void ip_igmp_rte_delete_grp_elem(PrgT_List *list, IpT_Address grp_addr) {
    const int n = list == NULL ? 0 : prim_prg_list_size(list);
    for (int i = 0; i < n; i++) {
        auto *elem = static_cast<IpT_Igmp_Rte_Grp_Elem *>(prim_prg_list_access(list, i));
        if (elem->grp_addr != grp_addr) continue;
        // The element leaves the list before it is freed, and the function returns at once because
        // the size and index held by the loop no longer fit the shortened list.
        prim_prg_list_remove(list, i);
        ip_igmp_rte_grp_elem_dealloc(elem);
        return;
    }
    // Reached only when no element matched. That is reported in the debugger and does not end the
    // run.
    char text[IpC_Address_Text_Size];
    ip_address_print(NMU_TEXT_BUF(text), grp_addr);
    char line[64];
    std::snprintf(line, sizeof line, "Trying to delete %s group address", text);
    prim_prg_odb_print_minor("Warning in IGMP support code: ", line, "information element from the list. But, this",
                             "element doesn't exist in the list.", NULL);
}

IpT_Igmp_Rte_Grp_Elem *ip_igmp_rte_grp_elem_alloc(void) {
    auto *elem = ip_igmp_pool_alloc<IpT_Igmp_Rte_Grp_Elem>(ip_igmp_rte_grp_elem_pool);
    // Placeholder values that mark the record as unset until the caller stores a real group and
    // process handle.
    elem->grp_addr = IpC_Address_Invalid;
    elem->grp_prohandle = Prohandle{-1, 0};
    return elem;
}

// Does not touch any list, so the element must already have been removed from the one holding it.
// NULL is ignored.
void ip_igmp_rte_grp_elem_dealloc(IpT_Igmp_Rte_Grp_Elem *elem) {
    if (elem != NULL) prim_prg_mem_free(elem);
}

IpT_Igmp_Rte_Pim_Sm_Arg_Mem *ip_igmp_rte_pim_sm_arg_mem_alloc(void) {
    auto *rec = ip_igmp_pool_alloc<IpT_Igmp_Rte_Pim_Sm_Arg_Mem>(ip_igmp_pim_sm_arg_mem_pool);
    rec->request = -1;
    rec->grp_addr = IpC_Address_Invalid;
    rec->intf_index = -1;
    return rec;
}

void ip_igmp_rte_pim_sm_arg_mem_dealloc(IpT_Igmp_Rte_Pim_Sm_Arg_Mem *rec) {
    if (rec != NULL) prim_prg_mem_free(rec);
}

// True when either the "igmp" label trace or the full trace is on.
int ip_igmp_trace_active(void) { return prim_prg_odb_ltrace_active("igmp") || prim_prg_odb_trace_active(); }

// Prints without testing whether tracing is on, so callers that want output only under trace must
// check ip_igmp_trace_active first.
void ip_igmp_grp_trace(const char *head, IpT_Address grp_addr, int intf, const char *tail) {
    char text[IpC_Address_Text_Size];
    ip_address_print(NMU_TEXT_BUF(text), grp_addr);
    char grp_line[64], intf_line[64];
    std::snprintf(grp_line, sizeof grp_line, "IP Group Address\t\t:\t\t%s", text);
    std::snprintf(intf_line, sizeof intf_line, "IP Interface    \t\t:\t\t%d", intf);
    prim_prg_odb_print_major(head, grp_line, intf_line, tail, (const char *)NULL);
}

// Each statistic gets its value and then 0 at the same simulation time, so a message shows as a
// single spike and its value does not persist until the next one.
void ip_igmp_msg_stat_record(Stathandle bits_stat, Stathandle pkts_stat, Packet *msg) {
    prim_stat_write(bits_stat, (double)prim_pk_total_size_get(msg));
    prim_stat_write(bits_stat, 0.0);
    prim_stat_write(pkts_stat, 1.0);
    prim_stat_write(pkts_stat, 0.0);
}

// Takes over the datagram and queues a call for the current time, so IP is invoked from a separate
// event rather than from inside the caller. The procedure receives the record and must unlink and
// free it, as ip_igmp_ip_handover_run does.
void ip_igmp_ip_handover_schedule(PrimT_Call_Proc proc, Packet *dgram, int intf, int sender_pro_id, Prohandle ip_ph,
                                  IpT_Ptc_Mem *ptc) {
    auto *h = static_cast<IpT_Igmp_Handover *>(prim_prg_mem_alloc(sizeof(IpT_Igmp_Handover)));
    if (h == NULL) {
        prim_pk_destroy(dgram);
        ip_igmp_support_error("Unable to allocate memory for a datagram handed to IP.", NULL, NULL);
    }
    *h = IpT_Igmp_Handover{dgram, intf, sender_pro_id, ip_ph, ptc, NULL, ip_igmp_pending_handovers};
    // The former head needs its back link set, or a later unlink of it would mistake it for the
    // head and drop the newer records.
    if (h->next != NULL) h->next->prev = h;
    ip_igmp_pending_handovers = h;
    prim_intrpt_schedule_call(prim_sim_time(), intf, proc, h);
}

// Unlinks the record first, so a later reset cannot release it or its datagram again.
void ip_igmp_ip_handover_run(void *handover) {
    auto *h = static_cast<IpT_Igmp_Handover *>(handover);
    ip_igmp_handover_unlink(h);
    IpT_Ptc_Mem *ptc = h->ptc;
    const Prohandle ip_ph = h->ip_ph;
    // The shared memory is filled just before the invocation rather than at scheduling time.
    // Several pending hand-overs may use the same ptc, and filling it earlier would let one
    // overwrite another.
    ptc->child_pro_id = h->sender_pro_id;
    ptc->child_pkptr = h->dgram;
    ptc->major_port = h->intf;
    ptc->minor_port = 0;
    // The record can go before the invocation because everything still needed has been copied into
    // locals or the shared memory.
    prim_prg_mem_free(h);
    prim_pro_invoke(ip_ph, NULL);
}
