// tm_ncp_stand_ins.cpp: stand-ins for the IPX, NCP, SAP and RIP layers
// around the TPAL NCP interface, following only the contract the
// interface relies on. Each registers in its first invocation. Between
// nodes they relay by remote interrupts to the peer stand-in's module after
// their module attribute "delay" (default 0), never through links; what
// reaches a TPAL module comes from a stand-in module of its own node, and
// interrupts to TPAL are scheduled, never forced.
//
// - ipx_test_layer: defines the families "IPX Network Number" (8 digits)
//   and "IPX Node Number" (12) and builds its interface list from its text
//   attribute "interfaces" ("net:node" pairs, comma-separated); registers
//   "protocol" "ipx" and "interface information" (a pointer to the variable
//   holding the list of TpalT_Ipx_Interface).
// - ncp_test_layer ("protocol" "ncp"; "Maximum Send Size", "Maximum Packet
//   Size", "Burst Mode" are read by the interface): a forced code 3 whose
//   command ICI has packet type 1111 writes a new "connection number" (from
//   1 per stand-in, 0 with "refuse open" set) and opens towards the peer
//   stand-in of "remote network"/"remote node": the peer gives its TPAL a
//   peer OPEN (1111), the caller's stand-in then its TPAL the OPEN
//   confirmation (status 0, packet type 0); 5555 gives both ends a CLOSE
//   indication (status 1). Indications ("ipx_ul_ind", six fresh address
//   copies) are the interface's; the stand-in keeps a checked reference to
//   the OPEN indication or confirmation of each end and writes into it,
//   before it hands over an empty packet, the sender's packet type and a
//   "completion code" (3 for a 3333 answering this end's 7777 probe, else
//   0). Packets go to the peer, which hands them to its TPAL with one ICI
//   per connection end ("ncp_test_pk_ind", "connection number"). With
//   "busy at" (time) it gives its TPAL, then, a busy indication (9999) for
//   its first connection.
// - ipx_sap_test_layer ("protocol" "sap", text "servers": "type=net.node.
//   socket" items) and ipx_rip_test_layer ("protocol" "ipx_rip", text
//   "routes": "dest=net.node" items): a forced code 2 with "ncp_sap" or
//   "ncp_rip" is answered at the current time to the querying TPAL module
//   with a new ICI of that format (same "Session ID" and "Transport ID",
//   fresh address copies; an unknown route answers both next hops null).
//   Each query is journaled: "<node> sap type <t>", "<node> rip <net>".
// Every stand-in journals what reaches it from TPAL: "<node> ncp open <net>.
// <node> next <net>.<node> task <t> socket <s> -> <cid>", "<node> ncp
// release <cid>", "<node> ncp packet <cid> bits <n> type <t>".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "nmu_addr.h"
#include "nmu_pr.h"
#include "sim_fsm.h"
#include "sim_library.h"
#include "tm_hooks.h"
#include "tm_layer_support.h"
#include "tm_tpal_test_app.h"
#include "tpal_intf_ncp_v2.h"
#include "tpal_support.h"

