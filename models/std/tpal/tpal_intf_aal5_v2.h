/*
 * tpal_intf_aal5_v2.h: the TPAL AAL5 interface (tpal_intf_aal5_v2.cpp),
 * which carries TPAL sessions over an AAL module (AAL5 or AAL2, told by the
 * request's "AAL Type"), and the simulation-wide TPAL<->ATM address map.
 *
 * The dispatcher tpal_v3 creates the interface for an "aal" transport. The
 * interface is a thin forwarder: a session is one ICI of the format
 * "tpal_aal5_if" (the "Session ID") that travels with every request, data
 * packet and indication of the session. OPEN goes down as code 17, CLOSE
 * and ABORT both as code 65; the AAL module answers with the application's
 * codes (18, 20, 66, 130), which are passed on unchanged.
 *
 * "ATM.Number of Sessions over ATM" is not a count of sessions: it records
 * 1 at every OPEN request and 0 at every CLOSE or ABORT indication.
 *
 * The map ties each node's TPAL name to the integer "address" of its ATM
 * layer. The first registration of a run sets it up with a first entry for
 * the unspecified host (address -1). Entries are appended in registration
 * order and kept until the end of the run, when the map is released.
 * Traces run under the debugger with the label "tpal" or "tpal_aal5".
 */
#ifndef TPAL_INTF_AAL5_V2_H
#define TPAL_INTF_AAL5_V2_H

#include <sim_kernel.h>

/* The session ICI's format name, "tpal_aal5_if". */
extern const char *const TpalC_Aal5_UL_Handle_Name;

/* Remote-interrupt codes to the AAL module, with the session ICI. */
#define TpalC_Aal5_Code_Open 17
#define TpalC_Aal5_Code_Close 65

/* Begins as every name map's entry (TpalT_Name_Map_Head). */
typedef struct TpalT_Atm_Map_Entry {
    const char *tpal_addr; /* the registrant's text, by reference */
    char *hier_name;       /* own: ".subnet...top", every ancestor of the node */
    int atm_addr;          /* -1 in the first entry */
} TpalT_Atm_Map_Entry;

/* Appends an entry for the calling module's node; a failure ends the run
 * through tpal_intf_aal5_error. */
TpalT_Atm_Map_Entry *tpal_aal5_addr_register(const char *tpal_addr, int atm_addr);
/* The first entry whose TPAL name is name, else the first whose
 * "<name>.<hierarchical name>" is name (two dots after the TPAL name), or
 * NULL. */
TpalT_Atm_Map_Entry *tpal_aal5_addr_from_name(const char *name);
/* The first entry with that ATM address (-1 finds the first entry), or
 * NULL. */
TpalT_Atm_Map_Entry *tpal_aal5_addr_to_name(int atm_addr);

PRIM_NORETURN void tpal_intf_aal5_error(const char *msg);
void tpal_intf_aal5_warn(const char *msg);

#endif /* TPAL_INTF_AAL5_V2_H */
