// The UDP process rip_udp_v3 in one node, with a hook module in place of
// IP on stream 0 and scripted applications (udp_test_app) above it: port
// binding, datagrams sent down and delivered up, drops, LAN sessions,
// diagnostics and the fatal ends.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ip_addr_v4.h"
#include "ip_higher_layer_proto_reg.h"
#include "kernel_test_support.h"
#include "llm_support.h"
#include "model_test_support.h"
#include "nmu_pr.h"
#include "results.h"
#include "rip_notif_log_support.h"
#include "rip_udp_v3.h"
#include "tcp_seg_sup.h"

namespace {

// One node: "ip" (a hook, endsim on) on UDP stream 0 and the given
// applications on UDP streams 1, 2, ... (their stream 0), plus modules
// wired to nothing.
struct Node {
    struct App {
        std::string name, model, attrs;
    };
    std::vector<App> apps, loose;
    Node &app(const std::string &name, const std::string &script) {
        apps.push_back({name, "udp_test_app", "\"script\":\"" + script + "\""});
        return *this;
    }
    Node &hook_app(const std::string &name) {
        apps.push_back({name, "tm_hook", ""});
        return *this;
    }
    Node &unwired(const std::string &name) {
        loose.push_back({name, "tm_hook", ""});
        return *this;
    }
    kt::Scenario scenario() const {
        kt::Scenario s;
        s.module("ip", "tm_hook", "\"endsim intrpt\": true").module("udp", "rip_udp_v3");
        s.stream("ip", 0, "udp", 0).stream("udp", 0, "ip", 0);
        int i = 1;
        for (const App &a : apps) {
            s.module(a.name, a.model, a.attrs.empty() ? "" : "\"attributes\":{" + a.attrs + "}");
            s.stream("udp", i, a.name, 0).stream(a.name, 0, "udp", i);
            ++i;
        }
        for (const App &a : loose) s.module(a.name, a.model);
        return s;
    }
};

// A datagram the "ip" hook hands to UDP, with its "ip_encap_ind_v4".
struct Inject {
    double time;
    IpT_Address src_addr;
    int src_port, dest_port, tos, payload_bits;
    bool own_ici = false;  // the datagram also carries an ICI of its own
};

// A datagram UDP sent to the "ip" hook, as the hook saw it.
struct Sent {
    std::string format;
    long long bits = 0;
    UdpT_Dgram_Fields fields{};
    long long payload_bits = -1;
    IpT_Address dest_addr = 0;
    int conn_class = -1, tos = -1;
    double time = -1.0;
};

// A binding as UDP's list holds it at the end of the run.
struct Binding {
    int port, strm;
    std::string app;
    bool operator==(const Binding &o) const { return port == o.port && strm == o.strm && app == o.app; }
};

struct Outcome {
    simk::RunResult result;
    std::vector<std::string> journal, odb, logs;
    std::vector<Sent> sent;
    std::vector<Binding> bindings;
    std::vector<std::string> lan_sessions;  // "<wkstn> <rem_port> <local_port>" of every LAN handle
    int udp_protocol = -1;                  // the IP protocol number "udp" holds at the end
};

std::string module_name(Objid obj) {
    char name[PRIMC_NAME_SIZE] = "";
    prim_ima_obj_attr_text_get(obj, "name", name, sizeof name);
    return name;
}

// The UDP process of the caller's node, from its registry record.
Prohandle udp_prohandle() {
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "protocol", NmuPrC_String, "udp", (const char *)NULL);
    Prohandle pro{};
    if (prim_prg_list_size(found) == 1)
        nmu_pr_attr_get(static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)), "process handle",
                        NmuPrC_Prohandle, &pro);
    prim_prg_list_destroy(found);
    return pro;
}

