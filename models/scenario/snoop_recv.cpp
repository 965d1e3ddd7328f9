/*
 * snoop_recv.cpp: the Snoop agent `snoop_recv`, its shared cache and
 * connection table and its function block.
 *
 * States: INIT (forced) -> Wait (unforced); Wait leaves for Snoop_Data on a
 * datagram from IP (input stream 0), for Snoop_Ack on one from ARP (input
 * stream 1) and for Timeout on a connection's timer (a self interrupt whose
 * code is the entry's index); all three return to Wait.
 *
 * Data from the fixed side: the first segment with payload of a connection
 * creates its entry; every new in-order data segment is cached with the
 * next hop IP chose for it and goes on. A segment the cache already holds
 * (the fixed host retransmitting) goes no further: the agent resends its
 * own copies. Segments without payload (SYN, pure acknowledgements, FIN)
 * never create an entry. A FIN or a RST frees the connection's entry with
 * its copies.
 *
 * Segments from the mobile side: a new acknowledgement releases the copies
 * it covers; the first duplicate resends the one cached copy at its
 * acknowledgement number, the segment the mobile host is missing, and,
 * when there was one, is destroyed if it carries no data; further
 * duplicates without data are destroyed until a new acknowledgement comes.
 * Only the segment asked for goes again: the copies after it are still on
 * their way to the mobile host, and resending them too would make them
 * arrive twice and draw more duplicates. Duplicates with data always go on
 * unchanged: clearing their ACK flag would make the fixed host's TCP drop
 * their data, and a segment with data never counts as a duplicate there.
 *
 * The timer resends the whole cached run from the last acknowledgement:
 * when the mobile side stays silent (an outage), every copy may be lost.
 *
 * Every forward with an ICI is a forced send: IP reuses one ICI for all
 * its datagrams, so the next module must read "next_addr" before IP sends
 * again. Each resent copy gets an "ip_arp_req_v4" ICI of its own, destroyed
 * once the forced send has returned.
 *
 * Per-simulation state: the cache, the table, table_free and the running
 * agent; the library reset restores them, and the release hook of an agent
 * alive at the end destroys the copies still cached.
 */
#include "snoop_recv.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ip_dgram_sup.h"
#include "ip_rte_v4_main.h"
#include "sim_fsm.h"
#include "sim_library.h"
#include "tcp_seg_sup.h"

SnoopT_Cache snoop_cache;
SnoopT_Table_Entry snoop_table[SnoopC_Table_Entries];
int table_free = SnoopC_Table_Entries;

