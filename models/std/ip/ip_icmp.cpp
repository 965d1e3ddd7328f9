/*
 * ip_icmp.cpp: the ping process ip_icmp (see ip_icmp.h).
 *
 * States: init (forced) -> wait (unforced); the exit of wait classifies the
 * invocation: a self interrupt of the process itself (the code names the
 * row) leads to request_gen; a datagram handed over by IP leads to
 * request_rcvd for an echo request and to reply_received for an echo reply.
 * All three return to wait.
 *
 * Requests of a row come in repetitions of the pattern's count, spaced by
 * its interval; repetitions are separated by a draw of the row's
 * inter-repetition distribution. A request goes to IP within the
 * invocation that generates it. A reply is handed to IP by a procedure
 * call scheduled at the current time, so that IP, which delivered the
 * request, has returned before it sees the reply.
 *
 * The response time of a reply is measured from the creation of the echo
 * that the requester built, which the reply carries back unchanged.
 */
#include "ip_icmp.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "ip_dgram_sup.h"
#include "ip_frag_sup.h"
#include "ip_higher_layer_proto_reg.h"
#include "ip_notif_log_support.h"
#include "ip_rte_v4.h"
#include "ip_rte_v4_main.h"
#include "nmu_data_def.h"
#include "nmu_notif_log.h"
#include "nmu_pr.h"
#include "nmu_tan.h"
#include "sim_fsm.h"
#include "sim_library.h"

/* One log handle for every ping process of the simulation. */
#define IP_ICMP_LOG_HANDLES(X) X(ip_icmp_rr_log_handle, PRIMC_LOG_RESULTS, "ICMP", "Performance", NULL, 100)
// Sends pings and answers them as a child process of IP. At the start, each usable row of "Ping
// Traffic" becomes a ping specification with a self interrupt at its start time. The row number is
// both the interrupt code and the echo's identifier, which is how a reply finds its row again.
// Datagrams pass between this process and IP, in both directions, through child_pkptr in the
// shared memory, and ownership passes with them. What the exit of wait finds is kept in Tv for the
// state entered next.
NMU_NOTIF_LOG_HANDLES_DEFINE(IP_ICMP_LOG_HANDLES, ip_icmp)

