/*
 * ip_arp_v4_cache.cpp: the ARP cache (arp_cache_*, arp_entry_*) and the
 * hardware-address column of "ip_table" (arp_rtab_*).
 *
 * Per-simulation state: the entry pool's handle, defined on first use;
 * the library reset clears it before every run.
 */
#include "ip_arp_v4_cache.h"

#include <climits>
#include <cmath>
#include <cstdio>

#include "ip_rtab.h"
#include "sim_library.h"

namespace {

// Keeps a list of IP-to-hardware address entries for an ARP process and records hardware addresses
// in the shared IP table. Entries pass from allocation through initialisation to the tail of the
// list, and are then addressed by position, so a deletion shifts the later ones and makes held
// indices stale. Updates fill an entry and queue datagrams on it; ageing counts entries down,
// repeats requests for pending ones and deletes what expires. The lookups return -1 for found and
// 0 for not found, so they can be tested as conditions.
Pmohandle arp_entry_pool = NULL;

// Only the handle is dropped; NULL makes the next arp_cache_entry_alloc define a pool again.
void arp_cache_reset(void) { arp_entry_pool = NULL; }
SIM_LIBRARY_RESET(arp_cache_reset);

ArpT_Cache_Entry *arp_entry_at(const IpT_Arp_V4_Sv *sv, int index) {
    return (ArpT_Cache_Entry *)prim_prg_list_access(sv->arp_cache_lptr, index);
}

// A list that does not exist yet counts as empty, so searches and printing work without one.
int arp_cache_size(const IpT_Arp_V4_Sv *sv) { return sv->arp_cache_lptr ? prim_prg_list_size(sv->arp_cache_lptr) : 0; }

/* The row of one entry, as "%9s  %15s   %12s|d  %5d  %9d  %10d\n". */
void arp_cache_entry_row_print(const ArpT_Cache_Entry *entry) {
    char state[32], addr[IpC_Address_Text_Size], row[160];
    arp_entry_status_index_to_string_convert(entry->state, NMU_TEXT_BUF(state));
    ip_address_print(NMU_TEXT_BUF(addr), entry->ip_addr);
    const int queued = entry->pkt_queue ? prim_prg_list_size(entry->pkt_queue) : 0;
    // -1 marks an unknown hardware address and prints as text; both formats use width 12, which
    // keeps the columns aligned.
    if (entry->phys_addr == -1) {
        char phys[16];
        arp_entry_phys_addr_to_string_convert(entry->phys_addr, NMU_TEXT_BUF(phys));
        std::snprintf(row, sizeof row, "%9s  %15s   %12s  %5d  %9d  %10d\n", state, addr, phys, entry->age,
                      entry->req_retry, queued);
    } else {
        std::snprintf(row, sizeof row, "%9s  %15s   %12d  %5d  %9d  %10d\n", state, addr, entry->phys_addr, entry->age,
                      entry->req_retry, queued);
    }
    // The row already ends in a newline, so this second one leaves a blank line after each entry.
    std::printf("\t%s\n", row);
}

void arp_cache_header_print(void) {
    std::printf("\t  State       IP Address     Phys Address   Age   Req Retry  Queue Size\n");
    std::printf("\t---------  ---------------   ------------  -----  ---------  ----------\n");
}

// Never returns, so callers carry on after a failed check without a return of their own.
[[noreturn]] void arp_rtab_error(const char *line1, const char *line2 = NULL, const char *line3 = NULL) {
    prim_sim_end(line1, line2, line3, NULL);
}

}  // namespace

// Converting a double outside the int range is undefined in C++, hence the clamps; NaN is tested
// first because it fails both comparisons. The cast drops the fraction toward zero: 2.9 gives 2
// and -0.5 gives 0.
int arp_seconds_truncate(double seconds) {
    if (std::isnan(seconds)) return 0;
    if (seconds >= (double)INT_MAX) return INT_MAX;
    if (seconds <= (double)INT_MIN) return INT_MIN;
    return (int)seconds;
}

// Returns -1 with the position of the first match in index, or 0 with index left untouched.
int arp_cache_entry_find(const IpT_Arp_V4_Sv *sv, IpT_Address ip, int *index) {
    const int n = arp_cache_size(sv);
    for (int i = 0; i < n; i++) {
        if (arp_entry_at(sv, i)->ip_addr != ip) continue;
        *index = i;
        return -1;
    }
    return 0;
}

// Makes room if the cache is full, then appends a blank entry and returns its position. The list
// must already exist. An eviction moves later entries down by one, so positions obtained before
// the call may no longer hold.
int arp_cache_entry_create(IpT_Arp_V4_Sv *sv) {
    if (arp_cache_size(sv) >= sv->cache_max_size) {
        int victim = -1;
        // A pending entry is considered only when no resolved one qualifies; free and permanent
        // entries are not candidates in either search.
        if (!arp_cache_oldest_resolved_entry(sv, &victim) && !arp_cache_oldest_pending_entry(sv, &victim))
            ip_arp_error("Unable to find the pending or resolved entry to be deleted.");
        arp_cache_entry_delete(sv, victim);
    }
    ArpT_Cache_Entry *entry = arp_cache_entry_alloc();
    arp_cache_entry_init(entry);
    prim_prg_list_insert(sv->arp_cache_lptr, entry, PRGC_LISTPOS_TAIL);
    return prim_prg_list_size(sv->arp_cache_lptr) - 1;
}

