/*
 * nmu_tan.cpp: topology and naming functions (nmu_tan_*).
 *
 * Everything here reads the model's topology through the kernel and keeps
 * no state of its own. Packet streams are objects of type 21 with the
 * attributes "src stream" (index at the source module) and "dest stream"
 * (index at the destination); a stream's end modules are its type-46
 * associations (direction 0 the source, 1 the destination). A point-to-point
 * link is reached from the stream into a transmitter (type 14) and the
 * transmitter's link (type 45); its receivers (type 15) lead on through
 * their first outgoing stream into the module at the far end.
 */
#include "nmu_tan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

/* Longest ancestor name that enters a hierarchical name. */
const int nmu_tan_ancestor_name_max = 255;

/* Whether a parent walk ends at obj. */
bool nmu_tan_walk_ended(Objid obj) {
    return obj == PRIMC_OBJID_INVALID || obj == PRIMC_OBJID_TOP_PARENT || obj == PRIMC_OBJID_TOP;
}

/* Reads an integer stream attribute ("src stream", "dest stream"); -1 when
 * it cannot be read. */
int nmu_tan_strm_index_get(Objid strm, const char *attr) {
    int index = -1;
    if (prim_ima_obj_attr_get(strm, attr, &index) == 0) return -1;
    return index;
}

/* The module at the destination end of a packet stream. */
Objid nmu_tan_strm_dest_module(Objid strm) {
    return prim_topo_assoc(strm, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_STRM_END_MODULE, 0);
}

}  // namespace

int nmu_tan_neighbor_streams_find(Objid own_module, Objid neighbor_module, int *in_strm_ptr, int *out_strm_ptr) {
    int in_strm = -1, out_strm = -1;

    Objid out = prim_topo_connect(own_module, neighbor_module, PRIMC_OBJTYPE_STRM, 0);
    if (out != PRIMC_OBJID_INVALID) out_strm = nmu_tan_strm_index_get(out, "src stream");
    Objid in = prim_topo_connect(neighbor_module, own_module, PRIMC_OBJTYPE_STRM, 0);
    if (in != PRIMC_OBJID_INVALID) in_strm = nmu_tan_strm_index_get(in, "dest stream");

    if (in_strm_ptr) *in_strm_ptr = in_strm;
    if (out_strm_ptr) *out_strm_ptr = out_strm;
    return (out != PRIMC_OBJID_INVALID || in != PRIMC_OBJID_INVALID) ? -1 : 0;
}

Objid nmu_tan_connected_link_objid_obtain(Objid module, int out_strm) {
    Objid strm = PRIMC_OBJID_INVALID;
    if (out_strm == -1) {
        strm = module;
    } else {
        int count = prim_topo_assoc_count(module, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_STRM);
        for (int i = 0; i < count; i++) {
            Objid candidate = prim_topo_assoc(module, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_STRM, i);
            if (nmu_tan_strm_index_get(candidate, "src stream") == out_strm) {
                strm = candidate;
                break;
            }
        }
        if (strm == PRIMC_OBJID_INVALID)
            prim_sim_end("Error in NMU TAN package:", "Invalid \"src stream\" index spacified", "", "");
    }
    Objid tx = prim_topo_assoc(strm, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_PT_TX, 0);
    return prim_topo_assoc(tx, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_LINK, 0);
}

int nmu_tan_destination_info_obtain(Objid module, int out_strm, Objid *dest_module_ptr, int *dest_strm_ptr) {
    Objid link = nmu_tan_connected_link_objid_obtain(module, out_strm);

    /* The receiver at the far end: the link's first receiver unless that one
     * sits in the module's own node. */
    Objid rx = prim_topo_assoc(link, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_PT_RX, 0);
    if (prim_topo_parent(rx) == prim_topo_parent(module))
        rx = prim_topo_assoc(link, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_PT_RX, 1);

    Objid strm = prim_topo_assoc(rx, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_STRM, 0);
    if (dest_module_ptr) *dest_module_ptr = nmu_tan_strm_dest_module(strm);
    if (dest_strm_ptr) *dest_strm_ptr = nmu_tan_strm_index_get(strm, "dest stream");
    return -1;
}