namespace {

/* The state block of one agent, in the order of its named variables. */
struct SnoopT_Sv {
    int fsm_position;
    Ici *snoop_host_iciptr; /* the ICI of the last datagram from IP */
    int host_pkcnt;         /* datagrams from IP */
    int mob_pkcnt;          /* datagrams from ARP */
    Stathandle host_pkcnt_stathandle;
    Stathandle mob_pkcnt_stathandle;
    Ici *snoop_mob_iciptr; /* the ICI of the last datagram from ARP (normally none) */
    int ici_next_addr;     /* the next hop of the datagram being handled */
    int snoop_enable;      /* 0: pass everything through */
    Stathandle curr_cached_stathandle;
    double timeout_interval; /* seconds */
};

/* The agent whose executive is running: its timeout and its "curr_cached"
 * statistic serve the function block. */
SnoopT_Sv *snoop_running = NULL;

/* Makes sv the running agent for the life of one executive (an agent run
 * nested inside another's forced send restores the outer one). */
struct SnoopT_Running {
    SnoopT_Sv *outer;
    explicit SnoopT_Running(SnoopT_Sv *sv) : outer(snoop_running) { snoop_running = sv; }
    ~SnoopT_Running() { snoop_running = outer; }
};

void snoop_reset(void) {
    std::memset(&snoop_cache, 0, sizeof snoop_cache);
    std::memset(snoop_table, 0, sizeof snoop_table);
    table_free = SnoopC_Table_Entries;
    snoop_running = NULL;
}
SIM_LIBRARY_RESET(snoop_reset);

/* a after b modulo 2^32. */
bool sn_seq_gt(unsigned int a, unsigned int b) { return (int32_t)(a - b) > 0; }

bool sn_entry_free(const SnoopT_Table_Entry *e) {
    return e->fixed_addr == 0 && e->mobile_addr == 0 && e->fixed_port == 0 && e->mobile_port == 0;
}

/* Frees an entry: everything but its timer. */
void sn_entry_clear(SnoopT_Table_Entry *e) {
    e->fixed_addr = 0;
    e->mobile_addr = 0;
    e->fixed_port = 0;
    e->mobile_port = 0;
    e->last_seq = 0;
    e->last_ack = 0;
    e->dup_count = 0;
}

bool sn_same_conn(const SnoopT_Tcp_Info *info, int fixed_addr, int mobile_addr, int fixed_port, int mobile_port) {
    return info->src_addr == fixed_addr && info->dest_addr == mobile_addr && info->src_port == fixed_port &&
           info->dest_port == mobile_port;
}

/* Payload octets of a segment: its sequence space less SYN and FIN. */
int sn_payload(const SnoopT_Tcp_Info *info) { return info->data_length - info->syn - info->fin; }

void sn_curr_cached_write(void) {
    if (snoop_running) prim_stat_write(snoop_running->curr_cached_stathandle, (double)snoop_cache.current);
}

/* Destroys the copy in slot i. */
void sn_cache_slot_release(int i) {
    std::printf("Destroy packet at %d\n", i);
    prim_pk_destroy(snoop_cache.slots[i].pk);
    snoop_cache.slots[i].pk = NULL;
    snoop_cache.slots[i].next_hop = 0;
    snoop_cache.destroyed++;
    snoop_cache.current--;
    sn_curr_cached_write();
}

/* Destroys the copies of one connection: all of them, or those that
 * ack_num covers. */
void sn_cache_release(int fixed_addr, int mobile_addr, int fixed_port, int mobile_port, bool all,
                      unsigned int ack_num) {
    for (int i = 0; i < SnoopC_Cache_Slots; i++) {
        SnoopT_Tcp_Info info;
        if (snoop_cache.slots[i].pk == NULL || snGetTcpInfo(snoop_cache.slots[i].pk, &info) != 0) continue;
        if (!sn_same_conn(&info, fixed_addr, mobile_addr, fixed_port, mobile_port)) continue;
        if (all || !sn_seq_gt((unsigned int)info.seq_num + (unsigned int)info.data_length, ack_num))
            sn_cache_slot_release(i);
    }
}

void sn_print_tcp_line(const char *prefix, const SnoopT_Tcp_Info *info) {
    std::printf("%s: Tcp: data_len %d, seq %d, ack_seq %d, syn %d, fin %d\n", prefix, info->data_length, info->seq_num,
                info->ack_num, info->syn, info->fin);
}

void sn_print_data_lines(const char *prefix, const SnoopT_Tcp_Info *info, int next_hop) {
    std::printf("%s: Ip: src %d, port %d, dest %d, port %d ici_addr %d \n", prefix, info->src_addr, info->src_port,
                info->dest_addr, info->dest_port, next_hop);
    sn_print_tcp_line(prefix, info);
}

/* Resends the cached copy of conn's connection whose sequence number is
 * *cursor, with an ICI of its own carrying its stored next hop; with
 * traced, prints its "Retx Data" lines. Whether a copy was sent; *cursor
 * then moves past it, and *go_on says whether a run may continue after it
 * (not after a copy whose summary cannot be built). */
bool sn_resend_copy(const SnoopT_Table_Entry &conn, unsigned int *cursor, bool traced, bool *go_on) {
    Packet *copy = NULL;
    IpT_Address next_hop = 0;
    *go_on = false;
    if (snCacheRetrieve(conn.fixed_addr, conn.mobile_addr, conn.fixed_port, conn.mobile_port, *cursor, &copy,
                        &next_hop) != 0)
        return false;
    SnoopT_Tcp_Info info;
    const bool summarised = snGetTcpInfo(copy, &info) == 0;
    Ici *ici = prim_ici_create("ip_arp_req_v4");
    prim_ici_attr_set(ici, "next_addr", (int)next_hop);
    if (summarised) *cursor += (unsigned int)info.data_length;
    if (traced && summarised) sn_print_data_lines("Retx Data", &info, (int)next_hop);
    snDgramForward(copy, SnoopC_Strm_To_Arp, ici);
    prim_ici_destroy(ici);
    *go_on = summarised;
    return true;
}

/* Resends the cached run of entry index that starts at cursor, each copy
 * as sn_resend_copy sends it. The number of copies sent. */
int sn_retransmit_run(int index, unsigned int cursor, bool traced) {
    const SnoopT_Table_Entry conn = snoop_table[index];
    int sent = 0;
    /* Each copy advances the cursor, so a run holds each slot at most once. */
    bool go_on = true;
    for (int n = 0; go_on && n < SnoopC_Cache_Slots && sn_resend_copy(conn, &cursor, traced, &go_on); n++) sent++;
    return sent;
}

/* ---- the process ---- */

using Sv = SnoopT_Sv;
using Tv = SimT_Fsm_No_Temps;

/* "node.module" of the calling process, for its messages. */
void sn_module_name(char *buf, size_t size) {
    char node[PRIMC_TEXT_SIZE] = "", module[PRIMC_TEXT_SIZE] = "";
    prim_ima_obj_attr_get(prim_topo_parent(prim_id_self()), "name", node);
    prim_ima_obj_attr_get(prim_id_self(), "name", module);
    std::snprintf(buf, size, "%s.%s", node, module);
}

void init_enter(Sv *sv, Tv *) {
    SnoopT_Running running(sv);
    sv->host_pkcnt_stathandle = prim_stat_reg("host_pkt_cnt", -1, PRIMC_STAT_LOCAL);
    sv->mob_pkcnt_stathandle = prim_stat_reg("mob_pkt_cnt", -1, PRIMC_STAT_LOCAL);
    sv->curr_cached_stathandle = prim_stat_reg("curr_cached", -1, PRIMC_STAT_LOCAL);
    sv->host_pkcnt = 0;
    sv->mob_pkcnt = 0;
    snCacheInit();
    TableInit();
    const Objid self = prim_id_self();
    char name[2 * PRIMC_TEXT_SIZE];
    if (prim_ima_obj_attr_get(self, "snoop_enable", &sv->snoop_enable) != -1) {
        sn_module_name(name, sizeof name);
        std::printf("snoop_recv (%s): no integer \"snoop_enable\"; the agent passes every datagram through.\n", name);
        sv->snoop_enable = 0;
    }
    const bool have_timeout = prim_ima_obj_attr_get(self, "timeout_int", &sv->timeout_interval) == -1;
    if (sv->snoop_enable && (!have_timeout || !std::isfinite(sv->timeout_interval) || sv->timeout_interval <= 0.0)) {
        sn_module_name(name, sizeof name);
        std::printf(
            "snoop_recv (%s): \"timeout_int\" is not a positive number of seconds; the agent passes every datagram "
            "through.\n",
            name);
        sv->snoop_enable = 0;
    }
    prim_stat_write(sv->host_pkcnt_stathandle, 0.0);
    prim_stat_write(sv->mob_pkcnt_stathandle, 0.0);
    prim_stat_write(sv->curr_cached_stathandle, (double)snoop_cache.current);
}

/* The new data segment pk of a connection without an entry (or whose
 * entry index it gets now). */
void sn_data_new_conn(Sv *sv, Packet *pk, const SnoopT_Tcp_Info *info, Ici *ici) {
    int index = -1;
    if (!AddTable(info, &index)) {
        snDgramForward(pk, SnoopC_Strm_To_Arp, ici);
    } else if (info->fin) {
        snTableDestroy(index);
        std::printf("Mark connection as finished, %d\n", info->seq_num);
        snDgramForward(pk, SnoopC_Strm_To_Arp, ici);
    } else {
        snCachedPkt(pk, (IpT_Address)sv->ici_next_addr);
        snExtendTO(index);
        snoop_table[index].last_ack = (unsigned int)info->seq_num;
        snDgramForward(pk, SnoopC_Strm_To_Arp, ici);
    }
}

/* A data segment that the cache already holds: the fixed host resending. */
void sn_data_cached(Packet *pk, const SnoopT_Tcp_Info *info, Ici *ici) {
    int index = -1;
    if (FindTable(info->src_addr, info->dest_addr, info->src_port, info->dest_port, &index)) {
        snExtendTO(index);
        prim_pk_destroy(pk);
    } else if (!AddTable(info, &index)) {
        snDgramForward(pk, SnoopC_Strm_To_Arp, ici);
    } else if (info->seq_num != 0) {
        /* 0 stands for "no acknowledgement yet" in a new entry. */
        snDgramForward(pk, SnoopC_Strm_To_Arp, ici);
        snExtendTO(index);
        snoop_table[index].last_ack = (unsigned int)info->seq_num;
    } else {
        prim_pk_destroy(pk);
    }
}

/* A segment from IP whose summary is info. */
void sn_data_segment(Sv *sv, Packet *pk, const SnoopT_Tcp_Info *info, Ici *ici) {
    int index = -1;
    const bool known = FindTable(info->src_addr, info->dest_addr, info->src_port, info->dest_port, &index);
    if (info->rst || sn_payload(info) <= 0) {
        if (known && info->rst) {
            snTableDestroy(index);
        } else if (known && info->fin) {
            snTableDestroy(index);
            std::printf("Mark connection as finished, %d\n", info->seq_num);
        }
        snDgramForward(pk, SnoopC_Strm_To_Arp, ici);
        return;
    }
    if (!NewInCache(pk)) {
        sn_data_cached(pk, info, ici);
        return;
    }
    if (!known) {
        sn_data_new_conn(sv, pk, info, ici);
        return;
    }
    SnoopT_Table_Entry *e = &snoop_table[index];
    const unsigned int seq = (unsigned int)info->seq_num;
    if (sn_seq_gt(seq, e->last_seq) && info->fin) {
        snTableDestroy(index);
        std::printf("Mark connection as finished, %d\n", info->seq_num);
        snDgramForward(pk, SnoopC_Strm_To_Arp, ici);
        return;
    }
    if (sn_seq_gt(seq, e->last_seq)) {
        snCachedPkt(pk, (IpT_Address)sv->ici_next_addr);
        e->last_seq = seq; /* also when the cache was full: a later pass stops at the gap */
    }
    snDgramForward(pk, SnoopC_Strm_To_Arp, ici);
    snExtendTO(index);
}

void data_enter(Sv *sv, Tv *) {
    SnoopT_Running running(sv);
    Packet *pk = snDgramTake(SnoopC_Strm_From_Ip, &sv->snoop_host_iciptr, &sv->host_pkcnt, sv->host_pkcnt_stathandle);
    if (pk == NULL) return;
    Ici *ici = sv->snoop_host_iciptr;
    bool next_read = false;
    if (ici) {
        int next_addr = 0;
        next_read = prim_ici_attr_get(ici, "next_addr", &next_addr) == -1;
        if (next_read)
            sv->ici_next_addr = next_addr;
        else
            std::printf("ici_get snoop_host failure\n");
    }
    if (!sv->snoop_enable || snIsOtherPayload(pk)) {
        snDgramForward(pk, SnoopC_Strm_To_Arp, ici);
        return;
    }
    SnoopT_Tcp_Info info;
    if (snGetTcpInfo(pk, &info) != 0 || !next_read) {
        std::printf("Snoop_Data: Unable to get data from IP datagram OR get ICI next addr fail");
        snDgramForward(pk, SnoopC_Strm_To_Arp, ici);
        return;
    }
    sn_print_data_lines("Data", &info, sv->ici_next_addr);
    sn_data_segment(sv, pk, &info, ici);
}

/* An acknowledgement from the mobile side of the followed entry index. */
void sn_ack_segment(Packet *pk, const SnoopT_Tcp_Info *info, int index, Ici *ici) {
    SnoopT_Table_Entry *e = &snoop_table[index];
    const unsigned int ack_num = (unsigned int)info->ack_num;
    const bool carries_data = sn_payload(info) > 0;
    if (sn_seq_gt(ack_num, e->last_ack)) {
        std::printf("Received new ack \n");
        snCacheDestroy(e->fixed_addr, e->mobile_addr, e->fixed_port, e->mobile_port, ack_num);
        e->last_ack = ack_num;
        e->dup_count = 0;
        snDgramForward(pk, SnoopC_Strm_To_Ip, ici);
    } else if (e->dup_count == 0) {
        std::printf("Duplicate ack, not repeat\n");
        e->dup_count = 1;
        /* The segment the mobile host asks for, and only that one. */
        unsigned int cursor = ack_num;
        bool go_on = false;
        const bool resent = sn_resend_copy(*e, &cursor, false, &go_on);
        if (resent && !carries_data)
            prim_pk_destroy(pk);
        else
            snDgramForward(pk, SnoopC_Strm_To_Ip, ici);
    } else {
        std::printf("Duplicate ack,repeat pack\n");
        e->dup_count++;
        if (carries_data)
            snDgramForward(pk, SnoopC_Strm_To_Ip, ici);
        else
            prim_pk_destroy(pk);
    }
    snExtendTO(index);
}

void ack_enter(Sv *sv, Tv *) {
    SnoopT_Running running(sv);
    Packet *pk = snDgramTake(SnoopC_Strm_From_Arp, &sv->snoop_mob_iciptr, &sv->mob_pkcnt, sv->mob_pkcnt_stathandle);
    if (pk == NULL) return;
    Ici *ici = sv->snoop_mob_iciptr;
    if (!sv->snoop_enable || snIsOtherPayload(pk)) {
        snDgramForward(pk, SnoopC_Strm_To_Ip, ici);
        return;
    }
    if (ici) prim_ici_print(ici);
    SnoopT_Tcp_Info info;
    if (snGetTcpInfo(pk, &info) != 0) {
        std::printf("Unable to get data from IP datagram ");
        snDgramForward(pk, SnoopC_Strm_To_Ip, ici);
        return;
    }
    std::printf("Ack: Ip: src %d, port %d, dest %d, port %d\n", info.src_addr, info.src_port, info.dest_addr,
                info.dest_port);
    sn_print_tcp_line("Ack", &info);
    /* The fixed side's view of the connection: the acknowledgement's
     * destination is the fixed host. */
    int index = -1;
    bool known = FindTable(info.dest_addr, info.src_addr, info.dest_port, info.src_port, &index);
    if (known && info.rst) {
        snTableDestroy(index);
        known = false;
    }
    if (info.ack != 1 || info.fin) {
        if (info.ack != 1) std::printf("Not ack\n");
        if (info.fin) std::printf("Fin = 1\n");
        snDgramForward(pk, SnoopC_Strm_To_Ip, ici);
        return;
    }
    if (!known) {
        std::printf("Received packet with unknown connection\n");
        snDgramForward(pk, SnoopC_Strm_To_Ip, ici);
        return;
    }
    sn_ack_segment(pk, &info, index, ici);
}

void timeout_enter(Sv *sv, Tv *) {
    SnoopT_Running running(sv);
    snHandleTimeout(prim_intrpt_code());
}

/* Still alive when the run ends: the copies still cached go with it (the
 * first agent released frees those of every agent). */
void snoop_release(Sv *sv) {
    for (int i = 0; i < SnoopC_Cache_Slots; i++) {
        if (snoop_cache.slots[i].pk) prim_pk_destroy(snoop_cache.slots[i].pk);
        snoop_cache.slots[i].pk = NULL;
    }
    snoop_cache.current = 0;
    if (snoop_running == sv) snoop_running = NULL;
}

/* Destroyed during the run: the shared tables stay as they are. */
void snoop_terminate(Sv *sv) {
    if (snoop_running == sv) snoop_running = NULL;
}

bool from_ip(const Sv *, const Tv *) {
    return prim_intrpt_type() == PRIMC_INTRPT_STRM && prim_intrpt_strm() == SnoopC_Strm_From_Ip;
}
bool from_arp(const Sv *, const Tv *) {
    return prim_intrpt_type() == PRIMC_INTRPT_STRM && prim_intrpt_strm() == SnoopC_Strm_From_Arp;
}
bool is_self(const Sv *, const Tv *) { return prim_intrpt_type() == PRIMC_INTRPT_SELF; }

enum { St_Init, St_Wait, St_Snoop_Data, St_Snoop_Ack, St_Timeout };
using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_wait[] = {{nullptr, nullptr, St_Wait}};
constexpr Tr wait_tr[] = {
    {from_ip, nullptr, St_Snoop_Data}, {from_arp, nullptr, St_Snoop_Ack}, {is_self, nullptr, St_Timeout}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Init, "INIT", SimC_Fsm_Forced, init_enter, nullptr, to_wait},
    {St_Wait, "Wait", SimC_Fsm_Unforced, nullptr, nullptr, wait_tr},
    {St_Snoop_Data, "Snoop_Data", SimC_Fsm_Forced, data_enter, nullptr, to_wait},
    {St_Snoop_Ack, "Snoop_Ack", SimC_Fsm_Forced, ack_enter, nullptr, to_wait},
    {St_Timeout, "Timeout", SimC_Fsm_Forced, timeout_enter, nullptr, to_wait},
};
constexpr SimT_Fsm_Svar svars[] = {
    SIM_FSM_SVAR(Sv, snoop_host_iciptr),
    SIM_FSM_SVAR(Sv, host_pkcnt),
    SIM_FSM_SVAR(Sv, mob_pkcnt),
    SIM_FSM_SVAR(Sv, host_pkcnt_stathandle),
    SIM_FSM_SVAR(Sv, mob_pkcnt_stathandle),
    SIM_FSM_SVAR(Sv, snoop_mob_iciptr),
    SIM_FSM_SVAR(Sv, ici_next_addr),
    SIM_FSM_SVAR(Sv, snoop_enable),
    SIM_FSM_SVAR(Sv, curr_cached_stathandle),
    SIM_FSM_SVAR(Sv, timeout_interval),
};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Init,
                                          .terminate = snoop_terminate,
                                          .release = snoop_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(snoop_recv, model)

