/*
 * tpal_v3.h: the TPAL dispatcher tpal_v3 and the simulation-wide server
 * registry (tpal_v3.cpp).
 *
 * Every node's TPAL module runs one tpal_v3. It gives the module its TPAL
 * address (tpal_address_resolve), enters the process registry ("protocol"
 * "tpal", "module id"), sorts the modules on its output streams into
 * applications and transports, creates one interface process per transport
 * and the node's tpal_intf_rsvp, keeps the server registry and routes every
 * request and indication to the interface process it belongs to.
 *
 * Simulation-wide state, restored by the library reset (which also frees
 * it at the end of every run, before the counters are read): the TPAL
 * address list with its texts and its counter of automatic addresses, and
 * the server registry TpalC_Service_List with its records (pool "TPAL
 * Service Record"). A record's host is the registering dispatcher's address
 * copy and its service name the registration ICI's pointer: both stay
 * valid for the run (the registering application keeps its text).
 */
#ifndef TPAL_V3_H
#define TPAL_V3_H

#include "tpal_support.h"

/* The server registry: TpalT_Service_Rec*, in registration order, never
 * removed; NULL until the first dispatcher starts (TpalC_Service_List_Init
 * then 1). The registry owns the records and their protocol copies. */
extern PrgT_List *TpalC_Service_List;
extern int TpalC_Service_List_Init;

/* Assigns module's TPAL address from its attribute attr_name ("Address"):
 * "Auto Assigned" takes the next counter value whose text no module holds
 * yet and writes it back into the attribute; an explicit text that an
 * automatic address already holds renumbers that holder (its attribute
 * rewritten); two equal explicit texts end the run. Borrows attr_name. */
void tpal_address_resolve(Objid module, const char *attr_name);

/* The TPAL address text of a server chosen by popularity among the
 * registry's records of trans_rec's protocol with service (or, when service
 * is NULL, with port), restricted by host_spec (one of the three Random
 * constants, by pointer) to all, the local or the remote subnets; a plain
 * (type 0) server whose host is own_addr is never chosen. NULL when there
 * is no candidate; TpalC_Host_Unspec when a candidate cannot be read. The
 * text is the registry's. Borrows everything. */
const char *tpal_serv_select(const TpalT_Trans_Rec *trans_rec, const char *host_spec, const char *service, int port,
                             const char *own_addr);

/* The walk of the selection: the index of the first of n candidates whose
 * running sum of popularities is greater than draw, else the last (n > 0). */
int tpal_serv_select_walk(const double *popularities, int n, double draw);

#endif /* TPAL_V3_H */
