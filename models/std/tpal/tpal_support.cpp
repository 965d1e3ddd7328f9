/*
 * tpal_support.cpp: the TPAL session contract (tpal_support.h): the host
 * constants, the transport table, the three session ICI formats and the
 * shared pieces of the interface skeleton, and the interface base.
 *
 * The host constants are defined here once for the whole model library, so
 * that every process compares against the same pointers.
 *
 * A retired "tpal_ind" rides to its destruction attached to a carrier
 * packet of size 0: the kernel answers an attached ICI with NULL once it
 * has been destroyed, and never with a later ICI that took its record, so
 * the carrier is the checked reference. The carrier lives from the
 * retirement to the call at the same time.
 */
#include "tpal_support.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "sim_library.h"

// Provides the pieces that every transport interface process builds on: protocol lookup, ICI
// formats, packet wrapping, statistics, name maps and the session list. An interface binds its
// descriptor with tpal_intf_begin, picks up its address and transport record, and then attaches,
// which needs the record. Later requests go through tpal_intf_request_classify, which turns an
// interrupt into an event and, where one is named, a session checked against the list. State lives
// in the caller's TpalT_Intf_Base or TpalT_Name_Map, so the functions differ between interfaces
// only by descriptor fields and rule bits.
const char *const TpalC_Host_Random = "Random TPAL Host";
const char *const TpalC_Host_Random_Local = "Random, Local TPAL Host";
const char *const TpalC_Host_Random_Remote = "Random, Remote TPAL Host";
const char *const TpalC_Host_Unspec = "Unspecified TPAL Host";
const int TpalC_Port_Unspec = -1;

// Row order matters: tpal_trans_key_from_protocol takes index 2 as the "aal" row. Insert new rows
// after it, or change that index too.
const TpalT_Trans_Desc TpalI_Trans_Desc_Array[TpalI_Trans_Desc_Array_Size] = {
    {"tcp", "tpal_intf_tcp_v3"}, {"udp", "tpal_intf_udp_v3"}, {"aal", "tpal_intf_aal5_v2"},
    {"x25", "tpal_intf_x25_v2"}, {"fr", "tpal_intf_fr_v2"},   {"ncp", "tpal_intf_ncp_v2"},
};

namespace {

// The attribute counts come from sizeof, so a row can be added without touching the define calls.
// Port attributes default to -1, the value of TpalC_Port_Unspec, so an application that sets no
// port is read as having left it open.
void tpal_support_formats(void) {
    const int I = PRIMC_FD_TYPE_INTEGER, P = PRIMC_FD_TYPE_POINTER, D = PRIMC_FD_TYPE_DOUBLE;
    // The transport and session attributes start out as null pointers; tpal_intf_open_icis_set
    // fills them during an OPEN, and from then on the same request ICI names its session in later
    // commands.
    static const PrimT_Ici_Attr_Def req_attrs[] = {
        {TpalC_Req_Protocol, P, 0, 0.0},          {TpalC_Req_Remote_Address, P, 0, 0.0},
        {TpalC_Req_Service, P, 0, 0.0},           {TpalC_Req_Remote_Port, I, -1, 0.0},
        {TpalC_Req_Local_Port, I, -1, 0.0},       {TpalC_Req_Flags, I, 0, 0.0},
        {TpalC_Req_Sess_Type, I, 0, 0.0},         {TpalC_Req_Application_Id, P, 0, 0.0},
        {TpalC_Req_Application_Type, I, -1, 0.0}, {TpalC_Req_Rsvp_Parameters, P, 0, 0.0},
        {TpalC_Req_Type_Of_Service, I, 0, 0.0},   {TpalC_Req_Aal_Type, I, 0, 0.0},
        {TpalC_Req_Transport_Id, P, 0, 0.0},      {TpalC_Req_Session_Id, P, 0, 0.0},
    };
    static const PrimT_Ici_Attr_Def ind_attrs[] = {
        {TpalC_Ind_Session_Id, P, 0, 0.0},     {TpalC_Ind_Application_Id, P, 0, 0.0},
        {TpalC_Ind_Sess_Type, I, 0, 0.0},      {TpalC_Ind_Application_Type, I, -1, 0.0},
        {TpalC_Ind_Remote_Address, P, 0, 0.0}, {TpalC_Ind_Remote_Port, I, -1, 0.0},
        {TpalC_Ind_Flags, I, 0, 0.0},
    };
    static const PrimT_Ici_Attr_Def reg_attrs[] = {
        {TpalC_Reg_Protocol, P, 0, 0.0},   {TpalC_Reg_Service_Name, P, 0, 0.0}, {TpalC_Reg_Port, I, -1, 0.0},
        {TpalC_Reg_Popularity, D, 0, 1.0}, {TpalC_Reg_Server_Type, I, 0, 0.0},
    };
    prim_ici_format_define(TpalC_Req_Ici_Format, req_attrs, (int)(sizeof req_attrs / sizeof req_attrs[0]));
    prim_ici_format_define(TpalC_Ind_Ici_Format, ind_attrs, (int)(sizeof ind_attrs / sizeof ind_attrs[0]));
    prim_ici_format_define(TpalC_Serv_Reg_Ici_Format, reg_attrs, (int)(sizeof reg_attrs / sizeof reg_attrs[0]));
}
SIM_LIBRARY_REGISTRATION(tpal_support_formats);

/* The name patterns of the ten statistics; %s is the label, twice in the
 * first. */
const char *const tpal_intf_stat_patterns[TpalC_Stat_Count] = {
    "%s.Number of Sessions over %s",       "%s.Session Send Rate (packets)",
    "%s.Session Send Rate (bytes)",        "%s.Session Send Rate (packets/sec)",
    "%s.Session Send Rate (bytes/sec)",    "%s.Session Receive Rate (packets)",
    "%s.Session Receive Rate (bytes)",     "%s.Session Receive Rate (packets/sec)",
    "%s.Session Receive Rate (bytes/sec)", "%s.Session Delay (sec)",
};

/* Writes one packet's count, bytes and their two pulses, from `first`. */
void tpal_intf_rate_stats_write(const TpalT_Intf_Stats *stats, int first, Packet *pk) {
    // The kernel's packet size is in bits, so a packet of 12000 bits is written as 1500.0 bytes.
    double bytes = (double)prim_pk_total_size_get(pk) / 8.0;
    // The four statistics are addressed by offset from first: packets, bytes, packets/sec,
    // bytes/sec. The statistic constants and tpal_intf_stat_patterns must therefore keep this
    // order within both the send and the receive group.
    prim_stat_write(stats->stat[first], 1.0);
    prim_stat_write(stats->stat[first + 1], bytes);
    // The value and the 0.0 after it are written at the same simulation time, so a rate statistic
    // rests at zero between packets instead of holding the last value.
    prim_stat_write(stats->stat[first + 2], 1.0);
    prim_stat_write(stats->stat[first + 2], 0.0);
    prim_stat_write(stats->stat[first + 3], bytes);
    prim_stat_write(stats->stat[first + 3], 0.0);
}

/* The retirement call: consumes the carrier, destroys the ICI it still
 * names. */
void tpal_intf_ind_destroy(void *carrier_ptr, int) {
    Packet *carrier = static_cast<Packet *>(carrier_ptr);
    // This is NULL when the indication was destroyed between its retirement and this call, which
    // keeps it from being destroyed twice.
    Ici *ici = prim_pk_ici_get(carrier);
    // The ICI is detached first, so the carrier no longer refers to it when both are destroyed.
    prim_pk_ici_set(carrier, NULL);
    if (ici != NULL) prim_ici_destroy(ici);
    prim_pk_destroy(carrier);
}

}  // namespace