/* ---- the function block ---- */

int snIsOtherPayload(Packet *dgram) {
    IpT_Dgram_Fields *ip_fields = NULL;
    if (prim_pk_nfd_access(dgram, IpC_Dgram_Fields_Field, &ip_fields) == -1 && ip_fields &&
        ip_fields->protocol != IpC_Protocol_Tcp)
        return 1;
    Packet *seg = NULL;
    if (prim_pk_nfd_access(dgram, IpC_Dgram_Data_Field, &seg) != -1 || seg == NULL) return 0;
    char format[PRIMC_NAME_SIZE];
    prim_pk_format(seg, format);
    return std::strcmp(format, TcpC_Seg_Format) != 0;
}

int snGetTcpInfo(Packet *dgram, SnoopT_Tcp_Info *info) {
    Packet *seg = NULL;
    IpT_Dgram_Fields *ip_fields = NULL;
    TcpT_Seg_Fields *tcp_fields = NULL;
    if (dgram == NULL || prim_pk_nfd_access(dgram, IpC_Dgram_Data_Field, &seg) != -1 || seg == NULL ||
        prim_pk_nfd_access(dgram, IpC_Dgram_Fields_Field, &ip_fields) != -1 || ip_fields == NULL ||
        prim_pk_nfd_access(seg, TcpC_Seg_Fields_Field, &tcp_fields) != -1 || tcp_fields == NULL) {
        std::printf("Unable to extract TCP packet from ip");
        return 1;
    }
    info->src_addr = (int)ip_fields->src_addr;
    info->dest_addr = (int)ip_fields->dest_addr;
    info->src_port = tcp_fields->src_port;
    info->dest_port = tcp_fields->dest_port;
    info->seq_num = tcp_fields->seq_num;
    info->ack_num = tcp_fields->ack_num;
    info->rcv_win = tcp_fields->rcv_win;
    info->urgent_pointer = tcp_fields->urgent_pointer;
    info->data_length = tcp_fields->data_length;
    info->urg = tcp_fields->urg;
    info->ack = tcp_fields->ack;
    info->push = tcp_fields->push;
    info->rst = tcp_fields->rst;
    info->syn = tcp_fields->syn;
    info->fin = tcp_fields->fin;
    return 0;
}

