/*
 * tpal_ipx.cpp: the TPAL<->IPX address map (see tpal_ipx.h).
 */
#include "tpal_ipx.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "sim_library.h"
#include "tpal_support.h"

PrgT_List *ipx_map_list = NULL;
int ipx_map_list_init = 0;

namespace {

#define TpalC_Ipx_Name_Size 512

bool tpal_ipx_trace(void) {
    return prim_sim_debug() && (prim_prg_odb_ltrace_active("tpal") || prim_prg_odb_ltrace_active("tpal_ipx"));
}

TpalT_Ipx_Map_Entry *tpal_ipx_entry_new(const char *tpal_addr, const char *hier_name, Objid module) {
    TpalT_Ipx_Map_Entry *e = static_cast<TpalT_Ipx_Map_Entry *>(prim_prg_mem_alloc(sizeof(TpalT_Ipx_Map_Entry)));
    if (e == NULL) tpal_ipx_error("Unable to allocate address map entry.");
    e->tpal_addr = tpal_addr;
    e->module_objid = module;
    e->hier_name = static_cast<char *>(prim_prg_mem_copy_create(hier_name, strlen(hier_name) + 1));
    if (e->hier_name == NULL) {
        prim_prg_mem_free(e);
        tpal_ipx_error("Unable to allocate hierarchical network name.");
    }
    return e;
}

void tpal_ipx_entry_free(TpalT_Ipx_Map_Entry *e) {
    if (e == NULL) return;
    if (e->node_addr != NULL) nmu_addr_destroy(e->node_addr);
    if (e->net_addr != NULL) nmu_addr_destroy(e->net_addr);
    prim_prg_mem_free(e->hier_name);
    prim_prg_mem_free(e);
}

/* The node's hierarchical network name (tpal_net_hier_name_get). */
std::string tpal_ipx_hier_name(Objid module) {
    std::string hier;
    if (!tpal_net_hier_name_get(module, &hier)) tpal_ipx_error("Unable to get name attribute from subnet object.");
    return hier;
}

/* Whether text is "<tpal>.<hier>". */
bool tpal_ipx_composed_equal(const TpalT_Ipx_Map_Entry *e, const char *text) {
    const size_t n = strlen(e->tpal_addr);
    return strncmp(text, e->tpal_addr, n) == 0 && text[n] == '.' && strcmp(text + n + 1, e->hier_name) == 0;
}

TpalT_Ipx_Map_Entry *tpal_ipx_entry(int i) {
    return static_cast<TpalT_Ipx_Map_Entry *>(prim_prg_list_access(ipx_map_list, i));
}

}  // namespace

std::string tpal_ipx_addr_text(const NmuT_Addr *addr) {
    if (addr == NULL || addr->family == NULL) return "Unspecified";
    std::string buf((size_t)addr->family->num_digits + 1, '\0');
    if (!nmu_addr_to_string(addr, buf.data())) return "Unspecified";
    buf.resize(strlen(buf.c_str()));
    return buf;
}

TpalT_Ipx_Map_Entry *tpal_ipx_addr_register(const char *tpal_addr, const NmuT_Addr *node_addr,
                                            const NmuT_Addr *net_addr) {
    if (!ipx_map_list_init) {
        ipx_map_list = prim_prg_list_create();
        ipx_map_list_init = 1;
        prim_prg_list_insert(ipx_map_list, tpal_ipx_entry_new(TpalC_Host_Unspec, "", PRIMC_OBJID_INVALID),
                             PRGC_LISTPOS_TAIL);
    }
    if (tpal_ipx_trace()) {
        char line[TpalC_Ipx_Name_Size + 64];
        snprintf(line, sizeof line, "        %12s <-> %s.%s", tpal_addr ? tpal_addr : "",
                 tpal_ipx_addr_text(net_addr).c_str(), tpal_ipx_addr_text(node_addr).c_str());
        prim_prg_odb_print_minor("Adding: TPAL Address <-> IPX Address (net.node)",
                                 "        ------------     ---------------------", line, (const char *)NULL);
    }
    const Objid self = prim_id_self();
    TpalT_Ipx_Map_Entry *e = tpal_ipx_entry_new(tpal_addr, tpal_ipx_hier_name(self).c_str(), self);
    /* Appended first, so the end-of-run release frees what a failure left. */
    prim_prg_list_insert(ipx_map_list, e, PRGC_LISTPOS_TAIL);
    e->node_addr = nmu_addr_copy(node_addr, 0);
    if (e->node_addr == NULL) tpal_ipx_error("Unable to copy IPX Node Address.");
    e->net_addr = nmu_addr_copy(net_addr, 0);
    if (e->net_addr == NULL) tpal_ipx_error("Unable to copy IPX Net Address.");
    return e;
}