// Compares exactly and with case, so "tcp" finds a row and "TCP" does not. The result points into
// the static table and must not be freed; an unknown or NULL key gives NULL.
const TpalT_Trans_Desc *tpal_trans_desc_from_protocol(const char *key) {
    if (key == NULL) return NULL;
    for (const TpalT_Trans_Desc &row : TpalI_Trans_Desc_Array)
        if (strcmp(row.key, key) == 0) return &row;
    return NULL;
}

// Folds "aal5" and "aal2" onto the shared "aal" key. Any other text, NULL included, comes back as
// the caller's own pointer, so the result lives only as long as the argument did.
const char *tpal_trans_key_from_protocol(const char *protocol) {
    if (protocol != NULL && (strcmp(protocol, "aal5") == 0 || strcmp(protocol, "aal2") == 0))
        return TpalI_Trans_Desc_Array[2].key;
    return protocol;
}

// Scans in list order and returns the first record whose protocol equals key exactly. Empty slots
// and records without a protocol are passed over. Give it the folded key where AAL variants are
// possible, since "aal5" does not equal "aal".
TpalT_Trans_Rec *tpal_trans_rec_from_name(PrgT_List *transport_list, const char *key) {
    if (transport_list == NULL || key == NULL) return NULL;
    int n = prim_prg_list_size(transport_list);
    for (int i = 0; i < n; ++i) {
        TpalT_Trans_Rec *rec = static_cast<TpalT_Trans_Rec *>(prim_prg_list_access(transport_list, i));
        if (rec != NULL && rec->protocol != NULL && strcmp(rec->protocol, key) == 0) return rec;
    }
    return NULL;
}

namespace {

/* The hierarchical name of module's node: "." and the "name" of every
 * subnet from the node's parent up to the top (with_top: the top's too),
 * innermost first. An object that is not in the model (no readable
 * "name") ends it: false. */
bool tpal_net_hier_name_build(Objid module, bool with_top, std::string *name) {
    // The text is cleared up front and grows during the walk, so after a false return it can hold
    // a partial name and must not be used.
    name->clear();
    const Objid node = prim_topo_parent(module);
    // The loop ends before it appends the stop object. For a node in subnet "east" directly below
    // a top called "net", stopping at the top gives ".east", and stopping at the top's parent
    // gives ".east.net".
    const Objid stop = with_top ? PRIMC_OBJID_TOP_PARENT : PRIMC_OBJID_TOP;
    for (Objid up = prim_topo_parent(node); up != stop; up = prim_topo_parent(up)) {
        char text[512];
        if (up == PRIMC_OBJID_INVALID || !prim_ima_obj_attr_text_get(up, "name", text, sizeof text)) return false;
        *name += ".";
        *name += text;
    }
    return true;
}

}  // namespace

bool tpal_net_hier_name_get(Objid module, std::string *name) { return tpal_net_hier_name_build(module, false, name); }

/* ---- one name map ---- */