void nmu_tan_hname_get(Objid obj, NmuT_Text_Buf buf) {
    /* The composed name: at most the limit's worth of earlier text, a '.'
     * and one ancestor name. */
    char composed[PRIMC_TEXT_SIZE + NmuC_Tan_Hname_Size + nmu_tan_ancestor_name_max + 2];
    char working[sizeof composed];
    char ancestor[nmu_tan_ancestor_name_max + 1];

    composed[0] = '\0';
    prim_ima_obj_attr_text_get(obj, "name", composed, PRIMC_TEXT_SIZE);
    nmu_text_copy(buf, composed);

    /* The count grows by the length of the working text before each
     * ancestor plus one; the working text is empty before the first. */
    working[0] = '\0';
    long count = 0;
    for (Objid anc = prim_topo_parent(obj); !nmu_tan_walk_ended(anc); anc = prim_topo_parent(anc)) {
        ancestor[0] = '\0';
        prim_ima_obj_attr_text_get(anc, "name", ancestor, sizeof ancestor);
        count += (long)strlen(working) + 1;
        if (count > NmuC_Tan_Hname_Size) break;
        const std::string joined = std::string(ancestor) + "." + composed;
        const size_t n = joined.size() < sizeof working ? joined.size() : sizeof working - 1;
        std::memcpy(working, joined.data(), n);
        working[n] = '\0';
        std::memcpy(composed, working, n + 1);
        nmu_text_copy(buf, composed);
    }
}

Objid nmu_tan_objid_from_hname_get(Objid parent, int obj_type, const char *hname) {
    if (hname == NULL) return PRIMC_OBJID_INVALID;
    const char *dot = std::strchr(hname, '.');
    if (dot == NULL) return prim_id_from_name(parent, obj_type, hname);

    /* The first component, at most 1023 characters. */
    char first[NmuC_Tan_Hname_Size];
    size_t len = (size_t)(dot - hname);
    if (len > sizeof first - 1) len = sizeof first - 1;
    std::memcpy(first, hname, len);
    first[len] = '\0';

    Objid found = prim_id_from_name(parent, PRIMC_OBJTYPE_ANY, first);
    if (found == PRIMC_OBJID_INVALID) return PRIMC_OBJID_INVALID;

    const char *rest = dot + 1;
    if (std::strchr(rest, '.') != NULL) return nmu_tan_objid_from_hname_get(found, obj_type, rest);
    return prim_id_from_name(found, obj_type, rest);
}

int nmu_tan_primary_model_dir_name_get(NmuT_Text_Buf buf) {
    nmu_text_copy(buf, "");
    PrgT_List *dirs = NULL;
    if (prg_env_attr_value_get(1, "mod_dirs", &dirs) == 0 || dirs == NULL) return 0;
    const char *first = (const char *)prim_prg_list_access(dirs, PRGC_LISTPOS_HEAD);
    if (first == NULL || first[0] == '\0') return 0;
    if (!nmu_text_copy(buf, first)) {
        /* A cut directory would place files elsewhere: report none. */
        nmu_text_copy(buf, "");
        return 0;
    }
    return 1;
}

char *nmu_tan_dotted_hname_to_underscores(char *text) {
    if (text == NULL) return NULL;
    for (char *p = text; *p; p++)
        if (*p == '.') *p = '_';
    return text;
}

int nmu_tan_name_is_heirachical(const char *name) { return (name != NULL && std::strchr(name, '.') != NULL) ? 1 : 0; }

int nmu_tan_name_is_ip_mcast_addr(const char *name) {
    if (!nmu_tan_name_is_heirachical(name)) return 0;

    /* Components separated by '.', each read as a decimal integer (leading
     * blanks and a sign allowed, digits up to the first other character);
     * an empty component reads 0. */
    const char *component = name;
    for (int index = 0; index < 4; index++) {
        long value = std::strtol(component, NULL, 10);
        if (index == 0) {
            if (value < 224 || value > 239) return 0;
        } else if (value < 0 || value > 255) {
            return 0;
        }
        const char *dot = std::strchr(component, '.');
        if (dot == NULL) break;
        component = dot + 1;
    }
    return 1;
}
