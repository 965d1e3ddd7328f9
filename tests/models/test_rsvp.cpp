// The node's RSVP process on a router with the real IP: its start-up, the
// dispatch of crafted "rsvp" packets handed to it on an input stream with
// an "ip_encap_ind_v4", its Path and PathTear processing, the forwarding
// through interfaces without RSVP, the refresh, and the diagnostics.
//
// The fixture node "r" has three interfaces, 10.0.k.1/24 (k = 0, 1, 2),
// RSVP on, on and off unless a case says otherwise, and a static route to
// 10.0.9.0/24 through 10.0.1.2. Beside IP and the encapsulation it runs:
// "inj", a hook whose script hands RSVP packets and checks at given times;
// "sink", a hook in place of the encapsulation below RSVP's output stream
// 0, which records every message RSVP sends (with its route record); and
// "app", a hook that registers "tpal" and records the upcalls.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ip_higher_layer_proto_reg.h"
#include "ip_pim_sm_support.h"
#include "ip_scenario_run.h"
#include "nmu_data_def.h"
#include "nmu_pr.h"
#include "results.h"
#include "rsvp.h"
#include "tm_hooks.h"

namespace {

using mt::addr;

// Turns dotted text into the address value that the records, ICIs and comparisons here use.
IpT_Address A(const char *text) { return ip_address_create(text); }

// One message RSVP sent, as the sink saw it.
struct Sent {
    // Simulation time at which the sink received the message, which is when RSVP sent it only as
    // long as the stream to the sink adds no delay.
    double time;
    std::string node;
    int type, size;
    // The first two come from the request ICI and the hop from the message body. They are kept
    // apart because a forwarded Path keeps the sender as its source while the hop changes to the
    // outgoing interface's address.
    IpT_Address src, dest, hop;
    // Taken from the route record in the request ICI, and -1 when the request brings no such
    // record.
    int intf;
    IpT_Address next_hop;
    double time_value;
    std::string body;  // Resv-kind: error, confirmation, scope and descriptors (body_text)
};

struct Upcall {
    double time;
    int code;
    std::string text;
};

// Filled by the sinks of every node in the run, in arrival order. A run does not empty it, so a
// test that runs several cases has to clear it between them or it compares the messages of earlier
// cases too.
std::vector<Sent> g_sent;
std::vector<Upcall> g_upcalls;
// One action to perform inside the simulation. The function runs as part of the "inj" module of
// the named node, so the streams and interrupts it uses are that module's.
struct Step {
    double time;
    std::string node;
    std::function<void()> fn;
};
// The index of a step doubles as the code of the self interrupt that runs it, so the vector must
// not be reordered or shortened while a run is in progress. Steps stay in place after a run and
// are replayed by the next one unless they are removed.
std::vector<Step> g_script;       // run by the "inj" of their node
std::set<std::string> g_no_tpal;  // nodes whose "app" registers nothing
std::function<void()> g_begsim;   // more for the begin-simulation invocation of "inj"

// Reads the name of the parent of the calling module, so it gives a meaningful answer only inside
// a running simulation, from code that a module is executing.
std::string node_of_self() {
    char name[64] = "";
    prim_ima_obj_attr_text_get(prim_topo_parent(prim_id_self()), "name", name, sizeof name);
    return name;
}

// "e<code>/<in place> conf <addr> scope <n> [<rate>/<size> <sender>...]..."
// of a Resv-kind body, each part only when present.
std::string body_text(const RsvpT_Msg_Fields *f) {
    std::string out;
    if (f->error_spec)
        out += "e" + std::to_string(f->error_spec->error_code) + "/" + std::to_string(f->error_spec->in_place) + " ";
    if (f->conf_addr != RsvpC_No_Address) out += "conf " + mt::dotted(f->conf_addr) + " ";
    if (f->scope_list && prim_prg_list_size(f->scope_list) > 0)
        out += "scope " + std::to_string(prim_prg_list_size(f->scope_list)) + " ";
    for (int i = 0; f->descr_list && i < prim_prg_list_size(f->descr_list); i++) {
        auto *d = static_cast<RsvpT_Sender_Descr *>(prim_prg_list_access(f->descr_list, i));
        out += "[";
        // Rates and sizes are cut to whole numbers, which keeps the expected strings short.
        // Differences below one unit therefore do not show in a comparison.
        if (d->tspec) out += std::to_string((int)d->tspec->bucket_rate) + "/" + std::to_string((int)d->tspec->bucket_size);
        for (int k = 0; d->sender_list && k < prim_prg_list_size(d->sender_list); k++) {
            auto *snd = static_cast<RsvpT_Sender *>(prim_prg_list_access(d->sender_list, k));
            out += " " + mt::dotted(snd->src_addr) + ":" + std::to_string(snd->src_port);
        }
        out += "]";
    }
    return out;
}

void hooks_install() {
    // Installs the hooks for the modules of the fixture's node model. They run for whichever node
    // holds the module, and tell the nodes apart with node_of_self.
    tm_hooks()["inj"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            // Each node schedules only its own steps, but under their index in the shared vector,
            // so the lookup on the way back needs no table per node. Steps added after this
            // invocation get no interrupt and would never run.
            for (size_t k = 0; k < g_script.size(); k++)
                if (g_script[k].node == node_of_self()) prim_intrpt_schedule_self(g_script[k].time, (int)k);
            if (g_begsim) g_begsim();
            return;
        }
        // The step runs in this module's context. That is why inject can send on stream 0 and
        // reach RSVP's input stream 1, as scenario_text wires it.
        if (prim_intrpt_type() == PRIMC_INTRPT_SELF) g_script[(size_t)prim_intrpt_code()].fn();
    };
    // Plays the receiver of everything RSVP sends down. It takes over the packet, the request ICI
    // and the route record, and has to dispose of all three because nobody else does. It accepts a
    // message without header, body or route record and records neutral values for what is missing.
    tm_hooks()["sink"] = [](TmHookCtx &) {
        if (prim_intrpt_type() != PRIMC_INTRPT_STRM) return;
        Packet *pk = prim_pk_get(prim_intrpt_strm());
        Ici *req = prim_intrpt_ici();
        RsvpT_Msg_Header *h = nullptr;
        RsvpT_Msg_Fields *f = nullptr;
        prim_pk_nfd_access(pk, RsvpC_Msg_Header_Field, &h);
        prim_pk_nfd_access(pk, RsvpC_Msg_Fields_Field, &f);
        int src = 0, dest = 0;
        void *route = nullptr;
        prim_ici_attr_get(req, "src_addr", &src);
        prim_ici_attr_get(req, "dest_addr", &dest);
        prim_ici_attr_get(req, "RSVP Packet Route Info", &route);
        auto *r = static_cast<RsvpT_Route_Info *>(route);
        // Everything needed is copied out here, before the route record, the ICI and the packet
        // are released below. The body text is made only for styles other than the Path kind, so a
        // Path leaves it empty.
        g_sent.push_back({prim_sim_time(), node_of_self(), h ? h->msg_type : 0, h ? h->msg_size : 0, (IpT_Address)src,
                          (IpT_Address)dest, f ? f->hop : 0u, r ? r->intf_index : -1, r ? r->next_hop : 0u,
                          f ? f->time_value : 0.0, f && f->style != RsvpC_Style_Path_Kind ? body_text(f) : ""});
        // The route record hangs on the ICI as a bare pointer, so it is freed by hand, and before
        // the ICI that leads to it is destroyed.
        if (r) prim_prg_mem_free(r);
        prim_ici_destroy(req);
        prim_pk_destroy(pk);
    };
    // Plays the application side. At the first invocation it registers the node's "tpal" record,
    // which makes this module the target of RSVP's upcalls; afterwards it turns each upcall into
    // one line of text. A node listed in g_no_tpal registers nothing, so that RSVP starts without
    // an application.
    tm_hooks()["app"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            if (g_no_tpal.count(node_of_self())) return;
            const Objid self = prim_id_self();
            auto *rec = nmu_pr_process_register(prim_topo_parent(self), self, prim_pro_self(), "tm_hook");
            nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "tpal", "module id", NmuPrC_Objid, self,
                            (const char *)NULL);
            return;
        }
        // An upcall is a remote interrupt that carries an ICI. Other interrupts are ignored, so
        // the reads below can count on an ICI being there.
        if (prim_intrpt_type() != PRIMC_INTRPT_REMOTE || prim_intrpt_ici() == nullptr) return;
        Ici *ind = prim_intrpt_ici();
        void *session = nullptr, *flow = nullptr, *senders = nullptr, *outgoing = nullptr;
        prim_ici_attr_get(ind, TpalC_Rsvp_Ind_Session, &session);
        prim_ici_attr_get(ind, TpalC_Rsvp_Ind_Flow, &flow);
        prim_ici_attr_get(ind, TpalC_Rsvp_Ind_Sender_List, &senders);
        prim_ici_attr_get(ind, TpalC_Rsvp_Ind_Outgoing_Traffic, &outgoing);
        std::string text;
        if (session) text += mt::dotted(static_cast<RsvpT_Session *>(session)->dest_addr);
        if (flow) text += " rate " + std::to_string((int)static_cast<RsvpT_Tspec *>(flow)->bucket_rate);
        auto *list = static_cast<PrgT_List *>(senders);
        for (int i = 0; list && i < prim_prg_list_size(list); i++)
            text += " sender " + mt::dotted(static_cast<RsvpT_Sender *>(prim_prg_list_access(list, i))->src_addr);
        text += outgoing ? " outgoing " + std::to_string((int)static_cast<RsvpT_Tspec *>(outgoing)->bucket_rate)
                         : " outgoing none";
        // The two kinds of upcall differ in who owns the records behind the ICI. For an error
        // upcall just the ICI is destroyed; freeing the session or the senders here as well would
        // release memory that RSVP still uses.
        if (prim_intrpt_code() == RsvpC_Ind_Resv_Error_Upcall_Code) {
            // The records are RSVP's: only the ICI is the receiver's.
            int objid = 0;
            prim_ici_attr_get(ind, TpalC_Rsvp_Ind_Sender_Objid, &objid);
            g_upcalls.push_back({prim_sim_time(), prim_intrpt_code(), text + " objid " + std::to_string(objid)});
            prim_ici_destroy(ind);
            return;
        }
        // The text holds copies of the values, so it stays valid after the next call disposes of
        // the ICI together with the records it points to.
        g_upcalls.push_back({prim_sim_time(), prim_intrpt_code(), text});
        rsvp_path_upcall_ici_dispose(ind);
    };
}

// ---- the scenario ----

struct NodeSpec {
    // Describes one router of the scenario. The defaults are the fixture node, so a case changes
    // only the members it is about.
    std::string name = "r";
    int gateway = 1;
    // The length of this vector also sets how many address rows node_text writes, while the node
    // model and the links are built for three interfaces. Keep three entries here.
    std::vector<int> rsvp = {1, 1, 0};  // RSVP status of interfaces 0 to 2
    std::string prefix = "10.0";        // interface k is <prefix>.k.1
};

std::string node_text(const NodeSpec &n) {
    std::string rows;
    for (size_t k = 0; k < n.rsvp.size(); k++)
        rows += std::string(k ? ", " : "") + R"({"address": ")" + n.prefix + "." + std::to_string(k) +
                R"(.1", "subnet mask": "255.255.255.0", "QoS info": [{"RSVP Info": [{"RSVP Status": )" +
                std::to_string(n.rsvp[k]) + "}]}]}";
    std::string ip = R"("gateway": )" + std::to_string(n.gateway) + R"(, "ip addr info": [)" + rows + "]";
    ip += R"(, "static routing table": [{"Destination Address": "10.0.9.0", "Subnet Mask": "255.255.255.0", )"
          R"("Next Hop": ")" +
          n.prefix + R"(.1.2"}])";
    // A node that is no gateway gets a default gateway on interface 0's subnet in addition to the
    // static route.
    if (n.gateway == 0) ip += R"(, "default gateway": ")" + n.prefix + R"(.0.2")";
    return R"({"name": ")" + n.name + R"(", "model": "rtr", "modules": {"ip": {)" + ip + "}}}";
}

// The "RSVP Protocol Parameters" of the node model, as the schema has them.
const std::string kRsvpParams = R"({"type": "compound", "row": {"Refresh Interval": 30.0, "Lifetime Multiplier": 3.0, )"
                                R"("Blockade Multiplier": 4.0, "Waiting Time": 1.0}, "default": [{}]})";

// Assembles the whole scenario as JSON text: the router model with RSVP and its hook modules, the
// extra streams, the nodes and their links. The attributes and more_modules arguments are pasted
// in after existing members, so when they are not empty they must start with a comma.
std::string scenario_text(const std::vector<NodeSpec> &nodes, const std::string &attributes,
                          const std::string &more_modules, const std::string &rsvp_params) {
    std::string model = ipscn::wired_model("rtr", "ip_router", 3,
                                           R"(, {"name": "rsvp", "process model": "rsvp", "attributes": )"
                                           R"({"RSVP Protocol Parameters": )" +
                                               rsvp_params +
                                               "}}, "
                                               R"({"name": "inj", "process model": "tm_hook"}, )"
                                               R"({"name": "sink", "process model": "tm_hook"}, )"
                                               R"({"name": "app", "process model": "tm_hook"})" +
                                               more_modules);
    // The extra streams are spliced in just before the last two characters of the model text, so
    // this depends on that text ending with the stream list's closing bracket and the model's
    // closing brace. Stream 0 from the encapsulation, stream 1 from "inj" and the output to "sink"
    // are the numbers that the hooks rely on.
    model.insert(model.size() - 2, R"(, {"src": "ip_encap", "src stream": 1, "dest": "rsvp", "dest stream": 0}, )"
                                   R"({"src": "inj", "src stream": 0, "dest": "rsvp", "dest stream": 1}, )"
                                   R"({"src": "rsvp", "src stream": 0, "dest": "sink", "dest stream": 0})");
    // Every interface has a link, to a switch of its own.
    std::vector<std::string> ns, links;
    // A node "r" gets a switch "sw_r" and the links "l_r0" to "l_r2". Nodes share no link, so two
    // nodes in one run never hear each other's messages.
    for (const auto &n : nodes) {
        ns.push_back(node_text(n));
        ns.push_back(R"({"name": "sw_)" + n.name + R"(", "model": "sw3"})");
        for (int k = 0; k < 3; k++)
            links.push_back(ipscn::link("l_" + n.name + std::to_string(k), n.name, k, "sw_" + n.name, k));
    }
    // The run lasts 200 s. The tests depend on this length: a step after it would not run, and
    // states with a lifetime of 90 s have time to expire before the end.
    return R"({"name": "t", "library": "stdmodels", "include": ["ip_node_models.json"], "attributes": {)"
           R"("duration": 200.0, "IP Interface Addressing Mode": "Manually Addressed")" +
           attributes + R"(}, "node_models": {)" + model + ", " + ipscn::switch_model(3) + R"(}, "nodes": [)" +
           ipscn::joined(ns) + R"(], "links": [)" + ipscn::joined(links) + "]}";
}