namespace {

#define TpalC_Name_Map_Line_Size 640

// Entries of different kinds are handled through this common start, so each kind's entry structure
// must begin with the two pointers of TpalT_Name_Map_Head in the same order. The result is a copy:
// changing it does not change the entry.
TpalT_Name_Map_Head tpal_name_map_head(const void *entry) {
    TpalT_Name_Map_Head h;
    memcpy(&h, entry, sizeof h);
    return h;
}

void *tpal_name_map_entry(const TpalT_Name_Map *map, int i) { return prim_prg_list_access(*map->entries, i); }

// The list is created by the first registration, so a map without one counts as empty here and
// lookups in it simply find nothing.
int tpal_name_map_size(const TpalT_Name_Map *map) {
    return *map->entries != NULL ? prim_prg_list_size(*map->entries) : 0;
}

/* Whether text is "<tpal>.<hier>" of the entry. */
bool tpal_name_map_composed_equal(const void *entry, const char *text) {
    const TpalT_Name_Map_Head h = tpal_name_map_head(entry);
    const size_t n = strlen(h.tpal_addr);
    // The order of the tests matters: text[n] is read only once the first n characters have
    // matched, so the index can reach at most the terminator of text.
    return strncmp(text, h.tpal_addr, n) == 0 && text[n] == '.' && strcmp(text + n + 1, h.hier_name) == 0;
}

char *tpal_name_map_text_copy(const char *text) {
    return static_cast<char *>(prim_prg_mem_copy_create(text, strlen(text) + 1));
}

/* A new zero-filled entry, listed at once so that the release frees what a
 * failure leaves, with its two texts. */
void *tpal_name_map_append(TpalT_Name_Map *map, const char *tpal_addr, const std::string &hier) {
    // The kind's error function must not return, because the lines after each check go on to use
    // the entry. The entry's bytes beyond the head stay zero for the caller to fill.
    const TpalT_Name_Map_Kind *k = map->kind;
    void *e = prim_prg_mem_alloc(k->entry_size);
    if (e == NULL) k->error("Unable to allocate address map entry.");
    memset(e, 0, k->entry_size);
    prim_prg_list_insert(*map->entries, e, PRGC_LISTPOS_TAIL);
    TpalT_Name_Map_Head h = {tpal_addr, NULL};
    // Without this rule the entry keeps the caller's pointer, which must then stay valid as long
    // as the map. With it the entry owns a copy, and tpal_name_map_release applies the same test
    // before freeing.
    if (k->rules & TpalC_Name_Map_Own_Tpal_Addr) {
        h.tpal_addr = tpal_name_map_text_copy(tpal_addr);
        // The head is stored back before the check and before the next allocation, so the listed
        // entry already holds the first copy if the second one fails.
        memcpy(e, &h, sizeof h);
        if (h.tpal_addr == NULL) k->error("Unable to allocate address map entry.");
    }
    h.hier_name = tpal_name_map_text_copy(hier.c_str());
    memcpy(e, &h, sizeof h);
    if (h.hier_name == NULL) k->error(k->hier_failure);
    return e;
}

// The format must take exactly one text. Lines of 640 characters or more are cut by snprintf
// instead of overflowing the buffer.
void tpal_name_map_line(bool major, const char *format, const char *text) {
    char line[TpalC_Name_Map_Line_Size];
    snprintf(line, sizeof line, format, text);
    if (major)
        prim_prg_odb_print_major(line, (const char *)NULL);
    else
        prim_prg_odb_print_minor(line, (const char *)NULL);
}

}  // namespace

bool tpal_name_map_tracing(const TpalT_Name_Map *map) {
    return prim_sim_debug() &&
           (prim_prg_odb_ltrace_active("tpal") || prim_prg_odb_ltrace_active(map->kind->trace_label));
}

// Adds an entry for the module of the running process, so it must be called from the process being
// registered. Duplicates are not checked: a second registration of an address appends a second
// entry, and a plain lookup then finds the older one. The returned entry still needs its
// kind-specific part filled in.
void *tpal_name_map_register(TpalT_Name_Map *map, const char *tpal_addr, const char *trace_line) {
    const TpalT_Name_Map_Kind *k = map->kind;
    if (*map->entries == NULL) {
        *map->entries = prim_prg_list_create();
        if (*map->entries == NULL) k->error("Unable to allocate address map entry.");
        // The unspecified host takes index 0, ahead of any registered module, so looking up
        // TpalC_Host_Unspec finds an entry in each map that has been started. The sentinel hook
        // lets the kind fill in its own part.
        void *unspec = tpal_name_map_append(map, TpalC_Host_Unspec, "");
        if (k->sentinel != NULL) k->sentinel(unspec);
    }
    if (k->adding_heading != NULL && tpal_name_map_tracing(map))
        prim_prg_odb_print_minor(k->adding_heading, k->adding_rule, trace_line, (const char *)NULL);
    std::string hier;
    if (!tpal_net_hier_name_build(prim_id_self(), (k->rules & TpalC_Name_Map_Hier_With_Top) != 0, &hier))
        k->error("Unable to get name attribute from subnet object.");
    return tpal_name_map_append(map, tpal_addr, hier);
}

// Searches in up to three passes over the whole list: entries accepted by local with an equal
// address, then an equal address anywhere, then the address joined with the hierarchical name. If
// "srv" is registered first on another node and then on a node that local accepts, a search with
// local returns the second entry and one without it returns the first.
void *tpal_name_map_from_name(TpalT_Name_Map *map, const char *name,
                              bool (*local)(const void *entry, const void *arg, int index, bool trace),
                              const void *arg) {
    const TpalT_Name_Map_Kind *k = map->kind;
    const bool trace = tpal_name_map_tracing(map);
    // Remembered so that tpal_name_map_to_name_trace can follow this lookup's decision for kinds
    // with the Traces_As_Last rule.
    map->trace = trace;
    if (trace) {
        char format[96];
        // The doubled percent sign survives this first formatting as a plain %s, which
        // tpal_name_map_line then fills with the name.
        snprintf(format, sizeof format, "Looking up %s address for TPAL address (%%s)", k->kind);
        tpal_name_map_line(true, format, name ? name : "");
    }
    // A NULL name gives zero entries to visit, so the passes run empty, no strcmp sees the NULL,
    // and the result is NULL.
    const int n = name != NULL ? tpal_name_map_size(map) : 0;
    for (int pass = local != NULL ? 1 : 2; pass <= 3; ++pass) {
        for (int i = 0; i < n; ++i) {
            void *e = tpal_name_map_entry(map, i);
            // In the first pass local is asked before the address is compared, so it sees each
            // entry up to the hit, whatever its name, and can trace them itself.
            const bool hit = pass == 1   ? local(e, arg, i, trace) && strcmp(tpal_name_map_head(e).tpal_addr, name) == 0
                             : pass == 2 ? strcmp(tpal_name_map_head(e).tpal_addr, name) == 0
                                         : tpal_name_map_composed_equal(e, name);
            if (!hit) continue;
            if (trace) k->found_trace(e, pass);
            return e;
        }
    }
    if (trace) prim_prg_odb_print_minor("Unable to find map entry.", (const char *)NULL);
    return NULL;
}