Packet *snDgramTake(int instrm, Ici **ici_out, int *count, Stathandle stat) {
    Packet *pk = prim_pk_get(instrm);
    if (pk == NULL) return NULL;
    *ici_out = prim_intrpt_ici();
    (*count)++;
    prim_stat_write(stat, (double)*count);
    return pk;
}

void snDgramForward(Packet *dgram, int outstrm, Ici *ici) {
    if (ici) {
        prim_ici_install(ici);
        prim_pk_send_forced(dgram, outstrm);
    } else {
        prim_pk_send(dgram, outstrm);
    }
    prim_ici_install(NULL);
}

void snCacheInit(void) {
    for (int i = 0; i < SnoopC_Cache_Slots; i++) {
        snoop_cache.slots[i].pk = NULL;
        snoop_cache.slots[i].next_hop = 0;
    }
    snoop_cache.cached = 0;
    snoop_cache.destroyed = 0;
    snoop_cache.current = 0;
}

int snCachedPkt(Packet *dgram, IpT_Address next_hop) {
    for (int i = 0; i < SnoopC_Cache_Slots; i++) {
        if (snoop_cache.slots[i].pk != NULL) continue;
        snoop_cache.slots[i].pk = prim_pk_copy(dgram);
        snoop_cache.slots[i].next_hop = next_hop;
        std::printf("Cached packet at %d\n", i);
        snoop_cache.cached++;
        snoop_cache.current++;
        sn_curr_cached_write();
        return 0;
    }
    std::printf("snCachePkt: Cache full !!");
    return 10;
}

