/*
 * tpal_intf_x25.cpp: the TPAL<->X.25 address map and the X.25 ICI formats
 * (see tpal_intf_x25.h).
 */
#include "tpal_intf_x25.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "sim_library.h"
#include "tpal_support.h"

namespace {

// Sizes only the trace line in x25_found_trace. With the 64 extra bytes, an address of up to 560
// characters prints whole and snprintf cuts a longer one.
#define TpalC_X25_Name_Size 512

// NULL while the map is empty. x25_map holds the address of this pointer, so the shared name map
// functions work on this very list.
PrgT_List *map_list = NULL; /* TpalT_X25_Map_Entry *, in registration order */

/* The text attributes of each format. */
const char *const x25_connect_texts[] = {"calling addr", "called addr", "calling addr app", "called addr app"};
// Serves the reset format too, whose four text attributes have the same names.
const char *const x25_data_texts[] = {"src address", "dest address", "src address app", "dest address app"};

// Text attributes are declared as pointers with a null default, so tpal_x25_ici_destroy can tell
// an unset text from one it must free.
void x25_formats(void) {
    const int I = PRIMC_FD_TYPE_INTEGER, P = PRIMC_FD_TYPE_POINTER;
    static const PrimT_Ici_Attr_Def connect[] = {
        {"primitive", I, 0, 0.0},        {"calling addr", P, 0, 0.0},    {"called addr", P, 0, 0.0},
        {"calling addr app", P, 0, 0.0}, {"called addr app", P, 0, 0.0}, {"receipt confirmation", I, 0, 0.0},
    };
    static const PrimT_Ici_Attr_Def data[] = {
        {"primitive", I, 0, 0.0},       {"src address", P, 0, 0.0},      {"dest address", P, 0, 0.0},
        {"src address app", P, 0, 0.0}, {"dest address app", P, 0, 0.0}, {"confirmation request", I, 0, 0.0},
        {"qualifier bit", I, 0, 0.0},   {"confirmation tag", I, 0, 0.0},
    };
    static const PrimT_Ici_Attr_Def reset[] = {
        {"primitive", I, 0, 0.0},       {"src address", P, 0, 0.0},      {"dest address", P, 0, 0.0},
        {"src address app", P, 0, 0.0}, {"dest address app", P, 0, 0.0}, {"originator", I, 0, 0.0},
        {"reason", I, 0, 0.0},
    };
    // The counts follow the tables, but a new text attribute must also be added to
    // x25_connect_texts or x25_data_texts, or tpal_x25_ici_destroy will not free it.
    prim_ici_format_define(TpalC_X25_Connect_Ici_Format, connect, (int)(sizeof connect / sizeof connect[0]));
    prim_ici_format_define(TpalC_X25_Data_Ici_Format, data, (int)(sizeof data / sizeof data[0]));
    prim_ici_format_define(TpalC_X25_Reset_Ici_Format, reset, (int)(sizeof reset / sizeof reset[0]));
}
SIM_LIBRARY_REGISTRATION(x25_formats);

// The shared map code knows entries only by their common head, so a field moved ahead of these two
// must stop the build.
static_assert(offsetof(TpalT_X25_Map_Entry, tpal_addr) == offsetof(TpalT_Name_Map_Head, tpal_addr) &&
              offsetof(TpalT_X25_Map_Entry, hier_name) == offsetof(TpalT_Name_Map_Head, hier_name));

const TpalT_X25_Map_Entry *x25_entry(const void *e) { return static_cast<const TpalT_X25_Map_Entry *>(e); }

void x25_error(const char *msg) { tpal_x25_error(msg, NULL, NULL); }

// Frees only the text this map adds to an entry; the default entry has none, hence the test.
void x25_entry_free(void *e) {
    if (x25_entry(e)->x25_address != NULL) prim_prg_mem_free(x25_entry(e)->x25_address);
}

// Keeps a NULL address, as in the default entry, from reaching a %s conversion.
const char *x25_or_nil(const char *text) { return text != NULL ? text : "VMC_NIL"; }

void x25_found_trace(const void *e, int) {
    char line[TpalC_X25_Name_Size + 64];
    snprintf(line, sizeof line, "X25 address: (%s)", x25_or_nil(x25_entry(e)->x25_address));
    prim_prg_odb_print_minor(line, (const char *)NULL);
}

void x25_print(const void *entry) {
    const TpalT_X25_Map_Entry *e = x25_entry(entry);
    printf("TPAL \"%s%s\" = X25 (%s)\n", e->tpal_addr, e->hier_name, x25_or_nil(e->x25_address));
}

constexpr TpalT_Name_Map_Kind x25_kind = {TPAL_NAME_MAP_KIND(TpalT_X25_Map_Entry, "X25", "tpal_x25", x25_error),
                                          .found_trace = x25_found_trace,
                                          .to_name_format = "Looking up TPAL address for X25 address (%s)\n",
                                          .rules = TpalC_Name_Map_Own_Tpal_Addr,
                                          .hier_failure = "Unable to allocate address map entry.",
                                          .entry_free = x25_entry_free,
                                          .print_heading = "TPAL to IP address map:",
                                          .print = x25_print};
TpalT_Name_Map x25_map = {&x25_kind, &map_list, 0};

void x25_map_release(void) { tpal_name_map_release(&x25_map); }
SIM_LIBRARY_RESET(x25_map_release);

/* An entry with that DTE address (none for no address). */
bool x25_match(const void *e, const void *address) {
    // Both NULL tests must precede strcmp. They also keep a NULL key from matching the default
    // entry, whose address is NULL as well.
    return address != NULL && x25_entry(e)->x25_address != NULL &&
           strcmp(x25_entry(e)->x25_address, static_cast<const char *>(address)) == 0;
}

}  // namespace

