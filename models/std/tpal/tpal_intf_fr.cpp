/*
 * tpal_intf_fr.cpp: the TPAL<->Frame Relay address map, the frame and ICI
 * formats of the Frame Relay interface and its ephemeral-port search (see
 * tpal_intf_fr.h).
 */
#include "tpal_intf_fr.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "sim_library.h"
#include "tpal_support.h"

namespace {

#define TpalC_Fr_Name_Size 512

// Reached by the name map functions through fr_map, which holds its address; the list pointer
// itself lives here so that fr_map_release can hand it back at a library reset.
PrgT_List *map_list = NULL; /* TpalT_Fr_Map_Entry *, in registration order */

void fr_formats(void) {
    // The row counts passed below come from sizeof, so a field can be added to a table without
    // touching the calls.
    const int I = PRIMC_FD_TYPE_INTEGER, S = PRIMC_FD_TYPE_STRUCT, P = PRIMC_FD_TYPE_PACKET;
    static const PrimT_Pk_Field_Def setup[] = {
        {"Request Type", I, 0}, {"Local TPAL Address", S, 0}, {"Remote TPAL Address", S, 0},
        {"Local Port", I, 0},   {"Remote Port", I, 0},
    };
    static const PrimT_Pk_Field_Def encap[] = {{"Data Packet", P, -1}, {"Local Port", I, 0}, {"Remote Port", I, 0}};
    // The two port fields have size 0 in the tables because the fixed 96 and 64 bits already
    // account for them.
    prim_pk_format_define(TpalC_Fr_Setup_Pk_Format, 96, setup, (int)(sizeof setup / sizeof setup[0]));
    prim_pk_format_define(TpalC_Fr_Encap_Pk_Format, 64, encap, (int)(sizeof encap / sizeof encap[0]));
    static const PrimT_Ici_Attr_Def dest[] = {
        {"SAP", PRIMC_FD_TYPE_INTEGER, 0, 0.0},
        {"destination address", PRIMC_FD_TYPE_POINTER, 0, 0.0},
        {"PVC matching information", PRIMC_FD_TYPE_POINTER, 0, 0.0},
    };
    prim_ici_format_define(TpalC_Fr_Dest_Ici_Format, dest, (int)(sizeof dest / sizeof dest[0]));
}
SIM_LIBRARY_REGISTRATION(fr_formats);

// The shared name map code reaches an entry through TpalT_Name_Map_Head, so these two members must
// keep the head's offsets; new members go after them.
static_assert(offsetof(TpalT_Fr_Map_Entry, tpal_addr) == offsetof(TpalT_Name_Map_Head, tpal_addr) &&
              offsetof(TpalT_Fr_Map_Entry, hier_name) == offsetof(TpalT_Name_Map_Head, hier_name));

const TpalT_Fr_Map_Entry *fr_entry(const void *e) { return static_cast<const TpalT_Fr_Map_Entry *>(e); }

// Fits the three-line tpal_fr_error to the one-message form that fr_kind takes.
void fr_error(const char *msg) { tpal_fr_error(msg, NULL, NULL); }

// Releases node_name alone, the one text this code allocates itself; the default entry has none.
void fr_entry_free(void *e) {
    if (fr_entry(e)->node_name != NULL) prim_prg_mem_free(fr_entry(e)->node_name);
}

/* An entry found by its TPAL name (pass 2) shows its node, one found by
 * its composed name (pass 3) its address. */
void fr_found_trace(const void *e, int pass) {
    const char *node = fr_entry(e)->node_name;
    char line[TpalC_Fr_Name_Size + 64];
    // A longer node name is cut to fit the line, which affects the trace only.
    snprintf(line, sizeof line, "FR %s: (%s)", pass == 2 ? "node" : "address", node ? node : "VMC_NIL");
    prim_prg_odb_print_minor(line, (const char *)NULL);
}

void fr_print(const void *entry) {
    const TpalT_Fr_Map_Entry *e = fr_entry(entry);
    // The hierarchical name starts with its own dot, so "host" and ".lan" print as "host.lan",
    // whereas the composed name a lookup accepts has two dots, "host..lan".
    if (e->node_name != NULL)
        printf("TPAL \"%s%s\" = FRAD (%s)\n", e->tpal_addr, e->hier_name, e->node_name);
    else
        printf("TPAL \"%s%s\" = FR (VMC_NIL)\n", e->tpal_addr, e->hier_name);
}

constexpr TpalT_Name_Map_Kind fr_kind = {TPAL_NAME_MAP_KIND(TpalT_Fr_Map_Entry, "FR", "tpal_fr", fr_error),
                                         .found_trace = fr_found_trace,
                                         .to_name_format = "Looking up TPAL address for FR node (%s)\n",
                                         .rules = TpalC_Name_Map_Own_Tpal_Addr,
                                         .hier_failure = "Unable to allocate address map entry.",
                                         .entry_free = fr_entry_free,
                                         .print_heading = "TPAL to IP address map:",
                                         .print = fr_print};
TpalT_Name_Map fr_map = {&fr_kind, &map_list, 0};

void fr_map_release(void) { tpal_name_map_release(&fr_map); }
SIM_LIBRARY_RESET(fr_map_release);

/* An entry with that node name (none for no name). */
bool fr_match(const void *e, const void *node_name) {
    // Both tests guard strcmp and also keep the default entry, which has no node name, from ever
    // being found this way.
    return node_name != NULL && fr_entry(e)->node_name != NULL &&
           strcmp(fr_entry(e)->node_name, static_cast<const char *>(node_name)) == 0;
}

}  // namespace