ArpT_Cache_Entry *arp_cache_entry_alloc(void) {
    if (arp_entry_pool == NULL)
        arp_entry_pool = prim_prg_pmo_define("ARP entry allocation block", sizeof(ArpT_Cache_Entry), 10);
    return (ArpT_Cache_Entry *)prim_prg_pmo_alloc(arp_entry_pool);
}

// Creates a new packet queue without looking at the old one, so calling this on an entry that
// already has a queue would lose that list and its packets.
void arp_cache_entry_init(ArpT_Cache_Entry *entry) {
    entry->state = ArpC_Entry_Free;
    entry->ip_addr = IpC_Address_Invalid;
    entry->phys_addr = -1;
    entry->age = 0;
    entry->req_retry = 0;
    entry->pkt_queue = prim_prg_list_create();
}

void arp_cache_entry_dealloc(ArpT_Cache_Entry *entry) { prim_prg_mem_free(entry); }

// Ages count down, so the smallest age is the oldest entry. The threshold starts at the maximum
// age and drops to each accepted age; ties go to the later entry. With a maximum of 100 and
// resolved ages 40, 25, 25, index ends as 2.
int arp_cache_oldest_resolved_entry(const IpT_Arp_V4_Sv *sv, int *index) {
    int threshold = arp_seconds_truncate(sv->max_age_timeout);
    int found = 0;
    const int n = arp_cache_size(sv);
    for (int i = 0; i < n; i++) {
        const ArpT_Cache_Entry *entry = arp_entry_at(sv, i);
        if (entry->state != ArpC_Entry_Resolved || entry->age > threshold) continue;
        threshold = entry->age;
        *index = i;
        found = -1;
    }
    return found;
}

// Picks the pending entry with the most retries, the first one on a tie: retries 1, 3, 3 give
// index 1. An entry with no retry yet is not chosen, since best starts at 0.
int arp_cache_oldest_pending_entry(const IpT_Arp_V4_Sv *sv, int *index) {
    int best = 0;
    int found = 0;
    const int n = arp_cache_size(sv);
    for (int i = 0; i < n; i++) {
        const ArpT_Cache_Entry *entry = arp_entry_at(sv, i);
        if (entry->state != ArpC_Entry_Pending || entry->req_retry <= best) continue;
        best = entry->req_retry;
        *index = i;
        found = -1;
    }
    return found;
}

// The entry owns its queue, so packets still waiting for the address are destroyed with it.
void arp_cache_entry_delete(IpT_Arp_V4_Sv *sv, int index) {
    ArpT_Cache_Entry *entry = (ArpT_Cache_Entry *)prim_prg_list_remove(sv->arp_cache_lptr, index);
    if (entry == NULL) return;
    if (entry->pkt_queue) {
        while (prim_prg_list_size(entry->pkt_queue) > 0)
            prim_pk_destroy((Packet *)prim_prg_list_remove(entry->pkt_queue, PRGC_LISTPOS_HEAD));
        prim_prg_list_destroy(entry->pkt_queue);
    }
    arp_cache_entry_dealloc(entry);
}

// Each ArpC_Keep_* argument leaves its field as it is. The function takes over dgram in every
// case: it is queued or destroyed, so the caller must not use it afterwards.
void arp_cache_entry_update(IpT_Arp_V4_Sv *sv, int index, int state, IpT_Address ip, int phys, int age, int retry,
                            Packet *dgram) {
    ArpT_Cache_Entry *entry = arp_entry_at(sv, index);
    if (entry == NULL) {
        if (dgram) prim_pk_destroy(dgram);
        return;
    }
    if (state != ArpC_Keep_State) entry->state = state;
    if (ip != ArpC_Keep_Ip_Addr) entry->ip_addr = ip;
    if (phys != ArpC_Keep_Phys) entry->phys_addr = phys;
    if (age != ArpC_Keep_Age) entry->age = age;
    // The value of retry is not stored; anything but the keep marker adds one to the count.
    if (retry != ArpC_Keep_Retry) entry->req_retry++;
    if (dgram == NULL) return;
    // A full queue drops the new arrival and keeps the older packets: with a limit of 2, the third
    // is destroyed.
    if (prim_prg_list_size(entry->pkt_queue) < sv->max_queue_size)
        prim_prg_list_insert(entry->pkt_queue, dgram, PRGC_LISTPOS_TAIL);
    else
        prim_pk_destroy(dgram);
}