// Returns the tracing decision as well as printing the heading, so that the caller's result lines
// agree with it. Under Traces_As_Last the decision comes from the previous
// tpal_name_map_from_name, not from the debugger's present state.
bool tpal_name_map_to_name_trace(TpalT_Name_Map *map, const char *key_text) {
    const TpalT_Name_Map_Kind *k = map->kind;
    const bool trace = (k->rules & TpalC_Name_Map_Traces_As_Last) ? map->trace != 0 : tpal_name_map_tracing(map);
    if (trace) tpal_name_map_line(!(k->rules & TpalC_Name_Map_To_Name_Minor), k->to_name_format, key_text);
    return trace;
}

// The first entry that match accepts wins, in registration order. The unspecified entry at index 0
// is offered to match as well, so match must cope with what the sentinel hook left in it.
void *tpal_name_map_to_name(TpalT_Name_Map *map, const char *key_text,
                            bool (*match)(const void *entry, const void *arg), const void *arg) {
    const bool trace = tpal_name_map_to_name_trace(map, key_text);
    const int n = tpal_name_map_size(map);
    for (int i = 0; i < n; ++i) {
        void *e = tpal_name_map_entry(map, i);
        if (!match(e, arg)) continue;
        if (trace) tpal_name_map_line(false, "TPAL address: %s", tpal_name_map_head(e).tpal_addr);
        return e;
    }
    if (trace)
        tpal_name_map_line((map->kind->rules & TpalC_Name_Map_Not_Found_Major) != 0, "%s", "Unable to find map entry.");
    return NULL;
}

void tpal_name_map_print(const TpalT_Name_Map *map) {
    printf("%s\n", map->kind->print_heading);
    const int n = tpal_name_map_size(map);
    for (int i = 0; i < n; ++i) {
        const void *e = tpal_name_map_entry(map, i);
        if (e == NULL)
            printf("*** NIL map entry ***\n");
        else
            map->kind->print(e);
    }
}

// Empties the map and sets the list pointer to NULL, so a second call does nothing and the next
// registration builds the list anew with its unspecified entry.
void tpal_name_map_release(TpalT_Name_Map *map) {
    const TpalT_Name_Map_Kind *k = map->kind;
    if (*map->entries != NULL) {
        while (prim_prg_list_size(*map->entries) > 0) {
            void *e = prim_prg_list_remove(*map->entries, PRGC_LISTPOS_HEAD);
            // The head is copied before entry_free runs, since both texts are freed after it. The
            // hook must release only what the kind added: freeing the entry or its head texts
            // there would free them twice.
            const TpalT_Name_Map_Head h = tpal_name_map_head(e);
            if (k->entry_free != NULL) k->entry_free(e);
            if ((k->rules & TpalC_Name_Map_Own_Tpal_Addr) && h.tpal_addr != NULL)
                prim_prg_mem_free(const_cast<char *>(h.tpal_addr));
            if (h.hier_name != NULL) prim_prg_mem_free(h.hier_name);
            prim_prg_mem_free(e);
        }
        prim_prg_list_destroy(*map->entries);
    }
    *map->entries = NULL;
    map->trace = 0;
}

// An index out of range gives an empty text. With the label "TCP", index 0 gives "TCP.Number of
// Sessions over TCP" and index 1 gives "TCP.Session Send Rate (packets)".
void tpal_intf_stat_name_get(const char *label, int which, char *buf, size_t size) {
    if (buf == NULL || size == 0) return;
    if (which < 0 || which >= TpalC_Stat_Count) {
        buf[0] = '\0';
        return;
    }
    // The label is passed twice for the first pattern; printf ignores the surplus argument for the
    // patterns with a single %s.
    snprintf(buf, size, tpal_intf_stat_patterns[which], label, label);
}

// Handle i belongs to pattern i, which is what lets the writers index stats->stat by the statistic
// constants. It must run before any packet is counted; tpal_intf_attach does this.
void tpal_intf_stats_register(const char *label, TpalT_Intf_Stats *stats) {
    for (int i = 0; i < TpalC_Stat_Count; ++i) {
        char name[256];
        tpal_intf_stat_name_get(label, i, name, sizeof name);
        stats->stat[i] = prim_stat_reg(name, -1, PRIMC_STAT_LOCAL);
    }
}

void tpal_intf_send_stats_write(const TpalT_Intf_Stats *stats, Packet *pk) {
    tpal_intf_rate_stats_write(stats, TpalC_Stat_Send_Packets, pk);
}

// The delay runs from the creation of the wrapper to now: a wrapper made at 10.0 and delivered at
// 10.25 records 0.25 seconds. The time must have been saved by tpal_intf_pk_unwrap, which destroys
// the wrapper.
void tpal_intf_recv_stats_write(const TpalT_Intf_Stats *stats, Packet *pk, double wrapper_creation_time) {
    tpal_intf_rate_stats_write(stats, TpalC_Stat_Recv_Packets, pk);
    prim_stat_write(stats->stat[TpalC_Stat_Delay], prim_sim_time() - wrapper_creation_time);
}

// Takes over app_pk in every case: on success it sits in field 0 of the wrapper, and on failure
// both packets are destroyed and NULL is returned. The caller must not use or destroy app_pk
// afterwards.
Packet *tpal_intf_pk_wrap(Packet *app_pk) {
    if (app_pk == NULL) return NULL;
    Packet *wrapper = prim_pk_create(0);
    if (!prim_pk_fd_set(wrapper, 0, PRIMC_FD_TYPE_PACKET, app_pk, -1)) {
        prim_pk_destroy(app_pk);
        prim_pk_destroy(wrapper);
        return NULL;
    }
    return wrapper;
}

