/*
 * ip_arp_v4_mod.cpp: the ARP process `ip_arp_v4_mod`, the "arp_v2" packet
 * format and the process's function block.
 *
 * States: INIT -> wait -> arp_table -> WAIT over three self interrupts at
 * the start time, so that the binding (arp_table's exit) runs after IP has
 * built its interface list and the MAC has registered. WAIT (unforced)
 * leaves for ip_arrival on a datagram from above (stream 0), for
 * dll_aarival on a packet from the MAC (stream 4) and for arp_timer on the
 * ageing timer (a self interrupt, normal mode only); all three are forced
 * and return to WAIT.
 *
 * Binding: the node's one "ip" record gives the interface list and
 * "ip_table"; the MAC is the "mac" record connected to this module, or the
 * one behind a connected "mac_if" module. The module serves the interface
 * whose IP output stream is 1; a second module of the node serving the
 * same interface ends the run (both would claim its hardware address). A
 * module that found no MAC, or whose "ip addr index" is -1, stays unbound:
 * a datagram from above then ends the run, and an ARP packet from below is
 * destroyed.
 *
 * Normal mode: a request for a third party is destroyed whatever the
 * response mode (sent back down, every station would broadcast again every
 * request it hears). A "Timer Granularity" of 0 or less is refused.
 *
 * Ownership: the ICI from IP is IP's (never destroyed here); the process's
 * "ip_mac_req" ICI, its cache and the queued datagrams are its own and go
 * with it (release and termination alike).
 */
#include "ip_arp_v4_mod.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "ip_arp_v4_cache.h"
#include "ip_dgram_sup.h"
#include "sim_fsm.h"
#include "sim_library.h"

