/*
 * ip_higher_layer_proto_reg.h: the higher-layer protocol registry.
 *
 * One simulation-wide table binds the name of each protocol carried
 * directly over IP ("tcp", "udp", "icmp", ...) to its IP protocol number.
 * Names and numbers are unique in the table. A process that sits on IP
 * registers its name with the number it wants (or -1 for an automatic
 * number, handed out from 500 upward) when it starts; conflicting requests
 * are settled in favour of what the table holds, with a warning in the
 * simulation log (subject "IP", class "Higher Layer Protocol Register").
 */
#ifndef IP_HIGHER_LAYER_PROTO_REG_H
#define IP_HIGHER_LAYER_PROTO_REG_H

#include <sim_kernel.h>

/* First automatic protocol number of a simulation. */
#define IpC_Higher_Layer_Proto_First_Auto_Id 500
/* Number that asks for an automatic assignment; also "not found". */
#define IpC_Higher_Layer_Proto_Id_None (-1)

/* One registered protocol. */
typedef struct IpT_Higher_Layer_Protocol_Id_Table_Entry {
    char *protocol_name; /* private copy */
    int protocol_id;
} IpT_Higher_Layer_Protocol_Id_Table_Entry;

/* The entries in registration order; NULL before the first registration of
 * the simulation. */
extern PrgT_List *Ip_Higher_Layer_Protocol_Id_Table;

/* Registers name (borrowed; the table keeps a copy). *number_ptr holds the
 * number wanted, or -1 to have one assigned; on return it holds the number
 * the protocol holds:
 * - a known name keeps its number (a different request is warned about);
 * - a number another name holds is replaced by the next automatic number
 *   (warned about);
 * - an explicit number at or above the automatic counter moves the counter
 *   past it. */
void Ip_Higher_Layer_Protocol_Register(const char *name, int *number_ptr);
/* Number registered for name, or -1. */
int ip_higher_layer_proto_id_find(const char *name);
/* Borrows: the table's own name of the first entry with that number, or
 * NULL. */
const char *ip_higher_layer_proto_name_find(int number);

/* The registry's two warnings, written to its log handle. */
void ipnl_protwarn_higher_layer_proto_already_registered(const char *name, int stored_id, int requested_id);
void ipnl_protwarn_higher_layer_proto_register_id_exists(const char *name, int requested_id, const char *other_name,
                                                         int assigned_id);

#endif /* IP_HIGHER_LAYER_PROTO_REG_H */