// Only reads, so the caller keeps the packet. NULL, a segment, a packet without the command field
// and a failed read all give TpalC_Command_None, which callers can treat as ordinary data.
int tpal_intf_pk_command(Packet *pk) {
    int command = TpalC_Command_None;
    if (pk == NULL || prim_sar_pk_is_segment(pk) || !prim_pk_nfd_is_set(pk, TpalC_Command_Field)) return command;
    if (!prim_pk_nfd_access(pk, TpalC_Command_Field, &command)) command = TpalC_Command_None;
    return command;
}

// Consumes the wrapper even when field 0 cannot be read, in which case NULL is returned. Otherwise
// the caller owns the application packet. With a NULL wrapper the creation time is left unwritten,
// so test the result before using it.
Packet *tpal_intf_pk_unwrap(Packet *wrapper, double *creation_time_ptr) {
    if (wrapper == NULL) return NULL;
    if (creation_time_ptr != NULL) *creation_time_ptr = prim_pk_creation_time_get(wrapper);
    Packet *app_pk = NULL;
    if (!prim_pk_fd_get(wrapper, 0, &app_pk)) app_pk = NULL;
    prim_pk_destroy(wrapper);
    return app_pk;
}

// Compares addresses only and never reads through session, so it can be asked about a pointer
// whose record has already been freed.
int tpal_intf_session_index(PrgT_List *list, const void *session) {
    const int n = list != NULL ? prim_prg_list_size(list) : 0;
    for (int i = 0; session != NULL && i < n; ++i)
        if (prim_prg_list_access(list, i) == session) return i;
    return -1;
}

void tpal_intf_bkpt(const char *name) {
    if (prim_sim_debug()) prim_prg_odb_bkpt(name);
}

// Goes on after a failed group and reports the failures as a bit mask, leaving their severity to
// the caller; tpal_intf_open_icis_write warns or ends the run accordingly. Within a group the
// first failure skips the rest. The new indication is handed out even when setting its attributes
// failed.
int tpal_intf_open_icis_set(Ici *req, void *trans_rec, void *session, const char *raddr, int lport,
                            int default_app_type, Ici **ind_out) {
    int failed = 0;
    if (!prim_ici_attr_set(req, TpalC_Req_Transport_Id, trans_rec) ||
        !prim_ici_attr_set(req, TpalC_Req_Session_Id, session) ||
        !prim_ici_attr_set(req, TpalC_Req_Remote_Address, (void *)raddr) ||
        !prim_ici_attr_set(req, TpalC_Req_Local_Port, lport))
        failed |= TpalC_Open_Req_Set_Failed;
    void *app_id = NULL;
    // These starting values go into the indication when the request's attributes cannot be read,
    // so it is still built from defined data.
    int app_type = default_app_type, sess_type = 0;
    if (!prim_ici_attr_get(req, TpalC_Req_Application_Id, &app_id) ||
        !prim_ici_attr_get(req, TpalC_Req_Application_Type, &app_type) ||
        !prim_ici_attr_get(req, TpalC_Req_Sess_Type, &sess_type))
        failed |= TpalC_Open_Req_Get_Failed;
    Ici *ind = prim_ici_create(TpalC_Ind_Ici_Format);
    *ind_out = ind;
    if (ind == NULL || !prim_ici_attr_set(ind, TpalC_Ind_Session_Id, session) ||
        !prim_ici_attr_set(ind, TpalC_Ind_Sess_Type, sess_type) ||
        !prim_ici_attr_set(ind, TpalC_Ind_Application_Id, app_id) ||
        !prim_ici_attr_set(ind, TpalC_Ind_Application_Type, app_type))
        failed |= TpalC_Open_Ind_Failed;
    return failed;
}

// An interrupt carries the ICI installed when it is scheduled, so ici is installed just for this
// call. Without putting the earlier one back, the caller's next interrupts would carry ici too.
bool tpal_intf_remote_schedule(Ici *ici, int code, Objid module) {
    Ici *before = prim_ici_install(ici);
    Evhandle ev = prim_intrpt_schedule_remote(prim_sim_time(), code, module);
    prim_ici_install(before);
    return prim_ev_valid(ev) != 0;
}

// Only the value 1 counts as on; missing module memory or a missing status pointer means off.
bool tpal_intf_rsvp_on(const TpalT_Mod_Mem *mem) {
    return mem != NULL && mem->rsvp_status_ptr != NULL && *mem->rsvp_status_ptr == 1;
}

// The argument block lives only for the invocation and is freed as soon as the call returns, so
// the invoked process must copy what it needs later. False means only that the block could not be
// allocated.
bool tpal_intf_rsvp_invoke(Prohandle rsvp, int transport_id, void *session, IpT_Address local_addr) {
    TpalT_Rsvp_Arg *arg = static_cast<TpalT_Rsvp_Arg *>(prim_prg_mem_alloc(sizeof(TpalT_Rsvp_Arg)));
    if (arg == NULL) return false;
    arg->transport_id = transport_id;
    arg->session = session;
    arg->local_addr = local_addr;
    prim_pro_invoke(rsvp, arg);
    prim_prg_mem_free(arg);
    return true;
}

// Destruction is put off to a separate event at the same time, so code still running in the
// present event can finish reading the ICI. It must not be kept beyond that.
void tpal_intf_ind_retire(Ici *ind_ici) {
    if (ind_ici == NULL) return;
    Packet *carrier = prim_pk_create(0);
    prim_pk_ici_set(carrier, ind_ici);
    prim_intrpt_schedule_call(prim_sim_time(), 0, tpal_intf_ind_destroy, carrier);
}

/* ---- the interface base ---- */

namespace {

/* "<what> <process>:" */
std::string tpal_intf_heading(const char *what, const TpalT_Intf_Desc *desc) {
    return std::string(what) + " " + desc->process + ":";
}

}  // namespace