namespace {

using Sv = IpT_Arp_V4_Sv;
using Tv = SimT_Fsm_No_Temps;

// One constant serves both the registration and the comparison in dll_arrival_enter, so the name
// that tells ARP packets from datagrams cannot drift from the registered one.
const char *const arp_format = "arp_v2";

// The field names are the keys that arp_fields_get and arp_fields_set look up. A name changed here
// must change there as well, since a failed lookup ends the run.
void arp_formats_register(void) {
    static const PrimT_Pk_Field_Def fields[] = {
        {"arp opcode", PRIMC_FD_TYPE_INTEGER, 32},         {"src hw addr", PRIMC_FD_TYPE_INTEGER, 32},
        {"src protocol addr", PRIMC_FD_TYPE_INTEGER, 32},  {"dest hw addr", PRIMC_FD_TYPE_INTEGER, 32},
        {"dest protocol addr", PRIMC_FD_TYPE_INTEGER, 32},
    };
    // The field count comes from the size of the array, so a row added above is counted without
    // another edit.
    prim_pk_format_define(arp_format, 0, fields, (int)(sizeof fields / sizeof fields[0]));
}
SIM_LIBRARY_REGISTRATION(arp_formats_register);

/* The five fields of an "arp_v2" packet. */
struct ArpT_Fields {
    int opcode;
    int src_hw;
    IpT_Address src_pa;
    int dest_hw;
    IpT_Address dest_pa;
};

void arp_fields_get(Packet *pk, ArpT_Fields *f) {
    int src_pa = 0, dest_pa = 0;
    if (!prim_pk_nfd_access(pk, "arp opcode", &f->opcode) || !prim_pk_nfd_access(pk, "src hw addr", &f->src_hw) ||
        !prim_pk_nfd_access(pk, "src protocol addr", &src_pa) || !prim_pk_nfd_access(pk, "dest hw addr", &f->dest_hw) ||
        !prim_pk_nfd_access(pk, "dest protocol addr", &dest_pa))
        ip_arp_error("Unable to get the fields of an ARP packet.");
    f->src_pa = (IpT_Address)src_pa;
    f->dest_pa = (IpT_Address)dest_pa;
}

// Overwrites all five fields, which is what lets arp_response_ucast turn a received request into
// its reply without anything of the request remaining.
void arp_fields_set(Packet *pk, const ArpT_Fields *f) {
    if (!prim_pk_nfd_set(pk, "arp opcode", f->opcode) || !prim_pk_nfd_set(pk, "src hw addr", f->src_hw) ||
        !prim_pk_nfd_set(pk, "src protocol addr", (int)f->src_pa) || !prim_pk_nfd_set(pk, "dest hw addr", f->dest_hw) ||
        !prim_pk_nfd_set(pk, "dest protocol addr", (int)f->dest_pa))
        ip_arp_error("Unable to set the fields of an ARP packet.");
}

std::string arp_dotted(IpT_Address addr) { return ip_address_dotted(addr); }

// Needs a bound module, because it dereferences local_intf_ptr without a test. Callers establish
// the binding first, as ip_arrival_enter, dll_arrival_enter and arp_diag do.
IpT_Address arp_own_address(const Sv *sv) { return sv->local_intf_ptr->addr_range->address; }

/* "node.module" of a module, for configuration messages. */
std::string arp_module_name(Objid module) {
    char node[PRIMC_TEXT_SIZE] = "", name[PRIMC_TEXT_SIZE] = "";
    prim_ima_obj_attr_text_get(prim_topo_parent(module), "name", node, sizeof node);
    prim_ima_obj_attr_text_get(module, "name", name, sizeof name);
    return std::string(node) + "." + name;
}

/* A configuration error naming this module. */
[[noreturn]] void arp_config_error(const Sv *sv, const std::string &text) {
    const std::string line = "ARP module " + arp_module_name(sv->my_id) + ": " + text;
    ip_arp_error(line.c_str());
}

/* Copies a text into a state-block field of size n; a longer one ends the
 * run rather than being cut. */
void arp_text_store(const Sv *sv, char *field, size_t n, const char *text, const char *what) {
    // The comparison is >= because the terminator needs a place too. With n = 8, a text of 7
    // characters fits and one of 8 ends the run, which is why the message names n - 1.
    if (std::strlen(text) >= n)
        arp_config_error(sv, std::string("the ") + what + " \"" + text + "\" is longer than " + std::to_string(n - 1) +
                                 " characters.");
    // The extra byte is the terminator, which the length test above has already made room for.
    std::memcpy(field, text, std::strlen(text) + 1);
}

/* ---- start-up ---- */

/* One parameter of the "ARP Parameters" row: the default when the row
 * does not give it; a value of another type ends the run. */
template <class T>
void arp_param_read(const Sv *sv, Objid row, const char *name, T *out) {
    // Returning here leaves *out alone, so the default that arp_params_read stored beforehand
    // stays in force.
    if (row == PRIMC_OBJID_INVALID || !prim_ima_obj_attr_exists(row, name)) return;
    if (!prim_ima_obj_attr_get(row, name, out))
        arp_config_error(sv, std::string("\"ARP Parameters\" value \"") + name + "\" cannot be read as a number.");
}

// Defaults go in first and the row then overwrites what it gives, so a partly filled row is valid.
// The order matters because arp_param_read leaves a missing value untouched. init_enter calls this
// in normal mode only, so nothing used in efficiency mode may depend on these fields.
void arp_params_read(Sv *sv) {
    sv->cache_max_size = 1000;
    sv->wait_time = 1.0;
    sv->arpreq_max_retry = 3;
    sv->max_age_timeout = 1200.0;
    sv->max_queue_size = 50;
    sv->arp_gran = 1.0;
    // With 0, dll_arrival_enter destroys ARP packets for other addresses before the cache is
    // consulted. Any other value lets them through to arp_packet_serve, where they can refresh an
    // entry the sender already has.
    sv->arp_resp_mode = 0;
    Objid row = PRIMC_OBJID_INVALID;
    Objid comp = PRIMC_OBJID_INVALID;
    // The tests short-circuit in order, so comp is used only after it was read. If the attribute
    // is absent, unreadable or has no rows, row stays invalid and every parameter keeps its
    // default. Rows after the first are ignored.
    if (prim_ima_obj_attr_exists(sv->my_id, "ARP Parameters") &&
        prim_ima_obj_attr_get(sv->my_id, "ARP Parameters", &comp) &&
        prim_topo_child_count(comp, PRIMC_OBJTYPE_COMPOUND_ROW) > 0)
        row = prim_topo_child(comp, PRIMC_OBJTYPE_COMPOUND_ROW, 0);
    arp_param_read(sv, row, "Cache Size", &sv->cache_max_size);
    arp_param_read(sv, row, "Response Wait Time", &sv->wait_time);
    arp_param_read(sv, row, "Request Retry Limit", &sv->arpreq_max_retry);
    arp_param_read(sv, row, "Age Timeout", &sv->max_age_timeout);
    arp_param_read(sv, row, "Maximum Queue Size", &sv->max_queue_size);
    arp_param_read(sv, row, "Timer Granularity", &sv->arp_gran);
    arp_param_read(sv, row, "Response Mode", &sv->arp_resp_mode);
}

// Prepares everything that does not depend on other modules. The record must be registered here,
// well before arp_table_exit, because the claim check of another ARP module finds this one through
// it. The mode text must also be settled before the test at the end that decides whether a cache
// is built.
void init_enter(Sv *sv, Tv *) {
    ip_address_pkg_init();
    sv->my_id = prim_id_self();
    sv->my_node_id = prim_topo_parent(sv->my_id);
    sv->own_prohandle = prim_pro_self();
    // -1 means not known yet. arp_table_exit replaces these values as far as the binding gets, and
    // a module left unbound shows -1 as its physical address in the diagnostics.
    sv->hardware_addr = -1;
    sv->instrm_from_ip_rte = sv->outstrm_to_ip_rte = sv->instrm_from_mac = sv->outstrm_to_mac = -1;
    char text[PRIMC_TEXT_SIZE] = "";
    prim_ima_obj_attr_text_get(sv->my_id, "process model", text, sizeof text);
    arp_text_store(sv, sv->proc_model_name, sizeof sv->proc_model_name, text, "\"process model\" value");
    sv->own_process_record_handle =
        nmu_pr_process_register(sv->my_node_id, sv->my_id, sv->own_prohandle, sv->proc_model_name);
    // The "protocol" value "arp" is what arp_intf_claim_check searches for. The closing NULL is
    // cast because a bare NULL in a variable argument list need not have the width of a pointer.
    nmu_pr_attr_set(sv->own_process_record_handle, "protocol", NmuPrC_String, "arp", "location", NmuPrC_String,
                    "mac_if", (const char *)NULL);
    prim_intrpt_schedule_self(prim_sim_time(), 0);
    // A single ICI serves every packet sent to the MAC: arp_packet_send rewrites its attributes
    // before each send, and arp_release destroys it.
    sv->mac_iciptr = prim_ici_create("ip_mac_req");
    if (sv->mac_iciptr == NULL) ip_arp_error("Unable to create ICI to communicate with data link layer.");
    sv->my_pro_id = prim_pro_id(sv->own_prohandle);
    std::snprintf(sv->pid_string, sizeof sv->pid_string, "ARP PID (%d)", sv->my_pro_id);
    // Efficiency mode is the default when the simulation attribute does not exist. The comparison
    // in arp_sim_efficiency is exact, so any other text, "enabled" in lower case included, selects
    // normal mode.
    std::strcpy(sv->arp_sim_eff, "Enabled");
    if (prim_ima_sim_attr_exists("ARP Sim Efficiency")) {
        if (!prim_ima_sim_attr_text_get("ARP Sim Efficiency", text, sizeof text))
            arp_config_error(sv, "the simulation attribute \"ARP Sim Efficiency\" is not a text.");
        arp_text_store(sv, sv->arp_sim_eff, sizeof sv->arp_sim_eff, text,
                       "simulation attribute \"ARP Sim Efficiency\"");
    }
    // The cache list exists in normal mode alone. In efficiency mode the code must stay away from
    // the cache functions, and the callers here test the mode first for that reason.
    if (!arp_sim_efficiency(sv)) {
        sv->arp_cache_lptr = prim_prg_list_create();
        arp_params_read(sv);
    }
}

// Shared by "wait" and "arp_table". Each entry asks for one more interrupt at the current time:
// the one from "wait" leads into arp_table, and the one from arp_table triggers its exit code, the
// binding.
void schedule_enter(Sv *, Tv *) { prim_intrpt_schedule_self(prim_sim_time(), 0); }

/* The one record matching a discovery among the modules connected to
 * neighbour: 1 with it, 0 when none; several end the run. */
int arp_connected_one(Objid neighbour, const char *attr, const char *value, NmuPrT_Process_Record **out) {
    // The list is only a container for the search result. The record found is taken out before the
    // list is destroyed and remains usable afterwards. *out is written only when exactly one
    // record matched, so callers must look at the return value first.
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(neighbour, found, attr, NmuPrC_String, value, (const char *)NULL);
    const int n = prim_prg_list_size(found);
    if (n == 1) *out = (NmuPrT_Process_Record *)prim_prg_list_access(found, 0);
    prim_prg_list_destroy(found);
    if (n > 1) prim_sim_end("Error: several mac layer processes connected to a single arp process.", "", "", "");
    return n;
}

/* The MAC behind this module: 1 with its hardware address, else 0. */
int arp_mac_find(const Sv *sv, int *hw_addr) {
    // Looks for a directly connected MAC first. Failing that, it takes the connected "mac_if"
    // module, reads its object id and repeats the MAC search from there, so at most one module may
    // lie between. Any step that finds nothing gives 0 and leaves *hw_addr unchanged.
    NmuPrT_Process_Record *mac = NULL;
    if (!arp_connected_one(sv->my_id, "protocol", "mac", &mac)) {
        NmuPrT_Process_Record *between = NULL;
        Objid module = PRIMC_OBJID_INVALID;
        if (!arp_connected_one(sv->my_id, "mac_if", "TRUE", &between) ||
            !nmu_pr_attr_get(between, "module objid", NmuPrC_Objid, &module) ||
            !arp_connected_one(module, "protocol", "mac", &mac))
            return 0;
    }
    // The MAC registers its address as a double while the ARP side works with int, so the value is
    // truncated below: 7.0 becomes 7.
    double address = -1.0;
    if (!nmu_pr_attr_get(mac, "address", NmuPrC_Double, &address))
        arp_config_error(sv, "the MAC connected to it registered no \"address\".");
    *hw_addr = arp_seconds_truncate(address);
    return 1;
}

/* "ip addr index" of the first incoming stream that has it (0 when none
 * has). */
int arp_ip_addr_index_read(const Sv *sv) {
    // The starting 0 counts as connected, because arp_table_exit tests for -1 alone. The value
    // does not choose the interface; that is done by the output stream.
    int index = 0;
    // Only the first two incoming streams are examined. A stream without the attribute, or whose
    // value cannot be read, is passed over.
    for (int k = 0; k < 2; k++) {
        const Objid strm = prim_topo_assoc(sv->my_id, PRIMC_TOPO_ASSOC_IN, PRIMC_OBJTYPE_STRM, k);
        if (strm != PRIMC_OBJID_INVALID && prim_ima_obj_attr_exists(strm, "ip addr index") &&
            prim_ima_obj_attr_get(strm, "ip addr index", &index))
            break;
    }
    return index;
}

/* Another ARP module of the node that already serves intf ends the run. */
void arp_intf_claim_check(const Sv *sv, const IpT_Interface_Info *intf) {
    // Collects the ARP records of this node and looks into the state of each other module for the
    // interface it serves. The caller stores its own local_intf_ptr only after this check, so of
    // two modules wanting the same interface the first to bind passes and the second finds the
    // claim.
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, sv->my_node_id, "protocol",
                            NmuPrC_String, "arp", (const char *)NULL);
    Objid other = PRIMC_OBJID_INVALID;
    for (int i = 0; i < prim_prg_list_size(found) && other == PRIMC_OBJID_INVALID; i++) {
        Objid module = PRIMC_OBJID_INVALID;
        nmu_pr_attr_get((NmuPrT_Process_Record *)prim_prg_list_access(found, i), "module objid", NmuPrC_Objid, &module);
        // prim_ima_obj_svar_get yields the address of the other module's variable, not its value,
        // hence the double pointer in the comparison. This module's own record is in the list too
        // and is skipped.
        void *served = NULL;
        if (module != sv->my_id) prim_ima_obj_svar_get(module, "local_intf_ptr", &served);
        if (served != NULL && *(IpT_Interface_Info **)served == intf) other = module;
    }
    // The list is released before the outcome is examined, so the ordinary return does not leak
    // it.
    prim_prg_list_destroy(found);
    if (other == PRIMC_OBJID_INVALID) return;
    arp_config_error(sv, "the IP interface " + arp_dotted(intf->addr_range->address) + " (IP output stream 1) is " +
                             "already served by ARP module " + arp_module_name(other) +
                             "; each interface needs an ARP module of its own.");
}

