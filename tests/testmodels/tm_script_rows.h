// tm_script_rows.h: reading the rows of a test model's scripted compound
// attribute, for the scripted RSVP test models.
#pragma once

#include "ip_addr_v4.h"
#include "sim_fsm.h"

// The compound attribute `name` of the calling module, or
// PRIMC_OBJID_INVALID.
inline Objid tm_script_compound(const char *name) {
    Objid list = PRIMC_OBJID_INVALID;
    prim_ima_obj_attr_get(prim_id_self(), name, &list);
    return list;
}

// A row's field, or fallback when the row leaves it out.
template <class T>
T tm_row_attr(Objid row, const char *name, T fallback) {
    T value = fallback;
    if (!prim_ima_obj_attr_exists(row, name) || !prim_ima_obj_attr_get(row, name, &value)) return fallback;
    return value;
}

// A row's dotted address; none when the row leaves it out or gives "".
inline IpT_Address tm_row_address(Objid row, const char *name, IpT_Address none) {
    char text[PRIMC_NAME_SIZE] = "";
    if (prim_ima_obj_attr_exists(row, name)) prim_ima_obj_attr_get(row, name, text);
    return text[0] != '\0' ? ip_address_create(text) : none;
}
