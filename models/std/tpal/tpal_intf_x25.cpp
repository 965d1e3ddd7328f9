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

#define TpalC_X25_Name_Size 512

PrgT_List *map_list = NULL; /* TpalT_X25_Map_Entry *, in registration order */
int map_list_init = 0;

/* The text attributes of each format. */
const char *const x25_connect_texts[] = {"calling addr", "called addr", "calling addr app", "called addr app"};
const char *const x25_data_texts[] = {"src address", "dest address", "src address app", "dest address app"};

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
    prim_ici_format_define(TpalC_X25_Connect_Ici_Format, connect, (int)(sizeof connect / sizeof connect[0]));
    prim_ici_format_define(TpalC_X25_Data_Ici_Format, data, (int)(sizeof data / sizeof data[0]));
    prim_ici_format_define(TpalC_X25_Reset_Ici_Format, reset, (int)(sizeof reset / sizeof reset[0]));
}
SIM_LIBRARY_REGISTRATION(x25_formats);

bool x25_map_trace(void) {
    return prim_sim_debug() && (prim_prg_odb_ltrace_active("tpal") || prim_prg_odb_ltrace_active("tpal_x25"));
}

TpalT_X25_Map_Entry *x25_map_entry(int i) {
    return static_cast<TpalT_X25_Map_Entry *>(prim_prg_list_access(map_list, i));
}

void x25_map_entry_free(TpalT_X25_Map_Entry *e) {
    prim_prg_mem_free(e->tpal_addr);
    prim_prg_mem_free(e->hier_name);
    if (e->x25_address != NULL) prim_prg_mem_free(e->x25_address);
    prim_prg_mem_free(e);
}

/* Appended before its texts are made, so the end-of-run release frees
 * what a failure left. */
TpalT_X25_Map_Entry *x25_map_append(const char *tpal_addr, const char *hier_name, const char *x25_address) {
    auto *e = static_cast<TpalT_X25_Map_Entry *>(prim_prg_mem_alloc(sizeof(TpalT_X25_Map_Entry)));
    if (e == NULL) tpal_x25_error("Unable to allocate address map entry.", NULL, NULL);
    e->tpal_addr = e->hier_name = e->x25_address = NULL;
    prim_prg_list_insert(map_list, e, PRGC_LISTPOS_TAIL);
    e->tpal_addr = tpal_x25_text_copy(tpal_addr);
    e->hier_name = tpal_x25_text_copy(hier_name);
    e->x25_address = tpal_x25_text_copy(x25_address);
    if (e->tpal_addr == NULL || e->hier_name == NULL || (x25_address != NULL && e->x25_address == NULL))
        tpal_x25_error("Unable to allocate address map entry.", NULL, NULL);
    return e;
}

/* The subnet names from the node's parent up to, not including, the top. */
std::string x25_hier_name(void) {
    std::string hier;
    const Objid node = prim_topo_parent(prim_id_self());
    for (Objid up = prim_topo_parent(node); up != PRIMC_OBJID_TOP; up = prim_topo_parent(up)) {
        char name[TpalC_X25_Name_Size];
        if (up == PRIMC_OBJID_INVALID || !prim_ima_obj_attr_text_get(up, "name", name, sizeof name))
            tpal_x25_error("Unable to get name attribute from subnet object.", NULL, NULL);
        hier += ".";
        hier += name;
    }
    return hier;
}

bool x25_composed_equal(const TpalT_X25_Map_Entry *e, const char *text) {
    const size_t n = strlen(e->tpal_addr);
    return strncmp(text, e->tpal_addr, n) == 0 && text[n] == '.' && strcmp(text + n + 1, e->hier_name) == 0;
}

void x25_map_release(void) {
    if (map_list != NULL) {
        while (prim_prg_list_size(map_list) > 0)
            x25_map_entry_free(static_cast<TpalT_X25_Map_Entry *>(prim_prg_list_remove(map_list, PRGC_LISTPOS_HEAD)));
        prim_prg_list_destroy(map_list);
    }
    map_list = NULL;
    map_list_init = 0;
}
SIM_LIBRARY_RESET(x25_map_release);

}  // namespace

char *tpal_x25_text_copy(const char *text) {
    return text == NULL ? NULL : static_cast<char *>(prim_prg_mem_copy_create(text, strlen(text) + 1));
}