// Binds the module in steps that build on each other: IP's record, the MAC, the stream numbers,
// the interface, then the start of the chosen mode. Stopping early leaves local_intf_ptr unset,
// and that pointer is what the arrival states test to recognise an unbound module.
void arp_table_exit(Sv *sv, Tv *) {
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, sv->my_node_id, "protocol",
                            NmuPrC_String, "ip", (const char *)NULL);
    const int n_ip = prim_prg_list_size(found);
    NmuPrT_Process_Record *ip = n_ip == 1 ? (NmuPrT_Process_Record *)prim_prg_list_access(found, 0) : NULL;
    prim_prg_list_destroy(found);
    if (ip == NULL) prim_sim_end("Error: either zero or several ip processes found in the local node", "", "", "");
    void *info = NULL, *table = NULL;
    Objid ip_module = PRIMC_OBJID_INVALID;
    nmu_pr_attr_get(ip, "interface information", NmuPrC_Pointer, &info);
    nmu_pr_attr_get(ip, "module objid", NmuPrC_Objid, &ip_module);
    nmu_pr_attr_get(ip, "ip table handle", NmuPrC_Pointer, &table);
    sv->global_ip_table_handle = (NatoT_Table *)table;
    int mac_addr = -1;
    // Without a MAC nothing further is set: the stream numbers and the hardware address stay at -1
    // and no ageing timer is started.
    if (!arp_mac_find(sv, &mac_addr)) return;
    sv->instrm_from_ip_rte = ArpC_Strm_From_Ip;
    sv->outstrm_to_ip_rte = ArpC_Strm_To_Ip;
    const int ip_addr_index = arp_ip_addr_index_read(sv);
    // These marks on standard output show how far the binding came: A once a MAC is found, B when
    // the index is not -1, C at the matching interface, and a "Tp D strm" line for each interface
    // passed over before it.
    std::printf("Tp A\n");
    if (ip_addr_index != -1) {
        std::printf("Tp B\n");
        // If IP published no interface information the list is NULL, the loop does not run and the
        // module stays unbound.
        PrgT_List *intfs = info ? ((IpT_Info *)info)->interface_table : NULL;
        for (int i = 0; intfs && i < prim_prg_list_size(intfs); i++) {
            IpT_Interface_Info *intf = (IpT_Interface_Info *)prim_prg_list_access(intfs, i);
            if (intf->output_stream == ArpC_Strm_To_Ip) {
                // The check must come before the assignment below, so that no claim is recorded
                // for an interface another module holds.
                arp_intf_claim_check(sv, intf);
                sv->local_intf_ptr = intf;
                std::printf("Tp C\n");
                break;
            }
            std::printf("Tp D strm %d\n", intf->output_stream);
        }
        if (sv->local_intf_ptr) {
            sv->instrm_from_mac = ArpC_Strm_From_Mac;
            sv->outstrm_to_mac = ArpC_Strm_To_Mac;
            // Efficiency mode publishes the address in the shared table, where other modules'
            // lookups find it, and starts no timer. Normal mode publishes nothing there and learns
            // addresses by ARP packets instead.
            if (arp_sim_efficiency(sv)) {
                arp_rtab_phys_addr_register(sv->global_ip_table_handle, mac_addr, arp_own_address(sv));
            } else {
                // Written as a negated > so that a NaN is refused as well. With a step of 0,
                // arp_timer_enter would reschedule itself at the same instant for ever and
                // simulated time would stand still.
                if (!(sv->arp_gran > 0.0))
                    arp_config_error(sv, "\"Timer Granularity\" of \"ARP Parameters\" must be more than 0 seconds.");
                // This interrupt arrives when the process is already in WAIT, so it leads to
                // arp_timer: the first ageing tick happens at the start time and each tick then
                // schedules the next.
                prim_intrpt_schedule_self(prim_sim_time(), 0);
            }
        }
        // Set whenever the index is not -1, even if no interface matched, so a known hardware
        // address alone does not prove that the module is bound.
        sv->hardware_addr = mac_addr;
    }
    std::printf("TP D\n");
}