// Base of the tests here. A test queues steps with at(), then calls run(), then inspects the
// globals that the hooks have filled.
class RsvpProcess : public mt::FreshLibrary {
  protected:
    // The hooks report through globals, which would otherwise carry messages, upcalls and steps
    // from one test into the next.
    void SetUp() override {
        mt::FreshLibrary::SetUp();
        g_sent.clear();
        g_upcalls.clear();
        g_script.clear();
        g_no_tpal.clear();
        g_begsim = nullptr;
    }
    // The queued functions hold references to local variables of the test that has just returned.
    // They are dropped here so that no later run can call them.
    void TearDown() override {
        g_script.clear();
        g_begsim = nullptr;
        mt::FreshLibrary::TearDown();
    }
    // Reinstalls the hooks and builds a fresh scenario on each call, so a test may run several
    // times. It deliberately leaves g_script and the recorded globals alone: cases that share
    // steps queue them once, and cases that do not must clear them themselves.
    ipscn::Outcome run(const std::vector<NodeSpec> &nodes = {NodeSpec{}}, const std::string &attributes = "",
                       const std::string &more_modules = "", std::function<void(simk::RunOptions &)> tweak = nullptr) {
        hooks_install();
        return ipscn::run_text(scenario_text(nodes, attributes, more_modules, rsvp_params), {}, std::move(tweak));
    }
    // A test may replace the definition before it calls run, to see how the process takes an
    // incomplete one.
    std::string rsvp_params = kRsvpParams;
};

// Queues a function for the next run. It has to be called before run(), because "inj" schedules
// its steps at the first invocation. Whatever the function captures by reference must still exist
// when the run ends.
void at(double t, std::function<void()> fn, const std::string &node = "r") {
    g_script.push_back({t, node, std::move(fn)});
}

// ---- what a case hands RSVP and reads back ----

RsvpT_Session session_of(const char *dest, int port = 5000) { return {A(dest), port, 17}; }

// Builds the body of a Path with one sender. The sender's port 4000, the bucket size 10000 and the
// port 5000 from session_of are constants that the other helpers repeat, since a message finds its
// state only when its session and sender agree with those of the Path.
RsvpT_Msg_Fields *path_body(const char *dest, const char *sender, const char *hop, double rate = 50000.0,
                            double time_value = 30.0) {
    RsvpT_Msg_Fields *f = rsvp_msg_path_fields_mem_alloc();
    *f->session = session_of(dest);
    f->hop = A(hop);
    // With the parameter row's lifetime multiplier of 3, the default of 30 s gives a Path state 3
    // x 30 = 90 s to live after each refresh.
    f->time_value = time_value;
    const RsvpT_Sender s = {A(sender), 4000};
    const RsvpT_Tspec t = {rate, 10000.0};
    prim_prg_list_insert(f->descr_list, rsvp_sender_descr_create(&s, &t), PRGC_LISTPOS_TAIL);
    return f;
}

// A Resv body without a single descriptor. That is enough for the cases in which the message is
// forwarded as a datagram or finds no state.
RsvpT_Msg_Fields *resv_body(const char *dest, const char *hop) {
    const RsvpT_Session s = session_of(dest);
    return rsvp_msg_resv_fields_create(&s, A(hop), RsvpC_Style_Wild_Card);
}

// Hands "rsvp" packet of the type to the node's RSVP as IP's encapsulation
// would: received on the interface with that address.
void inject(int type, RsvpT_Msg_Fields *f, const char *received_on, const char *dgram_src, const char *dgram_dest) {
    // The size is worked out from the finished body and goes into both the header and the packet,
    // so the body must not be changed after this call. The body belongs to the packet from here
    // on, and the caller must not touch or free it.
    const int size = rsvp_msg_size_get(type, f);
    Packet *pk = rsvp_msg_packet_create(rsvp_msg_header_create(type, size), f, size);
    Ici *ind = prim_ici_create("ip_encap_ind_v4");
    prim_ici_attr_set(ind, "interface_received", (int)A(received_on));
    prim_ici_attr_set(ind, "src_addr", (int)A(dgram_src));
    prim_ici_attr_set(ind, "dest_addr", (int)A(dgram_dest));
    // The ICI is installed only around the send. Left installed, it would also go along with
    // whatever this module sends or schedules next.
    prim_ici_install(ind);
    prim_pk_send(pk, 0);
    prim_ici_install(nullptr);
}

// The usual Path of the tests. The sender is both the source of the datagram and the sender
// described in the body, and the destination is both the datagram's and the session's. Only the
// interface, the previous hop and the rate vary in most cases.
void path(const char *received_on, const char *hop, double rate = 50000.0, const char *dest = "10.0.9.5",
          const char *sender = "10.0.5.7") {
    inject(RsvpC_Msg_Path, path_body(dest, sender, hop, rate), received_on, sender, dest);
}

// A downcall as the application side sends it; every record new.
void downcall(int code, const char *dest, const char *sender, Objid rsvp_module) {
    // Which records go into the request depends on the code. A Sender request has session, sender
    // and Tspec; a Path Release has session and sender; Reserve and Reserve Release have session,
    // style and a descriptor without any sender.
    Ici *req = prim_ici_create(RsvpC_Req_Ici_Format);
    auto *s = rsvp_mem_session_alloc();
    *s = session_of(dest);
    prim_ici_attr_set(req, RsvpC_Req_Session, (void *)s);
    // The sender argument is read for these two codes only, so callers that reserve or release a
    // reservation may pass an empty one.
    if (code == RsvpC_Req_Sender_Code || code == RsvpC_Req_Path_Release_Code) {
        auto *snd = rsvp_mem_sender_alloc();
        *snd = {A(sender), 4000};
        prim_ici_attr_set(req, RsvpC_Req_Sender, (void *)snd);
    }
    if (code == RsvpC_Req_Sender_Code) {
        auto *t = rsvp_mem_tspec_alloc();
        *t = {50000.0, 10000.0};
        prim_ici_attr_set(req, RsvpC_Req_Flow, (void *)t);
    }
    if (code == RsvpC_Req_Reserve_Code || code == RsvpC_Req_Reserve_Release_Code) {
        const RsvpT_Tspec t = {50000.0, 10000.0};
        prim_ici_attr_set(req, RsvpC_Req_Style, RsvpC_Style_Wild_Card);
        prim_ici_attr_set(req, RsvpC_Req_Sender_Descr, (void *)rsvp_sender_descr_create(nullptr, &t));
    }
    prim_ici_install(req);
    // The request is scheduled for the current time and not forced, so RSVP handles it as an event
    // of its own after the running step has returned. The installed ICI travels with the
    // interrupt, which is why it is uninstalled right after.
    prim_intrpt_schedule_remote(prim_sim_time(), code, rsvp_module);
    prim_ici_install(nullptr);
}

Objid rsvp_mod(const std::string &node = "r") { return mt::obj(node + ".rsvp"); }

// Gives direct access to a state variable of the running RSVP process. The reference is live, so
// writing through it changes the process. The type is not checked against the variable, and the
// reference must not be used after the run.
template <class T>
T &svar(const char *name, const std::string &node = "r") {
    void *addr = nullptr;
    prim_ima_obj_svar_get(rsvp_mod(node), name, &addr);
    return *static_cast<T *>(addr);
}

// The list is the process's own and not a copy, so it may be read but its entries must not be kept
// beyond the step.
PrgT_List *path_states(const std::string &node = "r") { return svar<PrgT_List *>("path_state_list_ptr", node); }

// "in<index> <prev hop> active|replaced out[<intf>/<addr>...]" per Path state.
std::string path_states_text(const std::string &node = "r") {
    std::string out;
    PrgT_List *l = path_states(node);
    for (int i = 0; l && i < prim_prg_list_size(l); i++) {
        auto *p = static_cast<RsvpT_Path_State *>(prim_prg_list_access(l, i));
        out += (i ? "; " : "") + std::string("in") + std::to_string(p->in_intf_index) + " " + mt::dotted(p->prev_hop) +
               (p->replaced ? " replaced" : " active") + " out[";
        for (int k = 0; k < prim_prg_list_size(p->out_intf_list); k++) {
            auto *o = static_cast<RsvpT_Path_Out_Intf *>(prim_prg_list_access(p->out_intf_list, k));
            out += (k ? " " : "") + std::to_string(o->intf_index) + "/" + mt::dotted(o->intf_addr);
        }
        out += "]";
    }
    return out;
}

// Lists everything recorded so far, mainly to explain a failed expectation.
std::string sent_text() {
    std::string out;
    for (const auto &s : g_sent) {
        char line[200];
        // The temporary strings made by mt::dotted live until the end of this statement, so the
        // pointers taken from them are still valid while snprintf reads them.
        snprintf(line, sizeof line, "%s%.6f t%d %dB %s->%s hop %s if%d nh %s", out.empty() ? "" : "; ", s.time, s.type,
                 s.size, mt::dotted(s.src).c_str(), mt::dotted(s.dest).c_str(), mt::dotted(s.hop).c_str(), s.intf,
                 mt::dotted(s.next_hop).c_str());
        out += line;
    }
    return out;
}

std::vector<std::string> log_texts_with(const ipscn::Outcome &o, const std::string &part) {
    std::vector<std::string> out;
    for (const auto &l : o.logs)
        if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
}

// The values of a statistic of the node's RSVP, in write order.
std::vector<double> stat_values(const std::string &owner, const std::string &name) {
    // Collects only the written values and drops their times. The result is empty both when the
    // statistic does not exist and when nothing was written to it.
    std::vector<double> out;
    for (const auto &st : simk::stats_records())
        if (st.owner_name == owner && st.display_name == name)
            for (const auto &v : st.values) out.push_back(v.second);
    return out;
}

// Passed to run as the tweak by tests that compare the sequence of values a statistic received.
void record_all(simk::RunOptions &o) { o.record_all_values = true; }

// ---- start-up ----

TEST_F(RsvpProcess, StartsOnlyOnIpsSignal) {
    // The step is queued once and serves both cases, because the script is not cleared between
    // them. It compares the pointer published in the registry with the address of the process's
    // own variable: other processes must see later changes, which a copied value would not give
    // them.
    std::string seen;
    at(1.0, [&seen] {
        PrgT_List *found = prim_prg_list_create();
        nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "protocol", NmuPrC_String, "rsvp", (const char *)NULL);
        void *status = nullptr;
        if (prim_prg_list_size(found) == 1)
            nmu_pr_attr_get((NmuPrT_Process_Record *)prim_prg_list_access(found, 0), "RSVP Status", NmuPrC_Pointer,
                            &status);
        prim_prg_list_destroy(found);
        seen = "status " + std::to_string(svar<int>("rsvp_status")) +
               (status == &svar<int>("rsvp_status") ? " published" : " unpublished") +
               " 46:" + (ip_higher_layer_proto_name_find(46) ? ip_higher_layer_proto_name_find(46) : "none");
    });
    // With one RSVP interface the process starts, takes protocol number 46 and registers 15
    // statistics. With none it still publishes its status, as 0, but registers neither the
    // protocol nor a statistic.
    const struct {
        const char *what;
        std::vector<int> rsvp;
        const char *expected;
        size_t stats;
    } cases[] = {
        {"an interface with RSVP", {1, 0, 0}, "status 1 published 46:rsvp", 15},
        {"no interface with RSVP", {0, 0, 0}, "status 0 published 46:none", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        g_sent.clear();
        NodeSpec n;
        n.rsvp = c.rsvp;
        const ipscn::Outcome o = run({n});
        ASSERT_EQ(o.result.status, 0) << o.fatal();
        EXPECT_EQ(seen, c.expected);
        std::vector<std::string> names;
        // The statistics have two owners: the module "r.rsvp" and the network, which the scenario
        // names "t". The network's are picked by their "RSVP." prefix so that those of other
        // models stay out of the count.
        for (const auto &st : simk::stats_records())
            if (st.owner_name == "r.rsvp" || (st.owner_name == "t" && st.display_name.rfind("RSVP.", 0) == 0))
                names.push_back(st.display_name);
        ASSERT_EQ(names.size(), c.stats);
        if (c.stats == 0) {
            EXPECT_TRUE(stat_values("r.rsvp", "RSVP.Number of Blockade States").empty()) << "no refresh ran";
            continue;
        }
        const std::vector<std::string> order = {"RSVP.Path Messages Sent (packets/sec)",
                                                "RSVP.Path Messages Received (packets/sec)",
                                                "RSVP.Resv Messages Sent (packets/sec)",
                                                "RSVP.Resv Messages Received (packets/sec)",
                                                "RSVP.Resv Conf Messages Sent (packets/sec)",
                                                "RSVP.Resv Conf Messages Received (packets/sec)",
                                                "RSVP.Total RSVP Traffic Sent (packets/sec)",
                                                "RSVP.Total RSVP Traffic Received (packets/sec)",
                                                "RSVP.Number of Successful Requests",
                                                "RSVP.Number of Rejected Requests",
                                                "RSVP.Number of Path States",
                                                "RSVP.Number of Resv States",
                                                "RSVP.Number of Blockade States",
                                                "RSVP.RSVP Control Traffic Received (packets/sec)",
                                                "RSVP.RSVP Control Traffic Sent (packets/sec)"};
        // Compares the order of registration as well as the names. The last two entries are the
        // network-wide ones.
        EXPECT_EQ(names, order);
    }
}