// Under the blank-lines rule the run ends inside tpal_intf_error_lines, which passes empty texts
// for the unused lines; the call below serves the other descriptors, with NULL in those places.
void tpal_intf_error(const TpalT_Intf_Desc *desc, const char *msg) {
    if (desc->rules & TpalC_Intf_Error_Blank_Lines) tpal_intf_error_lines(desc, msg, NULL, NULL);
    prim_sim_end(tpal_intf_heading("Error in", desc).c_str(), msg, NULL, NULL);
}

void tpal_intf_error_lines(const TpalT_Intf_Desc *desc, const char *line1, const char *line2, const char *line3) {
    prim_sim_end(tpal_intf_heading("Error in", desc).c_str(), line1 ? line1 : "", line2 ? line2 : "",
                 line3 ? line3 : "");
}

void tpal_intf_warn(const TpalT_Intf_Desc *desc, const char *msg) {
    prim_prg_odb_print_major(tpal_intf_heading("Warning from", desc).c_str(), msg, (const char *)NULL);
}

// The two trace functions read only this cached flag, so a trace switched on or off in the
// debugger takes effect at the next call of this function.
void tpal_intf_trace_eval(TpalT_Intf_Base *base) {
    const char *own = base->desc->trace_label;
    base->trace_active =
        prim_sim_debug() && (prim_prg_odb_ltrace_active("tpal") || (own != NULL && prim_prg_odb_ltrace_active(own)));
}

void tpal_intf_trace(const TpalT_Intf_Base *base, const char *line) {
    if (base->trace_active) prim_prg_odb_print_major(line, (const char *)NULL);
}

void tpal_intf_trace_minor(const TpalT_Intf_Base *base, const char *line) {
    if (base->trace_active) prim_prg_odb_print_minor(line, (const char *)NULL);
}

// Must come before the other calls on the base: the error and trace helpers read desc, and session
// lookups need the list.
void tpal_intf_begin(TpalT_Intf_Base *base, const TpalT_Intf_Desc *desc) {
    base->desc = desc;
    base->session_list = prim_prg_list_create();
}

// Valid only while the invocation argument is still the address. For an OPEN the same argument
// memory holds the application record, which tpal_intf_open_session_new reads, so the address is
// kept in the base at the start.
const char *tpal_intf_tpal_addr_get(TpalT_Intf_Base *base) {
    base->tpal_addr = static_cast<const char *>(prim_pro_argmem_access());
    if (base->tpal_addr == NULL) tpal_intf_error(base->desc, "Unable to get TPAL address from invocation argument.");
    return base->tpal_addr;
}

TpalT_Trans_Rec *tpal_intf_trans_rec_get(TpalT_Intf_Base *base) {
    base->trans_rec_ptr = static_cast<TpalT_Trans_Rec *>(prim_pro_parmem_access());
    if (base->trans_rec_ptr == NULL) tpal_intf_error(base->desc, "Unable to get transport record from parent memory.");
    return base->trans_rec_ptr;
}

// Leaves the transport record unfetched; the interface must still call tpal_intf_trans_rec_get
// before tpal_intf_attach. The self interrupt lets it go on with its set-up in a later event at
// the same time.
void tpal_intf_start(TpalT_Intf_Base *base, const TpalT_Intf_Desc *desc) {
    tpal_intf_begin(base, desc);
    tpal_intf_tpal_addr_get(base);
    tpal_intf_start_schedule();
}

// May return NULL without ending the run, unlike the two getters above; tpal_intf_rsvp_on accepts
// that.
TpalT_Mod_Mem *tpal_intf_mod_mem_get(TpalT_Intf_Base *base) {
    base->shared_mod_memory = static_cast<TpalT_Mod_Mem *>(prim_pro_modmem_access());
    return base->shared_mod_memory;
}

// Reads the transport record without a check, so tpal_intf_trans_rec_get must have succeeded. The
// counters are copied as pointers, so updates made through the base reach the storage the record
// refers to.
void tpal_intf_attach(TpalT_Intf_Base *base) {
    const TpalT_Trans_Rec *rec = base->trans_rec_ptr;
    prim_intrpt_port_register(0, rec->strm_index);
    tpal_intf_stats_register(base->desc->label, &base->stats);
    base->num_sessions_ptr = rec->num_sessions_ptr;
    base->packet_load_ptr = rec->packet_load_ptr;
    base->bit_load_ptr = rec->bit_load_ptr;
    base->packet_thru_ptr = rec->packet_thru_ptr;
    base->bit_thru_ptr = rec->bit_thru_ptr;
}

void tpal_intf_start_schedule(void) {
    // Clearing the installed ICI keeps the start interrupt from carrying one that belongs to
    // whoever is running now; it is then put back.
    Ici *before = prim_ici_install(NULL);
    prim_intrpt_schedule_self(prim_sim_time(), 0);
    prim_ici_install(before);
}

// The record is not listed here. The caller must insert it into session_list, or lookups will not
// find it and tpal_intf_release will not free it.
void *tpal_intf_session_new(const TpalT_Intf_Base *base) {
    const TpalT_Intf_Desc *d = base->desc;
    /* Defined by the first OPEN of the run; a later definition of the name
     * answers the same pool. */
    void *s = prim_prg_pmo_alloc(prim_prg_pmo_define(d->pool_name, d->session_size, d->sessions_per_block));
    if (s == NULL) tpal_intf_error(d, "Unable to allocate session structure.");
    return s;
}

int tpal_intf_session_count(const TpalT_Intf_Base *base) {
    return base->session_list != NULL ? prim_prg_list_size(base->session_list) : 0;
}

void *tpal_intf_session_at(const TpalT_Intf_Base *base, int i) { return prim_prg_list_access(base->session_list, i); }

// Takes the session off the list without freeing it; the record remains the caller's. A session
// that is not listed is ignored.
void tpal_intf_session_remove(TpalT_Intf_Base *base, const void *session) {
    const int i = tpal_intf_session_index(base->session_list, session);
    if (i >= 0) prim_prg_list_remove(base->session_list, i);
}

