/*
 * ip_arp_v4_cache.h: the ARP cache of a normal-mode ARP process and the
 * hardware-address column of "ip_table" used in efficiency mode.
 *
 * The cache is a kernel list of ArpT_Cache_Entry in creation order: new
 * entries go to the tail and deletions close the gap, so a position is an
 * entry's handle until the next deletion. It never holds more than
 * cache_max_size entries, nor a queue more than max_queue_size datagrams.
 * Ages are whole seconds: every value given from a time in seconds is
 * truncated toward zero.
 *
 * The hardware address of an interface address is column 0 of the
 * lower-layer columns of "ip_table" (-2 while none is registered).
 */
#ifndef IP_ARP_V4_CACHE_H
#define IP_ARP_V4_CACHE_H

#include "ip_arp_v4_mod.h"
#include "nmu_text.h"

/* Keep markers of arp_cache_entry_update; any other retry value (callers
 * pass ArpC_Retry_Increment) adds one request. The address marker is
 * 0.0.0.0. */
#define ArpC_Keep_State (-1)
#define ArpC_Keep_Ip_Addr ((IpT_Address)0)
#define ArpC_Keep_Phys (-2)
#define ArpC_Keep_Age (-3)
#define ArpC_Keep_Retry (-4)
#define ArpC_Retry_Increment (-5)

/* Column of "ip_table" that holds hardware addresses. */
#define ArpC_Addr_Type_Mac 0

/* A time in seconds as whole seconds, truncated toward zero (and held
 * within the range of an int). */
int arp_seconds_truncate(double seconds);

/* -1 and the position of the first entry for ip; 0 when none. */
int arp_cache_entry_find(const IpT_Arp_V4_Sv *sv, IpT_Address ip, int *index);
/* Position of a new Free entry at the tail, after evicting one when the
 * cache is full (its queue is destroyed); a full cache with no Resolved or
 * Pending entry ends the run. */
int arp_cache_entry_create(IpT_Arp_V4_Sv *sv);
/* Returns a new record from the pool (not initialised). */
ArpT_Cache_Entry *arp_cache_entry_alloc(void);
/* Free, address 0xfefefefe, no hardware address, age 0, no request, a new
 * empty queue. */
void arp_cache_entry_init(ArpT_Cache_Entry *entry);
/* Consumes the record (not its queue). */
void arp_cache_entry_dealloc(ArpT_Cache_Entry *entry);
/* -1 and the Resolved entry with the least lifetime left (the one nearest
 * the tail among equals); 0 when there is none. */
int arp_cache_oldest_resolved_entry(const IpT_Arp_V4_Sv *sv, int *index);
/* -1 and the Pending entry with the most requests sent (the one nearest
 * the head among equals; never one with none sent); 0 when there is none. */
int arp_cache_oldest_pending_entry(const IpT_Arp_V4_Sv *sv, int *index);
/* Removes the entry and destroys its queued datagrams. */
void arp_cache_entry_delete(IpT_Arp_V4_Sv *sv, int index);
/* Changes what the caller gives (see the keep markers); consumes dgram
 * (may be NULL): queued when the queue has room, else destroyed. */
void arp_cache_entry_update(IpT_Arp_V4_Sv *sv, int index, int state, IpT_Address ip, int phys, int age, int retry,
                            Packet *dgram);
/* One ageing tick of arp_gran seconds over the cache, head to tail:
 * expired Resolved entries go; expired Pending ones are asked for again
 * until arpreq_max_retry requests were sent, then go with their queues. */
void arp_cache_age(IpT_Arp_V4_Sv *sv);

/* Standard-output prints of one entry (header, rule and its row) and of
 * the whole cache. */
void arp_cache_entry_print(const ArpT_Cache_Entry *entry);
void arp_cache_print(const IpT_Arp_V4_Sv *sv);
/* "Free", "Pending", "Resolved", "Permanent", else "Invalid value (%d)". */
void arp_entry_status_index_to_string_convert(int state, NmuT_Text_Buf buf);
/* "Undefined" (called for -1 only). */
void arp_entry_phys_addr_to_string_convert(int phys, NmuT_Text_Buf buf);

/* Records phys as the hardware address of interface address ip; an
 * unknown table, address or column ends the run. */
void arp_rtab_phys_addr_register(NatoT_Table *table, int phys, IpT_Address ip);
/* -1 with the registered hardware address in *phys, 0 when none is
 * registered; an address no node holds ends the run. */
int arp_rtab_phys_addr_get(NatoT_Table *table, IpT_Address ip, int *phys);

#endif /* IP_ARP_V4_CACHE_H */