// The lookups of the node's IP, PIM-SM and adaptation-layer records: one IP
// record, at most one of the others; extra records registered by a module
// of the node end the run.
TEST_F(RsvpProcess, LookupsOfTheNodesRecords) {
    // The number of extra records depends on what the node already has. IP has its own record and
    // "app" registers one for "tpal", so one more makes two. Nothing registers "pim" in the
    // fixture, so two are needed to provoke the error.
    const struct {
        const char *what;
        const char *protocol;
        int extra;  // records the "more" module registers
        const char *fatal;
    } cases[] = {
        {"two IP records", "ip", 1, "Error: Zero or several IP processes found in the local node"},
        {"two PIM records", "pim", 2, "Several PIM processes found in the local node"},
        {"two TPAL records", "tpal", 1, "Error: Several TPAL processes found in the local node"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The hook below captures nothing, so it reads the case's values from these statics. They
        // have to be set before the run, because the hook uses them at its first invocation.
        static const char *protocol;
        static int extra;
        protocol = c.protocol;
        extra = c.extra;
        tm_hooks()["more"] = [](TmHookCtx &h) {
            if (h.invocation != 0) return;
            for (int k = 0; k < extra; k++) {
                const Objid self = prim_id_self();
                auto *rec = nmu_pr_process_register(prim_topo_parent(self), self, prim_pro_self(), "tm_hook");
                nmu_pr_attr_set(rec, "protocol", NmuPrC_String, protocol, (const char *)NULL);
            }
        };
        const ipscn::Outcome o = run({NodeSpec{}}, "", R"(, {"name": "more", "process model": "tm_hook"})");
        EXPECT_EQ(o.result.status, 1);
        // The two empty strings are part of the expectation: the fatal message has four lines, of
        // which these lookups fill the first two.
        EXPECT_EQ(o.result.fatal_lines, (std::vector<std::string>{"Error in RSVP process", c.fatal, "", ""}));
        tm_hooks().erase("more");
    }
    // Without TPAL and PIM-SM records the process runs with none.
    g_no_tpal = {"r"};
    std::string seen;
    at(1.0, [&seen] {
        // Reads the process's variables directly. With no TPAL record the application's object id
        // is invalid, and with no PIM-SM record both multicast pointers are null.
        seen =
            std::string(svar<Objid>("rsvp_appl_intf_objid") == PRIMC_OBJID_INVALID ? "no tpal" : "tpal") +
            (svar<PrgT_List *>("mcast_rte_table_lptr") == nullptr && svar<PrgT_List *>("dsgn_rtr_list_ptr") == nullptr
                 ? " no pim"
                 : " pim");
    });
    const ipscn::Outcome o = run();
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    EXPECT_EQ(seen, "no tpal no pim");
}

TEST_F(RsvpProcess, MissingProtocolParametersEndTheRun) {
    // The first definition has no "default", so the compound attribute has no row at all. The
    // second has a row that lacks one value. The process must name the attribute in one case and
    // the missing value in the other.
    const struct {
        const char *what, *definition, *line;
    } cases[] = {
        {"no row", R"({"type": "compound", "row": {"Refresh Interval": 30.0}})",
         "Unable to get the attribute \"RSVP Protocol Parameters\"."},
        {"no Waiting Time",
         R"({"type": "compound", "row": {"Refresh Interval": 30.0, "Lifetime Multiplier": 3.0, )"
         R"("Blockade Multiplier": 4.0}, "default": [{}]})",
         "Unable to get \"Waiting Time\" from the attribute \"RSVP Protocol Parameters\"."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Takes effect because scenario_text is built anew from this member at each run.
        rsvp_params = c.definition;
        const ipscn::Outcome o = run();
        EXPECT_EQ(o.result.status, 1);
        EXPECT_EQ(o.result.fatal_lines, (std::vector<std::string>{"Error in RSVP process", c.line}));
    }
}

// ---- refresh ----

// Each node draws its period once in [0.5, 1.5) x "Refresh Interval"; a
// local sender's Path is refreshed exactly at that period. With "RSVP Sim
// Efficiency" no refresh is ever scheduled and nothing expires.
TEST_F(RsvpProcess, RefreshPeriodIsTheNodesOwn) {
    // Both downcalls are made from node "r", as steps belong to "r" unless told otherwise; the
    // module's object id decides which RSVP gets the request. The steps queued here serve both
    // passes of the loop.
    at(0.5, [] {
        downcall(RsvpC_Req_Sender_Code, "10.0.9.5", "10.0.0.1", rsvp_mod("r"));
        downcall(RsvpC_Req_Sender_Code, "10.0.9.5", "10.1.0.1", rsvp_mod("s"));
    });
    // Nobody repeats this Path. With a lifetime of 90 s it is over at about 91 s, long before the
    // states are read at 199 s.
    at(1.0, [] { path("10.0.0.1", "10.0.0.2"); });  // a state that expires unless refreshed from upstream
    for (bool efficiency : {false, true}) {
        SCOPED_TRACE(efficiency);
        g_sent.clear();
        NodeSpec s;
        s.name = "s";
        s.prefix = "10.1";
        std::string left;
        static double timers[2];
        // Queued anew in each pass since it writes into a variable of that pass, and removed again
        // after the run. It fires 1 s before the end of the run.
        at(199.0, [&left] {
            left = path_states_text();
            timers[0] = svar<double>("refresh_timer", "r");
            timers[1] = svar<double>("refresh_timer", "s");
        });
        const ipscn::Outcome o =
            run({NodeSpec{}, s}, std::string(R"(, "RSVP Sim Efficiency": )") + (efficiency ? "true" : "false"));
        // Removes the step at 199 s, which refers to a variable of this pass. The next pass would
        // otherwise run it again and write to a variable that no longer exists.
        g_script.pop_back();
        ASSERT_EQ(o.result.status, 0) << o.fatal();
        std::map<std::string, std::vector<double>> times;
        for (const auto &m : g_sent)
            if (m.src == A("10.0.0.1") || m.src == A("10.1.0.1")) times[m.node].push_back(m.time);
        // With the efficiency option on, the message that answers the request at 0.5 s is the only
        // one each sender gets, and the Path nobody repeated is still there at 199 s.
        if (efficiency) {
            EXPECT_EQ(times["r"], (std::vector<double>{0.5}));
            EXPECT_EQ(times["s"], (std::vector<double>{0.5}));
            EXPECT_NE(left.find("in0 10.0.0.2 active"), std::string::npos) << "nothing expires: " << left;
            continue;
        }
        int i = 0;
        for (const char *node : {"r", "s"}) {
            // The first refresh is at R: the process started at 0.
            const std::vector<double> &t = times[node];
            ASSERT_GE(t.size(), 3u) << node;
            // Entry 0 is the message at 0.5 s, sent at once. Entry 1 is the first refresh, and
            // with a 30 s interval the drawn period lies in [0.5 x 30, 1.5 x 30), that is 15 to 45
            // s. Even the longest period leaves room for refreshes at about 45, 90, 135 and 180 s,
            // so three entries are the least to expect.
            EXPECT_GE(t[1], 15.0) << node;
            EXPECT_LT(t[1], 45.0) << node;
            // As the process starts at 0, the time of the first refresh is itself the period, and
            // later messages must be spaced by just that much. A new draw per refresh would fail
            // here.
            for (size_t k = 2; k < t.size(); k++) EXPECT_NEAR(t[k] - t[k - 1], t[1], 1e-9) << node << " " << k;
            EXPECT_NEAR(timers[i], t[1], 1e-9) << node;
            i++;
        }
        // Holds only if each node makes its own draw; a shared value would make the nodes refresh
        // in step.
        EXPECT_NE(timers[0], timers[1]);
        EXPECT_EQ(left.find("10.0.0.2"), std::string::npos) << "the upstream state expired: " << left;
    }
}

// ---- Path ----

// Received Paths of one sender towards 10.0.9.5 (routed through interface
// 1, next hop 10.0.1.2): forwarded when new or changed, only kept alive
// when refreshed unchanged, taken over by another interface, dropped
// without a route, told to the application at the destination.
TEST_F(RsvpProcess, UnicastPathsAreForwardedWhenNewOrChanged) {
    // The states are keyed by the time of the step that noted them. The same literals are used to
    // store and to look up, so comparing doubles for equality is harmless.
    std::map<double, std::string> states;
    auto note_states = [&states](double t) { at(t, [&states, t] { states[t] = path_states_text(); }); };
    // This Path is new, so it creates a state and is sent on through interface 1 at once.
    at(1.0, [] { path("10.0.0.1", "10.0.0.2"); });
    note_states(1.5);
    // The same Path again changes nothing, so no message leaves at 2 s. Only the expiry moves, to
    // 2 + 3 x 30 = 92 s, which the next step reads from the state.
    at(2.0, [] { path("10.0.0.1", "10.0.0.2"); });
    at(2.5, [] {
        auto *p = static_cast<RsvpT_Path_State *>(prim_prg_list_access(path_states(), 0));
        EXPECT_DOUBLE_EQ(p->expiry_time, 2.0 + 3.0 * 30.0) << "a refresh sets the expiry only";
    });
    // A new previous hop counts as a change and so does a new rate in the next step. Each updates
    // the one existing state and sends the Path on again.
    at(3.0, [] { path("10.0.0.1", "10.0.0.3"); });
    at(4.0, [] { path("10.0.0.1", "10.0.0.3", 60000.0); });
    // The same sender now arrives on another interface. The new state takes over the outgoing
    // interface, and the old one stays in the list, marked as replaced and with no out-interface.
    // The new state lasts until 5 + 90 = 95 s, which is why nothing may be sent after 100 s.
    at(5.0, [] { path("10.0.2.1", "10.0.2.2", 60000.0); });
    note_states(5.5);
    at(6.0, [] { path("10.0.0.1", "10.0.0.4", 60000.0); });  // changed, but its state is replaced
    at(7.0, [] { path("10.0.0.1", "10.0.0.2", 50000.0, "10.0.8.5"); });
    at(8.0, [] {
        RsvpT_Msg_Fields *f = path_body("10.0.1.1", "10.0.5.7", "10.0.0.2");
        // The Tspec that arrives in the message goes to the application as the outgoing traffic of
        // the upcall, separate from the sender's own. The values 20000 and 50000 differ so that
        // the expected text shows which is which.
        f->incoming_tspec = rsvp_mem_tspec_alloc();
        *f->incoming_tspec = {20000.0, 1000.0};
        inject(RsvpC_Msg_Path, f, "10.0.0.1", "10.0.5.7", "10.0.1.1");
    });
    note_states(9.0);
    const ipscn::Outcome o = run({NodeSpec{}}, "", "", record_all);
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    std::string early;
    // Only the first 10 s are compared exactly. The earliest refresh can come at 15 s, and its
    // time depends on the random draw.
    for (const auto &m : g_sent)
        if (m.time < 10.0) {
            char line[160];
            snprintf(line, sizeof line, "%s%g t%d %dB hop %s if%d nh %s", early.empty() ? "" : "; ", m.time, m.type,
                     m.size, mt::dotted(m.hop).c_str(), m.intf, mt::dotted(m.next_hop).c_str());
            early += line;
        }
    EXPECT_EQ(early,
              "1 t1 84B hop 10.0.1.1 if1 nh 10.0.1.2; 3 t1 84B hop 10.0.1.1 if1 nh 10.0.1.2; "
              "4 t1 84B hop 10.0.1.1 if1 nh 10.0.1.2; 5 t1 84B hop 10.0.1.1 if1 nh 10.0.1.2");
    EXPECT_EQ(states[1.5], "in0 10.0.0.2 active out[1/10.0.1.1]");
    EXPECT_EQ(states[5.5], "in0 10.0.0.3 replaced out[]; in2 10.0.2.2 active out[1/10.0.1.1]");
    // The state replaced at 5 s was updated at 6 s and shows an out-interface again, yet no
    // message was sent at 6 s. The last state belongs to the node's own address and has nowhere to
    // forward to.
    EXPECT_EQ(states[9.0],
              "in0 10.0.0.4 replaced out[1/10.0.1.1]; in2 10.0.2.2 active out[1/10.0.1.1]; "
              "in0 10.0.0.2 active out[]")
        << "no state for 10.0.8.5; the local destination's state stays";
    EXPECT_EQ(log_texts_with(o, "packet for the destination 10.0.8.5").size(), 1u);
    ASSERT_EQ(g_upcalls.size(), 1u);
    EXPECT_EQ(g_upcalls[0].time, 8.0);
    EXPECT_EQ(g_upcalls[0].code, RsvpC_Ind_Path_Upcall_Code);
    EXPECT_EQ(g_upcalls[0].text, "10.0.1.1 rate 50000 sender 10.0.5.7 outgoing 20000");
    // Expired without refresh; a replaced state is never sent again.
    for (const auto &m : g_sent) EXPECT_LT(m.time, 100.0) << sent_text();
}

// ---- PathTear ----

TEST_F(RsvpProcess, PathTearRemovesTheStateAndPassesItOn) {
    std::map<double, std::string> states;
    auto note_states = [&states](double t) { at(t, [&states, t] { states[t] = path_states_text(); }); };
    // A local sender's state, made by the request and not by a received message. Its release one
    // second later must remove it and send a Path Tear downstream.
    at(1.0, [] { downcall(RsvpC_Req_Sender_Code, "10.0.9.5", "10.0.0.1", rsvp_mod()); });
    note_states(1.5);
    at(2.0, [] { downcall(RsvpC_Req_Path_Release_Code, "10.0.9.5", "10.0.0.1", rsvp_mod()); });
    note_states(2.5);
    // A received Path, taken over by another interface, then torn on both.
    at(3.0, [] { path("10.0.0.1", "10.0.0.2"); });
    // Interface 2 takes the sender over, so two states exist when the tears arrive: a replaced one
    // for interface 0 and an active one for interface 2.
    at(4.0, [] { path("10.0.2.1", "10.0.2.2"); });
    // This tear matches the replaced state. It is removed without a message, because the active
    // state still serves the same downstream path.
    at(5.0, [] {
        inject(RsvpC_Msg_Path_Tear, path_body("10.0.9.5", "10.0.5.7", "10.0.0.2"), "10.0.0.1", "10.0.5.7", "10.0.9.5");
    });
    note_states(5.5);
    // This tear matches the active state, so here the Path Tear does go on through interface 1.
    // The repetition at 7 s finds nothing and is only logged.
    at(6.0, [] {
        inject(RsvpC_Msg_Path_Tear, path_body("10.0.9.5", "10.0.5.7", "10.0.2.2"), "10.0.2.1", "10.0.5.7", "10.0.9.5");
    });
    note_states(6.5);
    at(7.0, [] {
        inject(RsvpC_Msg_Path_Tear, path_body("10.0.9.5", "10.0.5.7", "10.0.2.2"), "10.0.2.1", "10.0.5.7", "10.0.9.5");
    });
    const ipscn::Outcome o = run();
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    // A local sender has no receiving interface or previous hop. The state then shows -50 as its
    // index and the no-address value as its hop.
    EXPECT_EQ(states[1.5], "in-50 " + mt::dotted(RsvpC_No_Address) + " active out[1/10.0.1.1]");
    EXPECT_EQ(states[2.5], "");
    EXPECT_EQ(states[5.5], "in2 10.0.2.2 active out[1/10.0.1.1]") << "the replaced state goes silently";
    EXPECT_EQ(states[6.5], "");
    std::string tears;
    for (const auto &m : g_sent)
        if (m.type == RsvpC_Msg_Path_Tear)
            tears += std::to_string((int)m.time) + ":" + std::to_string(m.size) + "B if" + std::to_string(m.intf) + " ";
    // Two tears for five steps that touch a sender's state: the release at 2 s and the active
    // state's tear at 6 s. The ones at 5 s and 7 s pass nothing on.
    EXPECT_EQ(tears, "2:76B if1 6:76B if1 ");
    EXPECT_EQ(log_texts_with(o, "received a Path Tear message").size(), 1u) << "the tear at 7 has no state";
}

// ---- interfaces with RSVP off ----

// A Resv or Resv Tear that arrives on interface 2 (RSVP off) is a plain
// datagram: forwarded unchanged by the unicast route, or destroyed at its
// destination; a Path there is processed.
TEST_F(RsvpProcess, ResvOnAnInterfaceWithoutRsvpIsForwardedAsADatagram) {
    at(1.0, [] { inject(RsvpC_Msg_Resv, resv_body("10.0.5.7", "10.0.2.9"), "10.0.2.1", "10.0.2.9", "10.0.9.5"); });
    // This one is addressed to the node's own interface 2. There is nowhere to forward it, so it
    // must vanish without a message.
    at(2.0, [] { inject(RsvpC_Msg_Resv_Tear, resv_body("10.0.5.7", "10.0.2.9"), "10.0.2.1", "10.0.2.9", "10.0.2.1"); });
    at(3.0, [] { path("10.0.2.1", "10.0.2.2"); });
    std::string states;
    at(3.5, [&states] { states = path_states_text(); });
    const ipscn::Outcome o = run({NodeSpec{}}, "", "", record_all);
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    // At least two, because the Path state also causes refreshes later in the run. Only the first
    // two messages have fixed times.
    ASSERT_GE(g_sent.size(), 2u) << sent_text();
    EXPECT_EQ(g_sent[0].type, RsvpC_Msg_Resv);
    EXPECT_EQ(g_sent[0].time, 1.0);
    EXPECT_EQ(mt::dotted(g_sent[0].src) + " " + mt::dotted(g_sent[0].dest) + " " + mt::dotted(g_sent[0].hop) + " if" +
                  std::to_string(g_sent[0].intf) + " " + mt::dotted(g_sent[0].next_hop),
              "10.0.2.9 10.0.9.5 10.0.2.9 if1 10.0.1.2")
        << "unchanged, by the route to its destination";
    EXPECT_EQ(g_sent[1].type, RsvpC_Msg_Path);
    EXPECT_EQ(g_sent[1].time, 3.0) << "the Resv Tear to this node went nowhere";
    EXPECT_EQ(states, "in2 10.0.2.2 active out[1/10.0.1.1]");
    // One forwarded message writes a 1 and then a 0, as a rate statistic needs, so the forwarded
    // Resv counts as sent exactly once.
    EXPECT_EQ(stat_values("r.rsvp", "RSVP.Resv Messages Sent (packets/sec)"), (std::vector<double>{1.0, 0.0}));
}

// ---- what no state serves, and the stand-ins of the reservation states ----

TEST_F(RsvpProcess, MessagesNoStateServesAreCountedAndDestroyed) {
    at(1.0, [] { path("10.0.7.1", "10.0.7.2"); });  // no interface has 10.0.7.1
    at(2.0, [] {
        inject(RsvpC_Msg_Path_Error, path_body("10.0.9.5", "10.0.5.7", "10.0.0.2"), "10.0.0.1", "10.0.5.7", "10.0.9.5");
    });
    // The type is a bare number with no constant from the header. It must be handled like the
    // other messages that no state serves, and not stop the run.
    at(3.0, [] { inject(9, path_body("10.0.9.5", "10.0.5.7", "10.0.0.2"), "10.0.0.1", "10.0.5.7", "10.0.9.5"); });
    at(4.0, [] {
        for (int type : {RsvpC_Msg_Resv, RsvpC_Msg_Resv_Tear, RsvpC_Msg_Resv_Error, RsvpC_Msg_Resv_Confirm})
            inject(type, resv_body("10.0.5.7", "10.0.1.2"), "10.0.1.1", "10.0.1.2", "10.0.1.1");
        downcall(RsvpC_Req_Reserve_Code, "10.0.1.1", "", rsvp_mod());
        downcall(RsvpC_Req_Reserve_Release_Code, "10.0.1.1", "", rsvp_mod());
    });
    // The question mark is there so that the comparison with an empty string fails if the step at
    // 5 s never ran.
    std::string states = "?";
    at(5.0, [&states] { states = path_states_text(); });
    const ipscn::Outcome o = run({NodeSpec{}}, "", "", record_all);
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    EXPECT_EQ(states, "");
    EXPECT_TRUE(g_sent.empty()) << sent_text();
    EXPECT_EQ(
        log_texts_with(o, "received a message on an unknown\n interface. The interface address is\n 10.0.7.1").size(),
        1u);
    // Each counted message writes a 1 and a 0. Three pairs here are the Path, the Path Error and
    // the unknown type; the three pairs for Resv are the Resv, the Resv Tear and the Resv Error;
    // the confirmation has a statistic of its own with one pair.
    EXPECT_EQ(stat_values("r.rsvp", "RSVP.Path Messages Received (packets/sec)"),
              (std::vector<double>{1.0, 0.0, 1.0, 0.0, 1.0, 0.0}));
    EXPECT_EQ(stat_values("r.rsvp", "RSVP.Resv Messages Received (packets/sec)").size(), 6u);
    EXPECT_EQ(stat_values("r.rsvp", "RSVP.Resv Conf Messages Received (packets/sec)").size(), 2u);
}

// Before IP's signal (here it never comes: no interface has RSVP) a
// datagram and a request are disposed of and the process keeps waiting.
TEST_F(RsvpProcess, EventsBeforeTheStartAreDisposedOf) {
    at(1.0, [] {
        path("10.0.0.1", "10.0.0.2");
        downcall(RsvpC_Req_Sender_Code, "10.0.9.5", "10.0.0.1", rsvp_mod());
        downcall(RsvpC_Req_Reserve_Code, "10.0.9.5", "", rsvp_mod());
    });
    // Starts at a value the process does not use here, so a status of 0 is known to have been read
    // from it.
    int status = -1;
    at(2.0, [&status] { status = svar<int>("rsvp_status"); });
    NodeSpec n;
    // With RSVP off on all interfaces the start signal does not come, and the events at 1 s meet a
    // process that is still waiting.
    n.rsvp = {0, 0, 0};
    const ipscn::Outcome o = run({n});
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(g_sent.empty());
}

// ---- diagnostics ----

TEST_F(RsvpProcess, DiagPrintsTheStatesATraceAsks) {
    // The active trace label selects what the diagnostic prints. The last case has no label and
    // expects the usage hint, whose text is a format string with two places for the process id.
    const struct {
        const char *label;
        const char *expected;
    } cases[] = {
        {"rsvp_path", "10.0.9.5"},
        {"rsvp_resv", "\n\n"},
        {"",
         "Use \"proldiag %d rsvp_path\" to view Path states created on the node,\n and \"proldiag %d rsvp_resv\" "
         "to view Reservation and Blockade strates created at the node.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Static because the step that fills them captures nothing. They are reset or overwritten
        // in each case.
        static std::string printed;
        static int id;
        printed.clear();
        at(1.0, [] { path("10.0.0.1", "10.0.0.2"); });
        at(2.0, [] {
            PrgT_List *found = prim_prg_list_create();
            nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "protocol", NmuPrC_String, "rsvp", (const char *)NULL);
            Prohandle rsvp{};
            nmu_pr_attr_get((NmuPrT_Process_Record *)prim_prg_list_access(found, 0), "process handle", NmuPrC_Prohandle,
                            &rsvp);
            prim_prg_list_destroy(found);
            // The id is known only inside the run, so it is kept for building the expected hint
            // afterwards.
            id = prim_pro_id(rsvp);
            // The capture is opened just around the diagnostic call, so that nothing else the run
            // prints ends up in the compared text.
            testing::internal::CaptureStdout();
            prim_pro_diag(rsvp);
            printed = testing::internal::GetCapturedStdout();
        });
        std::vector<std::string> labels;
        if (c.label[0]) labels.push_back(c.label);
        const ipscn::Outcome o = run({NodeSpec{}}, "", "", [&labels](simk::RunOptions &opt) {
            opt.trace_labels = labels;
            // Takes the trace lines that the active label lets through and discards them, as only
            // the diagnostic's own output matters.
            opt.odb_sink = [](const std::string &) {};
        });
        // Each case queues its steps again, so the old ones must go or the Path and the diagnostic
        // would run twice in the next case.
        g_script.clear();
        ASSERT_EQ(o.result.status, 0) << o.fatal();
        if (c.label[0]) {
            EXPECT_NE(printed.find(c.expected), std::string::npos) << printed;
            EXPECT_EQ(printed.find("proldiag"), std::string::npos) << printed;
            continue;
        }
        char text[400];
        snprintf(text, sizeof text, c.expected, id, id);
        EXPECT_EQ(printed, text);
    }
}

// ---- multicast Paths on PIM-SM records ----

// The node's PIM-SM records as a test builds them: a "pim" module
// publishes its route entries and designated-router list in the registry
// and the RP table as the data definition, at the begin-simulation
// invocation, and frees them when the run ends.
struct RouteSpec {
    const char *source;
    // A 1 marks an entry of the shared tree, a 0 an entry for one source.
    int wc, in_intf;
    std::vector<int> outs;
};
struct PimRecords {
    std::vector<RouteSpec> routes;
    std::vector<IpT_Pim_Sm_Dr_Entry> drs;  // copied into the published list
    IpT_Address group = 0, rp = 0;
};
// Read by the "pim" hook when the simulation begins, so a test fills it before the run. Later
// changes to it have no effect on that run.
PimRecords g_pim;
// The published lists themselves. RSVP works on these very pointers, so a step that alters
// g_pim_routes during a run changes the routes that RSVP sees.
PrgT_List *g_pim_routes, *g_pim_drs, *g_pim_rps;

// The entry's out-interface table gets one new record for each interface listed, so the entry owns
// all it refers to and can be released as a whole.
IpT_Pim_Sm_Rte_Entry *route_entry(const RouteSpec &r) {
    IpT_Pim_Sm_Rte_Entry *e = ip_pim_sm_rte_entry_alloc();
    e->grp_addr = A("224.1.1.1");
    e->src_addr = A(r.source);
    // Both bits are set together: a wildcard entry here is always one on the tree rooted at the
    // RP.
    e->wc_bit = e->rpt_bit = r.wc;
    e->in_intf = r.in_intf;
    for (int o : r.outs) {
        IpT_Pim_Sm_Out_Intf_Table_Entry *oe = ip_pim_sm_out_intf_table_entry_alloc();
        oe->intf_index = o;
        prim_prg_list_insert(e->out_intf_table, oe, PRGC_LISTPOS_TAIL);
    }
    return e;
}

// Installs the pair of hooks that publish and release the PIM-SM records. A scenario needs a
// module named "pim" for them to run.
void pim_hooks_install() {
    tm_hooks()["pim"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        g_pim_routes = prim_prg_list_create();
        for (const auto &r : g_pim.routes) prim_prg_list_insert(g_pim_routes, route_entry(r), PRGC_LISTPOS_TAIL);
        g_pim_drs = prim_prg_list_create();
        for (const auto &d : g_pim.drs) {
            // The list gets an allocated copy, because the release hook gives each entry back
            // through its deallocation function. An entry pointing into g_pim.drs could not be
            // released that way.
            IpT_Pim_Sm_Dr_Entry *e = ip_pim_sm_dr_entry_alloc();
            *e = d;
            prim_prg_list_insert(g_pim_drs, e, PRGC_LISTPOS_TAIL);
        }
        g_pim_rps = prim_prg_list_create();
        IpT_Pim_Sm_Rp_Info *rp = ip_pim_sm_rp_info_alloc();
        rp->grp_addr = A("224.1.1.1");
        rp->rp_addr = g_pim.rp;
        prim_prg_list_insert(g_pim_rps, rp, PRGC_LISTPOS_TAIL);
        // The RP table is published through the data definition, whereas the routes and the
        // designated routers hang on the registry record below.
        nmu_data_def_entry_insert("IP Multicast Information", "RP Information Table", g_pim_rps);
        const Objid self = prim_id_self();
        auto *rec = nmu_pr_process_register(prim_topo_parent(self), self, prim_pro_self(), "tm_hook");
        nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "pim", "multicast route table", NmuPrC_Pointer,
                        (void *)g_pim_routes, "multicast dr list", NmuPrC_Pointer, (void *)g_pim_drs,
                        (const char *)NULL);
    };
    // Runs when the module is released, after RSVP has had its last use of the lists. The entries
    // are taken off one by one and freed before the lists themselves are destroyed.
    tm_hooks()["pim:release"] = [](TmHookCtx &) {
        while (prim_prg_list_size(g_pim_routes) > 0)
            ip_pim_sm_rte_entry_dealloc(
                static_cast<IpT_Pim_Sm_Rte_Entry *>(prim_prg_list_remove(g_pim_routes, PRGC_LISTPOS_HEAD)));
        while (prim_prg_list_size(g_pim_drs) > 0)
            ip_pim_sm_dr_entry_dealloc(
                static_cast<IpT_Pim_Sm_Dr_Entry *>(prim_prg_list_remove(g_pim_drs, PRGC_LISTPOS_HEAD)));
        while (prim_prg_list_size(g_pim_rps) > 0)
            ip_pim_sm_rp_info_dealloc(
                static_cast<IpT_Pim_Sm_Rp_Info *>(prim_prg_list_remove(g_pim_rps, PRGC_LISTPOS_HEAD)));
        for (PrgT_List *l : {g_pim_routes, g_pim_drs, g_pim_rps}) prim_prg_list_destroy(l);
    };
}

class RsvpMulticast : public RsvpProcess {
  protected:
    void SetUp() override {
        RsvpProcess::SetUp();
        g_pim = PimRecords{};
        g_pim.rp = A("10.0.9.9");
    }
    // Runs the fixture node with a "pim" module added. The records in g_pim and the hooks must be
    // in place first, since RSVP looks them up as it starts.
    ipscn::Outcome run_with_pim(std::function<void(simk::RunOptions &)> tweak = nullptr) {
        pim_hooks_install();
        return run({NodeSpec{}}, "", R"(, {"name": "pim", "process model": "tm_hook"})", std::move(tweak));
    }
    // A multicast Path of sender to 224.1.1.1 with the datagram's
    // destination dgram_dest.
    static void mpath(const char *received_on, const char *hop, const char *sender, const char *dgram_dest) {
        // The session is always the group, but the datagram may be addressed to one router. That
        // difference is what distinguishes a Path on its way to the RP from one that follows the
        // tree.
        inject(RsvpC_Msg_Path, path_body("224.1.1.1", sender, hop), received_on, sender, dgram_dest);
    }
};

std::string sent_line(const Sent &m) {
    char line[160];
    snprintf(line, sizeof line, "%g t%d %s->%s hop %s if%d", m.time, m.type, mt::dotted(m.src).c_str(),
             mt::dotted(m.dest).c_str(), mt::dotted(m.hop).c_str(), m.intf);
    return line;
}

// The limit keeps refreshes out of the comparison. They start at 15 s at the earliest and their
// times are random.
std::string sent_lines(double before) {
    std::string out;
    for (const auto &m : g_sent)
        if (m.time < before) out += (out.empty() ? "" : "; ") + sent_line(m);
    return out;
}

// At the sender's first-hop router (the sender 10.0.0.7 on interface 0's
// subnet): not the designated router there, the Path is dropped; the DR
// with the RP elsewhere and no shortest-path entry sends it by unicast to
// the RP; with no route to the RP it has nowhere to go.
TEST_F(RsvpMulticast, FirstHopRouterSendsThePathTowardsTheRp) {
    // The first case fails because the node is not the designated router, the last because no
    // route leads to 10.0.8.8. Only the middle one produces a state and a message.
    const struct {
        int is_dr;
        const char *rp;
    } cases[] = {{0, "10.0.9.9"}, {1, "10.0.9.9"}, {1, "10.0.8.8"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.is_dr) + " " + c.rp);
        const int is_dr = c.is_dr;
        const bool rp_reachable = std::string(c.rp) == "10.0.9.9";
        g_sent.clear();
        g_script.clear();
        g_pim.rp = A(c.rp);
        // Names the node's own interface 0, on whose subnet the sender lives, and says whether
        // this node is the designated router there.
        g_pim.drs = {{A("10.0.0.1"), is_dr, 0}};
        at(1.0, [] { mpath("10.0.0.1", "10.0.0.7", "10.0.0.7", "224.1.1.1"); });
        std::string states, target;
        at(1.5, [&states, &target] {
            states = path_states_text();
            PrgT_List *l = path_states();
            if (prim_prg_list_size(l) > 0)
                target = mt::dotted(static_cast<RsvpT_Path_State *>(prim_prg_list_access(l, 0))->ucast_target);
        });
        const ipscn::Outcome o = run_with_pim();
        ASSERT_EQ(o.result.status, 0) << o.fatal();
        if (!is_dr || !rp_reachable) {
            EXPECT_EQ(states, "");
            EXPECT_EQ(sent_lines(2.0), "");
            EXPECT_EQ(log_texts_with(o, "packet for the destination 224.1.1.1").size(), 1u);
            // With an unreachable RP there are two log entries, one for the RP and one for the
            // group. A node that is not the designated router never looks for a route to the RP
            // and logs the group only.
            EXPECT_EQ(log_texts_with(o, "packet for the destination 10.0.8.8").size(), rp_reachable ? 0u : 1u);
            continue;
        }
        EXPECT_EQ(states, "in0 10.0.0.7 active out[1/10.0.1.1]");
        EXPECT_EQ(target, "10.0.9.9") << "the unicast target is the RP";
        // The message keeps the sender as its source but has the RP as its destination in place of
        // the group, and follows the unicast route through interface 1.
        EXPECT_EQ(sent_lines(2.0), "1 t1 10.0.0.7->10.0.9.9 hop 10.0.1.1 if1");
    }
}

