// tm_aal_stand_ins.cpp: stand-ins for the ATM and AAL layers around the
// TPAL AAL5 interface, following only the contract the interface relies
// on. Each registers in its first invocation. Between nodes the AAL
// stand-ins relay by remote interrupts to the peer stand-in's module after
// their module attribute "delay" (default 0), never through links; what
// reaches a TPAL module comes from its own node's AAL stand-in.
//
// - atm_test_layer: registers "protocol" "atm_layer"; its module carries
//   the integer "address" the interface reads.
// - aal_test_layer ("protocol" "aal"): code 17 with a passive session's
//   "tpal_aal5_if" (flags PASSIVE) records it as listening on its "Local
//   Port". Code 17 of an active session looks for the AAL stand-in of the
//   node whose ATM stand-in has the "Remote Address" and a session
//   listening there on the "Remote Port": found, the two are paired (the
//   listener listens no more), the peer gives its TPAL code 18 with the
//   listening ICI, and answers; the caller's stand-in then writes the
//   peer's ATM address into the caller's "Remote Address" and gives its
//   TPAL code 20. Not found: 130 to the caller at once. Carriers from TPAL
//   go to the paired session's node and up its stream with the paired ICI
//   installed; code 65 gives 66 to both ends of a pair (or to the listener
//   alone). Interrupts to TPAL are scheduled, never forced.
//   Test hook: the integer attribute "test code" (-1: none) is scheduled at
//   the own TPAL at time "test at", with the ICI of the stand-in's first
//   session.
// Journal lines: "<node> aal open <active|passive> rport <p> lport <l>
// raddr <a> aal <t>", "<node> aal close", "<node> aal packet bits <n>".
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "nmu_pr.h"
#include "sim_fsm.h"
#include "sim_library.h"
#include "tm_hooks.h"
#include "tm_layer_support.h"
#include "tm_tpal_test_app.h"
#include "tpal_intf_aal5_v2.h"
#include "tpal_support.h"