namespace {

constexpr char TmC_Ipx_Ul_Ind[] = "ipx_ul_ind";
constexpr char TmC_Ncp_Pk_Ind[] = "ncp_test_pk_ind";
constexpr char TmC_Ncp_Relay[] = "ncp_test_relay";

enum { TmC_Relay_Open, TmC_Relay_Confirm, TmC_Relay_Close, TmC_Relay_Packet };

void tm_ncp_formats(void) {
    const int I = PRIMC_FD_TYPE_INTEGER, P = PRIMC_FD_TYPE_POINTER;
    static const PrimT_Ici_Attr_Def ind[] = {
        {"connection status", I, 0, 0.0}, {"connection number", I, 0, 0.0}, {"packet type", I, 0, 0.0},
        {"task number", I, 0, 0.0},       {"remote node", P, 0, 0.0},       {"remote network", P, 0, 0.0},
        {"remote socket", I, 0, 0.0},     {"next network", P, 0, 0.0},      {"next node", P, 0, 0.0},
        {"local network", P, 0, 0.0},     {"local node", P, 0, 0.0},        {"completion code", I, 0, 0.0},
    };
    static const PrimT_Ici_Attr_Def pk[] = {{"connection number", I, 0, 0.0}};
    static const PrimT_Ici_Attr_Def relay[] = {
        {"op", I, 0, 0.0},     {"from", I, 0, 0.0},   {"to", I, 0, 0.0},          {"task number", I, 0, 0.0},
        {"socket", I, 0, 0.0}, {"packet", P, 0, 0.0}, {"packet type", I, 0, 0.0},
    };
    prim_ici_format_define(TmC_Ipx_Ul_Ind, ind, (int)(sizeof ind / sizeof ind[0]));
    prim_ici_format_define(TmC_Ncp_Pk_Ind, pk, 1);
    prim_ici_format_define(TmC_Ncp_Relay, relay, (int)(sizeof relay / sizeof relay[0]));
}

std::string tm_addr_text(const NmuT_Addr *a) {
    if (a == NULL) return "null";
    char buf[64];
    return nmu_addr_to_string(a, buf) ? buf : "?";
}

Pmohandle tm_net_family() { return nmu_addr_family_define("IPX Network Number", NmuC_Addr_Radix_Hex, 8); }
Pmohandle tm_node_family() { return nmu_addr_family_define("IPX Node Number", NmuC_Addr_Radix_Hex, 12); }

/* The first interface of the IPX stand-in of node, or NULL. */
const TpalT_Ipx_Interface *tm_ipx_first(Objid node) {
    NmuPrT_Process_Record *rec = tm_record(node, "ipx");
    void *info = NULL;
    if (rec == NULL || !nmu_pr_attr_get(rec, "interface information", NmuPrC_Pointer, &info) || info == NULL)
        return NULL;
    PrgT_List *list = *static_cast<PrgT_List **>(info);
    return list && prim_prg_list_size(list) > 0 ? static_cast<TpalT_Ipx_Interface *>(prim_prg_list_access(list, 0))
                                                : NULL;
}

/* ---- ipx_test_layer ---- */

struct TmT_Ipx_Sv {
    int fsm_position;
    PrgT_List *ifaces; /* TpalT_Ipx_Interface *, owned with their addresses */
};

void ipx_init(TmT_Ipx_Sv *sv, SimT_Fsm_No_Temps *) {
    nmu_addr_pkg_init();
    Pmohandle net = tm_net_family(), node = tm_node_family();
    sv->ifaces = prim_prg_list_create();
    char text[512] = "";
    prim_ima_obj_attr_text_get(prim_id_self(), "interfaces", text, sizeof text);
    int index = 0;
    for (char *item = std::strtok(text, ","); item != NULL; item = std::strtok(NULL, ",")) {
        char *colon = std::strchr(item, ':');
        if (colon == NULL) continue;
        *colon = '\0';
        auto *e = static_cast<TpalT_Ipx_Interface *>(prim_prg_mem_alloc(sizeof(TpalT_Ipx_Interface)));
        e->index = index++;
        e->net_addr = nmu_addr_create(net, item);
        e->node_addr = nmu_addr_create(node, colon + 1);
        prim_prg_list_insert(sv->ifaces, e, PRGC_LISTPOS_TAIL);
    }
    const Objid self = prim_id_self();
    NmuPrT_Process_Record *rec = nmu_pr_process_register(prim_topo_parent(self), self, prim_pro_self(), "ipx");
    nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "ipx", "interface information", NmuPrC_Pointer, (void *)&sv->ifaces,
                    (const char *)NULL);
}

void ipx_release(TmT_Ipx_Sv *sv) {
    if (sv->ifaces == NULL) return;
    while (prim_prg_list_size(sv->ifaces) > 0) {
        auto *e = static_cast<TpalT_Ipx_Interface *>(prim_prg_list_remove(sv->ifaces, PRGC_LISTPOS_HEAD));
        nmu_addr_destroy(e->net_addr);
        nmu_addr_destroy(e->node_addr);
        prim_prg_mem_free(e);
    }
    prim_prg_list_destroy(sv->ifaces);
    sv->ifaces = NULL;
}

