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

PrgT_List *map_list = NULL; /* TpalT_Fr_Map_Entry *, in registration order */
int map_list_init = 0;

void fr_formats(void) {
    const int I = PRIMC_FD_TYPE_INTEGER, S = PRIMC_FD_TYPE_STRUCT, P = PRIMC_FD_TYPE_PACKET;
    static const PrimT_Pk_Field_Def setup[] = {
        {"Request Type", I, 0}, {"Local TPAL Address", S, 0}, {"Remote TPAL Address", S, 0},
        {"Local Port", I, 0},   {"Remote Port", I, 0},
    };
    static const PrimT_Pk_Field_Def encap[] = {{"Data Packet", P, -1}, {"Local Port", I, 0}, {"Remote Port", I, 0}};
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

char *fr_text_copy(const char *text) {
    return text == NULL ? NULL : static_cast<char *>(prim_prg_mem_copy_create(text, strlen(text) + 1));
}

bool fr_map_trace(void) {
    return prim_sim_debug() && (prim_prg_odb_ltrace_active("tpal") || prim_prg_odb_ltrace_active("tpal_fr"));
}

TpalT_Fr_Map_Entry *fr_map_entry(int i) { return static_cast<TpalT_Fr_Map_Entry *>(prim_prg_list_access(map_list, i)); }

void fr_map_entry_free(TpalT_Fr_Map_Entry *e) {
    for (char *text : {e->tpal_addr, e->hier_name, e->node_name})
        if (text != NULL) prim_prg_mem_free(text);
    prim_prg_mem_free(e);
}

/* Appended before its texts are made, so the end-of-run release frees
 * what a failure left. */
TpalT_Fr_Map_Entry *fr_map_append(const char *tpal_addr, const char *hier_name, const char *node_name) {
    auto *e = static_cast<TpalT_Fr_Map_Entry *>(prim_prg_mem_alloc(sizeof(TpalT_Fr_Map_Entry)));
    if (e == NULL) tpal_fr_error("Unable to allocate address map entry.", NULL, NULL);
    e->tpal_addr = e->hier_name = e->node_name = NULL;
    prim_prg_list_insert(map_list, e, PRGC_LISTPOS_TAIL);
    e->tpal_addr = fr_text_copy(tpal_addr);
    e->hier_name = fr_text_copy(hier_name);
    e->node_name = fr_text_copy(node_name);
    if (e->tpal_addr == NULL || e->hier_name == NULL || (node_name != NULL && e->node_name == NULL))
        tpal_fr_error("Unable to allocate address map entry.", NULL, NULL);
    return e;
}

/* The subnet names from the node's parent up to, not including, the top. */
std::string fr_hier_name(void) {
    std::string hier;
    const Objid node = prim_topo_parent(prim_id_self());
    for (Objid up = prim_topo_parent(node); up != PRIMC_OBJID_TOP; up = prim_topo_parent(up)) {
        char name[TpalC_Fr_Name_Size];
        if (up == PRIMC_OBJID_INVALID || !prim_ima_obj_attr_text_get(up, "name", name, sizeof name))
            tpal_fr_error("Unable to get name attribute from subnet object.", NULL, NULL);
        hier += ".";
        hier += name;
    }
    return hier;
}

bool fr_composed_equal(const TpalT_Fr_Map_Entry *e, const char *text) {
    const size_t n = strlen(e->tpal_addr);
    return strncmp(text, e->tpal_addr, n) == 0 && text[n] == '.' && strcmp(text + n + 1, e->hier_name) == 0;
}

void fr_map_release(void) {
    if (map_list != NULL) {
        while (prim_prg_list_size(map_list) > 0)
            fr_map_entry_free(static_cast<TpalT_Fr_Map_Entry *>(prim_prg_list_remove(map_list, PRGC_LISTPOS_HEAD)));
        prim_prg_list_destroy(map_list);
    }
    map_list = NULL;
    map_list_init = 0;
}
SIM_LIBRARY_RESET(fr_map_release);

void fr_minor(const char *format, const char *text) {
    char line[TpalC_Fr_Name_Size + 64];
    snprintf(line, sizeof line, format, text);
    prim_prg_odb_print_minor(line, (const char *)NULL);
}

}  // namespace