TpalT_Fr_Map_Entry *tpal_fr_addr_register(const char *tpal_addr, const char *node_name) {
    // The entry is already in the map when its node name is filled in, and no check for an equal
    // node name is made here; a lookup returns the first match.
    auto *e = static_cast<TpalT_Fr_Map_Entry *>(tpal_name_map_register(&fr_map, tpal_addr, NULL));
    if (node_name != NULL) {
        e->node_name = static_cast<char *>(prim_prg_mem_copy_create(node_name, strlen(node_name) + 1));
        if (e->node_name == NULL) fr_error("Unable to allocate address map entry.");
    }
    return e;
}

TpalT_Fr_Map_Entry *tpal_fr_addr_from_name(const char *name) {
    return static_cast<TpalT_Fr_Map_Entry *>(tpal_name_map_from_name(&fr_map, name, NULL, NULL));
}

TpalT_Fr_Map_Entry *tpal_fr_addr_to_name(const char *node_name) {
    // The text argument is never NULL, but fr_match gets the caller's own pointer, so a NULL name
    // still matches nothing.
    return static_cast<TpalT_Fr_Map_Entry *>(
        tpal_name_map_to_name(&fr_map, node_name ? node_name : "", fr_match, node_name));
}

void tpal_fr_addr_map_print(void) { tpal_name_map_print(&fr_map); }

void tpal_fr_error(const char *line1, const char *line2, const char *line3) {
    prim_sim_end("Error in External file for TPAL FR interface process (tpal_intf_fr):", line1 ? line1 : "",
                 line2 ? line2 : "", line3 ? line3 : "");
}

// Nothing is reserved here: a port counts as taken only once a listed session has it as
// local_port. The starting value must lie within 0 to TpalC_Fr_Port_Last, since the search ends on
// coming back to it.
int tpal_fr_ephemeral_port(PrgT_List *sessions, int *cur_assigned_port) {
    const int start = *cur_assigned_port;
    const int n = prim_prg_list_size(sessions);
    do {
        const int candidate = *cur_assigned_port;
        bool held = false;
        // A session holds its port whatever its state, for as long as it is in the list.
        for (int i = 0; i < n && !held; ++i)
            held = static_cast<TpalT_Fr_Session *>(prim_prg_list_access(sessions, i))->local_port == candidate;
        *cur_assigned_port = candidate >= TpalC_Fr_Port_Last ? 0 : candidate + 1;
        // The cursor has moved on before this return, so a port just given out is not the next one
        // tried. With the cursor at 999999 and that port held, it wraps to 0; if 0 is free, 0 is
        // returned and the cursor is left at 1.
        if (!held) return candidate;
    } while (*cur_assigned_port != start);
    // The full circle found every port held, and the cursor is back where it began.
    return -1;
}
