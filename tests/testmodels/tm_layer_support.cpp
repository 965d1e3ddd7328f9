// tm_layer_support.cpp: see tm_layer_support.h.
#include "tm_layer_support.h"

void tm_register(const char *protocol) {
    const Objid self = prim_id_self();
    // The protocol string also serves as the process name, so tm_register("ncp") yields a record
    // with "ncp" in both places.
    NmuPrT_Process_Record *rec = nmu_pr_process_register(prim_topo_parent(self), self, prim_pro_self(), protocol);
    nmu_pr_attr_set(rec, "protocol", NmuPrC_String, protocol, (const char *)NULL);
}

NmuPrT_Process_Record *tm_record(Objid node, const char *protocol) {
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, node, "protocol", NmuPrC_String,
                            protocol, (const char *)NULL);
    NmuPrT_Process_Record *rec =
        prim_prg_list_size(found) > 0 ? static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)) : NULL;
    // Only the list made for this search is destroyed; the record belongs to the registry, so the
    // pointer stays usable after it.
    prim_prg_list_destroy(found);
    return rec;
}

Objid tm_record_module(NmuPrT_Process_Record *rec, const char *attr) {
    Objid m = PRIMC_OBJID_INVALID;
    if (rec != NULL) nmu_pr_attr_get(rec, attr, NmuPrC_Objid, &m);
    return m;
}

// Reads "module id" instead of the default "module objid"; with no TPAL record, the NULL passes
// through and gives an invalid id.
Objid tm_own_tpal() { return tm_record_module(tm_record(prim_topo_parent(prim_id_self()), "tpal"), "module id"); }

std::string tm_name(Objid obj) {
    char name[64] = "?";
    prim_ima_obj_attr_text_get(obj, "name", name, sizeof name);
    return name;
}

std::string tm_node_name() { return tm_name(prim_topo_parent(prim_id_self())); }

double tm_delay() {
    double d = 0.0;
    prim_ima_obj_attr_get(prim_id_self(), "delay", &d);
    return d;
}

void tm_schedule(double time, int code, Objid module, Ici *ici) {
    // The interrupt takes the ICI installed when it is scheduled, so ici goes in first and the
    // previous one comes back after, or the caller's later sends would carry ici.
    Ici *before = prim_ici_install(ici);
    prim_intrpt_schedule_remote(time, code, module);
    prim_ici_install(before);
}