// The pointer in the ICI may outlast its session, so it is returned only if the list still
// contains it; otherwise the answer is NULL. An unreadable attribute ends the run.
void *tpal_intf_session_named(const TpalT_Intf_Base *base, Ici *ici) {
    void *s = NULL;
    if (!prim_ici_attr_get(ici, TpalC_Req_Session_Id, &s))
        tpal_intf_error(base->desc, "Unable to get session ID from ICI.");
    return tpal_intf_session_index(base->session_list, s) >= 0 ? s : NULL;
}

// Being listed is not enough, because the memory of a closed session can be given to a new one. If
// session A's record is reused for B, A's old request still names a listed address, but B holds a
// different request ICI, so the answer is NULL.
void *tpal_intf_session_of_request(const TpalT_Intf_Base *base, Ici *ici) {
    void *s = tpal_intf_session_named(base, ici);
    if (s == NULL) return NULL;
    Ici *req = NULL;
    // The offset from the descriptor finds the request pointer inside a session structure whose
    // type is unknown here; it must be kept correct when that structure changes.
    memcpy(&req, static_cast<const char *>(s) + base->desc->req_ici_offset, sizeof req);
    return req == ici ? s : NULL;
}

// Tells whether the kernel invoked this process itself, as for an interrupt registered to it, or
// another process passed control to it.
bool tpal_intf_direct(void) {
    int mode = -1;
    prim_pro_invoker(prim_pro_self(), &mode);
    return mode == PRIMC_PRO_INVOKER_KERNEL;
}

Ici *tpal_intf_ici_get(const TpalT_Intf_Base *base) {
    Ici *ici = prim_intrpt_ici();
    if (ici == NULL) tpal_intf_error(base->desc, "Unable to get ICI accompanying interrupt.");
    return ici;
}

// Sorts an interrupt passed on by another process. Taken with the event TpalC_Ev_None means the
// request has been dealt with and nothing remains to do. Transport and Unknown leave the interrupt
// to the caller. The result structure is reset first, so it is defined on each return.
int tpal_intf_request_classify(const TpalT_Intf_Base *base, Ici *ici, TpalT_Intf_Request *r) {
    const TpalT_Intf_Desc *d = base->desc;
    *r = TpalT_Intf_Request{TpalC_Ev_None, NULL, 0};
    const int type = prim_intrpt_type();
    if (type == PRIMC_INTRPT_STRM) {
        if (d->rules & TpalC_Intf_Data_Flags) {
            // Read only to make an unreadable session attribute fatal; the value itself is
            // dropped, and the session is looked up again below.
            void *named = NULL;
            if (!prim_ici_attr_get(ici, TpalC_Req_Session_Id, &named))
                tpal_intf_error(d, "Unable to get session ID from ICI.");
            if (!prim_ici_attr_get(ici, TpalC_Req_Flags, &r->flags))
                tpal_intf_error(d, "Unable to get flags from ICI.");
        }
        r->session = tpal_intf_session_of_request(base, ici);
        // Under the stale-requests rule the event is raised with a NULL session, so such an
        // interface must test r->session itself.
        if (r->session != NULL || (d->rules & TpalC_Intf_Stale_Requests_Stand)) {
            r->event = TpalC_Ev_Data_Req;
            return TpalC_Intf_Request_Taken;
        }
        tpal_intf_warn(d, "Received data for unknown session; SEND request ignored.");
        // The refused packet is still waiting on its stream, so it is fetched and destroyed here
        // rather than left queued.
        Packet *pk = prim_pk_get(prim_intrpt_strm());
        if (pk != NULL) prim_pk_destroy(pk);
        return TpalC_Intf_Request_Taken;
    }
    if (type != PRIMC_INTRPT_REMOTE) {
        if (d->rules & TpalC_Intf_Fatal_Unknowns) tpal_intf_error(d, "Unknown interrupt type for indirect invocation.");
        tpal_intf_warn(d, "Unknown interrupt type for indirect invocation.");
        return TpalC_Intf_Request_Taken;
    }
    // The transport's own remote interrupts are told apart by their source before the code is
    // read, since their codes need not follow the application command numbering.
    if ((d->rules & TpalC_Intf_Transport_Remotes) && prim_intrpt_source() == base->trans_rec_ptr->module_objid)
        return TpalC_Intf_Request_Transport;
    const int code = prim_intrpt_code();
    switch (code) {
    case TpalC_App_Open:
        r->event = TpalC_Ev_Open_Req;
        return TpalC_Intf_Request_Taken;
    case TpalC_App_Close:
    case TpalC_App_Abort:
        r->session = tpal_intf_session_of_request(base, ici);
        // A close or abort for a session that is already gone leaves the event at TpalC_Ev_None
        // and gives no warning, unless the descriptor lets stale requests stand.
        if (r->session != NULL || (d->rules & TpalC_Intf_Stale_Requests_Stand))
            r->event = code == TpalC_App_Close ? TpalC_Ev_Close_Req : TpalC_Ev_Abort_Req;
        return TpalC_Intf_Request_Taken;
    case TpalC_App_Serv_Reg:
        // Zero means that the interface takes no server registrations, and the code is then
        // answered as unknown.
        if (d->serv_reg_event == 0) break;
        r->event = d->serv_reg_event;
        return TpalC_Intf_Request_Taken;
    default:
        break;
    }
    return TpalC_Intf_Request_Unknown;
}

// The type of service is read only on request and is otherwise 0. The returned remote address is
// the pointer held by the ICI, not a copy.
TpalT_Intf_Open tpal_intf_open_read(const TpalT_Intf_Base *base, Ici *req, bool with_tos, const char *what) {
    TpalT_Intf_Open o = {NULL, 0, 0, 0, 0};
    if (req == NULL || !prim_ici_attr_get(req, TpalC_Req_Remote_Address, &o.raddr) ||
        !prim_ici_attr_get(req, TpalC_Req_Remote_Port, &o.rport) ||
        !prim_ici_attr_get(req, TpalC_Req_Local_Port, &o.lport) || !prim_ici_attr_get(req, TpalC_Req_Flags, &o.flags) ||
        (with_tos && !prim_ici_attr_get(req, TpalC_Req_Type_Of_Service, &o.tos))) {
        char msg[96];
        snprintf(msg, sizeof msg, "Unable to read session information from OPEN %s ICI.", what);
        tpal_intf_error(base->desc, msg);
    }
    return o;
}