// At the RP (the Path addressed to this node by unicast) it goes down the
// (*, G) entry's out-interfaces: interface 0 with its own address as hop,
// interface 2 (RSVP off) with the previous hop.
TEST_F(RsvpMulticast, AtTheRpThePathGoesDownTheSharedTree) {
    g_pim.rp = A("10.0.1.1");
    g_pim.routes = {{"10.0.1.1", 1, VMC_INT_UNDEF, {0, 2}}};
    at(1.0, [] { mpath("10.0.1.1", "10.0.1.2", "10.0.5.7", "10.0.1.1"); });
    const ipscn::Outcome o = run_with_pim();
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    EXPECT_EQ(sent_lines(2.0), "1 t1 10.0.5.7->224.1.1.1 hop 10.0.0.1 if0; 1 t1 10.0.5.7->224.1.1.1 hop 10.0.1.2 if2");
}

// A changed set of out-interfaces under an unchanged Path: the Path goes
// on the new set "Waiting Time" (1 s) later, unless its state went first.
TEST_F(RsvpMulticast, RouteChangeSchedulesALocalRepair) {
    for (bool torn : {false, true}) {
        SCOPED_TRACE(torn);
        g_sent.clear();
        g_script.clear();
        // An entry for this one source, coming in on interface 1 and at first going out on
        // interface 0 only.
        g_pim.routes = {{"10.0.5.7", 0, 1, {0}}};
        at(1.0, [] { mpath("10.0.1.1", "10.0.1.2", "10.0.5.7", "224.1.1.1"); });
        // Adds interface 2 to the entry that RSVP already uses. Nothing happens at this moment;
        // the change is noticed when the next Path arrives at 3 s.
        at(2.0, [] {
            IpT_Pim_Sm_Out_Intf_Table_Entry *oe = ip_pim_sm_out_intf_table_entry_alloc();
            oe->intf_index = 2;
            auto *route = static_cast<IpT_Pim_Sm_Rte_Entry *>(prim_prg_list_access(g_pim_routes, 0));
            prim_prg_list_insert(route->out_intf_table, oe, PRGC_LISTPOS_TAIL);
        });
        // The message itself is unchanged, so it is not sent on now. The new interface set
        // schedules a repair for 3 + 1 = 4 s.
        at(3.0, [] { mpath("10.0.1.1", "10.0.1.2", "10.0.5.7", "224.1.1.1"); });
        // The tear arrives between the Path at 3 s and the repair at 4 s. It already goes out on
        // both interfaces, and the repair must then find no state and send nothing.
        if (torn)
            at(3.5, [] {
                inject(RsvpC_Msg_Path_Tear, path_body("224.1.1.1", "10.0.5.7", "10.0.1.2"), "10.0.1.1", "10.0.5.7",
                       "224.1.1.1");
            });
        int keys_left = -1;
        at(4.5, [&keys_left] {
            // Steps back from the address of rsvp_status to the start of the block that holds it,
            // to reach the list of pending repairs. This is right only while rsvp_status is stored
            // inside RsvpT_Sv itself.
            auto *block = reinterpret_cast<RsvpT_Sv *>(reinterpret_cast<char *>(&svar<int>("rsvp_status")) -
                                                       offsetof(RsvpT_Sv, rsvp_status));
            // Read half a second after the repair was due. The repair has to remove its key from
            // the list even when the state it was meant for has gone.
            keys_left = prim_prg_list_size(block->repair_key_list);
        });
        const ipscn::Outcome o = run_with_pim();
        ASSERT_EQ(o.result.status, 0) << o.fatal();
        EXPECT_EQ(keys_left, 0);
        if (torn)
            EXPECT_EQ(sent_lines(5.0),
                      "1 t1 10.0.5.7->224.1.1.1 hop 10.0.0.1 if0; "
                      "3.5 t5 10.0.5.7->224.1.1.1 hop 10.0.0.1 if0; "
                      "3.5 t5 10.0.5.7->224.1.1.1 hop 10.0.1.2 if2")
                << "the repair found no state";
        else
            EXPECT_EQ(sent_lines(5.0),
                      "1 t1 10.0.5.7->224.1.1.1 hop 10.0.0.1 if0; "
                      "4 t1 10.0.5.7->224.1.1.1 hop 10.0.0.1 if0; "
                      "4 t1 10.0.5.7->224.1.1.1 hop 10.0.1.2 if2");
    }
}