void arp_cache_age(IpT_Arp_V4_Sv *sv) {
    // The size is read again on each turn because deletions shorten the list, and i advances only
    // when the entry stays.
    for (int i = 0; i < arp_cache_size(sv);) {
        ArpT_Cache_Entry *entry = arp_entry_at(sv, i);
        if (entry->state != ArpC_Entry_Resolved && entry->state != ArpC_Entry_Pending) {
            i++;
            continue;
        }
        // The result is truncated, so an age of 1 less a granularity of 0.5 becomes 0 and expires
        // in this pass.
        entry->age = arp_seconds_truncate((double)entry->age - sv->arp_gran);
        if (entry->age > 0) {
            i++;
            continue;
        }
        // An expired pending entry gets another request and a new waiting period while retries
        // remain. With a maximum of 3 and a count of 1, it is repeated at two expiries and deleted
        // at the third.
        if (entry->state == ArpC_Entry_Pending && entry->req_retry < sv->arpreq_max_retry) {
            arp_request_bcast(sv, entry->ip_addr);
            entry->age = arp_seconds_truncate(sv->wait_time);
            entry->req_retry++;
            i++;
            continue;
        }
        // The address text and the pending state are taken now because the deletion below frees
        // the entry.
        char addr[IpC_Address_Text_Size];
        ip_address_print(NMU_TEXT_BUF(addr), entry->ip_addr);
        const bool unreachable = entry->state == ArpC_Entry_Pending;
        arp_cache_entry_delete(sv, i); /* the next entry moves into position i */
        if (unreachable && prim_prg_odb_ltrace_active("arp")) {
            char text[64];
            std::snprintf(text, sizeof text, "IP address (%s) can not be reached.", addr);
            ip_arp_warn(text);
        }
    }
    if (prim_prg_odb_ltrace_active("arp_timer")) {
        prim_prg_odb_print_minor("Status of ARP cache after aging out the entries\n", (const char *)NULL);
        arp_cache_print(sv);
    }
}

void arp_cache_entry_print(const ArpT_Cache_Entry *entry) {
    arp_cache_header_print();
    arp_cache_entry_row_print(entry);
}

void arp_cache_print(const IpT_Arp_V4_Sv *sv) {
    const int n = arp_cache_size(sv);
    if (n == 0) {
        prim_prg_odb_print_minor("ARP cache occupancy is zero.", (const char *)NULL);
        return;
    }
    arp_cache_header_print();
    for (int i = 0; i < n; i++) arp_cache_entry_row_print(arp_entry_at(sv, i));
}

void arp_entry_status_index_to_string_convert(int state, NmuT_Text_Buf buf) {
    static const char *const names[] = {"Free", "Pending", "Resolved", "Permanent"};
    // The state indexes the names, so their order must follow the state constants from free to
    // permanent; other values are printed as a number.
    if (state >= ArpC_Entry_Free && state <= ArpC_Entry_Permanent) {
        nmu_text_copy(buf, names[state - ArpC_Entry_Free]);
        return;
    }
    char text[40];
    std::snprintf(text, sizeof text, "Invalid value (%d)", state);
    nmu_text_copy(buf, text);
}

// Ignores the number; the row printer calls it only after finding -1.
void arp_entry_phys_addr_to_string_convert(int, NmuT_Text_Buf buf) { nmu_text_copy(buf, "Undefined"); }

void arp_rtab_phys_addr_register(NatoT_Table *table, int phys, IpT_Address ip) {
    const int index = ip_rtab_addr_convert(ip);
    if (table == NULL) arp_rtab_error("Error at function arp_rtab_phys_addr_register: ip_table_handle is invalid");
    // An address that has no table index ends the run here, before the table is written.
    if (index == -1) {
        char addr[IpC_Address_Text_Size], line[48];
        ip_address_print(NMU_TEXT_BUF(addr), ip);
        std::snprintf(line, sizeof line, "IP address: (%s)", addr);
        arp_rtab_error("Error at function arp_rtab_phys_addr_register:", line, "is invalid");
    }
    if (nato_table_lower_layer_address_register(table, index, phys, ArpC_Addr_Type_Mac) == NatoC_Bad_Column)
        arp_rtab_error("Error at function arp_rtab_phys_addr_register: ARPC_ADDR_TYPE_MAC is invalid");
}

// Returns -1 when a hardware address is registered and 0 when the table holds none yet; phys is
// written in both cases, so test the result before using it. A failed lookup ends the run instead
// of returning.
int arp_rtab_phys_addr_get(NatoT_Table *table, IpT_Address ip, int *phys) {
    const int index = ip_rtab_addr_convert(ip);
    if (table == NULL) arp_rtab_error("Error at function arp_rtab_phys_addr_get: ip_table_handle is invalid");
    const int value = nato_table_lower_layer_address_lookup(table, index, ArpC_Addr_Type_Mac);
    if (value == NatoC_Bad_Column)
        arp_rtab_error("Error at function arp_rtab_phys_addr_get: ARPC_ADDR_TYPE_MAC is invalid");
    if (value == NatoC_Failure) {
        char addr[IpC_Address_Text_Size], line[80];
        ip_address_print(NMU_TEXT_BUF(addr), ip);
        std::snprintf(line, sizeof line, "IP address: (%s) is invalid. This IP address", addr);
        arp_rtab_error("Error in ip_arp_v4: ", line, "does not belong to any node in the network.");
    }
    *phys = value;
    return value == NatoC_Lower_Layer_Addr_None ? 0 : -1;
}
