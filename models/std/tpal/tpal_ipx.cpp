/*
 * tpal_ipx.cpp: the TPAL<->IPX address map (see tpal_ipx.h).
 */
#include "tpal_ipx.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "sim_library.h"
#include "tpal_support.h"

// Keeps the table that pairs TPAL names with IPX network and node numbers. As in the IP map, the
// shared name map code does the list work and calls back through ipx_kind for matching, tracing,
// printing and freeing. Registration gives each entry its own copies of the two numbers, lookups
// compare against borrowed ones, and tpal_ipx_map_release frees the copies together with the list.
// Entry pointers are therefore good only until that release.
PrgT_List *ipx_map_list = NULL;

namespace {

#define TpalC_Ipx_Name_Size 512

// Entries are handled as TpalT_Name_Map_Head by the shared code, so the two leading fields have to
// keep the offsets they have there.
static_assert(offsetof(TpalT_Ipx_Map_Entry, tpal_addr) == offsetof(TpalT_Name_Map_Head, tpal_addr) &&
              offsetof(TpalT_Ipx_Map_Entry, hier_name) == offsetof(TpalT_Name_Map_Head, hier_name));

const TpalT_Ipx_Map_Entry *ipx_entry(const void *e) { return static_cast<const TpalT_Ipx_Map_Entry *>(e); }

/* The "Unspecified" row: no module, no numbers. */
void ipx_sentinel(void *e) { static_cast<TpalT_Ipx_Map_Entry *>(e)->module_objid = PRIMC_OBJID_INVALID; }

void ipx_entry_free(void *entry) {
    TpalT_Ipx_Map_Entry *e = static_cast<TpalT_Ipx_Map_Entry *>(entry);
    // The entry for the unspecified host has no numbers, hence the NULL tests. The name is held by
    // reference and must not be freed here.
    if (e->node_addr != NULL) nmu_addr_destroy(e->node_addr);
    if (e->net_addr != NULL) nmu_addr_destroy(e->net_addr);
}

/* "(net.node)" of an entry's or a caller's numbers. */
std::string ipx_pair_text(const NmuT_Addr *net, const NmuT_Addr *node) {
    // Missing numbers are spelled out too, so an entry with neither gives
    // "Unspecified.Unspecified".
    return tpal_ipx_addr_text(net) + "." + tpal_ipx_addr_text(node);
}

void ipx_found_trace(const void *e, int) {
    char line[TpalC_Ipx_Name_Size + 128];
    snprintf(line, sizeof line, "Using IPX address: (%s)",
             ipx_pair_text(ipx_entry(e)->net_addr, ipx_entry(e)->node_addr).c_str());
    prim_prg_odb_print_major(line, (const char *)NULL);
}

void ipx_print(const void *entry) {
    const TpalT_Ipx_Map_Entry *e = ipx_entry(entry);
    printf("TPAL \"%s%s\" corresponds to IPX address (%s)\n", e->tpal_addr, e->hier_name,
           ipx_pair_text(e->net_addr, e->node_addr).c_str());
}

// Sets entry_free because each registered entry owns two address copies that would otherwise leak
// when the map is released.
constexpr TpalT_Name_Map_Kind ipx_kind = {TPAL_NAME_MAP_KIND(TpalT_Ipx_Map_Entry, "IPX", "tpal_ipx", tpal_ipx_error),
                                          .found_trace = ipx_found_trace,
                                          .to_name_format = "Looking up TPAL address for IPX address (%s)",
                                          .rules = TpalC_Name_Map_To_Name_Minor | TpalC_Name_Map_Not_Found_Major,
                                          .sentinel = ipx_sentinel,
                                          .entry_free = ipx_entry_free,
                                          .adding_heading = "Adding: TPAL Address <-> IPX Address (net.node)",
                                          .adding_rule = "        ------------     ---------------------",
                                          .print_heading = "TPAL to IPX address map:",
                                          .print = ipx_print};
TpalT_Name_Map ipx_map = {&ipx_kind, &ipx_map_list, 0};

/* A registration on a network other than the one passed over, each entry
 * traced as it is compared. */
bool ipx_not_passed_over(const void *entry, const void *pass_over, int index, bool trace) {
    const TpalT_Ipx_Map_Entry *e = ipx_entry(entry);
    if (trace) {
        char line[TpalC_Ipx_Name_Size + 128];
        snprintf(line, sizeof line, "Comparing IPX address %d: (%s) tpal address: %s", index,
                 ipx_pair_text(e->net_addr, e->node_addr).c_str(), e->tpal_addr);
        prim_prg_odb_print_minor(line, (const char *)NULL);
    }
    // An entry without a network number fails this test, so the unspecified host cannot be picked
    // in the pass that uses it. It is left to the later pass by name alone.
    return e->net_addr != NULL && !nmu_addr_equal(e->net_addr, static_cast<const NmuT_Addr *>(pass_over));
}

// Carries both numbers through the single const void * that a match callback receives. The
// pointers are borrowed, and the key lives on the stack of tpal_ipx_addr_to_name for the length of
// the search.
struct IpxKey {
    const NmuT_Addr *net, *node;
};

bool ipx_match(const void *entry, const void *key) {
    const TpalT_Ipx_Map_Entry *e = ipx_entry(entry);
    const IpxKey *k = static_cast<const IpxKey *>(key);
    // Both halves must agree, as the same node number may occur on different networks. The NULL
    // tests come first and keep the numberless first entry away from nmu_addr_equal.
    return e->net_addr != NULL && e->node_addr != NULL && nmu_addr_equal(e->net_addr, k->net) &&
           nmu_addr_equal(e->node_addr, k->node);
}

}  // namespace

