// tm_x25_stand_ins.cpp: x25_test_layer, a stand-in for the X.25 layer
// around the TPAL X.25 interface, following only the contract the
// interface relies on. It registers "protocol" "x25" in its first
// invocation; its module carries the text "X25 DTE Address". Between nodes
// it relays by remote interrupts to the peer stand-in's module after its
// module attribute "delay" (default 0), never through links.
//
// Virtual calls are kept per stand-in as the application names of both
// ends seen from this end. Everything from TPAL arrives as a packet with an
// X.25 ICI, whose texts the stand-in frees with the ICI; everything it
// sends up carries a fresh ICI with fresh copies, the applications named as
// seen from the receiving end:
// - 301 to a known DTE arrives there as 302 with the 301's four texts; 303
//   comes back to the caller as 304 with those of the caller's 301; an
//   unknown DTE is answered with 306 ("x25_reset").
// - 307 arrives as 308 with the same packet, "confirmation request",
//   "qualifier bit" and a per-call "confirmation tag" (from 1).
// - 313 reaches the sender as 314 ("x25_data"), or as 312 ("x25_reset")
//   when the attribute "confirm with reset" of the stand-in delivering it
//   is 1.
// - 305 gives 306 ("x25_reset") to both ends of a call (a clear request
//   with no call is not answered).
// Test hook: the integer attribute "test primitive" (-1: none) goes up at
// time "test at" in an "x25_connect" naming the first call, or, when the
// text "test called app" is not empty, the texts "test calling addr",
// "test calling app" and "test called app" (as an incoming call would).
// Journal lines, "<node> x25 <primitive> ...": "301 calling <dte> called
// <dte> apps <calling app> -> <called app> rc <r>", "303", "305 reason <r>
// originator <o>", "307 bits <n> confirm <c> qualifier <q>", "313 tag <t>".
#include <cstring>
#include <string>
#include <vector>

#include "sim_fsm.h"
#include "sim_library.h"
#include "tm_hooks.h"
#include "tm_layer_support.h"
#include "tm_tpal_test_app.h"
#include "tpal_intf_x25.h"