int snCacheRetrieve(int fixed_addr, int mobile_addr, int fixed_port, int mobile_port, unsigned int seq_num,
                    Packet **out, IpT_Address *next_hop_out) {
    std::printf("Enter Retrieve %d\n", (int)seq_num);
    for (int i = 0; i < SnoopC_Cache_Slots; i++) {
        SnoopT_Tcp_Info info;
        if (snoop_cache.slots[i].pk == NULL || snGetTcpInfo(snoop_cache.slots[i].pk, &info) != 0) continue;
        if (!sn_same_conn(&info, fixed_addr, mobile_addr, fixed_port, mobile_port) ||
            (unsigned int)info.seq_num != seq_num)
            continue;
        *out = prim_pk_copy(snoop_cache.slots[i].pk);
        *next_hop_out = snoop_cache.slots[i].next_hop;
        std::printf("Retrieve packet at %d\n", i);
        return 0;
    }
    std::printf("Exit Retrieve %d\n", (int)seq_num);
    return 1;
}

int snCacheDestroy(int fixed_addr, int mobile_addr, int fixed_port, int mobile_port, unsigned int ack_num) {
    sn_cache_release(fixed_addr, mobile_addr, fixed_port, mobile_port, false, ack_num);
    return 0;
}

int snStripTcpAck(Packet *dgram) {
    Packet *seg = NULL;
    if (prim_pk_nfd_get(dgram, IpC_Dgram_Data_Field, &seg) != -1 || seg == NULL) {
        std::printf("Unable to extract TCP packet from ip");
        return 1;
    }
    TcpT_Seg_Fields *fields = NULL;
    if (prim_pk_nfd_get(seg, TcpC_Seg_Fields_Field, &fields) == -1 && fields) {
        fields->ack = 0;
        prim_pk_nfd_set(seg, TcpC_Seg_Fields_Field, fields, tcp_seg_fdstruct_copy, tcp_seg_fdstruct_destroy,
                        sizeof(TcpT_Seg_Fields));
    }
    prim_pk_nfd_set(dgram, IpC_Dgram_Data_Field, seg);
    return 0;
}