namespace {

// Registered with the library, so the format is defined before a ping process builds an echo.
// "data" holds a nested packet, which gives the payload its size without any contents.
void ip_icmp_formats_register(void) {
    static const PrimT_Pk_Field_Def fields[] = {
        {"type", PRIMC_FD_TYPE_INTEGER, 0},
        {"identifier", PRIMC_FD_TYPE_INTEGER, 0},
        {"sequence number", PRIMC_FD_TYPE_INTEGER, 0},
        {"data", PRIMC_FD_TYPE_PACKET, 0},
    };
    prim_pk_format_define(IpC_Icmp_Echo_Format, 0, fields, (int)(sizeof fields / sizeof fields[0]));
}
SIM_LIBRARY_REGISTRATION(ip_icmp_formats_register);

// State that lasts as long as the process. It owns the array at ping_specs_ptr, indexed by row
// number, and with it the names, distributions and statistics of the rows. The memory behind
// ip_ptc_mem_ptr is shared with IP and is not freed here.
struct IpT_Icmp_Sv {
    int fsm_position;
    Objid my_objid;
    Objid my_subnet_id;
    int my_process_id;
    Prohandle my_process_handle;
    char pid_string[64];
    char source_host_name[256];
    Prohandle parent_prohandle;
    Objid ping_traffic_specs_id;
    int num_ping_specs;
    IpT_Ping_Spec *ping_specs_ptr;
    IpT_Ptc_Mem *ip_ptc_mem_ptr;
    int debug_mode;
};

/* What the exit of wait found, for the transitions and the next state. */
struct IpT_Icmp_Tv {
    int invoked_by_process = 0;
    Packet *dgram = NULL; /* the datagram IP handed over (ours) */
    Packet *echo = NULL;  /* its echo, taken out of "data" (ours) */
    // Stays -1 until the type of an echo has been read, as for a self interrupt or an invocation
    // without a datagram.
    int echo_type = -1;
};

using Sv = IpT_Icmp_Sv;
using Tv = IpT_Icmp_Tv;

// Ends the run and does not return. Callers count on this: after a failed allocation or lookup
// they go on without another null check.
PRIM_NORETURN void ip_icmp_error(const char *line1, const char *line2) {
    prim_sim_end("Error in ICMP ping process model (ip_icmp):", line1, line2, NULL);
}

/* ---- the datagram hand-over ---- */

void ip_icmp_ip_dgram_ici_discard(Packet *dgram) { ip_frag_sup_frag_ici_destroy(dgram); }

// The ICI is reached through the datagram, so it has to go before the datagram is destroyed.
void ip_icmp_ip_dgram_discard(Packet *dgram) {
    ip_icmp_ip_dgram_ici_discard(dgram);
    prim_pk_destroy(dgram);
}

/* Consumes dgram: IP owns it once invoked. */
void ip_icmp_ip_process_invoke_with(IpT_Ptc_Mem *ptc, int pro_id, Prohandle parent, Packet *dgram) {
    // Both shared fields are filled before the invocation, because the invoke itself passes
    // nothing: the datagram and the id of the sending child are found only here.
    ptc->child_pkptr = dgram;
    ptc->child_pro_id = pro_id;
    prim_pro_invoke(parent, NULL);
}

void ip_icmp_ip_process_invoke(Sv *sv, Packet *dgram) {
    ip_icmp_ip_process_invoke_with(sv->ip_ptc_mem_ptr, sv->my_process_id, sv->parent_prohandle, dgram);
}

/* The scheduled hand-over of a reply: runs with the ping process current,
 * after the invocation that scheduled it has returned. */
void ip_icmp_ip_process_invoker(void *arg, int) {
    // A scheduled call receives only its argument, not the state block, so the handle, the parent
    // and the shared memory are looked up again from the current process.
    const Prohandle self = prim_pro_self();
    auto *ptc = (IpT_Ptc_Mem *)prim_pro_parmem_access();
    if (ptc == NULL) {
        ip_icmp_ip_dgram_discard((Packet *)arg);
        ip_icmp_error("Unable to reach the memory shared with the IP process.", NULL);
    }
    ip_icmp_ip_process_invoke_with(ptc, prim_pro_id(self), prim_pro_parent(self), (Packet *)arg);
}

// No delay is added: the call falls at the same simulation time but as an event of its own. From
// here on the datagram belongs to that call.
void ip_icmp_ip_process_invoke_schedule(Packet *dgram) {
    prim_intrpt_schedule_call(prim_sim_time(), -1, ip_icmp_ip_process_invoker, dgram);
}

/* ---- start ---- */

void ip_icmp_sv_init(Sv *sv) {
    sv->my_objid = prim_id_self();
    const Objid node = prim_topo_parent(sv->my_objid);
    // The subnet is the parent of the node. It is the place where destination hosts given by a
    // plain name are looked up.
    sv->my_subnet_id = prim_topo_parent(node);
    nmu_tan_hname_get(node, NMU_TEXT_BUF(sv->source_host_name));
    nmu_tan_dotted_hname_to_underscores(sv->source_host_name);
    sv->my_process_handle = prim_pro_self();
    sv->my_process_id = prim_pro_id(sv->my_process_handle);
    sv->parent_prohandle = prim_pro_parent(sv->my_process_handle);
    std::snprintf(sv->pid_string, sizeof sv->pid_string, "ip_icmp PID (%d)", sv->my_process_id);
    sv->debug_mode = prim_sim_debug() && prim_prg_odb_ltrace_active("ping") ? 1 : 0;
    sv->ip_ptc_mem_ptr = (IpT_Ptc_Mem *)prim_pro_parmem_access();
    if (sv->ip_ptc_mem_ptr == NULL) ip_icmp_error("Unable to reach the memory shared with the IP process.", NULL);
    sv->ping_traffic_specs_id = PRIMC_OBJID_INVALID;
    sv->num_ping_specs = 0;
    // Without the attribute the process has no rows and sends nothing, but it still answers echo
    // requests.
    if (prim_ima_obj_attr_get(sv->my_objid, "Ping Traffic", &sv->ping_traffic_specs_id))
        sv->num_ping_specs = prim_topo_child_count(sv->ping_traffic_specs_id, PRIMC_OBJTYPE_COMPOUND_ROW);
    if (sv->num_ping_specs > 0) {
        const size_t bytes = sizeof(IpT_Ping_Spec) * (size_t)sv->num_ping_specs;
        sv->ping_specs_ptr = (IpT_Ping_Spec *)prim_prg_mem_alloc(bytes);
        if (sv->ping_specs_ptr == NULL) ip_icmp_error("Unable to allocate the ping specifications.", NULL);
        // Zeroed rows are inactive and hold null pointers. A row that parsing skips therefore
        // stays silent, and the release can tell which parts of it were allocated.
        std::memset(sv->ping_specs_ptr, 0, bytes);
    }
}

void ip_icmp_sim_log_init(void) { ip_icmp_log_handles_create(); }

}  // namespace