/* ---- a datagram from above ---- */

bool arp_next_hop_is_broadcast(const Sv *sv, IpT_Address next_hop) {
    if (next_hop == IpI_Broadcast_Addr) return true;
    const IpT_Address_Range *range = sv->local_intf_ptr->addr_range;
    return ip_address_range_check(next_hop, range) && ip_address_is_broadcast(next_hop, range->subnet_mask);
}

bool arp_next_hop_is_multicast(IpT_Address next_hop) {
    const unsigned first = next_hop >> 24;
    return first >= 224 && first <= 239;
}

// The default NULLs end the argument list early, so a call with one or two lines prints just
// those.
void arp_trace_minor(const char *line1, const char *line2 = NULL, const char *line3 = NULL) {
    if (prim_prg_odb_ltrace_active("arp")) prim_prg_odb_print_minor(line1, line2, line3, (const char *)NULL);
}

/* The cache print of entry index when "arp" is traced. */
void arp_trace_entry(const Sv *sv, int index) {
    // Tested before the list is touched, so an untraced run does not pay for the lookup.
    if (!prim_prg_odb_ltrace_active("arp")) return;
    const ArpT_Cache_Entry *entry = (const ArpT_Cache_Entry *)prim_prg_list_access(sv->arp_cache_lptr, index);
    if (entry) arp_cache_entry_print(entry);
}

