/*
 * gna_config_read.cpp: reading the configuration objects' attributes
 * (gna_config_read.h).
 */
#include "gna_config_read.h"

#include <cstring>

#include "nmu_tan.h"

// Reads attributes of configuration objects and ends the run at the first one that cannot be read.
// The readers funnel their failures into gna_cfg_unreadable_end, which words the line from the
// site, taking the node's name from a climb through the parents when there is no owner. Compounds
// lead to rows, and gna_cfg_first_row_read turns a row into a new site for the next read.
std::string gna_cfg_node_name(Objid obj) {
    while (obj != PRIMC_OBJID_INVALID && prim_id_to_type(obj) != PRIMC_OBJTYPE_NODE) obj = prim_topo_parent(obj);
    char name[NmuC_Tan_Hname_Size] = "";
    nmu_tan_hname_get(obj, NMU_TEXT_BUF(name));
    return name;
}

void gna_cfg_end(const std::string &line) { prim_sim_end(line.c_str(), NULL, NULL, NULL); }

void gna_cfg_unreadable_end(const GnaT_Config_Read_Site &site, const char *attr) {
    // gna_cfg_end does not return, so the second line is built only for a site without an owner.
    if (site.owner != NULL)
        gna_cfg_end(std::string(site.owner_kind) + " '" + site.owner + "': attribute \"" + attr + "\" of \"" +
                    site.compound + "\" cannot be read.");
    gna_cfg_end(std::string("Attribute \"") + attr + "\" of \"" + site.compound + "\" of \"" +
                gna_cfg_node_name(site.holder) + "\" cannot be read.");
}

void gna_cfg_text_read(const GnaT_Config_Read_Site &site, const char *attr, GnaT_Config_Text &text) {
    if (!prim_ima_obj_attr_exists(site.holder, attr) || !prim_ima_obj_attr_get(site.holder, attr, text))
        gna_cfg_unreadable_end(site, attr);
    // A full buffer holds PRIMC_TEXT_SIZE - 1 characters, one above the limit, so a possibly cut
    // text is caught here.
    if (strlen(text) > GnaC_Config_Text_Max)
        gna_cfg_end(std::string("Attribute \"") + attr + "\" of \"" + gna_cfg_node_name(site.holder) +
                    "\" is longer than " + std::to_string(GnaC_Config_Text_Max) + " characters.");
}

int gna_cfg_compound_find(const GnaT_Config_Read_Site &site, Objid holder, const char *attr, Objid *compound) {
    if (!prim_ima_obj_attr_exists(holder, attr)) return 0;
    int id = 0;
    // The type is checked before *compound is written, so the caller's value changes only on
    // success.
    if (!prim_ima_obj_attr_get(holder, attr, &id) || prim_id_to_type(id) != PRIMC_OBJTYPE_COMPOUND)
        gna_cfg_unreadable_end(site, attr);
    *compound = id;
    return 1;
}

Objid gna_cfg_compound_read(const GnaT_Config_Read_Site &site, const char *attr) {
    Objid compound = PRIMC_OBJID_INVALID;
    if (!gna_cfg_compound_find(site, site.holder, attr, &compound)) gna_cfg_unreadable_end(site, attr);
    return compound;
}

int gna_cfg_row_count(Objid compound) { return prim_topo_child_count(compound, PRIMC_OBJTYPE_COMPOUND_ROW); }
Objid gna_cfg_row(Objid compound, int i) { return prim_topo_child(compound, PRIMC_OBJTYPE_COMPOUND_ROW, i); }

GnaT_Config_Read_Site gna_cfg_first_row_read(const GnaT_Config_Read_Site &site, const char *attr) {
    const Objid compound = gna_cfg_compound_read(site, attr);
    if (gna_cfg_row_count(compound) < 1) gna_cfg_unreadable_end(site, attr);
    // The new site keeps the pointer attr, not a copy, so that text must outlive the site.
    return GnaT_Config_Read_Site{gna_cfg_row(compound, 0), attr, site.owner, site.owner_kind};
}