TpalT_Ipx_Map_Entry *tpal_ipx_addr_from_name(const NmuT_Addr *net_pass_over, const char *name) {
    const bool trace = tpal_ipx_trace();
    char line[TpalC_Ipx_Name_Size + 128];
    if (trace) {
        snprintf(line, sizeof line, "Looking up IPX address for TPAL address (%s)", name ? name : "");
        prim_prg_odb_print_major(line, (const char *)NULL);
    }
    const int n = name != NULL && ipx_map_list != NULL ? prim_prg_list_size(ipx_map_list) : 0;
    TpalT_Ipx_Map_Entry *found = NULL;
    for (int i = 0; i < n && found == NULL; ++i) {
        TpalT_Ipx_Map_Entry *e = tpal_ipx_entry(i);
        if (trace) {
            snprintf(line, sizeof line, "Comparing IPX address %d: (%s.%s) tpal address: %s", i,
                     tpal_ipx_addr_text(e->net_addr).c_str(), tpal_ipx_addr_text(e->node_addr).c_str(), e->tpal_addr);
            prim_prg_odb_print_minor(line, (const char *)NULL);
        }
        if (e->net_addr != NULL && !nmu_addr_equal(e->net_addr, net_pass_over) && strcmp(e->tpal_addr, name) == 0)
            found = e;
    }
    for (int i = 0; i < n && found == NULL; ++i)
        if (strcmp(tpal_ipx_entry(i)->tpal_addr, name) == 0) found = tpal_ipx_entry(i);
    for (int i = 0; i < n && found == NULL; ++i)
        if (tpal_ipx_composed_equal(tpal_ipx_entry(i), name)) found = tpal_ipx_entry(i);
    if (trace && found != NULL) {
        snprintf(line, sizeof line, "Using IPX address: (%s.%s)", tpal_ipx_addr_text(found->net_addr).c_str(),
                 tpal_ipx_addr_text(found->node_addr).c_str());
        prim_prg_odb_print_major(line, (const char *)NULL);
    } else if (trace) {
        prim_prg_odb_print_minor("Unable to find map entry.", (const char *)NULL);
    }
    return found;
}

TpalT_Ipx_Map_Entry *tpal_ipx_addr_to_name(const NmuT_Addr *net_addr, const NmuT_Addr *node_addr) {
    const bool trace = tpal_ipx_trace();
    char line[TpalC_Ipx_Name_Size + 128];
    if (trace) {
        snprintf(line, sizeof line, "Looking up TPAL address for IPX address (%s.%s)",
                 tpal_ipx_addr_text(net_addr).c_str(), tpal_ipx_addr_text(node_addr).c_str());
        prim_prg_odb_print_minor(line, (const char *)NULL);
    }
    if (net_addr == NULL || node_addr == NULL) {
        tpal_intf_bkpt("ipx_addr.nil");
        return NULL;
    }
    const int n = ipx_map_list != NULL ? prim_prg_list_size(ipx_map_list) : 0;
    for (int i = 0; i < n; ++i) {
        TpalT_Ipx_Map_Entry *e = tpal_ipx_entry(i);
        if (e->net_addr == NULL || e->node_addr == NULL || !nmu_addr_equal(e->net_addr, net_addr) ||
            !nmu_addr_equal(e->node_addr, node_addr))
            continue;
        if (trace) {
            snprintf(line, sizeof line, "TPAL address: %s", e->tpal_addr);
            prim_prg_odb_print_minor(line, (const char *)NULL);
        }
        return e;
    }
    if (trace) prim_prg_odb_print_major("Unable to find map entry.", (const char *)NULL);
    return NULL;
}

void tpal_ipx_addr_map_print(void) {
    printf("TPAL to IPX address map:\n");
    const int n = ipx_map_list != NULL ? prim_prg_list_size(ipx_map_list) : 0;
    for (int i = 0; i < n; ++i) {
        const TpalT_Ipx_Map_Entry *e = tpal_ipx_entry(i);
        if (e == NULL) {
            printf("*** NIL map entry ***\n");
            continue;
        }
        printf("TPAL \"%s%s\" corresponds to IPX address (%s.%s)\n", e->tpal_addr, e->hier_name,
               tpal_ipx_addr_text(e->net_addr).c_str(), tpal_ipx_addr_text(e->node_addr).c_str());
    }
}

void tpal_ipx_error(const char *msg) {
    prim_sim_end("Error in TPAL<->IPX address mapping code (tpal_ipx):", msg, NULL, NULL);
}

void tpal_ipx_map_release(void) {
    if (ipx_map_list != NULL) {
        while (prim_prg_list_size(ipx_map_list) > 0)
            tpal_ipx_entry_free(
                static_cast<TpalT_Ipx_Map_Entry *>(prim_prg_list_remove(ipx_map_list, PRGC_LISTPOS_HEAD)));
        prim_prg_list_destroy(ipx_map_list);
    }
    ipx_map_list = NULL;
    ipx_map_list_init = 0;
    nmu_addr_pkg_release();
}
SIM_LIBRARY_RESET(tpal_ipx_map_release);