// Takes over pk on every path: it is sent, handed to an entry's queue, or destroyed by
// arp_cache_entry_update when that queue is full. Entries are named by position, so the index must
// be used before anything deletes from the cache.
void arp_dgram_resolve(Sv *sv, Packet *pk, IpT_Address next_hop) {
    arp_trace_minor("Searching ARP cache for a matching entry.");
    int index = -1;
    if (arp_cache_entry_find(sv, next_hop, &index)) {
        ArpT_Cache_Entry *entry = (ArpT_Cache_Entry *)prim_prg_list_access(sv->arp_cache_lptr, index);
        // Use renews the lifetime: with the default timeout of 1200.0 the age goes back to 1200 at
        // each datagram, so an address in steady use does not expire. A Permanent entry is left as
        // it is.
        if (entry->state == ArpC_Entry_Resolved) entry->age = arp_seconds_truncate(sv->max_age_timeout);
        if (entry->state == ArpC_Entry_Resolved || entry->state == ArpC_Entry_Permanent) {
            arp_trace_minor("Matching entry is found.", "Setting the age of the entry to max timeout.",
                            "Sending the pkt.");
            arp_trace_entry(sv, index);
            arp_packet_send(sv, ArpC_Send_Datagram, pk, entry->phys_addr, sv->outstrm_to_mac);
            return;
        }
        // An unanswered entry exists, so the datagram just joins its queue and the keep markers
        // leave the rest alone. No request is sent from here; repeats are left to arp_cache_age,
        // so a burst of datagrams does not cause a burst of broadcasts.
        arp_cache_entry_update(sv, index, ArpC_Keep_State, ArpC_Keep_Ip_Addr, ArpC_Keep_Phys, ArpC_Keep_Age,
                               ArpC_Keep_Retry, pk);
        arp_trace_minor("Pending entry is found. Queueing the pkt.");
        arp_trace_entry(sv, index);
        return;
    }
    index = arp_cache_entry_create(sv);
    // The increment counts the request broadcast below, so with a limit of 3 the ageing can send
    // two more. The age is the response wait in whole seconds: the default 1.0 gives 1, and 0.5
    // would give 0.
    arp_cache_entry_update(sv, index, ArpC_Entry_Pending, next_hop, ArpC_Keep_Phys, arp_seconds_truncate(sv->wait_time),
                           ArpC_Retry_Increment, pk);
    arp_trace_minor("Matching entry is not found.", "Creating a new entry in the ARP cache.",
                    "Broadcast an ARP request.");
    arp_trace_entry(sv, index);
    arp_request_bcast(sv, next_hop);
}

// Checks run from the general to the particular: packet and ICI, next hop, binding, then group
// addresses, which need no lookup. Only a unicast next hop gets as far as the mode-dependent part.
// The packet ends up sent, queued or destroyed.
void ip_arrival_enter(Sv *sv, Tv *) {
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    if (pk == NULL) ip_arp_error("Unable to get packet from input stream.");
    Ici *ici = prim_intrpt_ici();
    if (ici == NULL) ip_arp_error("Unable to get ICI accompanying received packet.");
    int next = 0;
    if (!prim_ici_attr_get(ici, "next_addr", &next)) ip_arp_error("Unable to get IP address of next hop from ICI.");
    const IpT_Address next_hop = (IpT_Address)next;
    // Must precede the broadcast test, which reads the address range through this pointer.
    if (sv->local_intf_ptr == NULL)
        arp_config_error(sv,
                         "a datagram arrived from above, but the module serves no IP interface (it found no "
                         "MAC, or its \"ip addr index\" is -1).");
    if (prim_prg_odb_ltrace_active("arp")) {
        char line1[64], line2[96];
        std::snprintf(line1, sizeof line1, "Packet ID: %d has arrived from higher layer", prim_pk_id(pk));
        std::snprintf(line2, sizeof line2, "and is destined for IP address %s.", arp_dotted(next_hop).c_str());
        prim_prg_odb_print_major(sv->pid_string, line1, line2, (const char *)NULL);
    }
    // Broadcast and multicast next hops have no single owner to ask for, so in both modes they go
    // straight to the hardware broadcast address without touching cache or table.
    if (arp_next_hop_is_broadcast(sv, next_hop) || arp_next_hop_is_multicast(next_hop)) {
        if (!arp_sim_efficiency(sv))
            arp_trace_minor("Broadcast packet has arrived from higher layer.", "Sending the packet.");
        arp_packet_send(sv, ArpC_Send_Datagram, pk, ArpC_Hw_Broadcast, sv->outstrm_to_mac);
        return;
    }
    if (!arp_sim_efficiency(sv)) {
        arp_dgram_resolve(sv, pk, next_hop);
        return;
    }
    int phys = -1;
    // A return of 0 means that a node holds the address but has no hardware address registered.
    // The datagram is then dropped with a message and the run continues.
    if (arp_rtab_phys_addr_get(sv->global_ip_table_handle, next_hop, &phys)) {
        arp_packet_send(sv, ArpC_Send_Datagram, pk, phys, sv->outstrm_to_mac);
        return;
    }
    char line1[64], line2[48];
    // Both lines are formatted before the packet is destroyed, since the first needs its id.
    std::snprintf(line1, sizeof line1, "ARP: discarding unmappable packet (%d)", prim_pk_id(pk));
    std::snprintf(line2, sizeof line2, "IP Address: (%s)", arp_dotted(next_hop).c_str());
    prim_pk_destroy(pk);
    prim_sim_message(line1, line2);
}