using IpxTr = SimT_Fsm_Transition<TmT_Ipx_Sv, SimT_Fsm_No_Temps>;
constexpr IpxTr ipx_tr[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<TmT_Ipx_Sv, SimT_Fsm_No_Temps> ipx_states[] = {
    {0, "init", SimC_Fsm_Forced, ipx_init, nullptr, ipx_tr}, {1, "idle", SimC_Fsm_Unforced, nullptr, nullptr, ipx_tr}};
constexpr SimT_Fsm_Model<TmT_Ipx_Sv, SimT_Fsm_No_Temps> ipx_model = {
    .states = ipx_states, .initial_state = 0, .terminate = ipx_release, .release = ipx_release};

/* ---- ncp_test_layer ---- */

/* One connection end of an NCP stand-in. */
struct TmT_Ncp_End {
    int id;
    Objid peer;      /* the peer stand-in's module */
    int peer_id;     /* -1 until known */
    int task;        /* the caller's "task number" */
    Ici *pk_ici;     /* "ncp_test_pk_ind" for every packet to TPAL */
    Packet *ind_ref; /* carries the kept indication ICI (a checked reference) */
    int last_sent_probe;
};

struct TmT_Ncp_Sv {
    int fsm_position;
    int next_id;
    std::map<int, TmT_Ncp_End> *ends; /* owned */
    std::vector<Ici *> *relays;       /* relay ICIs sent, owned until the peer takes them */
};

Objid ncp_tpal() { return tm_own_tpal(); }

int ncp_tpal_strm() { return tm_tpal_out_strm(prim_id_self(), ncp_tpal()); }

/* The NCP stand-in of the node whose first IPX interface has these numbers. */
Objid ncp_peer_find(const NmuT_Addr *net, const NmuT_Addr *node) {
    const int n = prim_topo_object_count(PRIMC_OBJTYPE_NODE);
    for (int i = 0; i < n; ++i) {
        const Objid nd = prim_topo_object(PRIMC_OBJTYPE_NODE, i);
        const TpalT_Ipx_Interface *f = tm_ipx_first(nd);
        if (f != NULL && nmu_addr_equal(f->net_addr, net) == 1 && nmu_addr_equal(f->node_addr, node) == 1)
            return tm_record_module(tm_record(nd, "ncp"));
    }
    return PRIMC_OBJID_INVALID;
}

/* A relay to the peer stand-in after "delay". */
Ici *ncp_relay_new(TmT_Ncp_Sv *sv, int op, int from, int to) {
    Ici *r = prim_ici_create(TmC_Ncp_Relay);
    prim_ici_attr_set(r, "op", op);
    prim_ici_attr_set(r, "from", from);
    prim_ici_attr_set(r, "to", to);
    sv->relays->push_back(r);
    return r;
}

/* An indication to the own TPAL module, the six addresses fresh copies of
 * (remote, next) = the far end's first interface, local = this node's. */
Ici *ncp_ind_send(TmT_Ncp_End *end, int status, int pk_type, const TpalT_Ipx_Interface *far, int socket, bool keep) {
    const TpalT_Ipx_Interface *own = tm_ipx_first(prim_topo_parent(prim_id_self()));
    Ici *ind = prim_ici_create(TmC_Ipx_Ul_Ind);
    prim_ici_attr_set(ind, "connection status", status);
    prim_ici_attr_set(ind, "connection number", end->id);
    prim_ici_attr_set(ind, "packet type", pk_type);
    prim_ici_attr_set(ind, "task number", end->task);
    prim_ici_attr_set(ind, "remote socket", socket);
    auto copy = [](const NmuT_Addr *a) { return (void *)(a ? nmu_addr_copy(a, 0) : NULL); };
    prim_ici_attr_set(ind, "remote network", copy(far ? far->net_addr : NULL));
    prim_ici_attr_set(ind, "remote node", copy(far ? far->node_addr : NULL));
    prim_ici_attr_set(ind, "next network", copy(far ? far->net_addr : NULL));
    prim_ici_attr_set(ind, "next node", copy(far ? far->node_addr : NULL));
    prim_ici_attr_set(ind, "local network", copy(own ? own->net_addr : NULL));
    prim_ici_attr_set(ind, "local node", copy(own ? own->node_addr : NULL));
    tm_schedule(prim_sim_time(), 0, ncp_tpal(), ind);
    if (keep) prim_pk_ici_set(end->ind_ref, ind);
    return ind;
}

TmT_Ncp_End &ncp_end_new(TmT_Ncp_Sv *sv, Objid peer, int peer_id, int task) {
    const int id = sv->next_id++;
    TmT_Ncp_End &e = (*sv->ends)[id];
    e = TmT_Ncp_End{id, peer, peer_id, task, prim_ici_create(TmC_Ncp_Pk_Ind), prim_pk_create(0), 0};
    prim_ici_attr_set(e.pk_ici, "connection number", id);
    return e;
}

/* Ends a connection end: its packet ICI goes after what is already
 * scheduled with it. */
void ncp_end_drop(TmT_Ncp_Sv *sv, int id, bool at_once) {
    auto it = sv->ends->find(id);
    if (it == sv->ends->end()) return;
    if (at_once)
        prim_ici_destroy(it->second.pk_ici);
    else
        tpal_intf_ind_retire(it->second.pk_ici);
    prim_pk_ici_set(it->second.ind_ref, NULL);
    prim_pk_destroy(it->second.ind_ref);
    sv->ends->erase(it);
}

void ncp_init(TmT_Ncp_Sv *sv, SimT_Fsm_No_Temps *) {
    sv->next_id = 1;
    sv->ends = new std::map<int, TmT_Ncp_End>();
    sv->relays = new std::vector<Ici *>();
    tm_register("ncp");
    double busy = -1.0;
    if (prim_ima_obj_attr_get(prim_id_self(), "busy at", &busy) && busy >= 0.0) prim_intrpt_schedule_self(busy, 9);
}

/* A forced code 3 from the own TPAL interface. */
void ncp_command(TmT_Ncp_Sv *sv, Ici *cmd) {
    int pk_type = 0;
    prim_ici_attr_get(cmd, "packet type", &pk_type);
    const std::string who = tm_node_name() + " ncp ";
    if (pk_type == TpalC_Ncp_Pk_Open) {
        NmuT_Addr *rnet = NULL, *rnode = NULL, *nnet = NULL, *nnode = NULL;
        int task = 0, socket = 0, refuse = 0;
        prim_ici_attr_get(cmd, "remote network", &rnet);
        prim_ici_attr_get(cmd, "remote node", &rnode);
        prim_ici_attr_get(cmd, "next network", &nnet);
        prim_ici_attr_get(cmd, "next node", &nnode);
        prim_ici_attr_get(cmd, "task number", &task);
        prim_ici_attr_get(cmd, "local socket", &socket);
        prim_ima_obj_attr_get(prim_id_self(), "refuse open", &refuse);
        const Objid peer = ncp_peer_find(rnet, rnode);
        int id = 0;
        if (!refuse && peer != PRIMC_OBJID_INVALID) {
            TmT_Ncp_End &e = ncp_end_new(sv, peer, -1, task);
            id = e.id;
            Ici *r = ncp_relay_new(sv, TmC_Relay_Open, id, -1);
            prim_ici_attr_set(r, "task number", task);
            prim_ici_attr_set(r, "socket", socket);
            tm_schedule(prim_sim_time() + tm_delay(), 0, peer, r);
        }
        prim_ici_attr_set(cmd, "connection number", id);
        tm_journal().push_back(who + "open " + tm_addr_text(rnet) + "." + tm_addr_text(rnode) + " next " +
                               tm_addr_text(nnet) + "." + tm_addr_text(nnode) + " task " + std::to_string(task) +
                               " socket " + std::to_string(socket) + " -> " + std::to_string(id));
        return;
    }
    if (pk_type == TpalC_Ncp_Pk_Release) {
        int id = 0;
        prim_ici_attr_get(cmd, "connection number", &id);
        tm_journal().push_back(who + "release " + std::to_string(id));
        auto it = sv->ends->find(id);
        if (it == sv->ends->end()) return;
        TmT_Ncp_End &e = it->second;
        if (e.peer_id >= 0)
            tm_schedule(prim_sim_time() + tm_delay(), 0, e.peer, ncp_relay_new(sv, TmC_Relay_Close, id, e.peer_id));
        ncp_ind_send(&e, 1, TpalC_Ncp_Pk_Release, NULL, 0, false);
        ncp_end_drop(sv, id, false);
    }
}

/* A packet from the own TPAL interface: to the peer. */
void ncp_packet_from_tpal(TmT_Ncp_Sv *sv) {
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    Ici *cmd = prim_intrpt_ici();
    int id = 0, pk_type = 0;
    prim_ici_attr_get(cmd, "connection number", &id);
    prim_ici_attr_get(cmd, "packet type", &pk_type);
    tm_journal().push_back(tm_node_name() + " ncp packet " + std::to_string(id) + " bits " +
                           std::to_string((long long)prim_pk_total_size_get(pk)) + " type " + std::to_string(pk_type));
    auto it = sv->ends->find(id);
    if (it == sv->ends->end() || it->second.peer_id < 0) {
        prim_pk_destroy(pk);
        return;
    }
    it->second.last_sent_probe = pk_type == TpalC_Ncp_Pk_Burst && prim_pk_total_size_get(pk) == 0;
    Ici *r = ncp_relay_new(sv, TmC_Relay_Packet, id, it->second.peer_id);
    prim_ici_attr_set(r, "packet", (void *)pk);
    prim_ici_attr_set(r, "packet type", pk_type);
    tm_schedule(prim_sim_time() + tm_delay(), 0, it->second.peer, r);
}

/* A relay from the peer stand-in. */
void ncp_relay_from_peer(TmT_Ncp_Sv *sv, Ici *r) {
    int op = 0, from = 0, to = 0;
    prim_ici_attr_get(r, "op", &op);
    prim_ici_attr_get(r, "from", &from);
    prim_ici_attr_get(r, "to", &to);
    const Objid peer = prim_intrpt_source();
    const TpalT_Ipx_Interface *far = tm_ipx_first(prim_topo_parent(peer));
    /* The sender no longer holds the relay. */
    TmT_Ncp_Sv *sender = NULL;
    void *addr = NULL;
    prim_ima_obj_svar_get(peer, "block", &addr); /* the block itself: its first word */
    sender = static_cast<TmT_Ncp_Sv *>(addr);
    if (sender != NULL)
        for (auto it = sender->relays->begin(); it != sender->relays->end(); ++it)
            if (*it == r) {
                sender->relays->erase(it);
                break;
            }
    auto own = sv->ends->find(to);
    switch (op) {
    case TmC_Relay_Open: {
        int task = 0, socket = 0;
        prim_ici_attr_get(r, "task number", &task);
        prim_ici_attr_get(r, "socket", &socket);
        TmT_Ncp_End &e = ncp_end_new(sv, peer, from, task);
        ncp_ind_send(&e, 0, TpalC_Ncp_Pk_Open, far, socket, true);
        Ici *c = ncp_relay_new(sv, TmC_Relay_Confirm, e.id, from);
        prim_ici_attr_set(c, "socket", TpalC_Ncp_Socket);
        tm_schedule(prim_sim_time() + tm_delay(), 0, peer, c);
        break;
    }
    case TmC_Relay_Confirm:
        if (own != sv->ends->end()) {
            int socket = 0;
            prim_ici_attr_get(r, "socket", &socket);
            own->second.peer_id = from;
            ncp_ind_send(&own->second, 0, 0, far, socket, true);
        }
        break;
    case TmC_Relay_Close:
        if (own != sv->ends->end()) {
            ncp_ind_send(&own->second, 1, TpalC_Ncp_Pk_Release, NULL, 0, false);
            ncp_end_drop(sv, to, false);
        }
        break;
    case TmC_Relay_Packet: {
        void *held = NULL;
        int pk_type = 0;
        prim_ici_attr_get(r, "packet", &held);
        Packet *pk = static_cast<Packet *>(held);
        prim_ici_attr_get(r, "packet type", &pk_type);
        if (own == sv->ends->end()) {
            prim_pk_destroy(pk);
            break;
        }
        TmT_Ncp_End &e = own->second;
        Ici *kept = prim_pk_ici_get(e.ind_ref);
        if (prim_pk_total_size_get(pk) == 0 && kept != NULL) {
            prim_ici_attr_set(kept, "packet type", pk_type);
            prim_ici_attr_set(kept, "completion code",
                              pk_type == TpalC_Ncp_Pk_Reply && e.last_sent_probe ? TpalC_Ncp_Burst_Refused : 0);
        }
        e.last_sent_probe = 0;
        Ici *before = prim_ici_install(e.pk_ici);
        prim_pk_send(pk, ncp_tpal_strm());
        prim_ici_install(before);
        break;
    }
    }
    prim_ici_destroy(r);
}

/* The busy indication of the test hook. */
void ncp_busy(TmT_Ncp_Sv *sv) {
    if (sv->ends->empty()) return;
    ncp_ind_send(&sv->ends->begin()->second, 0, TpalC_Ncp_Pk_Busy, NULL, 0, false);
}

void ncp_idle_exit(TmT_Ncp_Sv *sv, SimT_Fsm_No_Temps *) {
    const int type = prim_intrpt_type();
    if (type == PRIMC_INTRPT_STRM) {
        ncp_packet_from_tpal(sv);
        return;
    }
    if (type == PRIMC_INTRPT_SELF && prim_intrpt_code() == 9) {
        ncp_busy(sv);
        return;
    }
    if (type != PRIMC_INTRPT_REMOTE || prim_intrpt_ici() == NULL) return;
    char format[64] = "";
    prim_ici_format(prim_intrpt_ici(), format);
    if (std::strcmp(format, TmC_Ncp_Relay) == 0)
        ncp_relay_from_peer(sv, prim_intrpt_ici());
    else if (prim_intrpt_code() == TpalC_Ncp_Code_Ncp)
        ncp_command(sv, prim_intrpt_ici());
}

void ncp_release(TmT_Ncp_Sv *sv) {
    if (sv->ends != NULL) {
        while (!sv->ends->empty()) ncp_end_drop(sv, sv->ends->begin()->first, true);
        delete sv->ends;
        sv->ends = NULL;
    }
    if (sv->relays != NULL) {
        for (Ici *r : *sv->relays) {
            void *pk = NULL;
            prim_ici_attr_get(r, "packet", &pk);
            if (pk != NULL) prim_pk_destroy(static_cast<Packet *>(pk));
            prim_ici_destroy(r);
        }
        delete sv->relays;
        sv->relays = NULL;
    }
}

using NcpTr = SimT_Fsm_Transition<TmT_Ncp_Sv, SimT_Fsm_No_Temps>;
constexpr NcpTr ncp_tr[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<TmT_Ncp_Sv, SimT_Fsm_No_Temps> ncp_states[] = {
    {0, "init", SimC_Fsm_Forced, ncp_init, nullptr, ncp_tr},
    {1, "idle", SimC_Fsm_Unforced, nullptr, ncp_idle_exit, ncp_tr}};
constexpr SimT_Fsm_Svar ncp_svars[] = {{"block", 0}};
constexpr SimT_Fsm_Model<TmT_Ncp_Sv, SimT_Fsm_No_Temps> ncp_model = {.states = ncp_states,
                                                                     .initial_state = 0,
                                                                     .terminate = ncp_release,
                                                                     .release = ncp_release,
                                                                     .svars = SIM_FSM_BLOCK_SVARS(ncp_svars)};

/* ---- SAP and RIP ---- */

struct TmT_Query_Sv {
    int fsm_position;
};

/* The item of a "k=v,k=v" text whose key is key, or "". */
std::string tm_item(const char *attr, const std::string &key) {
    char text[512] = "";
    prim_ima_obj_attr_text_get(prim_id_self(), attr, text, sizeof text);
    for (char *item = std::strtok(text, ","); item != NULL; item = std::strtok(NULL, ",")) {
        char *eq = std::strchr(item, '=');
        if (eq != NULL && key == std::string(item, eq)) return eq + 1;
    }
    return "";
}

/* "net.node[.socket]" into fresh addresses. */
void tm_parse_target(const std::string &t, NmuT_Addr **net, NmuT_Addr **node, int *socket) {
    *net = *node = NULL;
    const size_t a = t.find('.'), b = t.find('.', a == std::string::npos ? a : a + 1);
    if (a == std::string::npos) return;
    *net = nmu_addr_create(tm_net_family(), t.substr(0, a).c_str());
    *node = nmu_addr_create(tm_node_family(), t.substr(a + 1, b == std::string::npos ? b : b - a - 1).c_str());
    if (socket && b != std::string::npos) *socket = std::atoi(t.c_str() + b + 1);
}

template <bool Sap>
void query_init(TmT_Query_Sv *, SimT_Fsm_No_Temps *) {
    tm_register(Sap ? "sap" : "ipx_rip");
}

template <bool Sap>
void query_exit(TmT_Query_Sv *, SimT_Fsm_No_Temps *) {
    Ici *q = prim_intrpt_ici();
    if (prim_intrpt_type() != PRIMC_INTRPT_REMOTE || q == NULL || prim_intrpt_code() != TpalC_Ncp_Code_Query) return;
    void *sid = NULL, *tid = NULL;
    prim_ici_attr_get(q, TpalC_Req_Session_Id, &sid);
    prim_ici_attr_get(q, TpalC_Req_Transport_Id, &tid);
    Ici *reply = prim_ici_create(Sap ? TpalC_Ncp_Sap_Ici_Format : TpalC_Ncp_Rip_Ici_Format);
    prim_ici_attr_set(reply, TpalC_Req_Session_Id, sid);
    prim_ici_attr_set(reply, TpalC_Req_Transport_Id, tid);
    NmuT_Addr *net = NULL, *node = NULL;
    if (Sap) {
        int type = 0, socket = 0;
        prim_ici_attr_get(q, "server type", &type);
        tm_journal().push_back(tm_node_name() + " sap type " + std::to_string(type));
        tm_parse_target(tm_item("servers", std::to_string(type)), &net, &node, &socket);
        prim_ici_attr_set(reply, "server net addr", (void *)net);
        prim_ici_attr_set(reply, "server node addr", (void *)node);
        prim_ici_attr_set(reply, "server socket num", socket);
    } else {
        NmuT_Addr *dest = NULL;
        prim_ici_attr_get(q, "dest network", &dest);
        const std::string d = tm_addr_text(dest);
        tm_journal().push_back(tm_node_name() + " rip " + d);
        tm_parse_target(tm_item("routes", d), &net, &node, NULL);
        prim_ici_attr_set(reply, "dest network", (void *)(dest ? nmu_addr_copy(dest, 0) : NULL));
        prim_ici_attr_set(reply, "next hop network", (void *)net);
        prim_ici_attr_set(reply, "next hop node", (void *)node);
    }
    tm_schedule(prim_sim_time(), 0, prim_intrpt_source(), reply);
}

using QTr = SimT_Fsm_Transition<TmT_Query_Sv, SimT_Fsm_No_Temps>;
constexpr QTr q_tr[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<TmT_Query_Sv, SimT_Fsm_No_Temps> sap_states[] = {
    {0, "init", SimC_Fsm_Forced, query_init<true>, nullptr, q_tr},
    {1, "idle", SimC_Fsm_Unforced, nullptr, query_exit<true>, q_tr}};
constexpr SimT_Fsm_State<TmT_Query_Sv, SimT_Fsm_No_Temps> rip_states[] = {
    {0, "init", SimC_Fsm_Forced, query_init<false>, nullptr, q_tr},
    {1, "idle", SimC_Fsm_Unforced, nullptr, query_exit<false>, q_tr}};
constexpr SimT_Fsm_Model<TmT_Query_Sv, SimT_Fsm_No_Temps> sap_model = {.states = sap_states, .initial_state = 0};
constexpr SimT_Fsm_Model<TmT_Query_Sv, SimT_Fsm_No_Temps> rip_model = {.states = rip_states, .initial_state = 0};

}  // namespace

SIM_LIBRARY_REGISTRATION(tm_ncp_formats);

SIM_FSM_MODEL_EXPORT(ipx_test_layer, ipx_model)
SIM_FSM_MODEL_EXPORT(ncp_test_layer, ncp_model)
SIM_FSM_MODEL_EXPORT(ipx_sap_test_layer, sap_model)
SIM_FSM_MODEL_EXPORT(ipx_rip_test_layer, rip_model)