// Needs the application record as the invocation argument. The new session belongs to the caller
// and is not yet listed, which is why the failure path frees it directly.
void *tpal_intf_open_session_new(const TpalT_Intf_Base *base, const TpalT_App_Rec **app) {
    void *s = tpal_intf_session_new(base);
    *app = static_cast<const TpalT_App_Rec *>(prim_pro_argmem_access());
    if (*app == NULL) {
        prim_prg_mem_free(s);
        tpal_intf_error(base->desc, "Unable to get application information for OPEN command.");
    }
    return s;
}

// Failures on the request ICI only warn, and the OPEN goes on with the defaults. A missing or
// incomplete indication ends the run, since the session needs it to report to its application.
void tpal_intf_open_icis_write(const TpalT_Intf_Base *base, Ici *req, void *session, const char *raddr, int lport,
                               int default_app_type, Ici **ind_out, const char *set_warning) {
    const int failed =
        tpal_intf_open_icis_set(req, (void *)base->trans_rec_ptr, session, raddr, lport, default_app_type, ind_out);
    const TpalT_Intf_Desc *d = base->desc;
    if (failed & TpalC_Open_Req_Set_Failed)
        tpal_intf_warn(d, set_warning != NULL ? set_warning : "Unable to set fields in request ICI.");
    if (failed & TpalC_Open_Req_Get_Failed) tpal_intf_warn(d, "Unable to get application ID from request ICI.");
    if (failed & TpalC_Open_Ind_Failed) tpal_intf_error(d, "Unable to set up indication ICI.");
}

// Without exclusive, an OPEN carrying both flags counts as active, because only the active bit is
// returned. With it, both flags end the run. Neither flag is fatal in both cases.
bool tpal_intf_open_active(const TpalT_Intf_Base *base, int flags, bool exclusive) {
    const bool active = (flags & TpalC_Flag_Active) != 0, passive = (flags & TpalC_Flag_Passive) != 0;
    if (exclusive && active && passive)
        tpal_intf_error(base->desc, "ACTIVE and PASSIVE session options are mutually exclusive.");
    if (!active && !passive) {
        char msg[128];
        snprintf(msg, sizeof msg, "%s sessions must be opened with ACTIVE or PASSIVE option.", base->desc->name);
        tpal_intf_error(base->desc, msg);
    }
    return active;
}

// Call it while the packet is still owned, as its size is read twice. The bit_sec_load value is in
// bytes: 12000 bits give 1500.0.
void tpal_intf_sent(TpalT_Intf_Base *base, Packet *pk) {
    tpal_intf_send_stats_write(&base->stats, pk);
    base->packet_sec_load = 1.0;
    base->bit_sec_load = (double)prim_pk_total_size_get(pk) / 8.0;
}

// Expects the unwrapped application packet, together with the creation time that
// tpal_intf_pk_unwrap returned for its wrapper.
void tpal_intf_delivered(TpalT_Intf_Base *base, Packet *pk, double created) {
    tpal_intf_recv_stats_write(&base->stats, pk, created);
    base->packet_sec_thru = 1.0;
    base->bit_sec_thru = (double)prim_pk_total_size_get(pk) / 8.0;
    base->ete_delay = prim_sim_time() - created;
}

// Each session is off the list before session_free gets it, so the hook needs to free only the
// record and what it owns. Setting the list to NULL makes a repeated call harmless.
void tpal_intf_release(TpalT_Intf_Base *base) {
    if (base->session_list == NULL) return;
    while (prim_prg_list_size(base->session_list) > 0)
        base->desc->session_free(prim_prg_list_remove(base->session_list, PRGC_LISTPOS_HEAD));
    prim_prg_list_destroy(base->session_list);
    base->session_list = NULL;
}

void tpal_intf_diag_banner(const TpalT_Intf_Base *base) {
    printf("====================\n TPAL %s interface\n====================\n", base->desc->label);
}

void tpal_intf_diag_totals(const char *unit, int sent, int packets_sent, int received, int packets_received) {
    printf("\nTotal %s sent: %d\nTotal packets sent: %d\n", unit, sent, packets_sent);
    printf("Total %s received: %d\nTotal packets received: %d\n", unit, received, packets_received);
}

void tpal_intf_diag_sessions(const TpalT_Intf_Base *base, void (*print)(const void *session)) {
    const int n = tpal_intf_session_count(base);
    for (int i = 0; i < n; ++i) {
        const void *s = tpal_intf_session_at(base, i);
        if (s == NULL)
            printf("*** NIL session record ***\n");
        else
            print(s);
    }
}

// The two confirmations are accepted by name, whatever their bits. Otherwise the event must lie
// between 1 and 0xFF and have bit 0x02, and data indications are excluded. So 0x102 fails on range
// despite the bit, unless it is one of the confirmations.
bool tpal_intf_ev_is_ind(int event) {
    if (event == TpalC_Ev_Open_Conf || event == TpalC_Ev_Close_Conf) return true;
    return event > 0 && event < 0x100 && (event & 0x02) && event != TpalC_Ev_Data_Ind;
}

// The same scheme with bit 0x01, leaving out data and OPEN requests, which need handling of their
// own. TpalC_Ev_None cannot pass if it is zero, since the event must be positive.
bool tpal_intf_ev_is_req(int event) {
    return event > 0 && event < 0x100 && (event & 0x01) && event != TpalC_Ev_Data_Req && event != TpalC_Ev_Open_Req;
}
