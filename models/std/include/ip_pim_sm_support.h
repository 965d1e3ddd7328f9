/*
 * ip_pim_sm_support.h: the PIM-SM support package (ip_pim_sm_support.cpp).
 *
 * The pooled records of a multicast router's PIM-SM tables (route
 * entries, designated-router entries, rendezvous-point entries,
 * out-interface elements, packet counts), the message records carried in
 * field "message" of the "ip_pim_sm" packet format (Hello, Register,
 * Join/Prune) with their create, copy, destroy and print procedures, the
 * lookups on the published tables and the one-per-run validation of the
 * rendezvous-point addresses.
 *
 * Every record comes from a named pool of its own, defined on its first
 * allocation; a failed allocation ends the run. Lists are kernel lists.
 */
#ifndef IP_PIM_SM_SUPPORT_H
#define IP_PIM_SM_SUPPORT_H

#include <sim_kernel.h>

#include "ip_addr_v4.h"

/* An undefined interface index. */
#define VMC_INT_UNDEF 0x7ffffffe

/* Message types of IpT_Pim_Sm_Msg. */
#define IpC_Pim_Sm_Msg_Hello 0
#define IpC_Pim_Sm_Msg_Register 1
#define IpC_Pim_Sm_Msg_Join_Prune 3

/* The packet format and its fields. */
#define IpC_Pim_Sm_Format "ip_pim_sm"
#define IpC_Pim_Sm_Type_Field "type"
#define IpC_Pim_Sm_Message_Field "message"
#define IpC_Pim_Sm_Data_Pkt_Field "data pkt"

/* One multicast route: (*, G) with the WC-bit, (S, G) without. */
typedef struct IpT_Pim_Sm_Rte_Entry {
    int rpt_bit;          /* 1: state on the shared tree rooted at the RP */
    int spt_bit;          /* 1: the source's data arrives on its shortest-path tree */
    IpT_Address src_addr; /* the RP for a (*, G) entry */
    IpT_Address grp_addr;
    int wc_bit;                /* 1: wildcard (*, G) entry */
    int in_intf;               /* towards the RP or the source; VMC_INT_UNDEF */
    PrgT_List *out_intf_table; /* IpT_Pim_Sm_Out_Intf_Table_Entry*, owned */
    PrgT_List *pkt_count_lptr; /* IpT_Pim_Sm_Pkt_Count_Entry*, owned; NULL until first used */
} IpT_Pim_Sm_Rte_Entry;

/* The designated router of one multicast interface. */
typedef struct IpT_Pim_Sm_Dr_Entry {
    IpT_Address dr_addr;
    int is_dr; /* 1: this router is the interface's DR */
    int intf_index;
} IpT_Pim_Sm_Dr_Entry;

/* The rendezvous point of one group. */
typedef struct IpT_Pim_Sm_Rp_Info {
    IpT_Address grp_addr;
    IpT_Address rp_addr;
} IpT_Pim_Sm_Rp_Info;

typedef struct IpT_Pim_Sm_Out_Intf_Table_Entry {
    int intf_index;
    int local_members_flag;
    int downstream_members_flag;
} IpT_Pim_Sm_Out_Intf_Table_Entry;

typedef struct IpT_Pim_Sm_Pkt_Count_Entry {
    IpT_Address src_addr;
    int pkt_count;
    int switched_flag; /* 1: switched to this source's tree; never back */
} IpT_Pim_Sm_Pkt_Count_Entry;

/* The value of field "message": the type and the body it owns. */
typedef struct IpT_Pim_Sm_Msg {
    int type;
    void *msg_body;
} IpT_Pim_Sm_Msg;

typedef struct IpT_Pim_Sm_Hello_Msg {
    int OptionType;
    int OptionLength;
    double OptionValue;
} IpT_Pim_Sm_Hello_Msg;

typedef struct IpT_Pim_Sm_Register_Msg {
    int Border_bit;
    int Null_bit;
} IpT_Pim_Sm_Register_Msg;

typedef struct IpT_Pim_Sm_Join_Prune_Msg {
    IpT_Address Upstream_Neighbor; /* the router that is to act on the message */
    int Num_Groups;
    double Holdtime;
    PrgT_List *grp_list; /* IpT_Pim_Sm_Join_Prune_List_Elem*, owned */
} IpT_Pim_Sm_Join_Prune_Msg;

typedef struct IpT_Pim_Sm_Join_Prune_List_Elem {
    IpT_Address grp_addr;
    int Num_Join_Srcs;
    int Num_Prune_Srcs;
    PrgT_List *join_list;  /* IpT_Pim_Sm_Join_Prune_Src*, owned */
    PrgT_List *prune_list; /* IpT_Pim_Sm_Join_Prune_Src*, owned */
} IpT_Pim_Sm_Join_Prune_List_Elem;

typedef struct IpT_Pim_Sm_Join_Prune_Src {
    IpT_Address src_addr;
    int wc_bit;
    int rpt_bit;
} IpT_Pim_Sm_Join_Prune_Src;

/* ---- allocation: each returns a new record with its initial values ---- */