TpalT_Fr_Map_Entry *tpal_fr_addr_register(const char *tpal_addr, const char *node_name) {
    if (!map_list_init) {
        map_list = prim_prg_list_create();
        map_list_init = 1;
        fr_map_append(TpalC_Host_Unspec, "", NULL);
    }
    return fr_map_append(tpal_addr, fr_hier_name().c_str(), node_name);
}

TpalT_Fr_Map_Entry *tpal_fr_addr_from_name(const char *name) {
    const bool trace = fr_map_trace();
    char line[TpalC_Fr_Name_Size + 64];
    if (trace) {
        snprintf(line, sizeof line, "Looking up FR address for TPAL address (%s)", name ? name : "");
        prim_prg_odb_print_major(line, (const char *)NULL);
    }
    const int n = name != NULL && map_list != NULL ? prim_prg_list_size(map_list) : 0;
    for (int i = 0; i < n; ++i) {
        TpalT_Fr_Map_Entry *e = fr_map_entry(i);
        if (strcmp(e->tpal_addr, name) != 0) continue;
        if (trace) fr_minor(e->node_name ? "FR node: (%s)" : "FR node: (VMC_NIL)", e->node_name);
        return e;
    }
    for (int i = 0; i < n; ++i) {
        TpalT_Fr_Map_Entry *e = fr_map_entry(i);
        if (!fr_composed_equal(e, name)) continue;
        if (trace) fr_minor(e->node_name ? "FR address: (%s)" : "FR address: (VMC_NIL)", e->node_name);
        return e;
    }
    if (trace) prim_prg_odb_print_minor("Unable to find map entry.", (const char *)NULL);
    return NULL;
}

TpalT_Fr_Map_Entry *tpal_fr_addr_to_name(const char *node_name) {
    const bool trace = fr_map_trace();
    char line[TpalC_Fr_Name_Size + 64];
    if (trace) {
        snprintf(line, sizeof line, "Looking up TPAL address for FR node (%s)\n", node_name ? node_name : "");
        prim_prg_odb_print_major(line, (const char *)NULL);
    }
    const int n = node_name != NULL && map_list != NULL ? prim_prg_list_size(map_list) : 0;
    for (int i = 0; i < n; ++i) {
        TpalT_Fr_Map_Entry *e = fr_map_entry(i);
        if (e->node_name == NULL || strcmp(e->node_name, node_name) != 0) continue;
        if (trace) fr_minor("TPAL address: %s", e->tpal_addr);
        return e;
    }
    if (trace) prim_prg_odb_print_minor("Unable to find map entry.", (const char *)NULL);
    return NULL;
}

void tpal_fr_addr_map_print(void) {
    printf("TPAL to IP address map:\n");
    const int n = map_list != NULL ? prim_prg_list_size(map_list) : 0;
    for (int i = 0; i < n; ++i) {
        const TpalT_Fr_Map_Entry *e = fr_map_entry(i);
        if (e == NULL)
            printf("*** NIL map entry ***\n");
        else if (e->node_name != NULL)
            printf("TPAL \"%s%s\" = FRAD (%s)\n", e->tpal_addr, e->hier_name, e->node_name);
        else
            printf("TPAL \"%s%s\" = FR (VMC_NIL)\n", e->tpal_addr, e->hier_name);
    }
}

void tpal_fr_error(const char *line1, const char *line2, const char *line3) {
    prim_sim_end("Error in External file for TPAL FR interface process (tpal_intf_fr):", line1 ? line1 : "",
                 line2 ? line2 : "", line3 ? line3 : "");
}

int tpal_fr_ephemeral_port(PrgT_List *sessions, int *cur_assigned_port) {
    const int start = *cur_assigned_port;
    const int n = prim_prg_list_size(sessions);
    do {
        const int candidate = *cur_assigned_port;
        bool held = false;
        for (int i = 0; i < n && !held; ++i)
            held = static_cast<TpalT_Fr_Session *>(prim_prg_list_access(sessions, i))->local_port == candidate;
        *cur_assigned_port = candidate >= TpalC_Fr_Port_Last ? 0 : candidate + 1;
        if (!held) return candidate;
    } while (*cur_assigned_port != start);
    return -1;
}
