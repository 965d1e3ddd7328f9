/*
 * ip_dgram_sup.cpp: the "ip_dgram_v4" packet format, the
 * "ip_rte_ind_v4" ICI format and the datagram records (ip_dgram_fdstruct_*,
 * ip_dgram_options_struct_*, ip_dgram_option_name_find,
 * ip_rte_ind_ici_fdstruct_*, the print procedures).
 *
 * Records come from three pools defined on first use. An options record
 * owns its record-route list: copies made for copied datagrams and for
 * fragments get their own list of address copies, so that a router
 * appending to one datagram's route never changes another's, and every
 * list is freed with the record that holds it.
 *
 * Per-simulation state: the three pool handles and the two once-flags of
 * the print procedure installation; the library reset restores them.
 */
#include "ip_dgram_sup.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "ip_higher_layer_proto_reg.h"
#include "ip_notif_log_support.h"
#include "sim_library.h"

namespace {

// The pool handles stay NULL until a create or copy call first needs them, so code must go through
// the ..._pool_get functions and not read these variables directly.
Pmohandle ip_dgram_fields_pool = NULL;
Pmohandle ip_dgram_options_pool = NULL;
Pmohandle ip_rte_ind_fields_pool = NULL;

// Each flag records that a print procedure was handed to the packet format. The matching create
// function tests it, so the installation happens with the first record of a run and not once per
// record.
int ip_dgram_fields_print_installed = 0;
int ip_dgram_options_print_installed = 0;

const char *const ip_dgram_error_line = "Error in IP datagram support code";

// Only forgets the handles and flags; no pool is released here. After it, the next create call
// defines its pool again and installs its print procedure again.
void ip_dgram_support_reset(void) {
    ip_dgram_fields_pool = NULL;
    ip_dgram_options_pool = NULL;
    ip_rte_ind_fields_pool = NULL;
    ip_dgram_fields_print_installed = 0;
    ip_dgram_options_print_installed = 0;
}
SIM_LIBRARY_RESET(ip_dgram_support_reset);

// Both definition tables are static, so their addresses stay valid after this function returns,
// whether or not the kernel keeps the pointers.
void ip_dgram_formats_register(void) {
    static const PrimT_Pk_Field_Def dgram_fields[] = {
        {IpC_Dgram_Fields_Field, PRIMC_FD_TYPE_STRUCT, IpC_Dgram_Header_Bits},
        {IpC_Dgram_Data_Field, PRIMC_FD_TYPE_PACKET, 0},
        {IpC_Dgram_Options_Field, PRIMC_FD_TYPE_STRUCT, 0},
        {IpC_Dgram_Whole_Field, PRIMC_FD_TYPE_PACKET, 0},
    };
    // The field count comes from the array itself, 4 at present, so a row added above is picked up
    // without a further change.
    prim_pk_format_define(IpC_Dgram_Format, 0, dgram_fields, (int)(sizeof dgram_fields / sizeof dgram_fields[0]));
    static const PrimT_Ici_Attr_Def rte_ind_attrs[] = {
        {IpC_Rte_Ind_Ici_Attr, PRIMC_FD_TYPE_POINTER, 0, 0.0},
    };
    // The attribute count here is a literal: a second row in rte_ind_attrs would need it raised to
    // 2.
    prim_ici_format_define(IpC_Rte_Ind_Ici_Format, rte_ind_attrs, 1);
}
SIM_LIBRARY_REGISTRATION(ip_dgram_formats_register);

Pmohandle ip_dgram_fields_pool_get(void) {
    if (ip_dgram_fields_pool == NULL)
        ip_dgram_fields_pool = prim_prg_pmo_define("IP datagram packet fields", sizeof(IpT_Dgram_Fields), 1000);
    return ip_dgram_fields_pool;
}

Pmohandle ip_dgram_options_pool_get(void) {
    if (ip_dgram_options_pool == NULL)
        ip_dgram_options_pool = prim_prg_pmo_define("IP datagram packet options", sizeof(IpT_Dgram_Options), 64);
    return ip_dgram_options_pool;
}

Pmohandle ip_rte_ind_fields_pool_get(void) {
    if (ip_rte_ind_fields_pool == NULL)
        ip_rte_ind_fields_pool =
            prim_prg_pmo_define("IP route indication ICI fields", sizeof(IpT_Rte_Ind_Ici_Fields), 128);
    return ip_rte_ind_fields_pool;
}

// Being noreturn, it lets the callers go straight from their NULL test to using the record, with
// no return path for a failed allocation.
[[noreturn]] void ip_dgram_error(const char *text) { prim_sim_end(ip_dgram_error_line, text, NULL, NULL); }

/* Appends one formatted line, in memory the kernel frees, to lines. */
void ip_dgram_line_add(PrgT_List *lines, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats in two passes: the first call has no buffer and only returns the length, the second
// writes the text. For "ab" n is 2 and 3 bytes are allocated, the last for the terminator.
void ip_dgram_line_add(PrgT_List *lines, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The first vsnprintf uses up ap, so the second pass needs its own copy, taken before that
    // call.
    va_copy(ap2, ap);
    int n = std::vsnprintf(NULL, 0, fmt, ap);
    va_end(ap);
    // A formatting error gives a negative n. Without this, n = -1 would turn the size (size_t)n +
    // 1 into 0 bytes; with it, at least one byte is requested.
    if (n < 0) n = 0;
    char *line = (char *)prim_prg_mem_alloc((size_t)n + 1);
    std::vsnprintf(line, (size_t)n + 1, fmt, ap2);
    va_end(ap2);
    prim_prg_list_insert(lines, line, PRGC_LISTPOS_TAIL);
}

}  // namespace

// Returns a record in a known state that the caller then fills in. Here -1 stands for "not set" in
// ttl, protocol, frag and the two internal addresses, while lengths, ident and tos start at 0.
IpT_Dgram_Fields *ip_dgram_fdstruct_create(void) {
    if (!ip_dgram_fields_print_installed) {
        ip_dgram_fields_print_installed = 1;
        prim_pk_format_print_proc_set(IpC_Dgram_Format, IpC_Dgram_Fields_Field, ip_dgram_fields_pkprint);
    }
    auto *f = (IpT_Dgram_Fields *)prim_prg_pmo_alloc(ip_dgram_fields_pool_get());
    if (f == NULL) ip_dgram_error("Unable to allocate memory for IP datagram fields.");
    f->orig_len = 0;
    f->ident = 0;
    f->frag_len = 0;
    f->ttl = -1;
    f->src_addr = IpC_Address_Invalid;
    f->dest_addr = IpC_Address_Invalid;
    f->protocol = -1;
    f->tos = 0;
    f->frag = -1;
    f->connection_class = 0;
    f->src_internal_addr = -1;
    f->dest_internal_add = -1;
    f->comp_method = IpC_Dgram_Comp_None;
    f->original_size = 0;
    /* A pooled record may have held another datagram's values: a stale
     * options_present would announce an "options" field that is not there. */
    f->options_present = 0;
    f->decomp_delay = 0.0;
    return f;
}

// A plain structure assignment is enough because the record owns no other memory, as its destroy
// function shows. A member that owned memory would need a deep copy here and a release there. The
// size argument is ignored, since the type is fixed.
void *ip_dgram_fdstruct_copy(const void *rec, size_t) {
    auto *copy = (IpT_Dgram_Fields *)prim_prg_pmo_alloc(ip_dgram_fields_pool_get());
    if (copy == NULL) ip_dgram_error("Unable to allocate memory for copying IP datagram fields.");
    *copy = *(const IpT_Dgram_Fields *)rec;
    return copy;
}

void ip_dgram_fdstruct_destroy(void *rec) {
    if (rec != NULL) prim_prg_mem_free(rec);
}

// The list is created along with the record, empty, which agrees with length 0. The type stays -1
// until the caller sets it, and -1 prints as "Unspec".
IpT_Dgram_Options *ip_dgram_options_struct_create(void) {
    if (!ip_dgram_options_print_installed) {
        ip_dgram_options_print_installed = 1;
        prim_pk_format_print_proc_set(IpC_Dgram_Format, IpC_Dgram_Options_Field, ip_dgram_options_pkprint);
    }
    auto *o = (IpT_Dgram_Options *)prim_prg_pmo_alloc(ip_dgram_options_pool_get());
    if (o == NULL) ip_dgram_error("Unable to allocate memory for IP datagram options.");
    o->type = -1;
    o->length = 0;
    o->addresses = prim_prg_list_create();
    return o;
}

void *ip_dgram_options_struct_copy(const void *rec, size_t) {
    const auto *from = (const IpT_Dgram_Options *)rec;
    auto *copy = (IpT_Dgram_Options *)prim_prg_pmo_alloc(ip_dgram_options_pool_get());
    if (copy == NULL) ip_dgram_error("Unable to allocate memory for copying IP datagram options.");
    copy->type = from->type;
    copy->length = from->length;
    copy->addresses = prim_prg_list_create();
    // A source without a list counts as having no addresses, and the copy still receives an empty
    // list of its own.
    const int n = from->addresses ? prim_prg_list_size(from->addresses) : 0;
    for (int i = 0; i < n; i++) {
        const auto *a = (const IpT_Address *)prim_prg_list_access(from->addresses, i);
        // Tail insertion keeps the order of the route: addresses A, B, C in the source come out as
        // A, B, C in the copy, each in newly created storage.
        prim_prg_list_insert(copy->addresses, ip_address_create_dynamic(*a), PRGC_LISTPOS_TAIL);
    }
    return copy;
}

// Frees from the inside out: addresses, then the list, then the record. The list pointer is read
// from the record, so the record has to go last. NULL is accepted, both for the record and for its
// list.
void ip_dgram_options_struct_destroy(void *rec) {
    auto *o = (IpT_Dgram_Options *)rec;
    if (o == NULL) return;
    if (o->addresses != NULL) {
        while (prim_prg_list_size(o->addresses) > 0)
            ip_address_destroy_dynamic((IpT_Address *)prim_prg_list_remove(o->addresses, PRGC_LISTPOS_HEAD));
        prim_prg_list_destroy(o->addresses);
    }
    prim_prg_mem_free(o);
}

// Here length counts addresses, not bytes: two appends to a new record leave it at 2. The print
// procedure uses it as a loop bound, so code that adds to the list by other means must raise it
// too.
void ip_dgram_options_address_append(IpT_Dgram_Options *options, IpT_Address addr) {
    if (options->addresses == NULL) options->addresses = prim_prg_list_create();
    prim_prg_list_insert(options->addresses, ip_address_create_dynamic(addr), PRGC_LISTPOS_TAIL);
    options->length++;
}

// The result is a fresh copy that the caller must release with prim_prg_mem_free, as
// ip_dgram_options_pkprint does. The added 1 covers the terminator, so "RR" takes 3 bytes. Types
// other than record route, including the initial -1, give "Unspec".
char *ip_dgram_option_name_find(int type) {
    const char *name = type == IpC_Dgram_Option_Record_Route ? "RR" : "Unspec";
    return (char *)prim_prg_mem_copy_create(name, std::strlen(name) + 1);
}

// Ports, slots, interface positions and MTUs start at -1 for "not known yet", and the flags start
// at 0. By contrast in_strm and in_reliability start at 1, so their initial values do not show
// whether somebody has filled them in.
IpT_Rte_Ind_Ici_Fields *ip_rte_ind_ici_fdstruct_create(void) {
    auto *r = (IpT_Rte_Ind_Ici_Fields *)prim_prg_pmo_alloc(ip_rte_ind_fields_pool_get());
    if (r == NULL) ip_dgram_error("Unable to allocate memory for indication ICI fields.");
    // The addresses in this record start as -1 cast to the address type, whereas
    // ip_dgram_fdstruct_create uses IpC_Address_Invalid. A test for an unset address should use
    // the value that belongs to the record at hand.
    r->interface_received = (IpT_Address)-1;
    r->major_port_received = -1;
    r->minor_port_received = -1;
    r->in_iface_pos = -1;
    r->in_slot = -1;
    r->via_central_buffer = 0;
    r->dest_addr = (IpT_Address)-1;
    r->next_addr = (IpT_Address)-1;
    r->out_strm = -1;
    r->out_slot = -1;
    r->in_mtu = -1;
    r->out_major_port = -1;
    r->out_minor_port = -1;
    r->in_strm = 1;
    r->out_iface_type = 0;
    r->dest_type = IpC_Dgram_Dest_Unicast;
    r->arrival_time = 0.0;
    r->in_load = 0.0;
    r->speed = 0.0;
    r->in_reliability = 1.0;
    r->out_mtu = -1;
    r->bcast_flag = 0;
    r->deliver_flag = 0;
    r->discard_flag = 0;
    r->bcast_iface_pos = -1;
    r->out_iface_pos = -1;
    r->comp_delay = 0.0;
    r->decompressed = 0;
    r->comp_size = -1.0;
    r->proxy_latency = 0.0;
    return r;
}

// Releases the record alone; whatever its members refer to is left untouched.
void ip_rte_ind_ici_fdstruct_destroy(IpT_Rte_Ind_Ici_Fields *rec) {
    if (rec != NULL) prim_prg_mem_free(rec);
}

// Adds one line per field to the caller's list. The number in brackets at the end of a line is the
// field's width in header bits; (0) marks values that the simulation carries without counting them
// as header.
void ip_dgram_fields_pkprint(const void *rec, PrgT_List *lines) {
    const auto *f = (const IpT_Dgram_Fields *)rec;
    // The version is not stored in the record, so the constant 4 is printed.
    ip_dgram_line_add(lines, "      version           int         %-12d    (4)", 4);
    ip_dgram_line_add(lines, "      orig_len          int         %-12d    (16)", f->orig_len);
    ip_dgram_line_add(lines, "      ident             int         %-12d    (16)", f->ident);
    ip_dgram_line_add(lines, "      frag_len          int         %-12d    (13)", f->frag_len);
    ip_dgram_line_add(lines, "      ttl               int         %-12d    (8)", f->ttl);
    // The temporary string lives until the end of this statement, by which time the line has been
    // formatted into its own memory, so passing c_str() is valid.
    ip_dgram_line_add(lines, "      src_addr          ip_addr     %-15s (32)", ip_address_dotted(f->src_addr).c_str());
    ip_dgram_line_add(lines, "      dest_addr         ip_addr     %-15s (32)", ip_address_dotted(f->dest_addr).c_str());
    // The lookup can yield NULL, which must not reach the string concatenation. A protocol of -1
    // without a name then prints as -1 "Unspecified Protocol Type".
    const char *proto_name = ip_higher_layer_proto_name_find(f->protocol);
    std::string proto =
        std::to_string(f->protocol) + " \"" + (proto_name != NULL ? proto_name : "Unspecified Protocol Type") + "\"";
    ip_dgram_line_add(lines, "      protocol          int         %-15s (8)", proto.c_str());
    ip_dgram_line_add(lines, "      frag              int         %-12d    (0)", f->frag);
    ip_dgram_line_add(lines, "      tos               int         %-12d    (8)", f->tos);
    ip_dgram_line_add(lines, "      connection_class  int         %-12d    (0)", f->connection_class);
    // Tests for the -1 that ip_dgram_fdstruct_create stores, so an address nobody assigned reads
    // "Unset" and not as a number.
    if (f->src_internal_addr == -1)
        ip_dgram_line_add(lines, "      src_internal_addr int         Unset           (0)");
    else
        ip_dgram_line_add(lines, "      src_internal_addr int         %-12d    (0)", f->src_internal_addr);
    if (f->dest_internal_add == -1)
        ip_dgram_line_add(lines, "      dest_internal_add int         Unset           (0)");
    else
        ip_dgram_line_add(lines, "      dest_internal_add int         %-12d    (0)", f->dest_internal_add);
    switch (f->comp_method) {
    case IpC_Dgram_Comp_None:
        ip_dgram_line_add(lines, "      comp_method       comp_info   Not Used        (0)");
        break;
    case IpC_Dgram_Comp_Tcpip_Header:
        ip_dgram_line_add(lines, "      comp_method       comp_info   TCP/IP Header   (0)");
        break;
    case IpC_Dgram_Comp_Per_Interface:
        ip_dgram_line_add(lines, "      comp_method       comp_info   Per-Interface   (0)");
        break;
    case IpC_Dgram_Comp_Per_Virtual_Circuit:
        ip_dgram_line_add(lines, "      comp_method       comp_info   Per-Virtual C.  (0)");
        break;
    default:
        /* An unknown method shows its number. */
        ip_dgram_line_add(lines, "      comp_method       comp_info   %-12d    (0)", f->comp_method);
        break;
    }
    ip_dgram_line_add(lines, "      original_size     int         %-12d    (0)", f->original_size);
    // The widths printed above add up to 4+16+16+13+8+32+32+8+8 = 137 bits; with these 23 that
    // makes 160, the 20 bytes of an IPv4 header without options. Changing a width above means
    // adjusting this number.
    ip_dgram_line_add(lines, "      Other fields take up the remaining 23 bits.");
}

void ip_dgram_options_pkprint(const void *rec, PrgT_List *lines) {
    const auto *o = (const IpT_Dgram_Options *)rec;
    char *name = ip_dgram_option_name_find(o->type);
    std::string type = std::to_string(o->type) + " \"" + name + "\"";
    // The name has already been copied into the string, so it can be released before the line is
    // printed.
    prim_prg_mem_free(name);
    ip_dgram_line_add(lines, "      type              int         %-15s (8)", type.c_str());
    ip_dgram_line_add(lines, "      length            int         %-12d    (8)", o->length);
    if (o->length <= 0) return;
    ip_dgram_line_add(lines, "      List of IP interfaces traversed:");
    const int n = o->addresses ? prim_prg_list_size(o->addresses) : 0;
    // Bounded by both the recorded length and the real list size, so a length of 3 with 2
    // addresses present prints 2 lines and does not read past the list.
    for (int i = 0; i < o->length && i < n; i++) {
        const auto *a = (const IpT_Address *)prim_prg_list_access(o->addresses, i);
        // Preset so that the line has a terminated text to show even if the lookup leaves the
        // buffer as it is.
        char node_name[IpC_Notif_Log_Name_Size] = "Unknown";
        ipnl_ipaddr_to_nodename(*a, NMU_TEXT_BUF(node_name));
        ip_dgram_line_add(lines, "        %d.  %s (%s)", i + 1, ip_address_dotted(*a).c_str(), node_name);
    }
}