IpT_Pim_Sm_Rte_Entry *ip_pim_sm_rte_entry_alloc(void);
/* Consumes the entry with its two lists and their elements. */
void ip_pim_sm_rte_entry_dealloc(IpT_Pim_Sm_Rte_Entry *entry);
IpT_Pim_Sm_Dr_Entry *ip_pim_sm_dr_entry_alloc(void);
void ip_pim_sm_dr_entry_dealloc(IpT_Pim_Sm_Dr_Entry *entry);
IpT_Pim_Sm_Rp_Info *ip_pim_sm_rp_info_alloc(void);
void ip_pim_sm_rp_info_dealloc(IpT_Pim_Sm_Rp_Info *info);
IpT_Pim_Sm_Out_Intf_Table_Entry *ip_pim_sm_out_intf_table_entry_alloc(void);
void ip_pim_sm_out_intf_table_entry_dealloc(IpT_Pim_Sm_Out_Intf_Table_Entry *entry);
IpT_Pim_Sm_Pkt_Count_Entry *ip_pim_sm_pkt_count_entry_alloc(void);
void ip_pim_sm_pkt_count_entry_dealloc(IpT_Pim_Sm_Pkt_Count_Entry *entry);
IpT_Pim_Sm_Join_Prune_List_Elem *ip_pim_sm_join_prune_list_elem_alloc(void);
/* Consumes the element with both source lists and their sources. */
void ip_pim_sm_join_prune_list_elem_dealloc(IpT_Pim_Sm_Join_Prune_List_Elem *elem);
IpT_Pim_Sm_Join_Prune_Src *ip_pim_sm_join_prune_src_alloc(void);
void ip_pim_sm_join_prune_src_dealloc(IpT_Pim_Sm_Join_Prune_Src *src);

/* ---- messages: create (initial values), copy (deep, independent),
 * destroy (the record and all it owns), print (one line per field,
 * appended to the kernel's line list) ---- */

IpT_Pim_Sm_Msg *ip_pim_sm_msg_create(void);
/* The copy and free procedures of field "message" (typed as the kernel
 * calls them); a type other than 0, 1 and 3 ends the run. */
void *ip_pim_sm_msg_copy(const void *msg, size_t size);
void ip_pim_sm_msg_destroy(void *msg);
void ip_pim_sm_msg_print(const void *msg, PrgT_List *lines);

IpT_Pim_Sm_Hello_Msg *ip_pim_sm_hello_msg_create(void);
IpT_Pim_Sm_Hello_Msg *ip_pim_sm_hello_msg_copy(const IpT_Pim_Sm_Hello_Msg *msg);
void ip_pim_sm_hello_msg_destroy(IpT_Pim_Sm_Hello_Msg *msg);
void ip_pim_sm_hello_msg_print(const IpT_Pim_Sm_Hello_Msg *msg, PrgT_List *lines);

IpT_Pim_Sm_Register_Msg *ip_pim_sm_register_msg_create(void);
IpT_Pim_Sm_Register_Msg *ip_pim_sm_register_msg_copy(const IpT_Pim_Sm_Register_Msg *msg);
void ip_pim_sm_register_msg_destroy(IpT_Pim_Sm_Register_Msg *msg);
void ip_pim_sm_register_msg_print(const IpT_Pim_Sm_Register_Msg *msg, PrgT_List *lines);

IpT_Pim_Sm_Join_Prune_Msg *ip_pim_sm_join_prune_msg_create(void);
IpT_Pim_Sm_Join_Prune_Msg *ip_pim_sm_join_prune_msg_copy(const IpT_Pim_Sm_Join_Prune_Msg *msg);
void ip_pim_sm_join_prune_msg_destroy(IpT_Pim_Sm_Join_Prune_Msg *msg);
/* Prints the groups, join and prune sources up to their counts, never
 * more than the lists hold. */
void ip_pim_sm_join_prune_msg_print(const IpT_Pim_Sm_Join_Prune_Msg *msg, PrgT_List *lines);

/* ---- lookups (list order; they borrow and never fail) ---- */

/* The route entry for a datagram of source to group arriving on in_intf
 * (VMC_INT_UNDEF: any), with the reverse-path check; NULL for none. */
IpT_Pim_Sm_Rte_Entry *ip_pim_sm_support_mcast_rte_entry_get(IpT_Address group, IpT_Address source, int in_intf,
                                                            const PrgT_List *rte_list);
IpT_Pim_Sm_Dr_Entry *ip_pim_sm_dr_entry_get(const PrgT_List *dr_list, int intf_index);
/* The RP of the first entry for exactly that group; IpC_Address_Invalid
 * when none. */
IpT_Address ip_pim_sm_rp_addr_get(const PrgT_List *rp_list, IpT_Address group);
IpT_Pim_Sm_Rp_Info *ip_pim_sm_rp_info_get(const PrgT_List *rp_list, IpT_Address group);

/* Once per run: every RP address not registered in the global IP address
 * table is listed in an entry on log, and the run ends. Returns rp_list. */
PrgT_List *ip_pim_sm_rp_addr_validate(PrgT_List *rp_list, Loghandle log);

/* Ends the run with "Error in PIM-SM support code: " and up to three
 * lines (NULL ends them). */
PRIM_NORETURN void ip_pim_sm_support_error(const char *line1, const char *line2, const char *line3);

#endif /* IP_PIM_SM_SUPPORT_H */