void dgram_inject(const Inject &in) {
    Packet *dgram = prim_pk_create_fmt(UdpC_Dgram_Format);
    prim_pk_nfd_set(dgram, UdpC_Dgram_Data_Field, prim_pk_create(in.payload_bits));
    UdpT_Dgram_Fields *f = udp_dgram_fdstruct_create();
    f->src_port = in.src_port;
    f->dest_port = in.dest_port;
    f->length = (int)prim_pk_total_size_get(dgram);
    prim_pk_nfd_set(dgram, UdpC_Dgram_Fields_Field, f, udp_dgram_fdstruct_copy, udp_dgram_fdstruct_destroy, sizeof *f);
    if (in.own_ici) prim_pk_ici_set(dgram, prim_ici_create(UdpC_Command_Ici_Format));
    Ici *ind = prim_ici_create("ip_encap_ind_v4");
    prim_ici_attr_set(ind, "src_addr", (int)in.src_addr);
    prim_ici_attr_set(ind, "Type of Service", in.tos);
    prim_ici_install(ind);
    prim_pk_send(dgram, 0);
    prim_ici_install(nullptr);
}

// Runs the node; the "ip" hook injects the datagrams at their times (code
// = index), records what UDP sends it and reads UDP's bindings at the end.
Outcome *g_current;  // the outcome of the run in progress