// ---- reservations ----
//
// A Path of 10.0.5.7 (and 10.0.5.8) for 10.0.9.5 arrives on interface 0
// from 10.0.0.2 and leaves by interface 1, where the Resvs arrive from
// 10.0.1.2 (or 10.0.1.3). The module "tc" takes IP's place for
// traffic-control requests (RSVP's "ip_process_id" is turned to it before
// the first Path): it records each request and carries it out unless the
// case refuses it, giving Add Flowspec handles 1, 2, ...

std::vector<std::string> g_tc;
// Decides whether a request is turned down, from its type and from the number of requests recorded
// before it. When it is empty, every request is granted.
std::function<bool(int type, size_t n)> g_tc_refuse;
// Counts granted Add Flowspec requests, so the first handle of a case is 1.
int g_tc_handle = 0;

// Indexed by the request type. The order must follow the numeric values of the request constants,
// and the empty first entry stands for 0.
const char *const kTcNames[] = {"", "add", "mod", "del", "filter+", "filter-"};

// Starts a case with an empty record and with handles from 1 again, so expected texts such as "mod
// if1 h1 60000" do not depend on earlier cases.
void tc_hook_install() {
    g_tc.clear();
    g_tc_handle = 0;
    // Answers a request by writing into the record that RSVP passed by pointer; there is no reply
    // message. When a request is refused, the record is left as RSVP filled it in.
    tm_hooks()["tc"] = [](TmHookCtx &c) {
        if (c.invocation == 0 || prim_intrpt_type() != PRIMC_INTRPT_REMOTE || prim_intrpt_ici() == nullptr) return;
        void *rec = nullptr;
        prim_ici_attr_get(prim_intrpt_ici(), "RSVP Traffic Control Request", &rec);
        auto *q = static_cast<RsvpT_Tc_Request *>(rec);
        int type = 0;
        prim_ici_attr_get(prim_intrpt_ici(), "type", &type);
        std::string text = std::string(kTcNames[q->request_type]) + " if" + std::to_string(q->intf_index);
        // An Add has no handle yet, since this hook is what assigns one. The other requests must
        // name the handle they refer to.
        if (q->request_type != RsvpC_Tc_Add_Flowspec) text += " h" + std::to_string(q->handle);
        if (q->tspec) text += " " + std::to_string((int)q->tspec->bucket_rate);
        if (q->filter) text += " " + mt::dotted(q->filter->src_addr);
        // Checks the envelope too: the ICI's type has to be 1 and the interrupt code has to equal
        // the request type. A mismatch marks the text, so the comparison in the test fails.
        if (type != 1 || prim_intrpt_code() != q->request_type) text += " bad ici";
        const bool refused = g_tc_refuse && g_tc_refuse(q->request_type, g_tc.size());
        if (!refused) {
            q->result = RsvpC_Tc_Done;
            if (q->request_type == RsvpC_Tc_Add_Flowspec) q->handle = ++g_tc_handle;
        }
        g_tc.push_back(text + (refused ? " refused" : ""));
    };
}

const char *const kTcModule = R"(, {"name": "tc", "process model": "tm_hook"})";

void tc_redirect() {
    // Overwrites the process's own variable through the reference. At 0.9 s the start-up is over,
    // and the first Paths of a case come at 1 s.
    at(0.9, [] { svar<Objid>("ip_process_id") = mt::obj("r.tc"); });
}

// One flow descriptor of a Resv in short form. Every sender gets port 4000 and every Tspec a
// bucket size of 10000 when resv_msg expands it.
struct Descr {
    double rate;
    // Empty for a Wild Card descriptor. Only the pointers are copied into queued steps, so the
    // strings have to outlive the run, as literals do.
    std::vector<const char *> senders;
};

RsvpT_Msg_Fields *resv_msg(int style, const char *hop, const std::vector<Descr> &ds, double time_value = 30.0,
                           const char *dest = "10.0.9.5") {
    // The session and the sender ports must equal those of path_body, as a descriptor that matches
    // no Path state is answered with an error.
    const RsvpT_Session s = session_of(dest);
    RsvpT_Msg_Fields *f = rsvp_msg_resv_fields_create(&s, A(hop), style);
    f->time_value = time_value;
    for (const auto &d : ds) {
        const RsvpT_Tspec t = {d.rate, 10000.0};
        RsvpT_Sender_Descr *descr = rsvp_sender_descr_create(nullptr, &t);
        for (const char *snd : d.senders) {
            // Each descriptor gets sender records of its own, because they belong to the message
            // and go away with it.
            auto *copy = rsvp_mem_sender_alloc();
            *copy = {A(snd), 4000};
            prim_prg_list_insert(descr->sender_list, copy, PRGC_LISTPOS_TAIL);
        }
        prim_prg_list_insert(f->descr_list, descr, PRGC_LISTPOS_TAIL);
    }
    return f;
}

void resv_in(RsvpT_Msg_Fields *f, const char *received_on = "10.0.1.1") {
    // The hop is copied out before the body is handed to inject, which passes it on to the packet.
    // The Resv is then addressed to the receiving interface, with that hop as its source.
    const std::string hop = mt::dotted(f->hop);
    inject(RsvpC_Msg_Resv, f, received_on, hop.c_str(), received_on);
}

// At time t, a Resv from hop received on 10.0.1.1 (resv_msg's fields).
void resv_at(double t, int style, const char *hop, const std::vector<Descr> &ds, double time_value = 30.0) {
    // Captures by value, so the descriptors given as a temporary list in a test are still there
    // when the step runs at time t.
    at(t, [=] { resv_in(resv_msg(style, hop, ds, time_value)); });
}

void path_tear(const char *sender, const char *dest = "10.0.9.5", const char *hop = "10.0.0.2",
               const char *received_on = "10.0.0.1") {
    // Repeats the session and sender of the Path and gives the hop it came from, since all of
    // these have to match for the state to be found.
    inject(RsvpC_Msg_Path_Tear, path_body(dest, sender, hop), received_on, sender, dest);
}

// A downcall of one descriptor (tspec nullptr for none); filter nullptr
// for none.
void descr_downcall(int code, const char *dest, int style, const RsvpT_Tspec *tspec, const char *filter) {
    // Unlike downcall, this one takes the style, and lets both the Tspec and the filter be absent.
    // The filter record is filled in any case but is passed on only when there is a filter.
    Ici *req = prim_ici_create(RsvpC_Req_Ici_Format);
    auto *s = rsvp_mem_session_alloc();
    *s = session_of(dest);
    const RsvpT_Sender snd = {filter ? A(filter) : 0u, 4000};
    prim_ici_attr_set(req, RsvpC_Req_Session, (void *)s);
    prim_ici_attr_set(req, RsvpC_Req_Style, style);
    prim_ici_attr_set(req, RsvpC_Req_Sender_Descr, (void *)rsvp_sender_descr_create(filter ? &snd : nullptr, tspec));
    prim_ici_install(req);
    prim_intrpt_schedule_remote(prim_sim_time(), code, rsvp_mod());
    prim_ici_install(nullptr);
}

void reserve(const char *dest, int style, double rate, const char *filter) {
    // The null filter is for Wild Card requests, which select no particular sender.
    const RsvpT_Tspec t = {rate, 10000.0};
    descr_downcall(RsvpC_Req_Reserve_Code, dest, style, &t, filter);
}

// A Reserve Release: its descriptor has no Tspec.
void release(const char *dest, int style, const char *filter) {
    descr_downcall(RsvpC_Req_Reserve_Release_Code, dest, style, nullptr, filter);
}

std::string filters_text(PrgT_List *l) {
    // Keeps the order of the list, so the expected strings also fix the order in which senders
    // were added. An empty or absent list gives "[]".
    std::string out = "[";
    for (int k = 0; l && k < prim_prg_list_size(l); k++)
        out += (k ? " " : "") + mt::dotted(static_cast<RsvpT_Sender *>(prim_prg_list_access(l, k))->src_addr);
    return out + "]";
}

// "if<intf> <rate> [<filters>]" per traffic-control state.
std::string tc_states_text() {
    std::string out;
    PrgT_List *l = svar<PrgT_List *>("traffic_cntrl_state_list_ptr");
    for (int i = 0; l && i < prim_prg_list_size(l); i++) {
        auto *t = static_cast<RsvpT_Tc_State *>(prim_prg_list_access(l, i));
        out += (i ? "; " : "") + std::string("if") + std::to_string(t->intf_index) + " " +
               std::to_string((int)t->flowspec->bucket_rate) + " " + filters_text(t->filter_list);
    }
    return out;
}

// "if<intf> <next hop> <rate> [<filters>]" per Resv state, " never" when it
// never expires.
std::string resv_states_text() {
    std::string out;
    PrgT_List *l = svar<PrgT_List *>("resv_state_list_ptr");
    for (int i = 0; l && i < prim_prg_list_size(l); i++) {
        auto *r = static_cast<RsvpT_Resv_State *>(prim_prg_list_access(l, i));
        out += (i ? "; " : "") + std::string("if") + std::to_string(r->intf_index) + " " + mt::dotted(r->next_hop) +
               " " + std::to_string((int)r->flowspec->bucket_rate) + " " + filters_text(r->filter_list) +
               (r->expiry_time >= 1e99 ? " never" : "");
    }
    return out;
}

// "<time> t<type> -><dest> if<intf> <body>" per Resv-kind message sent.
std::string resv_sent_text() {
    std::string out;
    for (const auto &m : g_sent) {
        // Leaves out Path and Path Tear, which go downstream with every case and would hide what
        // the reservation messages caused.
        if (m.type == RsvpC_Msg_Path || m.type == RsvpC_Msg_Path_Tear) continue;
        char line[64];
        snprintf(line, sizeof line, "%s%g t%d ->", out.empty() ? "" : "; ", m.time, m.type);
        out += line + mt::dotted(m.dest) + " if" + std::to_string(m.intf) + " " + m.body;
    }
    return out;
}

// Returns the last value above zero, or 0 if there was none. Zeros are skipped, so the result says
// how high the count last stood and not that it still stood there at the end.
double last_count(const char *name) {
    double last = 0.0;
    for (double v : stat_values("r.rsvp", name))
        if (v > 0.0) last = v;
    return last;
}