int NewInCache(Packet *dgram) {
    SnoopT_Tcp_Info info;
    if (snGetTcpInfo(dgram, &info) != 0) return 1;
    for (int i = 0; i < SnoopC_Cache_Slots; i++) {
        SnoopT_Tcp_Info held;
        if (snoop_cache.slots[i].pk == NULL || snGetTcpInfo(snoop_cache.slots[i].pk, &held) != 0) continue;
        if (sn_same_conn(&held, info.src_addr, info.dest_addr, info.src_port, info.dest_port) &&
            held.seq_num == info.seq_num && held.data_length == info.data_length && held.ack == info.ack &&
            held.fin == info.fin) {
            std::printf("Pkt found in cache\n");
            return 0;
        }
    }
    return 1;
}

void TableInit(void) {
    for (SnoopT_Table_Entry &e : snoop_table) sn_entry_clear(&e);
}

int FindTable(int fixed_addr, int mobile_addr, int fixed_port, int mobile_port, int *index) {
    for (int i = 0; i < SnoopC_Table_Entries; i++) {
        const SnoopT_Table_Entry &e = snoop_table[i];
        if (sn_entry_free(&e)) continue;
        if (e.fixed_addr == fixed_addr && e.mobile_addr == mobile_addr && e.fixed_port == fixed_port &&
            e.mobile_port == mobile_port) {
            *index = i;
            return 1;
        }
    }
    return 0;
}