/* ---- a packet from the MAC ---- */

void arp_packet_up(const Sv *sv, Packet *pk) {
    // With no ICI installed the packet goes up without one. The previous ICI is put back
    // afterwards so that the caller's setting survives.
    Ici *previous = prim_ici_install(NULL);
    prim_pk_send(pk, sv->outstrm_to_ip_rte);
    prim_ici_install(previous);
}

/* Destroys an "arp_v2" packet meant for another node. */
void arp_third_party_drop(const Sv *sv, Packet *pk, const ArpT_Fields *f) {
    // The strings are built only while tracing, which keeps the common case, a request heard for
    // somebody else, cheap.
    if (prim_prg_odb_ltrace_active("arp")) {
        const std::string line1 = "ARP request has been received from IP address (" + arp_dotted(f->src_pa) + ")";
        const std::string line3 = "match this node's IP address (" + arp_dotted(arp_own_address(sv)) + ").";
        prim_prg_odb_print_minor(line1.c_str(), "Destination IP address from the ARP request does not", line3.c_str(),
                                 (const char *)NULL);
    }
    prim_pk_destroy(pk);
}

/* An "arp_v2" packet meant for this node, or for another one heard in
 * response mode 1 (it refreshes the sender's entry only). */
void arp_packet_serve(Sv *sv, Packet *pk, const ArpT_Fields *f) {
    const IpT_Address own = arp_own_address(sv);
    int index = -1;
    const bool cached = arp_cache_entry_find(sv, f->src_pa, &index);
    ArpT_Cache_Entry *entry = cached ? (ArpT_Cache_Entry *)prim_prg_list_access(sv->arp_cache_lptr, index) : NULL;
    // The sender's address is refreshed whether or not the packet is for this node, but a
    // Permanent entry keeps its own. The state is kept on purpose, so that a Pending entry can
    // still be recognised below and its queue sent.
    if (entry && entry->state != ArpC_Entry_Permanent)
        arp_cache_entry_update(sv, index, ArpC_Keep_State, ArpC_Keep_Ip_Addr, f->src_hw,
                               arp_seconds_truncate(sv->max_age_timeout), ArpC_Keep_Retry, NULL);
    // Beyond this point the packet is for this node. Returning here means that traffic between
    // others may refresh an entry but does not create one, so overheard stations do not fill the
    // cache.
    if (f->dest_pa != own) {
        arp_third_party_drop(sv, pk, f);
        return;
    }
    // The update above has already stored the hardware address, which arp_enq_pkt_send reads for
    // each queued datagram. Sending the queue before that update would address the datagrams
    // wrongly.
    if (entry && entry->state == ArpC_Entry_Pending) {
        entry->state = ArpC_Entry_Resolved;
        arp_enq_pkt_send(sv, index);
    } else if (!entry) {
        // An unknown sender is learnt from a request as well as from a reply, so datagrams going
        // back to it need no request of their own. Creating the entry may evict another; index is
        // set to the new one for the trace below.
        index = arp_cache_entry_create(sv);
        arp_cache_entry_update(sv, index, ArpC_Entry_Resolved, f->src_pa, f->src_hw,
                               arp_seconds_truncate(sv->max_age_timeout), ArpC_Keep_Retry, NULL);
    }
    const bool traced = prim_prg_odb_ltrace_active("arp");
    // Anything that is not a request is handled as a reply: its information is already in the
    // cache, so the packet itself is destroyed at the end.
    if (f->opcode == ArpC_Opcode_Request) {
        if (traced) {
            const std::string line = "ARP request has been received from IP address " + arp_dotted(f->src_pa) + ".";
            prim_prg_odb_print_minor(line.c_str(), "Destination IP address from the ARP request matches",
                                     "this node's IP address.", "Sending an ARP reply.", (const char *)NULL);
            arp_trace_entry(sv, index);
        }
        arp_response_ucast(sv, pk, f->src_hw, f->src_pa, f->dest_pa);
        return;
    }
    if (traced) {
        const std::string line = "ARP reply has been received from IP address " + arp_dotted(f->src_pa) + ".";
        prim_prg_odb_print_minor(line.c_str(), "Sending enqueued packets.", (const char *)NULL);
        arp_trace_entry(sv, index);
    }
    prim_pk_destroy(pk);
}

// Sorts packets by mode and format before looking at any ARP field, since those fields exist only
// in the "arp_v2" format. Datagrams go up unchanged even if the module serves no interface.
void dll_arrival_enter(Sv *sv, Tv *) {
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    if (pk == NULL) ip_arp_error("Unable to get packet from lower layer input stream.");
    char format[PRIMC_NAME_SIZE] = "";
    prim_pk_format(pk, format);
    // In efficiency mode every packet goes up without inspection, because addresses come from the
    // table and there is no cache for an ARP packet to update.
    if (arp_sim_efficiency(sv) || std::strcmp(format, arp_format) != 0) {
        if (!arp_sim_efficiency(sv) && prim_prg_odb_ltrace_active("arp")) {
            char line[PRIMC_NAME_SIZE + 40];
            std::snprintf(line, sizeof line, "Packet of format (%s) has arrived.", format);
            prim_prg_odb_print_minor(line, "Sending it to the higher layer.", (const char *)NULL);
        }
        arp_packet_up(sv, pk);
        return;
    }
    if (sv->local_intf_ptr == NULL) { /* no address to answer for */
        prim_pk_destroy(pk);
        return;
    }
    ArpT_Fields f;
    arp_fields_get(pk, &f);
    // In mode 0 this test keeps third-party packets away from the cache altogether, so they do not
    // even refresh a known sender.
    if (sv->arp_resp_mode == 0 && f.dest_pa != arp_own_address(sv)) {
        arp_third_party_drop(sv, pk, &f);
        return;
    }
    arp_packet_serve(sv, pk, &f);
}