Outcome run(const Node &node, const std::vector<Inject> &injects = {}, const std::string &attributes = "") {
    Outcome r;
    g_current = &r;
    tm_hooks()["ip"] = [injects](TmHookCtx &c) {
        if (c.invocation == 0) {
            for (size_t i = 0; i < injects.size(); ++i) prim_intrpt_schedule_self(injects[i].time, (int)i);
            return;
        }
        switch (prim_intrpt_type()) {
        case PRIMC_INTRPT_SELF:
            dgram_inject(injects[prim_intrpt_code()]);
            break;
        case PRIMC_INTRPT_STRM: {
            Packet *dgram = prim_pk_get(prim_intrpt_strm());
            Ici *ici = prim_intrpt_ici();
            Sent s;
            char format[PRIMC_NAME_SIZE] = "";
            prim_pk_format(dgram, format);
            s.format = format;
            s.bits = (long long)prim_pk_total_size_get(dgram);
            UdpT_Dgram_Fields *f = nullptr;
            if (prim_pk_nfd_access(dgram, UdpC_Dgram_Fields_Field, &f) && f) s.fields = *f;
            Packet *payload = nullptr;
            if (prim_pk_nfd_access(dgram, UdpC_Dgram_Data_Field, &payload) && payload)
                s.payload_bits = (long long)prim_pk_total_size_get(payload);
            prim_ici_attr_get(ici, "dest_addr", &s.dest_addr);
            prim_ici_attr_get(ici, "connection_class", &s.conn_class);
            prim_ici_attr_get(ici, "Type of Service", &s.tos);
            s.time = prim_sim_time();
            g_current->sent.push_back(s);
            prim_pk_destroy(dgram);
            break;
        }
        case PRIMC_INTRPT_ENDSIM: {
            void *addr = nullptr;
            prim_ima_obj_svar_get(kt::mod("udp"), "tcb_list", &addr);
            PrgT_List *list = addr ? *static_cast<PrgT_List **>(addr) : nullptr;
            for (int i = 0; list && i < prim_prg_list_size(list); ++i) {
                auto *rec = static_cast<UdpT_Port_Record *>(prim_prg_list_access(list, i));
                g_current->bindings.push_back({rec->local_port, rec->strm_index, module_name(rec->app_objid)});
            }
            for (int i = 0; LlmI_Lan_Handle_Table && i < prim_prg_list_size(LlmI_Lan_Handle_Table); ++i) {
                auto *e = static_cast<LlmT_Lan_Handle_Table_Entry *>(prim_prg_list_access(LlmI_Lan_Handle_Table, i));
                PrgT_List *conns = e->lan_handle->trans_conn_list;
                for (int k = 0; conns && k < prim_prg_list_size(conns); ++k) {
                    auto *t = static_cast<LlmT_Trans_Conn *>(prim_prg_list_access(conns, k));
                    g_current->lan_sessions.push_back(std::to_string(t->wkstn_id) + " " + std::to_string(t->rem_port) +
                                                      " " + std::to_string(t->local_port));
                }
            }
            g_current->udp_protocol = ip_higher_layer_proto_id_find("udp");
            prim_pro_diag(udp_prohandle());
            break;
        }
        }
    };
    kt::Scenario s = node.scenario();
    s.extra_attributes = attributes;
    simk::RunOptions o = mt::with_model_library(s.text());
    o.debug = true;
    o.trace_labels = {"udp"};
    o.odb_sink = [&r](const std::string &line) { r.odb.push_back(line); };
    r.result = simk::run(o);
    r.journal = tm_journal();
    for (const auto &e : simk::log_entries()) r.logs.push_back(e.text);
    for (const auto &leak : r.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    g_current = nullptr;
    return r;
}

int count_with(const std::vector<std::string> &v, const std::string &part) {
    int n = 0;
    for (const auto &s : v) n += s.find(part) != std::string::npos;
    return n;
}

class RipUdpV3 : public mt::FreshLibrary {};

// CREATE: explicit ports, automatic ports from 255 that skip bound ones,
// a second CREATE of a bound port refused with status 2, the low-level
// entry naming the port and the trace line; the stream UDP found is
// written back and bound.
TEST_F(RipUdpV3, CreateBindsPorts) {
    struct Case {
        const char *what, *script_a, *script_b;
        std::vector<std::string> creates;
        std::vector<Binding> bindings;
        std::vector<std::string> refused;  // ports of "Create Local Port" entries
    };
    const std::vector<Case> cases = {
        {"automatic",
         "1 create -1; 2 create -1; 3 create -1",
         "",
         {"node.a create -1: status 1 strm_index 1", "node.a create -1: status 1 strm_index 1",
          "node.a create -1: status 1 strm_index 1"},
         {{255, 1, "a"}, {256, 1, "a"}, {257, 1, "a"}},
         {}},
        {"automatic around a bound port",
         "2 create -1; 3 create -1",
         "1 create 256",
         {"node.b create 256: status 1 strm_index 2", "node.a create -1: status 1 strm_index 1",
          "node.a create -1: status 1 strm_index 1"},
         {{256, 2, "b"}, {255, 1, "a"}, {257, 1, "a"}},
         {}},
        {"port 69 twice",
         "1 create 69",
         "2 create 69",
         {"node.a create 69: status 1 strm_index 1", "node.b create 69: status 2 strm_index 0"},
         {{69, 1, "a"}},
         {"69"}},
        {"port 5000 twice from one module",
         "1 create 5000; 2 create 5000; 3 create -1",
         "",
         {"node.a create 5000: status 1 strm_index 1", "node.a create 5000: status 2 strm_index 0",
          "node.a create -1: status 1 strm_index 1"},
         {{5000, 1, "a"}, {255, 1, "a"}},
         {"5000"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tm_reset();
        kt::std_library_reset();
        Node n;
        n.app("a", c.script_a).app("b", c.script_b);
        Outcome r = run(n);
        ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
        EXPECT_EQ(r.journal, c.creates);
        EXPECT_EQ(r.bindings, c.bindings);
        ASSERT_EQ(r.logs.size(), c.refused.size());
        for (size_t i = 0; i < c.refused.size(); ++i)
            EXPECT_NE(r.logs[i].find(" Port number: " + c.refused[i] + "\n"), std::string::npos) << r.logs[i];
        EXPECT_EQ(count_with(r.odb, "Port assignment already exists."), (int)c.refused.size());
    }
}

// SEND: each packet leaves forced on stream 0 (IP has it when the send to
// UDP returns) in a "udp_dgram_v2" whose length is its total size in bits
// (payload and header), checksum 0, with the ICI's ports; the request
// carries each datagram's own destination, class and type of service. Any
// local port may send, bound or not.
TEST_F(RipUdpV3, SendWrapsAndForcesToIp) {
    static std::vector<size_t> sent_after;
    sent_after.clear();
    tm_hooks()["h"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            prim_intrpt_schedule_self(1.0, 0);
            return;
        }
        struct Send {
            IpT_Address to;
            int rem_port, local_port, conn_class, tos, bits;
        };
        const Send sends[] = {{mt::addr(10, 0, 0, 2), 69, 5000, 1, 3, 8000}, {mt::addr(10, 0, 0, 9), 53, 255, 0, 7, 0}};
        Ici *ici = prim_ici_create(UdpC_Command_Ici_Format);
        for (const Send &x : sends) {
            prim_ici_attr_set(ici, "rem_addr", (int)x.to);
            prim_ici_attr_set(ici, "rem_port", x.rem_port);
            prim_ici_attr_set(ici, "local_port", x.local_port);
            prim_ici_attr_set(ici, "connection_class", x.conn_class);
            prim_ici_attr_set(ici, "Type of Service", x.tos);
            prim_ici_install(ici);
            prim_pk_send_forced(prim_pk_create(x.bits), 0);
            prim_ici_install(nullptr);
            sent_after.push_back(g_current->sent.size());
        }
        prim_ici_destroy(ici);
    };
    Node n;
    n.app("a", "0.5 create 5000").hook_app("h");
    Outcome r = run(n);
    ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
    EXPECT_EQ(sent_after, (std::vector<size_t>{1, 2})) << "each datagram reached IP inside the send";
    ASSERT_EQ(r.sent.size(), 2u);
    const Sent &a = r.sent[0], &b = r.sent[1];
    EXPECT_EQ(a.format, "udp_dgram_v2");
    EXPECT_EQ(a.bits, 8000 + 64);
    EXPECT_EQ(a.payload_bits, 8000);
    EXPECT_EQ(a.fields.src_port, 5000);
    EXPECT_EQ(a.fields.dest_port, 69);
    EXPECT_EQ(a.fields.length, 8064);
    EXPECT_EQ(a.fields.checksum, 0);
    EXPECT_EQ(a.dest_addr, mt::addr(10, 0, 0, 2));
    EXPECT_EQ(a.conn_class, 1);
    EXPECT_EQ(a.tos, 3);
    EXPECT_EQ(b.bits, 64);
    EXPECT_EQ(b.fields.length, 64);
    EXPECT_EQ(b.fields.src_port, 255) << "an unbound port sends";
    EXPECT_EQ(b.fields.dest_port, 53);
    EXPECT_EQ(b.dest_addr, mt::addr(10, 0, 0, 9));
    EXPECT_EQ(b.conn_class, 0);
    EXPECT_EQ(b.tos, 7);
}

// ARRIVE: a datagram reaches the first binding of its destination port
// with the source address and port, the port and the type of service in
// the delivery ICI; its ICIs are destroyed (the leak check); datagrams for
// unbound ports are destroyed, traced each time and logged once, naming
// the first port. Two datagrams handed up at one instant keep their own
// fields. UDP holds IP protocol 17; its diagnostic listing shows the
// bindings.
TEST_F(RipUdpV3, ArriveDeliversByDestinationPort) {
    Node n;
    n.app("a", "0.5 create 69").app("b", "0.6 create 7000; 0.7 create 69");
    const std::vector<Inject> injects = {
        {1.0, mt::addr(10, 0, 0, 5), 1234, 69, 2, 8000}, {2.0, mt::addr(10, 0, 0, 6), 53, 7000, 0, 16, true},
        {3.0, mt::addr(10, 0, 0, 6), 520, 520, 0, 32},   {3.5, mt::addr(10, 0, 0, 6), 9, 521, 0, 32},
        {4.0, mt::addr(10, 0, 0, 7), 1, 69, 1, 100},     {4.0, mt::addr(10, 0, 0, 8), 2, 69, 5, 200},
    };
    Outcome r = run(n, injects);
    ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
    EXPECT_EQ(r.journal, (std::vector<std::string>{
                             "node.a create 69: status 1 strm_index 1",
                             "node.b create 7000: status 1 strm_index 2",
                             "node.b create 69: status 2 strm_index 0",
                             "node.a deliver 8000 at 1 rem_addr 10.0.0.5 rem_port 1234 local_port 69 tos 2",
                             "node.b deliver 16 at 2 rem_addr 10.0.0.6 rem_port 53 local_port 7000 tos 0",
                             "node.a deliver 100 at 4 rem_addr 10.0.0.7 rem_port 1 local_port 69 tos 1",
                             "node.a deliver 200 at 4 rem_addr 10.0.0.8 rem_port 2 local_port 69 tos 5",
                         }));
    ASSERT_EQ(r.logs.size(), 2u) << "the refused CREATE and one drop";
    EXPECT_NE(r.logs[1].find("(destined\n for port number: 520)"), std::string::npos) << r.logs[1];
    EXPECT_EQ(count_with(r.logs, "port number: 521"), 0);
    EXPECT_EQ(count_with(r.odb, "Datagram received for unknown port 520"), 1);
    EXPECT_EQ(count_with(r.odb, "Datagram received for unknown port 521"), 1);
    EXPECT_EQ(count_with(r.odb, "Discarding datagram."), 2);
    EXPECT_EQ(r.udp_protocol, 17);
    EXPECT_EQ(count_with(r.odb, "TCB list:"), 1);
    EXPECT_EQ(count_with(r.odb, "Port (69) information: "), 1);
    EXPECT_EQ(count_with(r.odb, "Port (7000) information: "), 1);
    EXPECT_EQ(count_with(r.odb, "), traffic through stream (2)"), 1);
}

// LAN sessions: on a node with exactly one "lan_mac" record (workstation
// count 5), a CREATE with no particular peer records a session of
// workstation 5, one with a peer port the LAN's current workstation, one
// for RIP's port none; without that one record nothing is recorded.
TEST_F(RipUdpV3, CreateRecordsLanSessions) {
    struct Case {
        int lan_records;
        std::vector<std::string> sessions;
    };
    const std::vector<Case> cases = {
        {1, {"5 -1 69", "-1 80 70"}},
        {0, {}},
        {2, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lan_records);
        tm_reset();
        kt::std_library_reset();
        const int records = c.lan_records;
        tm_hooks()["lan"] = [records](TmHookCtx &h) {
            if (h.invocation != 0) return;
            for (int i = 0; i < records; ++i) {
                NmuPrT_Process_Record *rec =
                    nmu_pr_process_register(prim_topo_parent(prim_id_self()), prim_id_self(), prim_pro_self(), "lan");
                nmu_pr_attr_set(rec, "node_type", NmuPrC_String, "lan_mac", "wkstn count", NmuPrC_Double, 5.0,
                                (const char *)NULL);
            }
        };
        Node n;
        n.app("a", "1 create 69 -1; 2 create 520 -1; 3 create 70 80").unwired("lan");
        Outcome r = run(n);
        ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
        EXPECT_EQ(r.lan_sessions, c.sessions);
        EXPECT_EQ(r.bindings.size(), 3u) << "every port is bound either way";
    }
}

// The fatal ends: a CREATE from a module no stream from UDP reaches (with
// the configuration entry), an interrupt no transition takes, and commands
// without their ICI.
TEST_F(RipUdpV3, FatalEnds) {
    struct Case {
        const char *what;
        std::function<void()> act;
        std::vector<std::string> lines;
        int conf_entries;
    };
    const std::vector<Case> cases = {
        {"CREATE from an unconnected module",
         [] {
             static Ici *ici;
             ici = prim_ici_create(UdpC_Command_Ici_Format);
             prim_ici_attr_set(ici, "local_port", 69);
             prim_ici_install(ici);
             tm_hooks()["x:release"] = [](TmHookCtx &) { prim_ici_destroy(ici); };
             prim_intrpt_force_remote(UdpC_Create_Port, kt::mod("udp"));
         },
         {"Illegal UDP CREATE_PORT command", "No stream connection exists from UDP process to application."},
         1},
        {"remote interrupt code 2",
         [] { prim_intrpt_force_remote(2, kt::mod("udp")); },
         {"Transition error in process model (rip_udp_v3):"},
         0},
        {"CREATE without an ICI",
         [] { prim_intrpt_force_remote(UdpC_Create_Port, kt::mod("udp")); },
         {"Error in UDP socket process (rip_udp_v3):",
          "A CREATE_PORT command came without its \"udp_command_v3\" ICI."},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tm_reset();
        kt::std_library_reset();
        auto act = c.act;
        tm_hooks()["x"] = [act](TmHookCtx &h) {
            if (h.invocation == 0)
                prim_intrpt_schedule_self(1.0, 0);
            else if (prim_intrpt_type() == PRIMC_INTRPT_SELF)
                act();
        };
        Node n;
        n.unwired("x");
        Outcome r = run(n);
        EXPECT_EQ(r.result.status, 1);
        ASSERT_GE(r.result.fatal_lines.size(), c.lines.size()) << kt::joined(r.result.fatal_lines);
        for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(r.result.fatal_lines[i], c.lines[i]);
        EXPECT_EQ(count_with(r.logs, "is not connected to the\n UDP module via a packet stream."), c.conf_entries);
    }
}

}  // namespace