namespace {

constexpr char TmC_X25_Relay[] = "x25_test_relay";

enum { TmC_X25_Call, TmC_X25_Accept, TmC_X25_Clear, TmC_X25_Data, TmC_X25_Confirm };

void tm_x25_formats(void) {
    static const PrimT_Ici_Attr_Def relay[] = {{"msg", PRIMC_FD_TYPE_POINTER, 0, 0.0}};
    prim_ici_format_define(TmC_X25_Relay, relay, 1);
}

/* One call, seen from this end. */
struct TmT_X25_Call {
    std::string local_dte, remote_dte, local_app, remote_app;
    Objid peer;
    int next_tag;
};

/* What a relay carries: the texts as seen from the sender, and the packet
 * of a data relay. */
struct TmT_X25_Msg {
    int op;
    std::string calling_dte, called_dte, calling_app, called_app;
    Packet *pk;
    int confirm, qualifier, tag;
};

struct TmT_X25_Tables {
    std::vector<TmT_X25_Call> calls;
    std::vector<Ici *> relays; /* sent, owned until the peer takes them */
};

struct TmT_X25_Sv {
    int fsm_position;
    TmT_X25_Tables *t; /* owned */
};

std::string x25_own_dte(Objid module) {
    char dte[128] = "";
    prim_ima_obj_attr_text_get(module, "X25 DTE Address", dte, sizeof dte);
    return dte;
}

std::string x25_attr_text(const char *attr) {
    char text[128] = "";
    prim_ima_obj_attr_text_get(prim_id_self(), attr, text, sizeof text);
    return text;
}

/* The X.25 stand-in whose DTE address is dte. */
Objid x25_peer_find(const std::string &dte) {
    const int n = prim_topo_object_count(PRIMC_OBJTYPE_NODE);
    for (int i = 0; i < n; ++i) {
        const Objid m = tm_record_module(tm_record(prim_topo_object(PRIMC_OBJTYPE_NODE, i), "x25"));
        if (m != PRIMC_OBJID_INVALID && x25_own_dte(m) == dte) return m;
    }
    return PRIMC_OBJID_INVALID;
}

TmT_X25_Call *x25_call(TmT_X25_Tables *t, const std::string &local_app, const std::string &remote_app) {
    for (TmT_X25_Call &c : t->calls)
        if (c.local_app == local_app && c.remote_app == remote_app) return &c;
    return NULL;
}

void x25_call_drop(TmT_X25_Tables *t, const TmT_X25_Call *call) {
    for (auto it = t->calls.begin(); it != t->calls.end(); ++it)
        if (&*it == call) {
            t->calls.erase(it);
            return;
        }
}

std::string x25_text(Ici *ici, const char *attr) {
    const char *text = NULL;
    if (!prim_ici_attr_exists(ici, attr) || !prim_ici_attr_get(ici, attr, &text) || text == NULL) return "";
    return text;
}

int x25_int(Ici *ici, const char *attr) {
    int v = 0;
    prim_ici_attr_get(ici, attr, &v);
    return v;
}

void x25_relay(TmT_X25_Tables *t, Objid to, TmT_X25_Msg *msg) {
    Ici *r = prim_ici_create(TmC_X25_Relay);
    prim_ici_attr_set(r, "msg", (void *)msg);
    t->relays.push_back(r);
    tm_schedule(prim_sim_time() + tm_delay(), 0, to, r);
}

void x25_set_text(Ici *ici, const char *attr, const std::string &text) {
    prim_ici_attr_set(ici, attr, (void *)tpal_x25_text_copy(text.c_str()));
}

/* Sends pk (an empty one when NULL) up to TPAL with a fresh ICI. */
void x25_up(Packet *pk, Ici *ici) {
    Ici *before = prim_ici_install(ici);
    prim_pk_send(pk != NULL ? pk : prim_pk_create(0), tm_tpal_out_strm(prim_id_self(), tm_own_tpal()));
    prim_ici_install(before);
}

Ici *x25_connect_ici(int primitive, const std::string &calling, const std::string &called,
                     const std::string &calling_app, const std::string &called_app) {
    Ici *ici = prim_ici_create(TpalC_X25_Connect_Ici_Format);
    prim_ici_attr_set(ici, "primitive", primitive);
    x25_set_text(ici, "calling addr", calling);
    x25_set_text(ici, "called addr", called);
    x25_set_text(ici, "calling addr app", calling_app);
    x25_set_text(ici, "called addr app", called_app);
    return ici;
}

/* An "x25_data" or "x25_reset" to TPAL naming the call from this end. */
Ici *x25_ends_ici(const char *format, int primitive, const TmT_X25_Call &c) {
    Ici *ici = prim_ici_create(format);
    prim_ici_attr_set(ici, "primitive", primitive);
    x25_set_text(ici, "src address", c.local_dte);
    x25_set_text(ici, "dest address", c.remote_dte);
    x25_set_text(ici, "src address app", c.local_app);
    x25_set_text(ici, "dest address app", c.remote_app);
    return ici;
}

void x25_init(TmT_X25_Sv *sv, SimT_Fsm_No_Temps *) {
    sv->t = new TmT_X25_Tables();
    tm_register("x25");
    int primitive = -1;
    double at = 0.0;
    if (prim_ima_obj_attr_get(prim_id_self(), "test primitive", &primitive) && primitive >= 0) {
        prim_ima_obj_attr_get(prim_id_self(), "test at", &at);
        prim_intrpt_schedule_self(at, primitive);
    }
}

/* A packet with its ICI from the own TPAL interface. */
void x25_from_tpal(TmT_X25_Sv *sv) {
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    Ici *ici = prim_intrpt_ici();
    const int primitive = x25_int(ici, "primitive");
    const std::string who = tm_node_name() + " x25 " + std::to_string(primitive);
    const std::string own = x25_own_dte(prim_id_self());
    TmT_X25_Tables *t = sv->t;
    switch (primitive) {
    case TpalC_X25_Call_Req: {
        const std::string called = x25_text(ici, "called addr"), calling_app = x25_text(ici, "calling addr app"),
                          called_app = x25_text(ici, "called addr app");
        tm_journal().push_back(who + " calling " + x25_text(ici, "calling addr") + " called " + called + " apps " +
                               calling_app + " -> " + called_app + " rc " +
                               std::to_string(x25_int(ici, "receipt confirmation")));
        const Objid peer = x25_peer_find(called);
        TmT_X25_Call c{own, called, calling_app, called_app, peer, 1};
        if (peer == PRIMC_OBJID_INVALID) {
            x25_up(NULL, x25_ends_ici(TpalC_X25_Reset_Ici_Format, TpalC_X25_Clear_Ind, c));
            break;
        }
        t->calls.push_back(c);
        x25_relay(t, peer, new TmT_X25_Msg{TmC_X25_Call, own, called, calling_app, called_app, NULL, 0, 0, 0});
        break;
    }
    case TpalC_X25_Call_Accept: {
        tm_journal().push_back(who);
        const TmT_X25_Call *c = x25_call(t, x25_text(ici, "called addr app"), x25_text(ici, "calling addr app"));
        if (c != NULL)
            x25_relay(t, c->peer,
                      new TmT_X25_Msg{TmC_X25_Accept, c->local_dte, c->remote_dte, c->local_app, c->remote_app, NULL, 0,
                                      0, 0});
        break;
    }
    case TpalC_X25_Clear_Req: {
        tm_journal().push_back(who + " reason " + std::to_string(x25_int(ici, "reason")) + " originator " +
                               std::to_string(x25_int(ici, "originator")));
        const TmT_X25_Call *c = x25_call(t, x25_text(ici, "src address app"), x25_text(ici, "dest address app"));
        if (c == NULL) break;
        x25_relay(
            t, c->peer,
            new TmT_X25_Msg{TmC_X25_Clear, c->local_dte, c->remote_dte, c->local_app, c->remote_app, NULL, 0, 0, 0});
        x25_up(NULL, x25_ends_ici(TpalC_X25_Reset_Ici_Format, TpalC_X25_Clear_Ind, *c));
        x25_call_drop(t, c);
        break;
    }
    case TpalC_X25_Data_Req:
    case TpalC_X25_Data_Conf_Req: {
        TmT_X25_Call *c = x25_call(t, x25_text(ici, "src address app"), x25_text(ici, "dest address app"));
        const bool data = primitive == TpalC_X25_Data_Req;
        if (data)
            tm_journal().push_back(who + " bits " + std::to_string((long long)prim_pk_total_size_get(pk)) +
                                   " confirm " + std::to_string(x25_int(ici, "confirmation request")) + " qualifier " +
                                   std::to_string(x25_int(ici, "qualifier bit")));
        else
            tm_journal().push_back(who + " tag " + std::to_string(x25_int(ici, "confirmation tag")));
        if (c == NULL) break;
        auto *m = new TmT_X25_Msg{data ? TmC_X25_Data : TmC_X25_Confirm,
                                  c->local_dte,
                                  c->remote_dte,
                                  c->local_app,
                                  c->remote_app,
                                  data ? pk : NULL,
                                  x25_int(ici, "confirmation request"),
                                  x25_int(ici, "qualifier bit"),
                                  data ? c->next_tag++ : 0};
        if (data) pk = NULL;
        x25_relay(t, c->peer, m);
        break;
    }
    default:
        tm_journal().push_back(who);
    }
    if (pk != NULL) prim_pk_destroy(pk);
    tpal_x25_ici_destroy(ici);
}

/* A relay from the peer stand-in; the message's texts are the sender's
 * view (calling = its own end). */
void x25_from_peer(TmT_X25_Sv *sv, Ici *r) {
    TmT_X25_Msg *m = NULL;
    prim_ici_attr_get(r, "msg", &m);
    const Objid peer = prim_intrpt_source();
    TmT_X25_Sv *sender = NULL;
    void *addr = NULL;
    prim_ima_obj_svar_get(peer, "block", &addr);
    sender = static_cast<TmT_X25_Sv *>(addr);
    if (sender != NULL && sender->t != NULL)
        for (auto it = sender->t->relays.begin(); it != sender->t->relays.end(); ++it)
            if (*it == r) {
                sender->t->relays.erase(it);
                break;
            }
    prim_ici_destroy(r);
    TmT_X25_Tables *t = sv->t;
    TmT_X25_Call *c = x25_call(t, m->called_app, m->calling_app);
    switch (m->op) {
    case TmC_X25_Call:
        t->calls.push_back({m->called_dte, m->calling_dte, m->called_app, m->calling_app, peer, 1});
        x25_up(NULL, x25_connect_ici(TpalC_X25_Call_Ind, m->calling_dte, m->called_dte, m->calling_app, m->called_app));
        break;
    case TmC_X25_Accept:
        if (c != NULL)
            x25_up(NULL,
                   x25_connect_ici(TpalC_X25_Call_Conn, c->local_dte, c->remote_dte, c->local_app, c->remote_app));
        break;
    case TmC_X25_Clear:
        if (c != NULL) {
            x25_up(NULL, x25_ends_ici(TpalC_X25_Reset_Ici_Format, TpalC_X25_Clear_Ind, *c));
            x25_call_drop(t, c);
        }
        break;
    case TmC_X25_Data:
        if (c == NULL) {
            prim_pk_destroy(m->pk);
            break;
        } else {
            Ici *ici = x25_ends_ici(TpalC_X25_Data_Ici_Format, TpalC_X25_Data_Ind, *c);
            prim_ici_attr_set(ici, "confirmation request", m->confirm);
            prim_ici_attr_set(ici, "qualifier bit", m->qualifier);
            prim_ici_attr_set(ici, "confirmation tag", m->tag);
            x25_up(m->pk, ici);
        }
        break;
    case TmC_X25_Confirm:
        if (c != NULL) {
            int reset = 0;
            prim_ima_obj_attr_get(prim_id_self(), "confirm with reset", &reset);
            x25_up(NULL, reset ? x25_ends_ici(TpalC_X25_Reset_Ici_Format, TpalC_X25_Reset_Ind, *c)
                               : x25_ends_ici(TpalC_X25_Data_Ici_Format, TpalC_X25_Data_Conf_Ind, *c));
        }
        break;
    }
    delete m;
}

void x25_idle_exit(TmT_X25_Sv *sv, SimT_Fsm_No_Temps *) {
    const int type = prim_intrpt_type();
    if (type == PRIMC_INTRPT_STRM) {
        x25_from_tpal(sv);
        return;
    }
    if (type == PRIMC_INTRPT_SELF) {
        TmT_X25_Call c{"", "", "", "", PRIMC_OBJID_INVALID, 0};
        if (!sv->t->calls.empty()) c = sv->t->calls[0];
        const std::string called_app = x25_attr_text("test called app");
        if (!called_app.empty())
            c = {x25_own_dte(prim_id_self()),
                 x25_attr_text("test calling addr"),
                 called_app,
                 x25_attr_text("test calling app"),
                 PRIMC_OBJID_INVALID,
                 0};
        x25_up(NULL, x25_connect_ici(prim_intrpt_code(), c.remote_dte, c.local_dte, c.remote_app, c.local_app));
        return;
    }
    Ici *ici = prim_intrpt_ici();
    char format[64] = "";
    if (type == PRIMC_INTRPT_REMOTE && ici != NULL) prim_ici_format(ici, format);
    if (std::strcmp(format, TmC_X25_Relay) == 0) x25_from_peer(sv, ici);
}

void x25_release(TmT_X25_Sv *sv) {
    if (sv->t == NULL) return;
    for (Ici *r : sv->t->relays) {
        TmT_X25_Msg *m = NULL;
        prim_ici_attr_get(r, "msg", &m);
        if (m != NULL && m->pk != NULL) prim_pk_destroy(m->pk);
        delete m;
        prim_ici_destroy(r);
    }
    delete sv->t;
    sv->t = NULL;
}

using X25Tr = SimT_Fsm_Transition<TmT_X25_Sv, SimT_Fsm_No_Temps>;
constexpr X25Tr x25_tr[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<TmT_X25_Sv, SimT_Fsm_No_Temps> x25_states[] = {
    {0, "init", SimC_Fsm_Forced, x25_init, nullptr, x25_tr},
    {1, "idle", SimC_Fsm_Unforced, nullptr, x25_idle_exit, x25_tr}};
constexpr SimT_Fsm_Svar x25_svars[] = {{"block", 0}};
constexpr SimT_Fsm_Model<TmT_X25_Sv, SimT_Fsm_No_Temps> x25_model = {.states = x25_states,
                                                                     .initial_state = 0,
                                                                     .terminate = x25_release,
                                                                     .release = x25_release,
                                                                     .svars = SIM_FSM_BLOCK_SVARS(x25_svars)};

}  // namespace

SIM_LIBRARY_REGISTRATION(tm_x25_formats);

SIM_FSM_MODEL_EXPORT(x25_test_layer, x25_model)