/* ---- the ageing timer ---- */

void arp_timer_enter(Sv *sv, Tv *) {
    // Ageing comes first, then the next tick is set one granularity after the current time, so one
    // tick is pending at a time. The step was verified as positive in arp_table_exit.
    arp_cache_age(sv);
    prim_intrpt_schedule_self(prim_sim_time() + sv->arp_gran, 0);
}

/* ---- diagnostics and the end ---- */

void arp_diag(Sv *sv) {
    char node[PRIMC_TEXT_SIZE] = "", subnet[PRIMC_TEXT_SIZE] = "";
    prim_ima_obj_attr_text_get(sv->my_node_id, "name", node, sizeof node);
    prim_ima_obj_attr_text_get(prim_topo_parent(sv->my_node_id), "name", subnet, sizeof subnet);
    std::printf("\n\n    Information on ARP module for: \n");
    std::printf("  =================================\n");
    std::printf("\n                 Node Name:   %s\n", node);
    std::printf("               Subnet Name:   %s\n", subnet);
    if (sv->local_intf_ptr)
        std::printf("      Interface IP Address:   %s\n", arp_dotted(arp_own_address(sv)).c_str());
    else
        std::printf("      Interface IP Address:   N/A (not connected)\n");
    std::printf("    Physical Layer Address:   %d\n\n", sv->hardware_addr);
    // Efficiency mode has no cache list to print.
    if (!arp_sim_efficiency(sv)) arp_cache_print(sv);
}

/* Frees the cache with its queued datagrams and the ICI. */
void arp_release(Sv *sv) {
    // Entries are removed from position 0 until none is left, because each deletion moves the rest
    // forward. The pointers are cleared afterwards, so a second call, possible since both
    // termination and release use this function, does nothing.
    if (sv->arp_cache_lptr) {
        while (prim_prg_list_size(sv->arp_cache_lptr) > 0) arp_cache_entry_delete(sv, 0);
        prim_prg_list_destroy(sv->arp_cache_lptr);
        sv->arp_cache_lptr = NULL;
    }
    if (sv->mac_iciptr) prim_ici_destroy(sv->mac_iciptr);
    sv->mac_iciptr = NULL;
}

// The start-up steps and the ageing tick share this condition; the current state decides which of
// them a self interrupt means.
bool is_self(const Sv *, const Tv *) { return prim_intrpt_type() == PRIMC_INTRPT_SELF; }
// The interrupt type is tested first, so the stream number is read only for a stream interrupt.
bool from_ip(const Sv *, const Tv *) {
    return prim_intrpt_type() == PRIMC_INTRPT_STRM && prim_intrpt_strm() == ArpC_Strm_From_Ip;
}
bool from_mac(const Sv *, const Tv *) {
    return prim_intrpt_type() == PRIMC_INTRPT_STRM && prim_intrpt_strm() == ArpC_Strm_From_Mac;
}

enum { St_Init, St_Wait, St_Arp_Table, St_Idle, St_Ip_Arrival, St_Dll_Arrival, St_Arp_Timer };
using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr init_tr[] = {{is_self, nullptr, St_Wait}};
constexpr Tr wait_tr[] = {{is_self, nullptr, St_Arp_Table}};
constexpr Tr arp_table_tr[] = {{is_self, nullptr, St_Idle}};
// The three conditions exclude one another by interrupt type or stream number, so the order of the
// rows does not matter.
constexpr Tr idle_tr[] = {
    {is_self, nullptr, St_Arp_Timer}, {from_ip, nullptr, St_Ip_Arrival}, {from_mac, nullptr, St_Dll_Arrival}};
// No condition: the three forced states return to WAIT as soon as their enter code is done.
constexpr Tr back_tr[] = {{nullptr, nullptr, St_Idle}};
// Only arp_table has exit code. Binding there, not on entry, delays it until that state's own
// interrupt arrives, after the other events already due at the start time have had their turn.
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Init, "INIT", SimC_Fsm_Unforced, init_enter, nullptr, init_tr},
    {St_Wait, "wait", SimC_Fsm_Unforced, schedule_enter, nullptr, wait_tr},
    {St_Arp_Table, "arp_table", SimC_Fsm_Unforced, schedule_enter, arp_table_exit, arp_table_tr},
    {St_Idle, "WAIT", SimC_Fsm_Unforced, nullptr, nullptr, idle_tr},
    {St_Ip_Arrival, "ip_arrival", SimC_Fsm_Forced, ip_arrival_enter, nullptr, back_tr},
    {St_Dll_Arrival, "dll_aarival", SimC_Fsm_Forced, dll_arrival_enter, nullptr, back_tr},
    {St_Arp_Timer, "arp_timer", SimC_Fsm_Forced, arp_timer_enter, nullptr, back_tr},
};
// Makes the state readable by name from outside. arp_intf_claim_check depends on the
// "local_intf_ptr" row, so renaming or removing it would break the detection of a doubly served
// interface.
constexpr SimT_Fsm_Svar svars[] = {
    SIM_FSM_SVAR(Sv, my_id),
    SIM_FSM_SVAR(Sv, my_node_id),
    SIM_FSM_SVAR(Sv, proc_model_name),
    SIM_FSM_SVAR(Sv, own_prohandle),
    SIM_FSM_SVAR(Sv, own_process_record_handle),
    SIM_FSM_SVAR(Sv, mac_iciptr),
    SIM_FSM_SVAR(Sv, global_ip_table_handle),
    SIM_FSM_SVAR(Sv, local_intf_ptr),
    SIM_FSM_SVAR(Sv, arp_sim_eff),
    SIM_FSM_SVAR(Sv, cache_max_size),
    SIM_FSM_SVAR(Sv, arp_gran),
    SIM_FSM_SVAR(Sv, wait_time),
    SIM_FSM_SVAR(Sv, max_age_timeout),
    SIM_FSM_SVAR(Sv, arpreq_max_retry),
    SIM_FSM_SVAR(Sv, max_queue_size),
    SIM_FSM_SVAR(Sv, arp_cache_lptr),
    SIM_FSM_SVAR(Sv, hardware_addr),
    SIM_FSM_SVAR(Sv, instrm_from_ip_rte),
    SIM_FSM_SVAR(Sv, outstrm_to_ip_rte),
    SIM_FSM_SVAR(Sv, instrm_from_mac),
    SIM_FSM_SVAR(Sv, outstrm_to_mac),
    SIM_FSM_SVAR(Sv, pid_string),
    SIM_FSM_SVAR(Sv, my_pro_id),
    SIM_FSM_SVAR(Sv, arp_resp_mode),
};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Init,
                                          .diag = arp_diag,
                                          .terminate = arp_release,
                                          .release = arp_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(ip_arp_v4_mod, model)