// The extra byte copies the terminator: "123" takes 4 bytes, and an empty text gives a 1-byte
// copy, not NULL.
char *tpal_x25_text_copy(const char *text) {
    return text == NULL ? NULL : static_cast<char *>(prim_prg_mem_copy_create(text, strlen(text) + 1));
}

// Each text must be a separate prim_prg_mem allocation, such as tpal_x25_text_copy makes. A
// literal, or one pointer set in two attributes or two ICIs, would be freed wrongly.
void tpal_x25_ici_destroy(Ici *ici) {
    if (ici == NULL) return;
    char format[64] = "";
    prim_ici_format(ici, format);
    // Any format other than connect falls to the data list, which is how reset ICIs are covered.
    const bool connect = strcmp(format, TpalC_X25_Connect_Ici_Format) == 0;
    for (const char *attr : connect ? x25_connect_texts : x25_data_texts) {
        char *text = NULL;
        if (prim_ici_attr_exists(ici, attr) && prim_ici_attr_get(ici, attr, &text) && text != NULL) {
            // Cleared before the free, so the ICI does not hold a dangling pointer.
            prim_ici_attr_set(ici, attr, (void *)NULL);
            prim_prg_mem_free(text);
        }
    }
    prim_ici_destroy(ici);
}

// The shared code makes the entry and its names; the DTE address is filled in afterwards.
// Registering an address twice leaves two entries, and lookups return the earlier one.
TpalT_X25_Map_Entry *tpal_x25_addr_register(const char *tpal_addr, const char *x25_address) {
    auto *e = static_cast<TpalT_X25_Map_Entry *>(tpal_name_map_register(&x25_map, tpal_addr, NULL));
    e->x25_address = tpal_x25_text_copy(x25_address);
    // A NULL result is an error only if there was a text to copy; a NULL address is accepted.
    if (x25_address != NULL && e->x25_address == NULL) x25_error("Unable to allocate address map entry.");
    return e;
}

TpalT_X25_Map_Entry *tpal_x25_addr_from_name(const char *name) {
    return static_cast<TpalT_X25_Map_Entry *>(tpal_name_map_from_name(&x25_map, name, NULL, NULL));
}

// The address is passed twice: as a text that is never NULL, and as the match key, where NULL
// stays NULL so that x25_match refuses every entry.
TpalT_X25_Map_Entry *tpal_x25_addr_to_name(const char *x25_address) {
    return static_cast<TpalT_X25_Map_Entry *>(
        tpal_name_map_to_name(&x25_map, x25_address ? x25_address : "", x25_match, x25_address));
}

void tpal_x25_addr_map_print(void) { tpal_name_map_print(&x25_map); }

void tpal_x25_error(const char *line1, const char *line2, const char *line3) {
    prim_sim_end("Error in External file for TPAL X25 interface process (tpal_intf_x25):", line1 ? line1 : "",
                 line2 ? line2 : "", line3 ? line3 : "");
}