std::string tpal_ipx_addr_text(const NmuT_Addr *addr) {
    if (addr == NULL || addr->family == NULL) return "Unspecified";
    // One character more than the family's digit count, for the terminator. With num_digits at 8
    // the buffer is 9 characters long, and the resize below then cuts it to the text actually
    // written.
    std::string buf((size_t)addr->family->num_digits + 1, '\0');
    if (!nmu_addr_to_string(addr, buf.data())) return "Unspecified";
    buf.resize(strlen(buf.c_str()));
    return buf;
}

TpalT_Ipx_Map_Entry *tpal_ipx_addr_register(const char *tpal_addr, const NmuT_Addr *node_addr,
                                            const NmuT_Addr *net_addr) {
    char line[TpalC_Ipx_Name_Size + 64] = "";
    // The trace uses the caller's numbers, since the new entry has no copies yet.
    if (tpal_name_map_tracing(&ipx_map))
        snprintf(line, sizeof line, "        %12s <-> %s", tpal_addr ? tpal_addr : "",
                 ipx_pair_text(net_addr, node_addr).c_str());
    auto *e = static_cast<TpalT_Ipx_Map_Entry *>(tpal_name_map_register(&ipx_map, tpal_addr, line));
    e->module_objid = prim_id_self();
    // Copies let the caller free or change its own numbers afterwards. Either copy failing ends
    // the run, so a returned entry has both.
    e->node_addr = nmu_addr_copy(node_addr, 0);
    if (e->node_addr == NULL) tpal_ipx_error("Unable to copy IPX Node Address.");
    e->net_addr = nmu_addr_copy(net_addr, 0);
    if (e->net_addr == NULL) tpal_ipx_error("Unable to copy IPX Net Address.");
    return e;
}

TpalT_Ipx_Map_Entry *tpal_ipx_addr_from_name(const NmuT_Addr *net_pass_over, const char *name) {
    return static_cast<TpalT_Ipx_Map_Entry *>(
        tpal_name_map_from_name(&ipx_map, name, ipx_not_passed_over, net_pass_over));
}

TpalT_Ipx_Map_Entry *tpal_ipx_addr_to_name(const NmuT_Addr *net_addr, const NmuT_Addr *node_addr) {
    // Built before the NULL test because the trace of a refused lookup needs it as well; a missing
    // half reads "Unspecified".
    const std::string key = ipx_pair_text(net_addr, node_addr);
    if (net_addr == NULL || node_addr == NULL) {
        // A NULL half skips the search but still leaves its trace and reaches the "ipx_addr.nil"
        // breakpoint, then counts as not found.
        tpal_name_map_to_name_trace(&ipx_map, key.c_str());
        tpal_intf_bkpt("ipx_addr.nil");
        return NULL;
    }
    const IpxKey k = {net_addr, node_addr};
    return static_cast<TpalT_Ipx_Map_Entry *>(tpal_name_map_to_name(&ipx_map, key.c_str(), ipx_match, &k));
}

void tpal_ipx_addr_map_print(void) { tpal_name_map_print(&ipx_map); }

void tpal_ipx_error(const char *msg) {
    prim_sim_end("Error in TPAL<->IPX address mapping code (tpal_ipx):", msg, NULL, NULL);
}

void tpal_ipx_map_release(void) {
    // The entries go first: while their copies are alive, the address families they use could not
    // be given back by the next call.
    tpal_name_map_release(&ipx_map);
    nmu_addr_pkg_release();
}
SIM_LIBRARY_RESET(tpal_ipx_map_release);