namespace {

constexpr char TmC_Aal_Relay[] = "aal_test_relay";

enum { TmC_Aal_Connect, TmC_Aal_Confirm, TmC_Aal_Close, TmC_Aal_Packet };

void tm_aal_formats(void) {
    const int I = PRIMC_FD_TYPE_INTEGER, P = PRIMC_FD_TYPE_POINTER;
    static const PrimT_Ici_Attr_Def relay[] = {
        {"op", I, 0, 0.0}, {"from", P, 0, 0.0}, {"to", P, 0, 0.0}, {"atm", I, -1, 0.0}, {"packet", P, 0, 0.0},
    };
    prim_ici_format_define(TmC_Aal_Relay, relay, (int)(sizeof relay / sizeof relay[0]));
}

/* ---- atm_test_layer ---- */

struct TmT_Atm_Sv {
    int fsm_position;
};

void atm_init(TmT_Atm_Sv *, SimT_Fsm_No_Temps *) { tm_register("atm_layer"); }

using AtmTr = SimT_Fsm_Transition<TmT_Atm_Sv, SimT_Fsm_No_Temps>;
constexpr AtmTr atm_tr[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<TmT_Atm_Sv, SimT_Fsm_No_Temps> atm_states[] = {
    {0, "init", SimC_Fsm_Forced, atm_init, nullptr, atm_tr}, {1, "idle", SimC_Fsm_Unforced, nullptr, nullptr, atm_tr}};
constexpr SimT_Fsm_Model<TmT_Atm_Sv, SimT_Fsm_No_Temps> atm_model = {.states = atm_states, .initial_state = 0};

/* ---- aal_test_layer ---- */

/* One session end: the TPAL session ICI (the interface's) and its peer. */
struct TmT_Aal_End {
    Ici *if_ici;
    int listening; /* passive and not paired yet */
    int local_port;
    Objid peer;    /* the peer stand-in's module, invalid until paired */
    Ici *peer_ici; /* the peer's session ICI */
};

struct TmT_Aal_Tables {
    std::vector<TmT_Aal_End> ends;
    std::vector<Ici *> relays; /* relay ICIs sent, owned until the peer takes them */
};

/* Every AAL stand-in's tables by module, for the peers' lookups. */
std::map<Objid, TmT_Aal_Tables *> &tm_aal_all() {
    static std::map<Objid, TmT_Aal_Tables *> all;
    return all;
}
void tm_aal_reset(void) { tm_aal_all().clear(); }

struct TmT_Aal_Sv {
    int fsm_position;
    TmT_Aal_Tables *t; /* owned */
};

TmT_Aal_End *aal_end(TmT_Aal_Tables *t, const Ici *ici) {
    for (TmT_Aal_End &e : t->ends)
        if (e.if_ici == ici) return &e;
    return NULL;
}

void aal_end_drop(TmT_Aal_Tables *t, const Ici *ici) {
    for (auto it = t->ends.begin(); it != t->ends.end(); ++it)
        if (it->if_ici == ici) {
            t->ends.erase(it);
            return;
        }
}

int aal_own_address() {
    int addr = -1;
    prim_ima_obj_attr_get(tm_record_module(tm_record(prim_topo_parent(prim_id_self()), "atm_layer")), "address", &addr);
    return addr;
}

/* The AAL stand-in of the node whose ATM stand-in has that address. */
Objid aal_peer_find(int atm_addr) {
    const int n = prim_topo_object_count(PRIMC_OBJTYPE_NODE);
    for (int i = 0; i < n; ++i) {
        const Objid nd = prim_topo_object(PRIMC_OBJTYPE_NODE, i);
        const Objid atm = tm_record_module(tm_record(nd, "atm_layer"));
        int addr = -2;
        if (atm != PRIMC_OBJID_INVALID && prim_ima_obj_attr_get(atm, "address", &addr) && addr == atm_addr)
            return tm_record_module(tm_record(nd, "aal"));
    }
    return PRIMC_OBJID_INVALID;
}

void aal_relay(TmT_Aal_Tables *t, int op, Objid to_module, Ici *from, Ici *to, Packet *pk = NULL) {
    Ici *r = prim_ici_create(TmC_Aal_Relay);
    prim_ici_attr_set(r, "op", op);
    prim_ici_attr_set(r, "from", (void *)from);
    prim_ici_attr_set(r, "to", (void *)to);
    prim_ici_attr_set(r, "atm", aal_own_address());
    prim_ici_attr_set(r, "packet", (void *)pk);
    t->relays.push_back(r);
    tm_schedule(prim_sim_time() + tm_delay(), 0, to_module, r);
}

void aal_init(TmT_Aal_Sv *sv, SimT_Fsm_No_Temps *) {
    sv->t = new TmT_Aal_Tables();
    tm_aal_all()[prim_id_self()] = sv->t;
    tm_register("aal");
    int code = -1;
    double at = 0.0;
    if (prim_ima_obj_attr_get(prim_id_self(), "test code", &code) && code >= 0) {
        prim_ima_obj_attr_get(prim_id_self(), "test at", &at);
        prim_intrpt_schedule_self(at, code);
    }
}

void aal_open(TmT_Aal_Sv *sv, Ici *ici) {
    int flags = 0, rport = -1, lport = -1, raddr = -1, aal = 0;
    prim_ici_attr_get(ici, "flags", &flags);
    prim_ici_attr_get(ici, "Remote Port", &rport);
    prim_ici_attr_get(ici, "Local Port", &lport);
    prim_ici_attr_get(ici, "Remote Address", &raddr);
    prim_ici_attr_get(ici, "AAL Type", &aal);
    const bool passive = flags & TpalC_Flag_Passive;
    tm_journal().push_back(tm_node_name() + " aal open " + (passive ? "passive" : "active") + " rport " +
                           std::to_string(rport) + " lport " + std::to_string(lport) + " raddr " +
                           std::to_string(raddr) + " aal " + std::to_string(aal));
    sv->t->ends.push_back({ici, passive, lport, PRIMC_OBJID_INVALID, NULL});
    if (passive) return;
    const Objid peer = aal_peer_find(raddr);
    auto it = tm_aal_all().find(peer);
    TmT_Aal_End *listener = NULL;
    if (it != tm_aal_all().end())
        for (TmT_Aal_End &e : it->second->ends)
            if (e.listening && e.local_port == rport) {
                listener = &e;
                break;
            }
    if (listener == NULL) {
        aal_end_drop(sv->t, ici);
        tm_schedule(prim_sim_time(), TpalC_App_Abort_Ind, tm_own_tpal(), ici);
        return;
    }
    listener->listening = 0;
    listener->peer = prim_id_self();
    listener->peer_ici = ici;
    aal_relay(sv->t, TmC_Aal_Connect, peer, ici, listener->if_ici);
}

void aal_close(TmT_Aal_Sv *sv, Ici *ici) {
    tm_journal().push_back(tm_node_name() + " aal close");
    TmT_Aal_End *e = aal_end(sv->t, ici);
    if (e == NULL) return;
    if (e->peer != PRIMC_OBJID_INVALID) aal_relay(sv->t, TmC_Aal_Close, e->peer, ici, e->peer_ici);
    aal_end_drop(sv->t, ici);
    tm_schedule(prim_sim_time(), TpalC_App_Close_Ind, tm_own_tpal(), ici);
}

void aal_packet_from_tpal(TmT_Aal_Sv *sv) {
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    tm_journal().push_back(tm_node_name() + " aal packet bits " +
                           std::to_string((long long)prim_pk_total_size_get(pk)));
    TmT_Aal_End *e = aal_end(sv->t, prim_intrpt_ici());
    if (e == NULL || e->peer == PRIMC_OBJID_INVALID) {
        prim_pk_destroy(pk);
        return;
    }
    aal_relay(sv->t, TmC_Aal_Packet, e->peer, e->if_ici, e->peer_ici, pk);
}

void aal_relay_from_peer(TmT_Aal_Sv *sv, Ici *r) {
    int op = 0, atm = -1;
    Ici *from = NULL, *to = NULL;
    void *held = NULL;
    prim_ici_attr_get(r, "op", &op);
    prim_ici_attr_get(r, "from", &from);
    prim_ici_attr_get(r, "to", &to);
    prim_ici_attr_get(r, "atm", &atm);
    prim_ici_attr_get(r, "packet", &held);
    const Objid peer = prim_intrpt_source();
    auto sender = tm_aal_all().find(peer);
    if (sender != tm_aal_all().end())
        for (auto it = sender->second->relays.begin(); it != sender->second->relays.end(); ++it)
            if (*it == r) {
                sender->second->relays.erase(it);
                break;
            }
    prim_ici_destroy(r);
    Packet *pk = static_cast<Packet *>(held);
    TmT_Aal_End *e = aal_end(sv->t, to);
    if (e == NULL) {
        if (pk != NULL) prim_pk_destroy(pk);
        return;
    }
    switch (op) {
    case TmC_Aal_Connect:
        tm_schedule(prim_sim_time(), TpalC_App_Open_Ind, tm_own_tpal(), to);
        aal_relay(sv->t, TmC_Aal_Confirm, peer, to, from);
        break;
    case TmC_Aal_Confirm:
        e->peer = peer;
        e->peer_ici = from;
        prim_ici_attr_set(to, "Remote Address", atm);
        tm_schedule(prim_sim_time(), TpalC_App_Open_Conf, tm_own_tpal(), to);
        break;
    case TmC_Aal_Close:
        aal_end_drop(sv->t, to);
        tm_schedule(prim_sim_time(), TpalC_App_Close_Ind, tm_own_tpal(), to);
        break;
    case TmC_Aal_Packet: {
        Ici *before = prim_ici_install(to);
        prim_pk_send(pk, tm_tpal_out_strm(prim_id_self(), tm_own_tpal()));
        prim_ici_install(before);
        break;
    }
    }
}

void aal_idle_exit(TmT_Aal_Sv *sv, SimT_Fsm_No_Temps *) {
    const int type = prim_intrpt_type();
    if (type == PRIMC_INTRPT_STRM) {
        aal_packet_from_tpal(sv);
        return;
    }
    if (type == PRIMC_INTRPT_SELF) {
        tm_schedule(prim_sim_time(), prim_intrpt_code(), tm_own_tpal(),
                    sv->t->ends.empty() ? NULL : sv->t->ends[0].if_ici);
        return;
    }
    Ici *ici = prim_intrpt_ici();
    if (type != PRIMC_INTRPT_REMOTE || ici == NULL) return;
    char format[64] = "";
    prim_ici_format(ici, format);
    if (std::strcmp(format, TmC_Aal_Relay) == 0)
        aal_relay_from_peer(sv, ici);
    else if (prim_intrpt_code() == TpalC_Aal5_Code_Open)
        aal_open(sv, ici);
    else if (prim_intrpt_code() == TpalC_Aal5_Code_Close)
        aal_close(sv, ici);
}

void aal_release(TmT_Aal_Sv *sv) {
    if (sv->t == NULL) return;
    for (Ici *r : sv->t->relays) {
        void *pk = NULL;
        prim_ici_attr_get(r, "packet", &pk);
        if (pk != NULL) prim_pk_destroy(static_cast<Packet *>(pk));
        prim_ici_destroy(r);
    }
    delete sv->t;
    sv->t = NULL;
}

using AalTr = SimT_Fsm_Transition<TmT_Aal_Sv, SimT_Fsm_No_Temps>;
constexpr AalTr aal_tr[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<TmT_Aal_Sv, SimT_Fsm_No_Temps> aal_states[] = {
    {0, "init", SimC_Fsm_Forced, aal_init, nullptr, aal_tr},
    {1, "idle", SimC_Fsm_Unforced, nullptr, aal_idle_exit, aal_tr}};
constexpr SimT_Fsm_Model<TmT_Aal_Sv, SimT_Fsm_No_Temps> aal_model = {
    .states = aal_states, .initial_state = 0, .terminate = aal_release, .release = aal_release};

}  // namespace

SIM_LIBRARY_REGISTRATION(tm_aal_formats);
SIM_LIBRARY_RESET(tm_aal_reset);

SIM_FSM_MODEL_EXPORT(atm_test_layer, atm_model)
SIM_FSM_MODEL_EXPORT(aal_test_layer, aal_model)
