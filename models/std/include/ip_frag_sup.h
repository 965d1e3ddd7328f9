/*
 * ip_frag_sup.h: reassembly of IP datagrams addressed to a node.
 *
 * Fragmentation is simulated: a fragment is a copy of its datagram whose
 * header says how many payload bytes it carries (frag_len), and the final
 * fragment carries the whole datagram in its field "ip_dgram". Reassembly
 * counts the bytes of the fragments of each datagram (same source address
 * and identification) and keeps the whole datagram when it passes by; when
 * the bytes received equal the datagram's orig_len the whole datagram is
 * handed back, with the ICI its final fragment carried. A datagram whose
 * first fragment arrived more than 120 s ago is given up, lazily, when a
 * later fragment's walk of the table reaches it.
 *
 * Completion is decided by the byte count alone: fragments carry no offset,
 * so a duplicate's bytes count again, and a record that reaches its count
 * before the final fragment arrived is removed without a datagram.
 */
#ifndef IP_FRAG_SUP_H
#define IP_FRAG_SUP_H

#include <sim_kernel.h>

#include "ip_addr_v4.h"

/* Age in seconds above which an incomplete datagram is given up. */
#define IpC_Frag_Reassembly_Timeout 120.0

/* One datagram under reassembly (pool "ip frag file"). */
typedef struct IpT_Frag_Record {
    int ident;            /* the datagram's identification */
    IpT_Address src_addr; /* the datagram's source */
    int bytes_rcvd;       /* sum of frag_len received so far */
    int bytes_expected;   /* the datagram's orig_len */
    Packet *whole_dgram;  /* taken from the final fragment; NULL before it */
    double first_arrival; /* creation time of the record */
} IpT_Frag_Record;

/* A node's reassembly table: IpT_Frag_Record, oldest first. */
typedef struct IpT_Frag_Table {
    PrgT_List *frag_list;
} IpT_Frag_Table;

/* Returns a new, empty table. */
IpT_Frag_Table *ip_frag_sup_setup(void);
/* Consumes a table with its records, the datagrams they hold and those
 * datagrams' ICIs (NULL is ignored). */
void ip_frag_sup_table_destroy(IpT_Frag_Table *table);

/* Consumes dgram. Answers it unchanged when it is not a fragment (frag_len
 * equals orig_len, or no header); otherwise counts its bytes, destroys it
 * and answers the completed whole datagram (carrying the final fragment's
 * ICI) or NULL. */
Packet *ip_frag_sup_insert(IpT_Frag_Table *table, Packet *dgram);

/* When an ICI is attached to dgram: detaches it, frees its route indication
 * ("rte_info_fields") and destroys it. */
void ip_frag_sup_frag_ici_destroy(Packet *dgram);

/* Prints the table to the debugger output (nothing for NULL). */
void ip_frag_sup_print(const IpT_Frag_Table *table);

#endif /* IP_FRAG_SUP_H */