int AddTable(const SnoopT_Tcp_Info *info, int *index) {
    for (int i = 0; table_free > 0 && i < SnoopC_Table_Entries; i++) {
        SnoopT_Table_Entry &e = snoop_table[i];
        if (!sn_entry_free(&e)) continue;
        e.fixed_addr = info->src_addr;
        e.mobile_addr = info->dest_addr;
        e.fixed_port = info->src_port;
        e.mobile_port = info->dest_port;
        e.last_seq = (unsigned int)info->seq_num;
        e.last_ack = 0;
        e.dup_count = 0;
        table_free--;
        *index = i;
        return 1;
    }
    std::printf("snoop table full !!");
    return 0;
}

void snTableDestroy(int index) {
    std::printf("Destroying connection %d\n", index);
    if (index < 0 || index >= SnoopC_Table_Entries) return;
    SnoopT_Table_Entry &e = snoop_table[index];
    if (sn_entry_free(&e)) return;
    /* Nothing would ever resend or release the copies of a connection
     * without its entry. */
    sn_cache_release(e.fixed_addr, e.mobile_addr, e.fixed_port, e.mobile_port, true, 0);
    sn_entry_clear(&e);
    if (prim_ev_valid(e.timer)) prim_ev_cancel(e.timer);
    table_free++;
}

void snExtendTO(int index) {
    if (index < 0 || index >= SnoopC_Table_Entries || snoop_running == NULL) return;
    SnoopT_Table_Entry &e = snoop_table[index];
    if (prim_ev_valid(e.timer)) prim_ev_cancel(e.timer);
    /* The timer carries no ICI. */
    Ici *installed = prim_ici_install(NULL);
    e.timer = prim_intrpt_schedule_self(prim_sim_time() + snoop_running->timeout_interval, index);
    prim_ici_install(installed);
}

void snHandleTimeout(int index) {
    std::printf("Retx Connection %d\n", index);
    if (index < 0 || index >= SnoopC_Table_Entries) {
        std::printf("Invalid table index %d\n", index);
        return;
    }
    /* A freed entry's timer is cancelled with it. */
    if (sn_entry_free(&snoop_table[index])) return;
    sn_retransmit_run(index, snoop_table[index].last_ack, true);
    snExtendTO(index);
}