// Finds the "ip" process of the node in the process registry and returns the address of its first
// interface. Only the first matching record and the first table entry are looked at.
IpT_Address ip_address_from_node_id(Objid node) {
    PrgT_List *records = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, records, "node objid", NmuPrC_Objid, node, "protocol", NmuPrC_String,
                            "ip", (const char *)NULL);
    // The answer when the node has no IP process, no interface information or an empty interface
    // table. The destination parse takes it as "no address" and leaves the row inactive.
    IpT_Address addr = ip_address_create("0.0.0.0");
    if (prim_prg_list_size(records) > 0) {
        void *info = NULL;
        nmu_pr_attr_get((NmuPrT_Process_Record *)prim_prg_list_access(records, 0), "interface information",
                        NmuPrC_Pointer, &info);
        const PrgT_List *table = info != NULL ? ((IpT_Info *)info)->interface_table : NULL;
        if (table != NULL && prim_prg_list_size(table) > 0)
            addr = ((IpT_Interface_Info *)prim_prg_list_access(table, 0))->addr_range->address;
    }
    // Only the list made here is destroyed; the process records found through it are left alone.
    prim_prg_list_destroy(records);
    return addr;
}

namespace {

/* The row of a compound attribute, or PRIMC_OBJID_INVALID. */
Objid ip_icmp_sub_row(Objid row, const char *attr) {
    Objid comp = PRIMC_OBJID_INVALID;
    if (!prim_ima_obj_attr_get(row, attr, &comp) || comp == PRIMC_OBJID_INVALID) return PRIMC_OBJID_INVALID;
    if (prim_topo_child_count(comp, PRIMC_OBJTYPE_COMPOUND_ROW) < 1) return PRIMC_OBJID_INVALID;
    // Only the first row counts; further rows of the compound attribute are ignored.
    return prim_topo_child(comp, PRIMC_OBJTYPE_COMPOUND_ROW, 0);
}

// The row number in the message counts from 0, like the interrupt codes and the statistic indices.
PRIM_NORETURN void ip_icmp_row_error(const Sv *sv, int row, const char *what) {
    char line[PRIMC_TEXT_SIZE];
    std::snprintf(line, sizeof line, "\"Ping Traffic\" row %d of %s: %s", row, sv->source_host_name, what);
    ip_icmp_error(line, NULL);
}

// Changes dest_name in place, turning its dots into underscores for the annotation texts. Callers
// that need the dotted name must copy it first.
void ip_icmp_ping_stats_register(Sv *sv, int row, char *dest_name) {
    IpT_Ping_Spec *ping = &sv->ping_specs_ptr[row];
    nmu_tan_dotted_hname_to_underscores(dest_name);
    ping->stats = (IpT_Ping_Stats *)prim_prg_mem_alloc(sizeof(IpT_Ping_Stats));
    if (ping->stats == NULL) ip_icmp_row_error(sv, row, "unable to allocate its statistics");
    // One line per statistic: its name, its annotation with places for source and destination, and
    // where its handle lies in IpT_Ping_Stats. A new statistic needs a handle field there and a
    // line here.
    static const struct {
        const char *name, *format;
        size_t offset;
    } stats[] = {
        {"IP.Ping Response Time (sec)", "%s <--> %s Ping Response Time (sec)\n",
         offsetof(IpT_Ping_Stats, response_time)},
        {"IP.Ping Requests Sent (packets)", "%s --> %s Ping Requests Sent (packets)\n",
         offsetof(IpT_Ping_Stats, requests_sent)},
        {"IP.Ping Replies Received (packets)", "%s <-- %s Ping Replies Received (packets)\n",
         offsetof(IpT_Ping_Stats, replies_received)},
    };
    for (const auto &s : stats) {
        Stathandle *handle = (Stathandle *)((char *)ping->stats + s.offset);
        *handle = prim_stat_reg(s.name, row, PRIMC_STAT_LOCAL);
        // The buffer has the length of the format plus both names. The two "%s" in the format take
        // up four characters that the result does not need, so the text fits, and the resize then
        // cuts it to the length written.
        std::string text(std::strlen(s.format) + std::strlen(sv->source_host_name) + std::strlen(dest_name), '\0');
        text.resize((size_t)std::snprintf(text.data(), text.size() + 1, s.format, sv->source_host_name, dest_name));
        prim_stat_annotate(*handle, text.c_str());
    }
}

void ip_icmp_parse_print(const Sv *sv, int row, const IpT_Ping_Spec *ping, const char *addr_text) {
    const IpT_Ping_Pattern *p = ping->pattern;
    prim_prg_odb_print_major((const char *)NULL);
    std::printf("\n\tParsing \"ping\" [%d] specifications for %s:\n", row, sv->pid_string);
    std::printf("\t--------------------------------------------------------\n\n");
    std::printf("\t\t<destination name>       : %s\n", ping->dest_name);
    std::printf("\t\t<destination IP address> : %s\n", addr_text);
    std::printf("\t\t<interval (sec)>         : %.1f\n", p->interval);
    std::printf("\t\t<packet size (bytes)>    : %d\n", p->packet_size);
    // A count of -1 means requests without end, as in the scheduling of the next request.
    if (p->count == -1)
        std::printf("\t\t<count>                  : Unlimited\n");
    else
        std::printf("\t\t<count>                  : %d\n", p->count);
    std::printf("\t\t<timeout (sec)>          : %.1f\n", p->timeout);
    std::printf(p->record_route == 1 ? "\t\t<record route>           : Enabled\n"
                                     : "\t\t<record route>           : Disabled\n\n");
}

/* The destination of a row: its address and name, and the address text the
 * parse print shows. False when the row stays inactive. */
bool ip_icmp_destination_parse(const Sv *sv, Objid dest_row, IpT_Address *addr, char (&name)[NmuC_Tan_Hname_Size],
                               char (&addr_text)[PRIMC_TEXT_SIZE]) {
    char host[PRIMC_TEXT_SIZE] = "Unspecified";
    std::snprintf(addr_text, sizeof addr_text, "0.0.0.0");
    if (dest_row != PRIMC_OBJID_INVALID) {
        prim_ima_obj_attr_get(dest_row, "IP Address", addr_text);
        prim_ima_obj_attr_get(dest_row, "Host Name", host);
    }
    // A given address wins over a host name: the name is then derived from the address and the
    // "Host Name" attribute is not used.
    if (std::strcmp(addr_text, "0.0.0.0") != 0) {
        *addr = ip_address_create(addr_text);
        ipnl_ipaddr_to_nodename(*addr, NMU_TEXT_BUF(name));
        return true;
    }
    if (std::strcmp(host, "Unspecified") == 0) return false;
    nmu_text_copy(NMU_TEXT_BUF(name), host);
    // A hierarchical name is resolved from the top of the network, a plain one only within this
    // node's own subnet. A plain name of a host in another subnet is therefore not found.
    const Objid node = nmu_tan_name_is_heirachical(host)
                           ? nmu_tan_objid_from_hname_get(PRIMC_OBJID_TOP, PRIMC_OBJTYPE_NODE, host)
                           : prim_id_from_name(sv->my_subnet_id, PRIMC_OBJTYPE_NODE, host);
    *addr = node == PRIMC_OBJID_INVALID ? ip_address_create("0.0.0.0") : ip_address_from_node_id(node);
    ip_address_print(NMU_TEXT_BUF(addr_text), *addr);
    // The address is judged by its printed text, so an unknown host and a host without an IP
    // address both leave the row inactive, with no message.
    return std::strcmp(addr_text, "0.0.0.0") != 0;
}

void ip_icmp_repetitions_parse(Sv *sv, int row, Objid rep_row) {
    IpT_Ping_Spec *ping = &sv->ping_specs_ptr[row];
    // Defaults for a row without a repetition configuration: a single repetition, and a constant
    // distribution of 10 that is loaded but not drawn from.
    char pdf[PRIMC_TEXT_SIZE] = "constant", times[PRIMC_TEXT_SIZE] = "10";
    ping->max_repetitions = 1;
    if (rep_row != PRIMC_OBJID_INVALID) {
        prim_ima_obj_attr_get(rep_row, "Maximum Repetition Count", &ping->max_repetitions);
        prim_ima_obj_attr_get(rep_row, "Inter-repetition Time PDF", pdf);
        prim_ima_obj_attr_get(rep_row, "Inter-repetition Time", times);
    }
    /* Each row starts from 0.0 for an argument its text leaves out. */
    double arg1 = 0.0, arg2 = 0.0;
    // The text holds one or two numbers separated by a space: "5 2" gives 5.0 and 2.0, while "10"
    // gives 10.0 and leaves the second argument at 0.0.
    const int read = std::strchr(times, ' ') != NULL ? std::sscanf(times, "%lf %lf", &arg1, &arg2)
                                                     : std::sscanf(times, "%lf", &arg1);
    // sscanf returns 0 for text that is no number and a negative value for empty text, so both end
    // the run here.
    if (read < 1) {
        char what[PRIMC_TEXT_SIZE + 64];
        std::snprintf(what, sizeof what, "\"Inter-repetition Time\" \"%s\" holds no number", times);
        ip_icmp_row_error(sv, row, what);
    }
    ping->inter_rep_dist = prim_dist_load(pdf, arg1, arg2);
    if (ping->inter_rep_dist == NULL) {
        char what[PRIMC_TEXT_SIZE + 64];
        std::snprintf(what, sizeof what, "\"Inter-repetition Time PDF\" \"%s\" is not a distribution", pdf);
        ip_icmp_row_error(sv, row, what);
    }
}

// A row becomes active only when both its destination and its pattern are known; otherwise it is
// passed over and keeps its number, so the numbers of later rows do not shift.
void ip_icmp_ping_specs_parse(Sv *sv) {
    for (int row = 0; row < sv->num_ping_specs; row++) {
        IpT_Ping_Spec *ping = &sv->ping_specs_ptr[row];
        const Objid row_id = prim_topo_child(sv->ping_traffic_specs_id, PRIMC_OBJTYPE_COMPOUND_ROW, row);
        prim_ima_obj_attr_get(row_id, "Start Time", &ping->start_time);
        char name[NmuC_Tan_Hname_Size] = "", addr_text[PRIMC_TEXT_SIZE] = "";
        if (!ip_icmp_destination_parse(sv, ip_icmp_sub_row(row_id, "Destination"), &ping->dest_addr, name, addr_text))
            continue;
        char pattern[PRIMC_TEXT_SIZE] = "Default";
        prim_ima_obj_attr_get(row_id, "Pattern", pattern);
        ping->pattern = (IpT_Ping_Pattern *)nmu_data_def_entry_access(IpC_Ping_Pattern_Category, pattern);
        // An unknown pattern name leaves the row inactive. The pattern found is an entry of the
        // shared definitions, not a copy, so the release does not free it.
        if (ping->pattern == NULL) continue;
        ping->active = 1;
        // Copied before the statistics are registered, since that step replaces the dots in name;
        // the log report thus shows the destination with its original name.
        ping->dest_name = (char *)prim_prg_mem_copy_create(name, std::strlen(name) + 1);
        ping->route_reported = 0;
        if (sv->debug_mode == 1) ip_icmp_parse_print(sv, row, ping, addr_text);
        ip_icmp_repetitions_parse(sv, row, ip_icmp_sub_row(row_id, "Repetition Configuration"));
        ping->next_seq_num = 0;
        ip_icmp_ping_stats_register(sv, row, name);
    }
}

// Schedules only the first request of each active row; every later one is scheduled when the one
// before it is generated. A row thus has at most one self interrupt pending.
void ip_icmp_initial_echo_requests_schedule(Sv *sv) {
    for (int row = 0; row < sv->num_ping_specs; row++) {
        IpT_Ping_Spec *ping = &sv->ping_specs_ptr[row];
        if (!ping->active) continue;
        prim_intrpt_schedule_self(ping->start_time, row);
        // Both counters include the request just scheduled, although it has not been sent yet. The
        // comparisons with the limits later rely on this.
        ping->repetitions_started = 1;
        ping->requests_in_repetition = 1;
    }
}

// Called once per request generated. With a count of 3 and two repetitions, the counter goes 1, 2,
// 3 at the pattern's interval, then one draw of the distribution separates the third request from
// the next repetition, which starts at 1 again. After six requests nothing more is scheduled and
// the row falls silent.
void ip_icmp_next_echo_request_schedule(Sv *sv, int row) {
    IpT_Ping_Spec *ping = &sv->ping_specs_ptr[row];
    const int count = ping->pattern->count;
    if (count == -1 || ping->requests_in_repetition < count) {
        prim_intrpt_schedule_self(prim_sim_time() + ping->pattern->interval, row);
        ping->requests_in_repetition++;
        return;
    }
    // A maximum of -1 repeats without limit. A count of -1 never gets here, so such a row has a
    // single endless repetition.
    if (ping->max_repetitions != -1 && ping->repetitions_started >= ping->max_repetitions) return;
    ping->repetitions_started++;
    ping->requests_in_repetition = 0;
    prim_intrpt_schedule_self(prim_sim_time() + prim_dist_outcome(ping->inter_rep_dist), row);
    ping->requests_in_repetition++;
}

Packet *ip_icmp_echo_request_packet_create(Sv *sv, int row) {
    IpT_Ping_Spec *ping = &sv->ping_specs_ptr[row];
    Packet *echo = prim_pk_create_fmt(IpC_Icmp_Echo_Format);
    if (echo == NULL) ip_icmp_error("Unable to create an ICMP echo packet.", NULL);
    prim_pk_nfd_set(echo, "type", IpC_Icmp_Echo_Request);
    // The identifier is the row number. The far end returns it unchanged, and reply_received_enter
    // uses it as the index of the row.
    prim_pk_nfd_set(echo, "identifier", row);
    prim_pk_nfd_set(echo, "sequence number", ping->next_seq_num++);
    // Packet sizes are in bits: a pattern of 64 bytes gives a payload of 512. With a size of 0 the
    // echo has no "data" packet.
    if (ping->pattern->packet_size > 0)
        prim_pk_nfd_set(echo, "data", prim_pk_create((Pk_Size)ping->pattern->packet_size * 8));
    return echo;
}

/* Consumes echo: the request datagram that carries it. */
Packet *ip_icmp_pkt_encapsulate(Sv *sv, Packet *echo, int row) {
    const IpT_Ping_Spec *ping = &sv->ping_specs_ptr[row];
    // The datagram's payload is the echo header plus the data. It is given in bytes in the length
    // fields and in bits in the bulk size; original_size also includes the IP header.
    const int bytes = ping->pattern->packet_size + IpC_Icmp_Echo_Header_Bytes;
    // Clears the installed ICI, so that one left from earlier work does not go along with the
    // datagram.
    prim_ici_install(NULL);
    Packet *dgram = prim_pk_create_fmt(IpC_Dgram_Format);
    if (dgram == NULL) {
        prim_pk_destroy(echo);
        ip_icmp_error("Unable to create an IP datagram.", NULL);
    }
    prim_pk_nfd_set(dgram, IpC_Dgram_Data_Field, echo);
    prim_pk_bulk_size_set(dgram, (Pk_Size)bytes * 8);
    IpT_Dgram_Fields *fields = ip_dgram_fdstruct_create();
    // Only the destination is set here. The source address has to be filled in on the way, since
    // the answering side swaps the two to address its reply.
    fields->dest_addr = ping->dest_addr;
    fields->connection_class = 0;
    fields->protocol = IpC_Protocol_Icmp;
    fields->orig_len = fields->frag_len = bytes;
    fields->original_size = bytes * 8 + IpC_Dgram_Header_Bits;
    fields->frag = 0;
    fields->comp_method = IpC_Dgram_Comp_None;
    fields->options_present = ping->pattern->record_route == 1 ? 1 : 0;
    prim_pk_nfd_set(dgram, IpC_Dgram_Fields_Field, fields, ip_dgram_fdstruct_copy, ip_dgram_fdstruct_destroy,
                    sizeof *fields);
    // The options field exists only when the route is to be recorded. The answering side leaves it
    // in the datagram, so the list of addresses can go on growing on the way back.
    if (fields->options_present == 1) {
        IpT_Dgram_Options *options = ip_dgram_options_struct_create();
        options->type = IpC_Dgram_Option_Record_Route;
        prim_pk_nfd_set(dgram, IpC_Dgram_Options_Field, options, ip_dgram_options_struct_copy,
                        ip_dgram_options_struct_destroy, sizeof *options);
    }
    return dgram;
}

// Turns the received request into its reply by reusing the same datagram. The ICI it arrived with
// is dropped, since it describes the incoming trip, and the echo, taken out at the exit of wait,
// goes back into the data field.
void ip_icmp_echo_reply_create(Packet *dgram, Packet *echo) {
    ip_icmp_ip_dgram_ici_discard(dgram);
    IpT_Dgram_Fields *fields = NULL;
    if (prim_pk_nfd_access(dgram, IpC_Dgram_Fields_Field, &fields) && fields != NULL) {
        // Swaps the two addresses, so the reply leaves from the address that was pinged and goes
        // to the requester.
        const IpT_Address src = fields->src_addr;
        fields->src_addr = fields->dest_addr;
        fields->dest_addr = src;
    }
    prim_pk_nfd_set(dgram, IpC_Dgram_Data_Field, echo);
}

double ip_icmp_reply_stats_update(Sv *sv, Packet *echo, int row) {
    const IpT_Ping_Spec *ping = &sv->ping_specs_ptr[row];
    const double response = prim_sim_time() - prim_pk_creation_time_get(echo);
    // A reply slower than the pattern's timeout is left out of both statistics, and so is a row
    // beyond the statistic limit. With a timeout of 1.0, a response of 1.0 still counts. The
    // response time is returned in either case and can still appear in the log.
    if (response <= ping->pattern->timeout && row < IpC_Icmp_Stat_Rows) {
        prim_stat_write(ping->stats->replies_received, 1.0);
        prim_stat_write(ping->stats->response_time, response);
    }
    return response;
}

// Reads the recorded route from the datagram, so it has to run before the datagram is discarded.
// Without options, or with a length below 1, the report is still written but its list of
// interfaces is empty.
void ip_icmp_sim_log_rr_update(Sv *sv, Packet *dgram, double response, int row) {
    const IpT_Ping_Spec *ping = &sv->ping_specs_ptr[row];
    std::string table;
    IpT_Dgram_Options *options = NULL;
    if (prim_pk_nfd_access(dgram, IpC_Dgram_Options_Field, &options) && options != NULL && options->length >= 1) {
        table =
            "       IP Address       Node Name\n"
            "        ----------       ---------\n";
        for (int i = 0; i < prim_prg_list_size(options->addresses); i++) {
            const IpT_Address addr = *(IpT_Address *)prim_prg_list_access(options->addresses, i);
            char dotted[IpC_Address_Text_Size], node[NmuC_Tan_Hname_Size], line[NmuC_Tan_Hname_Size + 64];
            ip_address_print(NMU_TEXT_BUF(dotted), addr);
            ipnl_ipaddr_to_nodename(addr, NMU_TEXT_BUF(node));
            std::snprintf(line, sizeof line, "        %-15s  %s\n", dotted, node);
            table += line;
        }
    }
    char dest[IpC_Address_Text_Size];
    ip_address_print(NMU_TEXT_BUF(dest), ping->dest_addr);
    prim_prg_log_entry_write(
        ip_icmp_rr_log_handle,
        "PING REPORT for \"%s\" (%s)\n\nDETAILS:\n  Received  ICMP echo reply packet for a\n"
        "  request packet sent to the following node:\n\n    IP Address: %s\n    Node Name : %s\n\n"
        "PERFORMANCE:\n  Based on the first ICMP echo request packet\n  (i.e., a \"ping\" packet) "
        "sent to the above\n  node, the following metrics were computed:\n\n    1. Response "
        "Time: %.5f seconds\n    2. List of traversed IP interfaces:\n\n%s\n  Note that the IP "
        "addresses shown above represent\n  the address of the output interface on which the\n  "
        "IP datagram was routed from the corresponding\n  nodes to the next node enroute to its "
        "destination\n  and back.\n",
        ping->dest_name, dest, dest, ping->dest_name, response, table.c_str());
}

/* ---- executives ---- */

void init_enter(Sv *sv, Tv *) {
    // The order matters: parsing needs the host name, the subnet and the zeroed rows from the
    // first step, and scheduling needs the rows that parsing has made active.
    ip_icmp_sv_init(sv);
    ip_icmp_sim_log_init();
    ip_icmp_ping_specs_parse(sv);
    ip_icmp_initial_echo_requests_schedule(sv);
    // Every ping process registers the same name and number. Once "icmp" is stored with this
    // number, later registrations find it there and pass without a warning.
    int number = IpC_Protocol_Icmp;
    Ip_Higher_Layer_Protocol_Register("icmp", &number);
}

void wait_exit(Sv *sv, Tv *tv) {
    int mode = PRIMC_PRO_INVOKER_KERNEL;
    prim_pro_invoker(sv->my_process_handle, &mode);
    tv->invoked_by_process = mode == PRIMC_PRO_INVOKER_PROCESS;
    if (!tv->invoked_by_process) return;
    tv->dgram = sv->ip_ptc_mem_ptr->child_pkptr;
    // Empties the shared slot on taking the datagram, so that it has one owner and is not picked
    // up again at a later invocation.
    sv->ip_ptc_mem_ptr->child_pkptr = NULL;
    if (tv->dgram == NULL) return;
    // Takes the echo out of the datagram, after which the two are separate packets. Each following
    // state must either put the echo back or destroy both.
    if (prim_pk_nfd_get(tv->dgram, IpC_Dgram_Data_Field, &tv->echo) && tv->echo != NULL)
        prim_pk_nfd_access(tv->echo, "type", &tv->echo_type);
}

// The check of the invoker keeps a datagram handed over by IP from being taken for a timer,
// whatever the type of the current interrupt is.
bool is_request_gen(const Sv *, const Tv *tv) {
    return !tv->invoked_by_process && prim_intrpt_type() == PRIMC_INTRPT_SELF;
}
bool is_request_rcvd(const Sv *, const Tv *tv) { return tv->echo_type == IpC_Icmp_Echo_Request; }
bool is_reply_received(const Sv *, const Tv *tv) { return tv->echo_type == IpC_Icmp_Echo_Reply; }

void request_gen_enter(Sv *sv, Tv *) {
    const int row = prim_intrpt_code();
    // The code is used as an index, so one outside the table or for an inactive row is ignored;
    // such a row has no pattern or statistics to work with.
    if (row < 0 || row >= sv->num_ping_specs || !sv->ping_specs_ptr[row].active) return;
    Packet *echo = ip_icmp_echo_request_packet_create(sv, row);
    // The next request is scheduled before this one is handed over, so the spacing counts from the
    // time of generation and does not depend on what happens in IP.
    ip_icmp_next_echo_request_schedule(sv, row);
    if (row < IpC_Icmp_Stat_Rows) prim_stat_write(sv->ping_specs_ptr[row].stats->requests_sent, 1.0);
    // Invokes IP directly, unlike a reply: a self interrupt started this invocation, so IP is not
    // waiting for it to return.
    ip_icmp_ip_process_invoke(sv, ip_icmp_pkt_encapsulate(sv, echo, row));
}

// Only the type of the echo changes. Identifier, sequence number and data stay, and since it is
// the same packet, so does its creation time, from which the requester computes the response time.
void request_rcvd_enter(Sv *, Tv *tv) {
    prim_pk_nfd_set(tv->echo, "type", IpC_Icmp_Echo_Reply);
    ip_icmp_echo_reply_create(tv->dgram, tv->echo);
    ip_icmp_ip_process_invoke_schedule(tv->dgram);
    // Both packets now belong to the scheduled call, so the pointers are cleared to prevent
    // further use here.
    tv->dgram = tv->echo = NULL;
}

void reply_received_enter(Sv *sv, Tv *tv) {
    int row = -1;
    prim_pk_nfd_access(tv->echo, "identifier", &row);
    /* A reply always answers one of this process's rows; anything else is
     * dropped rather than read out of range. */
    if (row >= 0 && row < sv->num_ping_specs && sv->ping_specs_ptr[row].active) {
        IpT_Ping_Spec *ping = &sv->ping_specs_ptr[row];
        const double response = ip_icmp_reply_stats_update(sv, tv->echo, row);
        if (prim_sim_debug()) prim_prg_odb_bkpt("echo_reply_route_print");
        if (ping->pattern->record_route == 1 && ping->route_reported == 0) {
            // Set at the first reply that gets this far, so each row reports its route once,
            // however many replies follow.
            ping->route_reported = 1;
            ip_icmp_sim_log_rr_update(sv, tv->dgram, response, row);
        }
    }
    // The echo is no longer inside the datagram, so each has to be destroyed by itself, also when
    // the row was not recognised.
    prim_pk_destroy(tv->echo);
    ip_icmp_ip_dgram_discard(tv->dgram);
    tv->dgram = tv->echo = NULL;
}

/* Still alive when the run ends, or destroyed with its parent: free the
 * rows' names, distributions and statistic records. */
void ip_icmp_release(Sv *sv) {
    // Rows that parsing skipped hold null pointers, hence the check before each free.
    for (int row = 0; row < sv->num_ping_specs && sv->ping_specs_ptr != NULL; row++) {
        IpT_Ping_Spec *ping = &sv->ping_specs_ptr[row];
        if (ping->dest_name != NULL) prim_prg_mem_free(ping->dest_name);
        if (ping->inter_rep_dist != NULL) prim_dist_unload(ping->inter_rep_dist);
        if (ping->stats != NULL) prim_prg_mem_free(ping->stats);
    }
    if (sv->ping_specs_ptr != NULL) prim_prg_mem_free(sv->ping_specs_ptr);
    // The model uses this function for both terminate and release. Clearing the pointer and the
    // row count makes a second call do nothing.
    sv->ping_specs_ptr = NULL;
    sv->num_ping_specs = 0;
}

enum { St_Init, St_Wait, St_Request_Rcvd, St_Request_Gen, St_Reply_Received };

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_wait[] = {{nullptr, nullptr, St_Wait}};
// The conditions do not overlap: a self interrupt leaves the echo type at -1, and an echo has a
// single type. A new message type needs a condition and a state here.
constexpr Tr wait_tr[] = {{is_request_gen, nullptr, St_Request_Gen},
                          {is_request_rcvd, nullptr, St_Request_Rcvd},
                          {is_reply_received, nullptr, St_Reply_Received}};
// The entries stand in the order of the St_ constants. Only wait is unforced, so an invocation
// passes through one of the other states and comes to rest in wait again before it ends.
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Init, "init", SimC_Fsm_Forced, init_enter, nullptr, to_wait},
    {St_Wait, "wait", SimC_Fsm_Unforced, nullptr, wait_exit, wait_tr},
    {St_Request_Rcvd, "request_rcvd", SimC_Fsm_Forced, request_rcvd_enter, nullptr, to_wait},
    {St_Request_Gen, "request_gen", SimC_Fsm_Forced, request_gen_enter, nullptr, to_wait},
    {St_Reply_Received, "reply_received", SimC_Fsm_Forced, reply_received_enter, nullptr, to_wait},
};

#define SV(f) SIM_FSM_SVAR(Sv, f)
// Names the state variables for the model. A field added to IpT_Icmp_Sv is not part of this list
// until it is entered here; fsm_position is left out.
constexpr SimT_Fsm_Svar svars[] = {
    SV(my_objid),       SV(my_subnet_id),     SV(my_process_id),    SV(my_process_handle),
    SV(pid_string),     SV(source_host_name), SV(parent_prohandle), SV(ping_traffic_specs_id),
    SV(num_ping_specs), SV(ping_specs_ptr),   SV(ip_ptc_mem_ptr),   SV(debug_mode),
};
#undef SV

constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Init,
                                          .terminate = ip_icmp_release,
                                          .release = ip_icmp_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(ip_icmp, model)