/* ---- the function block ---- */

int arp_sim_efficiency(const IpT_Arp_V4_Sv *sv) { return std::strcmp(sv->arp_sim_eff, "Enabled") == 0; }

// Fills the shared ICI, installs it for the one send and then restores the previous one. The
// attributes must be set before the send, since the packet leaves with the ICI installed at that
// moment. pk is given away and must not be used afterwards.
void arp_packet_send(IpT_Arp_V4_Sv *sv, int kind, Packet *pk, int hw_addr, int strm) {
    // The type of service is taken from the datagram's own fields. An ARP packet has no such
    // fields, so callers must pass the right kind or the access fails and ends the run.
    if (kind == ArpC_Send_Datagram) {
        IpT_Dgram_Fields *fields = NULL;
        if (!prim_pk_nfd_access(pk, IpC_Dgram_Fields_Field, &fields) || fields == NULL ||
            !prim_ici_attr_set(sv->mac_iciptr, "type_of_service", fields->tos))
            ip_arp_error("Unable to set type of service field in ICI.");
    }
    if (!prim_ici_attr_set(sv->mac_iciptr, "dest_addr", hw_addr) ||
        !prim_ici_attr_set(sv->mac_iciptr, "protocol_type", ArpC_Protocol_Type_Ip))
        ip_arp_error("Unable to set destination address or protocol type in ICI.");
    Ici *previous = prim_ici_install(sv->mac_iciptr);
    prim_pk_send(pk, strm);
    prim_ici_install(previous);
}

// Asks for ip with this module's own pair of addresses as sender, from which the receiver can
// learn them too. It does not touch the cache: the caller counts the request in the entry, as
// arp_dgram_resolve does.
void arp_request_bcast(IpT_Arp_V4_Sv *sv, IpT_Address ip) {
    Packet *pk = prim_pk_create_fmt(arp_format);
    if (pk == NULL) ip_arp_error("Unable to create an ARP request packet.");
    const ArpT_Fields f = {ArpC_Opcode_Request, sv->hardware_addr, arp_own_address(sv), ArpC_Hw_Broadcast, ip};
    arp_fields_set(pk, &f);
    arp_packet_send(sv, ArpC_Send_Arp_Packet, pk, ArpC_Hw_Broadcast, sv->outstrm_to_mac);
}

// Takes the destination address before the source address. The request packet is rewritten and
// sent back as the reply, so the caller gives it up.
void arp_response_ucast(IpT_Arp_V4_Sv *sv, Packet *request, int dest_hw, IpT_Address dest_addr, IpT_Address src_addr) {
    const ArpT_Fields f = {ArpC_Opcode_Reply, sv->hardware_addr, src_addr, dest_hw, dest_addr};
    arp_fields_set(request, &f);
    arp_packet_send(sv, ArpC_Send_Arp_Packet, request, dest_hw, sv->outstrm_to_mac);
}

// Sends from the head, so datagrams leave in the order they were queued. The entry must already
// hold its hardware address. It stays in the cache with an empty queue.
void arp_enq_pkt_send(IpT_Arp_V4_Sv *sv, int index) {
    ArpT_Cache_Entry *entry = (ArpT_Cache_Entry *)prim_prg_list_access(sv->arp_cache_lptr, index);
    while (prim_prg_list_size(entry->pkt_queue) > 0)
        arp_packet_send(sv, ArpC_Send_Datagram, (Packet *)prim_prg_list_remove(entry->pkt_queue, PRGC_LISTPOS_HEAD),
                        entry->phys_addr, sv->outstrm_to_mac);
}

// Callers go on without a return after it, for instance using a packet right after its NULL test,
// so they count on this call not coming back.
void ip_arp_error(const char *text) { prim_sim_end("Error in IP ARP process model (ip_arp_v4):", text, NULL, NULL); }

// Unlike ip_arp_error, this reports through a simulation message and lets the run continue.
void ip_arp_warn(const char *text) { prim_sim_message("Warning from IP ARP process model (ip_arp_v4):", text); }