void tpal_x25_ici_destroy(Ici *ici) {
    if (ici == NULL) return;
    char format[64] = "";
    prim_ici_format(ici, format);
    const bool connect = strcmp(format, TpalC_X25_Connect_Ici_Format) == 0;
    for (const char *attr : connect ? x25_connect_texts : x25_data_texts) {
        char *text = NULL;
        if (prim_ici_attr_exists(ici, attr) && prim_ici_attr_get(ici, attr, &text) && text != NULL) {
            prim_ici_attr_set(ici, attr, (void *)NULL);
            prim_prg_mem_free(text);
        }
    }
    prim_ici_destroy(ici);
}

TpalT_X25_Map_Entry *tpal_x25_addr_register(const char *tpal_addr, const char *x25_address) {
    if (!map_list_init) {
        map_list = prim_prg_list_create();
        map_list_init = 1;
        x25_map_append(TpalC_Host_Unspec, "", NULL);
    }
    return x25_map_append(tpal_addr, x25_hier_name().c_str(), x25_address);
}

TpalT_X25_Map_Entry *tpal_x25_addr_from_name(const char *name) {
    const bool trace = x25_map_trace();
    char line[TpalC_X25_Name_Size + 64];
    if (trace) {
        snprintf(line, sizeof line, "Looking up X25 address for TPAL address (%s)", name ? name : "");
        prim_prg_odb_print_major(line, (const char *)NULL);
    }
    const int n = name != NULL && map_list != NULL ? prim_prg_list_size(map_list) : 0;
    TpalT_X25_Map_Entry *found = NULL;
    for (int i = 0; i < n && found == NULL; ++i)
        if (strcmp(x25_map_entry(i)->tpal_addr, name) == 0) found = x25_map_entry(i);
    for (int i = 0; i < n && found == NULL; ++i)
        if (x25_composed_equal(x25_map_entry(i), name)) found = x25_map_entry(i);
    if (trace && found != NULL && found->x25_address != NULL) {
        snprintf(line, sizeof line, "X25 address: (%s)", found->x25_address);
        prim_prg_odb_print_minor(line, (const char *)NULL);
    } else if (trace && found != NULL) {
        prim_prg_odb_print_minor("X25 address: (VMC_NIL)", (const char *)NULL);
    } else if (trace) {
        prim_prg_odb_print_minor("Unable to find map entry.", (const char *)NULL);
    }
    return found;
}

TpalT_X25_Map_Entry *tpal_x25_addr_to_name(const char *x25_address) {
    const bool trace = x25_map_trace();
    char line[TpalC_X25_Name_Size + 64];
    if (trace) {
        snprintf(line, sizeof line, "Looking up TPAL address for X25 address (%s)\n", x25_address ? x25_address : "");
        prim_prg_odb_print_major(line, (const char *)NULL);
    }
    const int n = x25_address != NULL && map_list != NULL ? prim_prg_list_size(map_list) : 0;
    for (int i = 0; i < n; ++i) {
        TpalT_X25_Map_Entry *e = x25_map_entry(i);
        if (e->x25_address == NULL || strcmp(e->x25_address, x25_address) != 0) continue;
        if (trace) {
            snprintf(line, sizeof line, "TPAL address: %s", e->tpal_addr);
            prim_prg_odb_print_minor(line, (const char *)NULL);
        }
        return e;
    }
    if (trace) prim_prg_odb_print_minor("Unable to find map entry.", (const char *)NULL);
    return NULL;
}

void tpal_x25_addr_map_print(void) {
    printf("TPAL to IP address map:\n");
    const int n = map_list != NULL ? prim_prg_list_size(map_list) : 0;
    for (int i = 0; i < n; ++i) {
        const TpalT_X25_Map_Entry *e = x25_map_entry(i);
        if (e == NULL)
            printf("*** NIL map entry ***\n");
        else if (e->x25_address != NULL)
            printf("TPAL \"%s%s\" = X25 (%s)\n", e->tpal_addr, e->hier_name, e->x25_address);
        else
            printf("TPAL \"%s%s\" = X25 (VMC_NIL)\n", e->tpal_addr, e->hier_name);
    }
}

void tpal_x25_error(const char *line1, const char *line2, const char *line3) {
    prim_sim_end("Error in External file for TPAL X25 interface process (tpal_intf_x25):", line1 ? line1 : "",
                 line2 ? line2 : "", line3 ? line3 : "");
}