class RsvpReservation : public RsvpProcess {
  protected:
    // Takes the traffic-control hook and the refusal rule away first, so a refusal set for one
    // test cannot act on the next.
    void TearDown() override {
        tm_hooks().erase("tc");
        g_tc_refuse = nullptr;
        RsvpProcess::TearDown();
    }
    // Runs the case's script after the Paths of the senders; reads the
    // states at 50 s; nothing may be left at the end.
    struct Result {
        ipscn::Outcome outcome;
        std::vector<std::string> tc;  // the requests by then
        std::string tc_states, resv_states;
    };
    // Runs one case. The order of times matters: requests are redirected at 0.9 s, the Paths
    // arrive at 1 s, the script's own steps usually start at 2 s, and the result is read at 50 s.
    // The default attribute turns refreshes off, so the messages recorded are just those that the
    // script's events caused.
    Result run_case(const std::vector<const char *> &senders, const std::function<void()> &script,
                    const std::string &attributes = R"(, "RSVP Sim Efficiency": true)") {
        g_sent.clear();
        tc_hook_install();
        tc_redirect();
        for (const char *snd : senders)
            at(1.0, [snd] { path("10.0.0.1", "10.0.0.2", 50000.0, "10.0.9.5", snd); });
        // The script does not act yet; it only queues its steps.
        script();
        Result r;
        at(50.0, [&r] {
            // A copy as of 50 s, so requests that RSVP makes later, for instance when it ends, do
            // not get into the comparison.
            r.tc = g_tc;
            r.tc_states = tc_states_text();
            r.resv_states = resv_states_text();
        });
        r.outcome = run({NodeSpec{}}, attributes, kTcModule, record_all);
        // The queued steps refer to this function's result and to locals of the case, so they must
        // not stay for another run.
        g_script.clear();
        // All cases double as a check of ownership: whatever messages, states and requests they
        // pass around has to be released by the end.
        for (const auto &leak : r.outcome.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
        return r;
    }
};

const char *const S7 = "10.0.5.7";
const char *const S8 = "10.0.5.8";
constexpr int WF = RsvpC_Style_Wild_Card, FF = RsvpC_Style_Fixed_Filter, SE = RsvpC_Style_Shared_Explicit;

// What each Resv installs, what goes upstream and what comes back.
TEST_F(RsvpReservation, TrafficControlFollowsTheResvStates) {
    // Fixed Filter Resvs for S7 from 10.0.1.2: one at 2 s, the next at 3 s.
    const auto ff_resvs = [](double first, double second) {
        // Returns a script that can be put in the table. It copies both rates, so it does not
        // depend on this call's arguments any more.
        return [=] {
            resv_at(2.0, FF, "10.0.1.2", {{first, {S7}}});
            resv_at(3.0, FF, "10.0.1.2", {{second, {S7}}});
        };
    };
    // Each row gives the requests expected at traffic control, the messages expected up and down,
    // and the state left over. The rejected column is the last non-zero count of refused requests.
    const struct {
        const char *what;
        std::vector<const char *> senders;
        std::function<void()> script;
        std::function<bool(int, size_t)> refuse;
        std::vector<std::string> tc;
        std::string sent, tc_states;
        double rejected;
    } cases[] = {
        {"a first Resv: Add Flowspec, then its filter",
         {S7},
         [] { resv_at(2.0, FF, "10.0.1.2", {{50000, {S7}}}); },
         nullptr,
         {"add if1 50000", "filter+ if1 h1 10.0.5.7"},
         "2 t2 ->10.0.0.2 if0 [50000/10000 10.0.5.7:4000]",
         "if1 50000 [10.0.5.7]",
         0},
        {"a refused first Resv: no filter, no state, Resv Error in-place 0",
         {S7},
         [] { resv_at(2.0, FF, "10.0.1.2", {{50000, {S7}}}); },
         [](int type, size_t) { return type == RsvpC_Tc_Add_Flowspec; },
         {"add if1 50000 refused"},
         "2 t4 ->10.0.1.2 if1 e1/0 [50000/10000 10.0.5.7:4000]",
         "",
         1},
        {"a Resv that grows the merge: Modify",
         {S7},
         ff_resvs(50000, 60000),
         nullptr,
         {"add if1 50000", "filter+ if1 h1 10.0.5.7", "mod if1 h1 60000"},
         "2 t2 ->10.0.0.2 if0 [50000/10000 10.0.5.7:4000]; 3 t2 ->10.0.0.2 if0 [60000/10000 10.0.5.7:4000]",
         "if1 60000 [10.0.5.7]",
         0},
        {"a Resv that leaves it equal: no request, nothing upstream",
         {S7},
         ff_resvs(50000, 50000),
         nullptr,
         {"add if1 50000", "filter+ if1 h1 10.0.5.7"},
         "2 t2 ->10.0.0.2 if0 [50000/10000 10.0.5.7:4000]",
         "if1 50000 [10.0.5.7]",
         0},
        {"a Resv that lowers it: Modify to the lower merge",
         {S7},
         ff_resvs(60000, 30000),
         nullptr,
         {"add if1 60000", "filter+ if1 h1 10.0.5.7", "mod if1 h1 30000"},
         "2 t2 ->10.0.0.2 if0 [60000/10000 10.0.5.7:4000]; 3 t2 ->10.0.0.2 if0 [30000/10000 10.0.5.7:4000]",
         "if1 30000 [10.0.5.7]",
         0},
        {"a refused Modify: the old reservation stays, Resv Error in-place 1",
         {S7},
         ff_resvs(50000, 60000),
         [](int type, size_t) { return type == RsvpC_Tc_Modify_Flowspec; },
         {"add if1 50000", "filter+ if1 h1 10.0.5.7", "mod if1 h1 60000 refused"},
         "2 t2 ->10.0.0.2 if0 [50000/10000 10.0.5.7:4000]; 3 t4 ->10.0.1.2 if1 e1/1 [60000/10000 10.0.5.7:4000]",
         "if1 50000 [10.0.5.7]",
         1},
        {"two Wild Card Resvs from two hops: one state, Modify only when the second grows it",
         {S7},
         [] {
             // Wild Card reservations on one interface share a single state at the larger rate.
             // The 40000 at 3 s stays below 50000, so it causes neither a request nor a message.
             // At 4 s the same hop asks for 70000, which raises the merge and gives one Modify and
             // one new Resv upstream.
             resv_at(2.0, WF, "10.0.1.2", {{50000, {}}});
             resv_at(3.0, WF, "10.0.1.3", {{40000, {}}});
             resv_at(4.0, WF, "10.0.1.3", {{70000, {}}});
         },
         nullptr,
         {"add if1 50000", "mod if1 h1 70000"},
         "2 t2 ->10.0.0.2 if0 [50000/10000]; 4 t2 ->10.0.0.2 if0 [70000/10000]",
         "if1 70000 []",
         0},
        {"a Shared Explicit Resv adding a sender keeps the old one",
         {S7, S8},
         [] {
             // The second Resv comes from the same hop and names another sender. The rate stays
             // equal, so only a filter is added, while the Resv upstream now lists both senders.
             resv_at(2.0, SE, "10.0.1.2", {{50000, {S7}}});
             resv_at(3.0, SE, "10.0.1.2", {{50000, {S8}}});
         },
         nullptr,
         {"add if1 50000", "filter+ if1 h1 10.0.5.7", "filter+ if1 h1 10.0.5.8"},
         "2 t2 ->10.0.0.2 if0 [50000/10000 10.0.5.7:4000]; "
         "3 t2 ->10.0.0.2 if0 [50000/10000 10.0.5.7:4000 10.0.5.8:4000]",
         "if1 50000 [10.0.5.7 10.0.5.8]",
         0},
        {"a Fixed Filter descriptor with two senders: a state each",
         {S7, S8},
         [] { resv_at(2.0, FF, "10.0.1.2", {{50000, {S7, S8}}}); },
         nullptr,
         {"add if1 50000", "filter+ if1 h1 10.0.5.7", "add if1 50000", "filter+ if1 h2 10.0.5.8"},
         "2 t2 ->10.0.0.2 if0 [50000/10000 10.0.5.7:4000][50000/10000 10.0.5.8:4000]",
         "if1 50000 [10.0.5.7]; if1 50000 [10.0.5.8]",
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the run, as the hook consults it for each request. A row without a rule
        // resets it to empty.
        g_tc_refuse = c.refuse;
        const Result r = run_case(c.senders, c.script);
        ASSERT_EQ(r.outcome.result.status, 0) << r.outcome.fatal();
        EXPECT_EQ(r.tc, c.tc);
        EXPECT_EQ(resv_sent_text(), c.sent);
        EXPECT_EQ(r.tc_states, c.tc_states);
        EXPECT_EQ(last_count("RSVP.Number of Rejected Requests"), c.rejected);
    }
}

// Refusals before any reservation is made, and the descriptor that
// covers no Path state while the others go on.
TEST_F(RsvpReservation, ResvsThatCannotBeServedAreAnsweredWithResvErrors) {
    // Each row refuses at least one descriptor. The number after "e" in the expected text is the
    // error code, and the 0 behind the slash says that no reservation was in place.
    const struct {
        const char *what;
        std::vector<const char *> senders;
        std::function<void()> script;
        std::vector<std::string> tc;
        std::string sent;
    } cases[] = {
        {"no Path state: code 3 per descriptor",
         {},
         [] { resv_at(2.0, FF, "10.0.1.2", {{50000, {S7}}, {40000, {S8}}}); },
         {},
         "2 t4 ->10.0.1.2 if1 e3/0 [50000/10000 10.0.5.7:4000]; 2 t4 ->10.0.1.2 if1 e3/0 [40000/10000 10.0.5.8:4000]"},
        {"another style on the destination: code 5 per descriptor",
         {S7},
         [] {
             // The first Resv fixes the style for the destination. The second is refused for its
             // style alone; its smaller rate plays no part.
             resv_at(2.0, FF, "10.0.1.2", {{50000, {S7}}});
             resv_at(3.0, WF, "10.0.1.3", {{40000, {}}});
         },
         {"add if1 50000", "filter+ if1 h1 10.0.5.7"},
         "2 t2 ->10.0.0.2 if0 [50000/10000 10.0.5.7:4000]; 3 t4 ->10.0.1.3 if1 e5/0 [40000/10000]"},
        {"a descriptor covering no Path state: code 4 for it, the other one served",
         {S7},
         [] { resv_at(2.0, FF, "10.0.1.2", {{50000, {S7}}, {40000, {"10.0.5.99"}}}); },
         {"add if1 50000", "filter+ if1 h1 10.0.5.7"},
         "2 t4 ->10.0.1.2 if1 e4/0 [40000/10000]; 2 t2 ->10.0.0.2 if0 [50000/10000 10.0.5.7:4000]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = run_case(c.senders, c.script);
        ASSERT_EQ(r.outcome.result.status, 0) << r.outcome.fatal();
        EXPECT_EQ(r.tc, c.tc);
        // The order counts. Where one descriptor fails and another is served, the error to the
        // downstream hop leaves before the Resv to the upstream one.
        EXPECT_EQ(resv_sent_text(), c.sent);
    }
}

// A Reserve that finds no Path state, or another style, is logged.
TEST_F(RsvpReservation, ReserveRequestsThatCannotBeServedAreLogged) {
    const struct {
        const char *what;
        std::function<void()> script;
        const char *logged;
    } cases[] = {
        {"no Path state", [] { at(2.0, [] { reserve("10.0.9.5", FF, 50000, S7); }); },
         "which does not match any of Path states"},
        {"another style",
         [] {
             // This request is served and sets the style, so the Wild Card request a second later
             // conflicts with it and is the one that gets logged.
             at(2.0, [] { reserve("10.0.1.1", FF, 50000, S7); });
             at(3.0, [] { reserve("10.0.1.1", WF, 50000, nullptr); });
         },
         "with a reservation style which is incompatible"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = run_case({}, [&c] {
            at(1.0, [] { path("10.0.0.1", "10.0.0.2", 50000.0, "10.0.1.1", S7); });
            c.script();
        });
        ASSERT_EQ(r.outcome.result.status, 0) << r.outcome.fatal();
        // Exactly one entry in all and one with the expected words, so the refusal is logged once
        // and nothing else is.
        EXPECT_EQ(log_texts_with(r.outcome, "RSVP").size(), 1u);
        EXPECT_EQ(log_texts_with(r.outcome, c.logged).size(), 1u);
        EXPECT_TRUE(r.tc.empty());
    }
}

// The receiver's Reserve goes straight to the Path state's previous hop
// with the receiver's address as confirmation address; its reservation
// keeps a local traffic-control state that never asks IP and goes with the
// last sender's Path Tear.
TEST_F(RsvpReservation, AReceiversReservationIsLocalAndGoesWithItsSender) {
    std::vector<std::string> states;
    double period = 0.0;
    const Result r = run_case({}, [&states, &period] {
        // The refresh period is drawn at random for each run, so it has to be read from the
        // process to compare it with the messages.
        at(1.5, [&period] { period = svar<double>("refresh_timer"); });
        at(1.0, [] { path("10.0.0.1", "10.0.0.2", 50000.0, "10.0.1.1", S7); });
        // The request is answered with a Resv straight to 10.0.0.2. The second request, at 60000,
        // replaces the rate in the same state and is sent upstream again.
        at(2.0, [] { reserve("10.0.1.1", FF, 50000, S7); });
        at(3.0, [] { reserve("10.0.1.1", FF, 60000, S7); });
        // The only sender goes, and with it the local reservation and its traffic-control state.
        // The last expected text has nothing on either side of the bar.
        at(4.0, [] { path_tear(S7, "10.0.1.1"); });
        for (double t : {2.5, 3.5, 4.5})
            at(t, [&states] { states.push_back(resv_states_text() + " | " + tc_states_text()); });
    });
    ASSERT_EQ(r.outcome.result.status, 0) << r.outcome.fatal();
    EXPECT_EQ(resv_sent_text(),
              "2 t2 ->10.0.0.2 if0 conf 10.0.0.1 [50000/10000 10.0.5.7:4000]; "
              "3 t2 ->10.0.0.2 if0 conf 10.0.0.1 [60000/10000 10.0.5.7:4000]");
    // The time value in a Resv must be the node's own drawn period and not the 30 s interval from
    // its parameters.
    for (const auto &m : g_sent)
        if (m.type == RsvpC_Msg_Resv) EXPECT_EQ(m.time_value, period);
    EXPECT_EQ(states, (std::vector<std::string>{"if-1 10.0.0.1 50000 [10.0.5.7] never | if-1 50000 [10.0.5.7]",
                                                "if-1 10.0.0.1 60000 [10.0.5.7] never | if-1 60000 [10.0.5.7]",
                                                " | "}));
    EXPECT_TRUE(g_tc.empty()) << "a local reservation asks IP for nothing";
}

// A Resv Error from upstream (error node 10.0.0.2) about the descriptor.
void error_in(int code, int in_place, int style, const std::vector<Descr> &ds, const char *dest = "10.0.9.5",
              double size = 10000.0) {
    // The body carries a time value of -1 because an error is not refreshed. The upstream
    // neighbour is the hop in the body, the error node and the source of the datagram.
    RsvpT_Msg_Fields *f = resv_msg(style, "10.0.0.2", ds, -1.0, dest);
    // resv_msg always writes a bucket size of 10000, so a case that needs another one has it put
    // in afterwards.
    for (int i = 0; i < prim_prg_list_size(f->descr_list); i++)
        static_cast<RsvpT_Sender_Descr *>(prim_prg_list_access(f->descr_list, i))->tspec->bucket_size = size;
    const char *received_on = "10.0.0.1";
    f->error_spec = rsvp_mem_error_alloc();
    *f->error_spec = {A("10.0.0.2"), code, in_place};
    inject(RsvpC_Msg_Resv_Error, f, received_on, "10.0.0.2", received_on);
}

// A hand-made blockade of S7's 40000 bytes/s towards 10.0.0.2.
void blockade_add(double lifetime) {
    // Puts a state straight into RSVP's list, as if an error had come in earlier. It must be
    // called from a step, and RSVP owns the state from then on.
    const RsvpT_Session s = session_of("10.0.9.5");
    const RsvpT_Sender snd = {A(S7), 4000};
    const RsvpT_Tspec t = {40000.0, 10000.0};
    prim_prg_list_insert(svar<PrgT_List *>("blockade_state_list_ptr"),
                         rsvp_bstate_create(&s, &snd, &t, A("10.0.0.2"), lifetime), PRGC_LISTPOS_TAIL);
}

// The Resv towards each previous hop: a blockaded one still goes; a Wild
// Card towards senders behind two previous hops carries a scope, and one
// whose scope comes out empty stays home.
TEST_F(RsvpReservation, TheResvUpstreamHonoursBlockadesAndScopes) {
    // A lifetime of 1000 s is longer than the run, so this blockade cannot expire during a case.
    const auto blockade = [] { blockade_add(1000.0); };
    const auto second_hop = [] { path("10.0.1.1", "10.0.1.3", 50000.0, "10.0.9.5", S8); };
    const struct {
        const char *what;
        std::function<void()> script;
        std::string sent;
    } cases[] = {
        {"every covering state blockaded",
         [&blockade] {
             // The blockade at 2.5 s covers S7, the only sender of this reservation, so there is
             // no unblocked part to send instead. The raised rate at 3 s still goes upstream.
             resv_at(2.0, FF, "10.0.1.2", {{50000, {S7}}});
             at(2.5, blockade);
             resv_at(3.0, FF, "10.0.1.2", {{60000, {S7}}});
         },
         "2 t2 ->10.0.0.2 if0 [50000/10000 10.0.5.7:4000]; 3 t2 ->10.0.0.2 if0 [60000/10000 10.0.5.7:4000]"},
        // The blockaded merge takes the GLB, which asks no confirmation.
        {"a Resv Error's blockade, then the refresh",
         [] {
             // Sends a Resv that asks for a confirmation. That request shows as "conf" in the
             // first message upstream and must be missing from the last one.
             const auto confirmed = [](double rate) {
                 RsvpT_Msg_Fields *f = resv_msg(FF, "10.0.1.2", {{rate, {S7}}});
                 f->conf_addr = A("10.0.1.2");
                 resv_in(f);
             };
             at(2.0, [confirmed] { confirmed(50000); });
             at(3.0, [] { error_in(1, 0, FF, {{40000, {S7}}}); });
             at(4.0, [confirmed] { confirmed(60000); });
         },
         "2 t2 ->10.0.0.2 if0 conf 10.0.1.2 [50000/10000 10.0.5.7:4000]; "
         "3 t4 ->10.0.1.2 if1 e1/0 [40000/10000 10.0.5.7:4000]; 4 t2 ->10.0.0.2 if0 [60000/10000 10.0.5.7:4000]"},
        {"senders behind two previous hops",
         [&second_hop] {
             at(1.0, second_hop);
             resv_at(2.0, WF, "10.0.1.2", {{50000, {}}});
         },
         "2 t2 ->10.0.0.2 if0 scope 1 [50000/10000]; 2 t2 ->10.0.1.3 if1 scope 1 [50000/10000]"},
        {"a scope that leaves one previous hop out",
         [&second_hop] {
             at(1.0, second_hop);
             at(2.0, [] {
                 RsvpT_Msg_Fields *f = resv_msg(WF, "10.0.1.2", {{50000, {}}});
                 IpT_Address *a = rsvp_mem_address_alloc();
                 *a = A(S7);
                 prim_prg_list_insert(f->scope_list, a, PRGC_LISTPOS_TAIL);
                 resv_in(f);
             });
         },
         "2 t2 ->10.0.0.2 if0 scope 1 [50000/10000]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = run_case({S7}, c.script);
        ASSERT_EQ(r.outcome.result.status, 0) << r.outcome.fatal();
        EXPECT_EQ(resv_sent_text(), c.sent);
    }
}

// A blockade state past its expiry stays until the next blockade
// operation meets it, which frees it.
TEST_F(RsvpReservation, ExpiredBlockadesGoWithTheNextBlockadeOperation) {
    // Created at 2 s with a lifetime of 1 s, so it has expired by the check at 4 s but must still
    // be in the list.
    const auto short_blockade = [] { blockade_add(1.0); };
    const struct {
        const char *what;
        std::function<void()> operation;
        // The error adds a blockade for S8 while it frees the old one, hence the different
        // expected list.
        std::string after;  // the blockaded senders after the operation
    } cases[] = {
        {"a Resv upstream", [] { resv_in(resv_msg(FF, "10.0.1.2", {{60000, {S7}}})); }, "[]"},
        {"a Resv Error for another sender", [] { error_in(1, 0, FF, {{40000, {S8}}}); }, "[10.0.5.8]"},
    };
    const auto blockaded = [] {
        std::string out = "[";
        PrgT_List *l = svar<PrgT_List *>("blockade_state_list_ptr");
        for (int i = 0; i < prim_prg_list_size(l); i++) {
            auto *b = static_cast<RsvpT_Blockade_State *>(prim_prg_list_access(l, i));
            out += (i ? " " : "") + mt::dotted(b->sender->src_addr);
        }
        return out + "]";
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string before, after;
        const Result r = run_case({S7, S8}, [&] {
            at(2.0, short_blockade);
            at(4.0, [&] { before = blockaded(); });
            // The operation is one of the two events that walk the blockade list. Expiry alone,
            // without such an event, removes nothing.
            at(5.0, c.operation);
            at(5.5, [&] { after = blockaded(); });
        });
        ASSERT_EQ(r.outcome.result.status, 0) << r.outcome.fatal();
        EXPECT_EQ(before, "[10.0.5.7]") << "expired, but no blockade operation yet";
        EXPECT_EQ(after, c.after);
    }
}

// Reservations that lose their sender or expire take what they installed
// with them.
TEST_F(RsvpReservation, LostSendersAndExpiredResvStatesUninstall) {
    const struct {
        const char *what;
        std::vector<const char *> senders;
        std::function<void()> script;
        // Expiry needs the periodic refresh, so those rows run without the efficiency option. The
        // others keep it on so that refreshes do not interfere.
        bool refreshes;
        std::vector<std::string> tc;
        std::string tc_states;
    } cases[] = {
        {"the last Path state of a Wild Card reservation torn down",
         {S7},
         [] {
             // A Wild Card reservation installs no filters, so its removal needs only the Delete.
             // The Fixed Filter row after it takes its filter off first.
             resv_at(2.0, WF, "10.0.1.2", {{50000, {}}});
             at(3.0, [] { path_tear(S7); });
         },
         false,
         {"add if1 50000", "del if1 h1"},
         ""},
        {"the sender of a Fixed Filter reservation torn down",
         {S7},
         [] {
             resv_at(2.0, FF, "10.0.1.2", {{50000, {S7}}});
             at(3.0, [] { path_tear(S7); });
         },
         false,
         {"add if1 50000", "filter+ if1 h1 10.0.5.7", "filter- if1 h1 10.0.5.7", "del if1 h1"},
         ""},
        {"one of two senders of a Shared Explicit reservation torn down",
         {S7, S8},
         [] {
             // Both senders share one flowspec. Losing S7 takes away just its filter, and the
             // flowspec stays at its rate for S8.
             resv_at(2.0, SE, "10.0.1.2", {{50000, {S7, S8}}});
             at(3.0, [] { path_tear(S7); });
         },
         false,
         {"add if1 50000", "filter+ if1 h1 10.0.5.7", "filter+ if1 h1 10.0.5.8", "filter- if1 h1 10.0.5.7"},
         "if1 50000 [10.0.5.8]"},
        {"the sender of one hop's Shared Explicit reservation torn down beside another hop's on the interface",
         {S7, S8},
         [] {
             // The two hops share one traffic-control state at 50000, the larger rate. When S7
             // goes, the first hop's reservation has no sender left, so its filter is removed and
             // the rate drops to the 40000 of the other hop.
             resv_at(2.0, SE, "10.0.1.2", {{50000, {S7}}});
             resv_at(3.0, SE, "10.0.1.3", {{40000, {S8}}});
             at(4.0, [] { path_tear(S7); });
         },
         false,
         {"add if1 50000", "filter+ if1 h1 10.0.5.7", "filter+ if1 h1 10.0.5.8", "filter- if1 h1 10.0.5.7",
          "mod if1 h1 40000"},
         "if1 40000 [10.0.5.8]"},
        {"an expiring Resv state alone on its interface",
         {S7},
         [] { resv_at(2.0, WF, "10.0.1.2", {{60000, {}}}, 1.0); },
         true,
         {"add if1 60000", "del if1 h1"},
         ""},
        {"an expiring Resv state beside another",
         {S7},
         [] {
             // A time value of 1 s lets this state run out well before the reading at 50 s, and
             // the refresh that removes it comes before 45 s. The neighbour's time value of 1000 s
             // keeps its state, so the shared flowspec falls from 60000 to 40000 and is not
             // deleted.
             resv_at(2.0, WF, "10.0.1.2", {{60000, {}}}, 1.0);
             resv_at(3.0, WF, "10.0.1.3", {{40000, {}}}, 1000.0);
         },
         true,
         {"add if1 60000", "mod if1 h1 40000"},
         "if1 40000 []"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // An empty attribute text leaves refreshes running; the other one turns them off.
        const Result r = run_case(c.senders, c.script, c.refreshes ? "" : R"(, "RSVP Sim Efficiency": true)");
        ASSERT_EQ(r.outcome.result.status, 0) << r.outcome.fatal();
        EXPECT_EQ(r.tc, c.tc);
        EXPECT_EQ(r.tc_states, c.tc_states);
    }
}

// ---- teardown, errors and confirmations ----

void tear_in(RsvpT_Msg_Fields *f, const char *received_on = "10.0.1.1") {
    // As with resv_in, the hop has to be read before the body is handed over.
    const std::string hop = mt::dotted(f->hop);
    inject(RsvpC_Msg_Resv_Tear, f, received_on, hop.c_str(), received_on);
}

std::vector<std::string> upcalls_of(int code) {
    // Picks out one kind of upcall, because arriving Paths also reach the application and would
    // mix with the errors.
    std::vector<std::string> out;
    for (const auto &u : g_upcalls)
        if (u.code == code) out.push_back(u.text);
    return out;
}

// What a Resv Tear takes away, what it installs instead and what goes
// upstream: tears where no reservation stays, a reduced Resv where one does.
TEST_F(RsvpReservation, ResvTearsRemoveReservationsAndPassTheTeardownOn) {
    // Gives S8 a previous hop of its own, for the rows that expect messages to two neighbours.
    const auto second_hop = [] { path("10.0.1.1", "10.0.1.3", 50000.0, "10.0.9.5", S8); };
    const struct {
        const char *what;
        std::vector<const char *> senders;
        std::function<void()> script;
        std::vector<std::string> tc;
        std::string sent, tc_states, resv_states;
        size_t logged;
    } cases[] = {
        {"SE: one of two senders",
         {S7, S8},
         [] {
             resv_at(2.0, SE, "10.0.1.2", {{50000, {S7, S8}}});
             // The tear names one of two senders. The rate 0 in its descriptor has no effect on
             // what is removed, but it comes back in the message upstream, which shows that the
             // descriptor is passed on as it arrived.
             at(3.0, [] { tear_in(resv_msg(SE, "10.0.1.2", {{0, {S7}}})); });
         },
         {"add if1 50000", "filter+ if1 h1 10.0.5.7", "filter+ if1 h1 10.0.5.8", "filter- if1 h1 10.0.5.7"},
         "2 t2 ->10.0.0.2 if0 [50000/10000 10.0.5.7:4000 10.0.5.8:4000]; 3 t6 ->10.0.0.2 if0 [0/10000 10.0.5.7:4000]",
         "if1 50000 [10.0.5.8]", "if1 10.0.1.2 50000 [10.0.5.8]", 0},
        {"SE: both senders: the state goes and its flowspec with it",
         {S7, S8},
         [] {
             resv_at(2.0, SE, "10.0.1.2", {{50000, {S7, S8}}});
             // With all senders gone the whole flowspec is deleted. No separate request per filter
             // is expected before that.
             at(3.0, [] { tear_in(resv_msg(SE, "10.0.1.2", {{0, {S7, S8}}})); });
         },
         {"add if1 50000", "filter+ if1 h1 10.0.5.7", "filter+ if1 h1 10.0.5.8", "del if1 h1"},
         "2 t2 ->10.0.0.2 if0 [50000/10000 10.0.5.7:4000 10.0.5.8:4000]; "
         "3 t6 ->10.0.0.2 if0 [0/10000 10.0.5.7:4000 10.0.5.8:4000]",
         "", "", 0},
        {"FF: one sender's queue only",
         {S7, S8},
         [] {
             resv_at(2.0, FF, "10.0.1.2", {{50000, {S7, S8}}});
             // Fixed Filter gives each sender its own flowspec, here with handles 1 and 2. Tearing
             // S7 must delete handle 1 and leave the reservation of S8 alone.
             at(3.0, [] { tear_in(resv_msg(FF, "10.0.1.2", {{0, {S7}}})); });
         },
         {"add if1 50000", "filter+ if1 h1 10.0.5.7", "add if1 50000", "filter+ if1 h2 10.0.5.8", "del if1 h1"},
         "2 t2 ->10.0.0.2 if0 [50000/10000 10.0.5.7:4000][50000/10000 10.0.5.8:4000]; "
         "3 t6 ->10.0.0.2 if0 [0/10000 10.0.5.7:4000]",
         "if1 50000 [10.0.5.8]", "if1 10.0.1.2 50000 [10.0.5.8]", 0},
        {"SE: two senders behind two previous hops: a tear each, with the torn descriptor",
         {S7},
         [&second_hop] {
             at(1.0, second_hop);
             resv_at(2.0, SE, "10.0.1.2", {{50000, {S7, S8}}});
             // The Resvs at 2 s were split so that each hop got only its own sender. The tears are
             // not split: both hops receive the complete torn descriptor with S7 and S8.
             at(3.0, [] { tear_in(resv_msg(SE, "10.0.1.2", {{0, {S7, S8}}})); });
         },
         {"add if1 50000", "filter+ if1 h1 10.0.5.7", "filter+ if1 h1 10.0.5.8", "del if1 h1"},
         "2 t2 ->10.0.0.2 if0 [50000/10000 10.0.5.7:4000]; 2 t2 ->10.0.1.3 if1 [50000/10000 10.0.5.8:4000]; "
         "3 t6 ->10.0.0.2 if0 [0/10000 10.0.5.7:4000 10.0.5.8:4000]; "
         "3 t6 ->10.0.1.3 if1 [0/10000 10.0.5.7:4000 10.0.5.8:4000]",
         "", "", 0},
        {"SE: a sender another hop's state still holds: a reduced Resv, no tear",
         {S7},
         [] {
             resv_at(2.0, SE, "10.0.1.2", {{50000, {S7}}});
             resv_at(2.5, SE, "10.0.1.3", {{40000, {S7}}});
             // Another hop still reserves for S7 at 40000. The sender stays reserved, so the merge
             // falls from 50000 to 40000 and upstream learns of it through a smaller Resv and not
             // through a tear.
             at(3.0, [] { tear_in(resv_msg(SE, "10.0.1.2", {{0, {S7}}})); });
         },
         {"add if1 50000", "filter+ if1 h1 10.0.5.7", "mod if1 h1 40000"},
         "2 t2 ->10.0.0.2 if0 [50000/10000 10.0.5.7:4000]; 2.5 t2 ->10.0.0.2 if0 [50000/10000 10.0.5.7:4000]; "
         "3 t2 ->10.0.0.2 if0 [40000/10000 10.0.5.7:4000]",
         "if1 40000 [10.0.5.7]", "if1 10.0.1.3 40000 [10.0.5.7]", 0},
        {"WF emptied while a Path state leaves through its interface: it stays",
         {S7},
         [] {
             resv_at(2.0, WF, "10.0.1.2", {{50000, {}}});
             // The tear empties the reservation, but a Path state still leaves through interface
             // 1, so all states remain and no message follows.
             at(3.0, [] { tear_in(resv_msg(WF, "10.0.1.2", {{0, {}}})); });
         },
         {"add if1 50000"},
         "2 t2 ->10.0.0.2 if0 [50000/10000]",
         "if1 50000 []", "if1 10.0.1.2 50000 []", 0},
        {"a descriptor without Resv state is logged, the next goes on",
         {S7, S8},
         [] {
             resv_at(2.0, FF, "10.0.1.2", {{50000, {S7}}});
             // The rates 1 and 0 serve to tell the two descriptors apart in the expected message.
             // The one for S8 has no reservation and is logged, but it still travels upstream with
             // the other.
             at(3.0, [] { tear_in(resv_msg(FF, "10.0.1.2", {{1, {S8}}, {0, {S7}}})); });
         },
         {"add if1 50000", "filter+ if1 h1 10.0.5.7", "del if1 h1"},
         "2 t2 ->10.0.0.2 if0 [50000/10000 10.0.5.7:4000]; "
         "3 t6 ->10.0.0.2 if0 [1/10000 10.0.5.8:4000][0/10000 10.0.5.7:4000]",
         "", "", 1},
        {"another style: the conflict is logged and nothing changes",
         {S7},
         [] {
             resv_at(2.0, FF, "10.0.1.2", {{50000, {S7}}});
             // The reservation was made as Fixed Filter and the tear says Shared Explicit, so the
             // tear must not touch it.
             at(3.0, [] { tear_in(resv_msg(SE, "10.0.1.2", {{0, {S7}}})); });
         },
         {"add if1 50000", "filter+ if1 h1 10.0.5.7"},
         "2 t2 ->10.0.0.2 if0 [50000/10000 10.0.5.7:4000]",
         "if1 50000 [10.0.5.7]", "if1 10.0.1.2 50000 [10.0.5.7]", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = run_case(c.senders, c.script);
        ASSERT_EQ(r.outcome.result.status, 0) << r.outcome.fatal();
        EXPECT_EQ(r.tc, c.tc);
        EXPECT_EQ(resv_sent_text(), c.sent);
        EXPECT_EQ(r.tc_states, c.tc_states);
        EXPECT_EQ(r.resv_states, c.resv_states);
        // Counts every RSVP entry in the log, so a row with 0 also proves that the tear raised no
        // complaint.
        EXPECT_EQ(log_texts_with(r.outcome, "RSVP").size(), c.logged);
    }
}

// A receiver's Reserve Release: the local reservation and its local
// traffic-control state follow; nothing goes upstream.
TEST_F(RsvpReservation, AReserveReleaseRemovesTheLocalReservationOnly) {
    const struct {
        const char *what;
        std::function<void()> script;
        std::string states;
    } cases[] = {
        {"the only sender",
         [] {
             at(2.0, [] { reserve("10.0.1.1", FF, 50000, S7); });
             at(3.0, [] { release("10.0.1.1", FF, S7); });
         },
         " | "},
        {"without a local reservation the request is consumed",
         [] { at(3.0, [] { release("10.0.1.1", FF, S7); }); }, " | "},
        {"one of two Shared Explicit senders: the other stays, never expiring",
         [] {
             // The two requests end up in one local state with both senders. After the release of
             // S7 it must still hold S8, keep its rate and never expire.
             at(2.0, [] { reserve("10.0.1.1", SE, 50000, S7); });
             at(2.2, [] { reserve("10.0.1.1", SE, 50000, S8); });
             at(3.0, [] { release("10.0.1.1", SE, S7); });
         },
         "if-1 10.0.0.1 50000 [10.0.5.8] never | if-1 50000 [10.0.5.8]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string states;
        const Result r = run_case({}, [&c, &states] {
            // Both senders have a Path to this node's own address, whether or not the case
            // reserves for them.
            for (const char *snd : {S7, S8})
                at(1.0, [snd] { path("10.0.0.1", "10.0.0.2", 50000.0, "10.0.1.1", snd); });
            c.script();
            at(3.5, [&states] { states = resv_states_text() + " | " + tc_states_text(); });
        });
        ASSERT_EQ(r.outcome.result.status, 0) << r.outcome.fatal();
        EXPECT_EQ(states, c.states);
        // The Resvs of the Reserve requests go out at 2 s and 2.2 s. Anything at 3 s or later
        // would have been caused by the release.
        for (const auto &m : g_sent) EXPECT_LT(m.time, 3.0) << "sent after the release: " << m.type;
        EXPECT_TRUE(g_tc.empty());
        EXPECT_TRUE(log_texts_with(r.outcome, "RSVP").empty());
    }
}

// A Resv Error at a router blockades admission failures and goes on to
// the downstream hops concerned; at a receiver it is logged, and an
// admission failure reaches the application once per reservation.
TEST_F(RsvpReservation, ResvErrorsBlockadeAndReachTheHopsAndApplicationsConcerned) {
    const auto local_paths = [] {
        // Makes the node a receiver for both senders. It sends at once and so has to be called
        // from within a step.
        for (const char *snd : {S7, S8}) path("10.0.0.1", "10.0.0.2", 50000.0, "10.0.1.1", snd);
    };
    // A Fixed Filter reservation of S7 from downstream, or at the receiver.
    const auto reserved_router = [] {
        // The Paths are queued by the scripts and not by run_case, because here the destination
        // differs between a router and a receiver.
        at(1.0, [] { path("10.0.0.1", "10.0.0.2", 50000.0, "10.0.9.5", S7); });
        resv_at(2.0, FF, "10.0.1.2", {{50000, {S7}}});
    };
    const auto reserved_receiver = [&local_paths] {
        at(1.0, local_paths);
        at(2.0, [] { reserve("10.0.1.1", FF, 50000, S7); });
    };
    const struct {
        const char *what;
        std::function<void()> script;
        std::string sent;
        std::vector<std::string> upcalls;
        double blockades;
        std::vector<std::string> logged;
    } cases[] = {
        {"admission failure at a router: blockade, error downstream",
         [&reserved_router] {
             reserved_router();
             at(3.0, [] { error_in(1, 0, FF, {{50000, {S7}}}); });
         },
         "2 t2 ->10.0.0.2 if0 [50000/10000 10.0.5.7:4000]; 3 t4 ->10.0.1.2 if1 e1/0 [50000/10000 10.0.5.7:4000]",
         {}, 1, {}},
        {"in place 1, the blockade bigger in both values: the Resv state is skipped",
         [&reserved_router] {
             reserved_router();
             // The blockade of 60000 and 20000 exceeds the reservation of 50000 and 10000 in rate
             // and in size. The reservation is then not the cause of the failure, and the error
             // stops here although the blockade is still recorded.
             at(3.0, [] { error_in(1, 1, FF, {{60000, {S7}}}, "10.0.9.5", 20000.0); });
         },
         "2 t2 ->10.0.0.2 if0 [50000/10000 10.0.5.7:4000]", {}, 1, {}},
        {"in place 1, the blockade bigger in one value only: the error goes on",
         [&reserved_router] {
             reserved_router();
             // Now the size is 10000 on both sides. The rate alone is larger, which is not enough
             // to spare the reservation, and the error goes on to 10.0.1.2.
             at(3.0, [] { error_in(1, 1, FF, {{60000, {S7}}}); });
         },
         "2 t2 ->10.0.0.2 if0 [50000/10000 10.0.5.7:4000]; 3 t4 ->10.0.1.2 if1 e1/1 [60000/10000 10.0.5.7:4000]", {},
         1, {}},
        {"another code at a router: no blockade, error downstream",
         [&reserved_router] {
             reserved_router();
             // Only an admission failure, code 1, makes a blockade. Code 3 is simply handed on to
             // the downstream hop.
             at(3.0, [] { error_in(3, 0, FF, {{50000, {S7}}}); });
         },
         "2 t2 ->10.0.0.2 if0 [50000/10000 10.0.5.7:4000]; 3 t4 ->10.0.1.2 if1 e3/0 [50000/10000 10.0.5.7:4000]",
         {}, 0, {}},
        {"no Path state", [] { at(3.0, [] { error_in(1, 0, FF, {{50000, {S7}}}); }); }, "", {}, 0,
         {"Resv Error"}},
        {"receiver, Fixed Filter: an upcall per sender with a Path state",
         [&reserved_receiver] {
             reserved_receiver();
             // The node is the receiver, so the error ends here: one log entry, one upcall for S7,
             // no blockade and no message.
             at(3.0, [] { error_in(1, 0, FF, {{50000, {S7}}}, "10.0.1.1"); });
         },
         "2 t2 ->10.0.0.2 if0 conf 10.0.0.1 [50000/10000 10.0.5.7:4000]",
         {"10.0.1.1 sender 10.0.5.7 outgoing none objid -2147483647"}, 0, {"Admission Control Failure"}},
        {"receiver, Wild Card: one upcall without sender object",
         [&local_paths] {
             at(1.0, local_paths);
             at(2.0, [] { reserve("10.0.1.1", WF, 50000, nullptr); });
             // The reservation covers both senders without naming any, so the application gets a
             // single upcall that lists no sender.
             at(3.0, [] { error_in(1, 0, WF, {{50000, {}}}, "10.0.1.1"); });
         },
         "2 t2 ->10.0.0.2 if0 conf 10.0.0.1 [50000/10000]", {"10.0.1.1 outgoing none objid -1"}, 0,
         {"Admission Control Failure"}},
        {"receiver, another code: logged only",
         [&reserved_receiver] {
             reserved_receiver();
             at(3.0, [] { error_in(4, 0, FF, {{50000, {S7}}}, "10.0.1.1"); });
         },
         "2 t2 ->10.0.0.2 if0 conf 10.0.0.1 [50000/10000 10.0.5.7:4000]", {}, 0, {"Resv Error"}},
        {"receiver, admission failure without a reservation: logged",
         [&local_paths] {
             at(1.0, local_paths);
             // Two entries are expected, one for the failure itself and one saying that no
             // reservation matches it. There is nobody to tell, so no upcall is made.
             at(3.0, [] { error_in(1, 0, FF, {{50000, {S7}}}, "10.0.1.1"); });
         },
         "", {}, 0, {"Admission Control Failure", "no\n matching resv state"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // run_case empties only the list of sent messages, so the upcalls of the previous row are
        // removed here.
        g_upcalls.clear();
        double expiry = 0.0, period = 0.0;
        const Result r = run_case({}, [&c, &expiry, &period] {
            c.script();
            // Reads the period and the blockade half a second after the error, with refreshes off,
            // so the expiry is still the one that the error set. With a period of 20 s it would be
            // 3 + 4 x 20 = 83 s. Without a blockade the value stays 0.
            at(3.5, [&expiry, &period] {
                period = svar<double>("refresh_timer");
                PrgT_List *l = svar<PrgT_List *>("blockade_state_list_ptr");
                if (prim_prg_list_size(l) > 0)
                    expiry = static_cast<RsvpT_Blockade_State *>(prim_prg_list_access(l, 0))->expiry_time;
            });
        });
        ASSERT_EQ(r.outcome.result.status, 0) << r.outcome.fatal();
        EXPECT_EQ(resv_sent_text(), c.sent);
        EXPECT_EQ(upcalls_of(RsvpC_Ind_Resv_Error_Upcall_Code), c.upcalls);
        EXPECT_EQ(last_count("RSVP.Number of Blockade States"), c.blockades);
        // Kb x the node's own period after the error.
        EXPECT_DOUBLE_EQ(expiry, c.blockades > 0 ? 3.0 + 4 * period : 0.0);
        const auto rsvp_logs = log_texts_with(r.outcome, "RSVP");
        // The total has to match as well as the parts, so an entry that no row mentions makes the
        // test fail.
        EXPECT_EQ(rsvp_logs.size(), c.logged.size());
        for (const auto &part : c.logged) EXPECT_EQ(log_texts_with(r.outcome, part).size(), 1u) << part;
    }
}

// A Resv Confirm is logged at its destination and routed on unchanged
// elsewhere; without a route it is dropped.
TEST_F(RsvpReservation, ResvConfirmsAreLoggedAtTheirDestinationAndRoutedOnElsewhere) {
    const auto confirm = [](const char *dest) {
        RsvpT_Msg_Fields *f = resv_msg(FF, "10.0.0.2", {{50000, {S7}}}, -1.0, "10.0.1.1");
        f->error_spec = rsvp_mem_error_alloc();
        *f->error_spec = {A("10.0.5.7"), 0, 0};
        f->conf_addr = A(dest);
        inject(RsvpC_Msg_Resv_Confirm, f, "10.0.0.1", "10.0.5.7", dest);
    };
    const struct {
        const char *what;
        bool reserved;
        const char *dest;
        std::string sent;
        // Null means that no RSVP entry at all may appear, not that the text is unimportant.
        const char *logged;
    } cases[] = {
        {"at its destination with a Resv state", true, "10.0.1.1", "", "Resv Confirmation"},
        {"at its destination without one", false, "10.0.1.1", "", "no\n matching resv state"},
        {"elsewhere: routed on unchanged", false, "10.0.9.5",
         "3 t7 ->10.0.9.5 if1 e0/0 conf 10.0.9.5 [50000/10000 10.0.5.7:4000]", nullptr},
        {"without a route: dropped", false, "10.7.7.7", "", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = run_case({}, [&c, &confirm] {
            at(1.0, [] { path("10.0.0.1", "10.0.0.2", 50000.0, "10.0.1.1", S7); });
            if (c.reserved) at(2.0, [] { reserve("10.0.1.1", FF, 50000, S7); });
            // Removes the Resv that the Reserve request sent at 2 s, so that only what the
            // confirmation at 3 s causes is compared.
            at(2.9, [] { g_sent.clear(); });
            at(3.0, [&c, &confirm] { confirm(c.dest); });
        });
        ASSERT_EQ(r.outcome.result.status, 0) << r.outcome.fatal();
        EXPECT_EQ(resv_sent_text(), c.sent);
        // Checks that the original source is kept when the message is routed on. The condition is
        // needed because there is no last element when nothing was sent.
        if (!std::string(c.sent).empty()) EXPECT_EQ(mt::dotted(g_sent.back().src), "10.0.5.7");
        EXPECT_EQ(log_texts_with(r.outcome, "RSVP").size(), c.logged ? 1u : 0u);
        if (c.logged) EXPECT_EQ(log_texts_with(r.outcome, c.logged).size(), 1u);
    }
}

}  // namespace
