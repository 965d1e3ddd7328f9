// The TPAL dispatcher tpal_v3 in small networks of stand-ins (the
// test-model library loaded first, so its recording interfaces stand in
// for the real ones): start-up sorting and children, addresses, the server
// registry and OPEN routing, forwarding, diagnostics and the fatal ends.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_pr.h"
#include "results.h"
#include "tpal_intf_rsvp.h"
#include "tpal_scenario.h"
#include "tpal_v3.h"

namespace {

using tpt::at_time;
using tpt::has;
using tpt::Node;
using tpt::Outcome;
using tpt::proto;
using tpt::run;
using tpt::scenario;

// The TPAL module of the caller's node.
Objid tpal_mod() { return kt::mod("tpal"); }

// T must be the variable's exact type, since the kernel hands back an untyped address. The result
// points at the variable itself: asking for a PrgT_List * gives a PrgT_List **, which callers
// dereference once. The address starts as null.
template <typename T>
T *svar(Objid module, const char *name) {
    void *addr = nullptr;
    prim_ima_obj_svar_get(module, name, &addr);
    return static_cast<T *>(addr);
}

// Registers a server through the caller's TPAL module (a forced code 4).
void serv_reg(const char *protocol, const char *service, int port, double popularity = 1.0, int type = 0) {
    // The forced interrupt is handled before the call returns, so the ICI can be destroyed
    // straight afterwards. It is uninstalled first, so that no destroyed ICI stays installed for
    // later interrupts.
    Ici *ici = prim_ici_create("tpal_serv_reg");
    prim_ici_attr_set(ici, "Protocol", (void *)protocol);
    prim_ici_attr_set(ici, "Service Name", (void *)service);
    prim_ici_attr_set(ici, "Port", port);
    prim_ici_attr_set(ici, "Popularity", popularity);
    prim_ici_attr_set(ici, "Server Type", type);
    prim_ici_install(ici);
    prim_intrpt_force_remote(TpalC_App_Serv_Reg, tpal_mod());
    prim_ici_install(nullptr);
    prim_ici_destroy(ici);
}

// The defaults describe an active tcp OPEN with no host, service or ports, and each case overrides
// only what it tests. Designated initialisers must name the members in this order.
struct Open {
    const char *protocol = "tcp";
    const char *host = nullptr;
    const char *service = nullptr;
    int rport = -1, lport = -1, flags = TpalC_Flag_Active;
};
// The -99 values are no port or AAL type used here, so an attribute that could not be read stands
// out from an unspecified port, -1. Null ids are how the tests recognise a dropped OPEN.
struct Written {
    void *tid = nullptr, *sid = nullptr;
    std::string raddr;
    const char *raddr_ptr = nullptr;
    int rport = -99, aal = -99;
};

// A forced OPEN through the caller's TPAL module; what it wrote back.
Written open(const Open &o) {
    // The dispatcher answers by writing into the same request ICI. Because the interrupt is
    // forced, the answers are there when the call returns, and they are read before the ICI is
    // destroyed.
    Ici *ici = prim_ici_create("tpal_req");
    prim_ici_attr_set(ici, "Protocol", (void *)o.protocol);
    prim_ici_attr_set(ici, "Remote Address", (void *)o.host);
    prim_ici_attr_set(ici, "Service", (void *)o.service);
    prim_ici_attr_set(ici, "Remote Port", o.rport);
    prim_ici_attr_set(ici, "Local Port", o.lport);
    prim_ici_attr_set(ici, "flags", o.flags);
    prim_ici_install(ici);
    prim_intrpt_force_remote(TpalC_App_Open, tpal_mod());
    prim_ici_install(nullptr);
    Written w;
    prim_ici_attr_get(ici, "Transport ID", &w.tid);
    prim_ici_attr_get(ici, "Session ID", &w.sid);
    prim_ici_attr_get(ici, "Remote Address", &w.raddr_ptr);
    prim_ici_attr_get(ici, "Remote Port", &w.rport);
    prim_ici_attr_get(ici, "AAL Type", &w.aal);
    // The address is copied into a string because the tests compare it after the run. A null
    // address becomes the word "null" so that it can be printed and compared.
    w.raddr = w.raddr_ptr ? w.raddr_ptr : "null";
    prim_ici_destroy(ici);
    return w;
}

class TpalV3 : public mt::FreshLibrary {};

// Start-up: apps and transports in stream order, each interface with its
// record and the address, the RSVP child once (handle in "tcp" and "udp"
// records only), module memory with the node's RSVP status, the registry
// entry, and the diagnostics through the kernel's operation.
TEST_F(TpalV3, StartUpSortsStreamsAndCreatesChildren) {
    static std::string entry, diag_plain;
    static int apps = -1;
    entry.clear();
    diag_plain.clear();
    // At 1.0 start-up is over, so the hook can look up the dispatcher's registry entry and inspect
    // its state from inside a running process.
    at_time("n.a1", 1.0, [] {
        PrgT_List *found = prim_prg_list_create();
        // The attribute list is variadic and ends at a null. The cast makes sure a pointer is
        // passed there, since plain NULL may be an integer.
        nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "protocol", NmuPrC_String, "tpal", (const char *)NULL);
        // Only the list is destroyed next. The record belongs to the registry and is still read
        // below.
        NmuPrT_Process_Record *rec = static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0));
        prim_prg_list_destroy(found);
        // A failed ASSERT leaves only this lambda. The statics then keep their reset values, -1
        // and the empty text, and the checks after the run fail as well.
        ASSERT_NE(rec, nullptr);
        Objid id = PRIMC_OBJID_INVALID;
        char name[64] = "";
        NmuT_Text_Buf nb = NMU_TEXT_BUF(name);
        nmu_pr_attr_get(rec, "module id", NmuPrC_Objid, &id);
        nmu_pr_attr_get(rec, "process name", NmuPrC_String, &nb);
        entry = std::string(name) + (id == tpal_mod() ? " id ok" : " id wrong");
        apps = prim_prg_list_size(*svar<PrgT_List *>(tpal_mod(), "app_list"));
        Prohandle pro{0, 0};
        nmu_pr_attr_get(rec, "process handle", NmuPrC_Prohandle, &pro);
        fflush(stdout);
        EXPECT_EQ(prim_pro_diag(pro), -1);
    });
    // The wiring order sets the stream indices: a1 is 0, t_tcp 1, t_x25 2, t_udp 3 and a2 4.
    // Mixing applications and transports shows that they are sorted by what they registered, not
    // by position.
    Node n{"n"};
    n.wired("a1", "tm_hook")
        .wired("t_tcp", "tpal_test_transport", proto("tcp"))
        .wired("t_x25", "tpal_test_transport", proto("x25"))
        .wired("t_udp", "tpal_test_transport", proto("udp"))
        .wired("a2", "tm_hook")
        .loose("rsvp", "tpal_test_rsvp");
    Outcome r = run(scenario({n}));
    ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
    std::vector<std::string> starts;
    // Cuts each start line from " subnet" up to " rsvp", so the expected texts do not depend on
    // what stands between. A start line must contain " rsvp", as substr throws when given npos.
    for (const auto &l : r.journal)
        if (l.find(" start: ") != std::string::npos)
            starts.push_back(l.substr(0, l.find(" subnet")) + l.substr(l.find(" rsvp")));
    EXPECT_EQ(starts,
              (std::vector<std::string>{
                  "tpal_intf_tcp_v3 start: key tcp strm 1 module t_tcp rsvp 1 sessions 0 thru 0/0 load 0/0 addr 0",
                  "tpal_intf_x25_v2 start: key x25 strm 2 module t_x25 rsvp 0 sessions 0 thru 0/0 load 0/0 addr 0",
                  "tpal_intf_udp_v3 start: key udp strm 3 module t_udp rsvp 1 sessions 0 thru 0/0 load 0/0 addr 0",
              }));
    EXPECT_EQ(apps, 2);
    EXPECT_EQ(entry, "tpal_v3 id ok");
    // The expected text stops at the opening bracket because the object id after it is not fixed
    // by the scenario.
    EXPECT_NE(r.out.find("TPAL address: 0\nTransport Interfaces:\nProtocol (tcp) through stream index (1) to objid ("),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nUse \"proldiag "), std::string::npos) << r.out;
}

// Word 3 of the module memory: the node's RSVP status, or a private 0.
TEST_F(TpalV3, RsvpStatusThroughTheChild) {
    for (bool with_rsvp : {false, true}) {
        SCOPED_TRACE(with_rsvp);
        // Both passes use the same global hooks, so the ones from the first run are cleared before
        // the second is set up.
        tm_reset();
        Node n{"n"};
        n.wired("t_udp", "tpal_test_transport", proto("udp")).wired("a", "tm_hook");
        if (with_rsvp) n.loose("rsvp", "tpal_test_rsvp");
        // An OPEN that names a host and a remote port needs no registered server, so it reaches
        // the udp interface, whose journal shows the status word.
        at_time("n.a", 1.0, [] { open({.protocol = "udp", .host = "x", .rport = 9}); });
        Outcome r = run(scenario({n}));
        ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
        EXPECT_TRUE(has(r.journal, std::string("mem set rsvp ") + (with_rsvp ? "1" : "0"))) << kt::joined(r.journal);
    }
}

TEST_F(TpalV3, StartUpFatalEnds) {
    struct Case {
        const char *what;
        Node node;
        std::vector<std::string> lines;
    };
    // Builds the four lines that three of the cases share, with the case's own message as the
    // second. The case with two RSVP modules ends with a different, single line, so it does not
    // use this helper.
    auto err = [](const std::string &m) {
        return std::vector<std::string>{"Error in transport layer interface process (tpal2):", m,
                                        "Additional information may be found in the Simulation Log.",
                                        "If logging was not enabled, enable this and rerun."};
    };
    Node sctp{"n"}, two_tcp{"n"}, twice{"n"}, two_rsvp{"n"};
    // "sctp" is not in the transport table, so a module that registers it cannot be given an
    // interface.
    sctp.wired("t", "tpal_test_transport", proto("sctp"));
    two_tcp.wired("t1", "tpal_test_transport", proto("tcp")).wired("t2", "tpal_test_transport", proto("tcp"));
    twice.wired("t", "tpal_test_transport", proto("x25", "\"register twice\": 1"));
    two_rsvp.wired("t", "tpal_test_transport", proto("tcp"))
        .loose("r1", "tpal_test_rsvp")
        .loose("r2", "tpal_test_rsvp");
    const std::vector<Case> cases = {
        {"sctp", sctp, err("Protocol sctp is unsupported. ")},
        {"two tcp", two_tcp, err("Multiple connections to (tcp) transport protocol exist.")},
        {"registered twice", twice, err("A protocol module has registered more than once. ")},
        {"two rsvp", two_rsvp, {"Error: Several processes found in the local node."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = run(scenario({c.node}));
        EXPECT_EQ(r.result.status, 1);
        // The whole list is compared, so an extra or missing line fails as well as a wrong one.
        EXPECT_EQ(r.result.fatal_lines, c.lines);
    }
}

// Addresses: automatic ones in start order, renumbering of an automatic
// holder by a later explicit address, automatic ones skipping taken texts,
// and two equal explicit addresses.
TEST_F(TpalV3, Addresses) {
    struct Case {
        std::vector<std::string> given, expected;
    };
    // In the second case the automatic addresses start as 0, 1 and 2. The explicit "1" then takes
    // its text from the second node, which moves to 3, the first free number. In the third case
    // "1" is taken from the start, so the automatic nodes get 0 and then 2.
    const std::vector<Case> cases = {
        {{"Auto Assigned", "Auto Assigned", "Auto Assigned"}, {"0", "1", "2"}},
        {{"Auto Assigned", "Auto Assigned", "Auto Assigned", "1"}, {"0", "3", "2", "1"}},
        {{"1", "Auto Assigned", "Auto Assigned"}, {"1", "0", "2"}},
    };
    for (const Case &c : cases) {
        // The trace number tells the cases apart: 30 for three automatic nodes, 40 for four nodes,
        // and 31 for three with "1" first.
        SCOPED_TRACE(c.given.size() * 10 + (c.given[0] == "1"));
        tm_reset();
        static std::vector<std::string> seen;
        // The vector gets its full size before the run because each hook writes to its own index.
        seen.assign(c.given.size(), "");
        std::vector<Node> nodes;
        for (size_t i = 0; i < c.given.size(); ++i) {
            Node n{"n" + std::to_string(i), c.given[i]};
            n.wired("a", "tm_hook");
            // The index is captured by value since the hook runs long after this loop has ended.
            at_time(n.name + ".a", 1.0, [i] {
                seen[i] = *svar<char *>(tpal_mod(), "tpal_addr");
                tpt::tpal_diag_print();
            });
            nodes.push_back(n);
        }
        Outcome r = run(scenario(nodes));
        ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
        EXPECT_EQ(seen, c.expected);
        const std::vector<std::string> diags = tpt::diag_texts(r.out);
        for (const std::string &a : c.expected)
            EXPECT_TRUE(has(diags, "TPAL address: " + a + "\nTransport Interfaces:\n")) << a << kt::joined(diags);
    }
    // The two nodes share a subnet as well as an address, and the message demands uniqueness
    // within a subnet. The log names the later node, s2, first and then the one that already held
    // the address.
    Node s1{"s1", "server"}, s2{"s2", "server"};
    s1.subnet = s2.subnet = "lan";
    Outcome r = run(scenario({s1, s2}));
    EXPECT_EQ(r.result.status, 1);
    ASSERT_EQ(r.result.fatal_lines.size(), 4u);
    EXPECT_NE(r.result.fatal_lines[0].find("have the same Tpal address (server)."), std::string::npos);
    EXPECT_EQ(r.result.fatal_lines[1],
              "Tpal addresses must be unique within an Velmar subnet.  One of the addresses must be changed,");
    EXPECT_TRUE(
        has(r.logs, " Duplicate \"Server Address\" specified:\n \"server\"\n\n Set in nodes:\n lan.s2 &\n lan.s1\n"))
        << kt::joined(r.logs);
}

// The candidate walk given the draw.
TEST_F(TpalV3, SelectionWalk) {
    // The walk compares the draw with a running total: 1.0 after the first candidate and 4.0 after
    // the second. So 0.999 picks index 0, while 1.0, exactly on the border, picks index 1. With
    // all popularities zero no total exceeds the draw, and the last index, 2, is the result.
    const double pops[] = {1.0, 3.0}, zeros[] = {0.0, 0.0, 0.0};
    struct Case {
        double draw;
        int chosen;
    };
    for (const Case &c : {Case{0.0, 0}, Case{0.999, 0}, Case{1.0, 1}, Case{3.999, 1}})
        EXPECT_EQ(tpal_serv_select_walk(pops, 2, c.draw), c.chosen) << c.draw;
    EXPECT_EQ(tpal_serv_select_walk(zeros, 3, 0.0), 2);
}

// A client node and two server nodes (one a point-to-point transmitter with
// a link away, so Random OPENs search the registry).
struct Net {
    // The set of transports matters to the cases: the client has tcp and aal but no x25, and the
    // servers have tcp but no udp. This is why the x25 OPENs are dropped and the udp registration
    // is refused.
    Node client{"cl", "client"}, s1{"s1", "srv1"}, s2{"s2", "srv2"};
    Net() {
        client.wired("app", "tm_hook").wired("t_tcp", "tpal_test_transport", proto("tcp"));
        client.wired("t_aal", "tpal_test_transport", proto("aal"));
        client.loose("tx", "", "", "pt_tx").loose("rx", "", "", "pt_rx");
        for (Node *s : {&s1, &s2}) {
            s->wired("app", "tm_hook").wired("t_tcp", "tpal_test_transport", proto("tcp"));
            s->loose("tx", "", "", "pt_tx").loose("rx", "", "", "pt_rx");
        }
    }
    // Only the client and s1 are joined by the link. s2 has a transmitter and receiver but no
    // link, and is still found through the registry.
    std::string text() const {
        return scenario({client, s1, s2},
                        "{\"name\":\"L\",\"kind\":\"duplex\",\"ends\":[{\"node\":\"cl\",\"transmitter\":\"tx\","
                        "\"receiver\":\"rx\"},{\"node\":\"s1\",\"transmitter\":\"tx\",\"receiver\":\"rx\"}]}");
    }
};

// Registration, then OPENs on the client; each case: what it wrote back,
// whether the interface was invoked, and the log entry it wrote.
TEST_F(TpalV3, RegistrationAndOpen) {
    static std::vector<std::string> out;
    out.clear();
    static const char *ftp = "ftp", *http = "http", *custom = "Custom";
    // This buffer has the text of the Random constant at another address. The dispatcher tells the
    // special hosts by pointer, so an OPEN with this copy looks for a host of that name and is
    // dropped.
    static char random_copy[32];
    std::snprintf(random_copy, sizeof random_copy, "%s", TpalC_Host_Random);
    static int registry_size = -1;
    // Both servers register before the client's first OPEN at 1.0. The registry then holds two
    // entries, ftp on srv1 and http on srv2.
    at_time("s1.app", 0.5, [] {
        serv_reg("tcp", ftp, 21, 1.0);
        serv_reg("udp", ftp, 21);  // no udp here: warned, not added
    });
    at_time("s2.app", 0.6, [] { serv_reg("tcp", http, 80, 3.0); });
    at_time("cl.app", 1.0, [] {
        registry_size = prim_prg_list_size(TpalC_Service_List);
        // Turns one answer into a line of text, showing only whether the ids are set, since their
        // values differ from run to run.
        auto note = [](const std::string &what, const Written &w) {
            out.push_back(what + ": tid " + (w.tid ? "set" : "null") + " sid " + (w.sid ? "set" : "null") + " raddr " +
                          w.raddr + " rport " + std::to_string(w.rport) + " aal " + std::to_string(w.aal));
        };
        // The service is matched first: srv1 has ftp registered on 21, so the requested port 5000
        // is replaced by 21.
        note("named ftp", open({.host = "srv1", .service = ftp, .rport = 5000}));
        // srv2 does not offer ftp, but something is registered there on port 80, so the port alone
        // is enough. With port 99 in the next case neither matches, and the OPEN is dropped.
        note("named port", open({.host = "srv2", .service = ftp, .rport = 80}));
        note("named neither", open({.host = "srv2", .service = ftp, .rport = 99}));
        note("no protocol", open({.protocol = "x25", .host = "srv1", .service = ftp}));
        note("no protocol no service", open({.protocol = "x25", .host = "srv1", .lport = 1500}));
        // Only srv1 offers ftp, so the choice is certain whatever the random draw gives.
        note("random ftp", open({.host = TpalC_Host_Random, .service = ftp}));
        note("random local ftp", open({.host = TpalC_Host_Random_Local, .service = ftp}));
        // No server offers this service, so there is no host to choose. The remote address is
        // written back as null and the ids stay null.
        note("random none", open({.host = TpalC_Host_Random, .service = custom}));
        note("empty host", open({.host = "", .service = http}));
        note("copy of random", open({.host = random_copy, .service = ftp}));
        // A multicast address goes to the interface without a match in the registry, so the remote
        // port stays -1.
        note("multicast", open({.host = "224.0.0.9", .service = ftp}));
        // A passive OPEN waits for a peer and may lack a remote port. The active one after it,
        // with neither service nor port, is dropped.
        note("passive", open({.host = TpalC_Host_Unspec, .flags = TpalC_Flag_Passive}));
        note("active no port", open({.host = "srv1"}));
        // Both names lead to the one "aal" transport. The difference survives only in "AAL Type",
        // written back as 5 or 2.
        note("aal5", open({.protocol = "aal5", .host = "x", .rport = 1}));
        note("aal2", open({.protocol = "aal2", .host = "x", .rport = 1}));
        note("named custom", open({.host = "srv2", .service = custom, .rport = 99}));
    });
    Outcome r = run(Net().text());
    ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
    EXPECT_EQ(registry_size, 2);
    EXPECT_TRUE(has(r.odb, "Transport protocol specified was not found on this node.")) << kt::joined(r.odb);
    EXPECT_EQ(out, (std::vector<std::string>{
                       "named ftp: tid set sid set raddr srv1 rport 21 aal 0",
                       "named port: tid set sid set raddr srv2 rport 80 aal 0",
                       "named neither: tid null sid null raddr srv2 rport 99 aal 0",
                       "no protocol: tid null sid null raddr srv1 rport -1 aal 0",
                       "no protocol no service: tid null sid null raddr srv1 rport -1 aal 0",
                       "random ftp: tid set sid set raddr srv1 rport 21 aal 0",
                       "random local ftp: tid set sid set raddr srv1 rport 21 aal 0",
                       "random none: tid null sid null raddr null rport -1 aal 0",
                       "empty host: tid set sid set raddr srv2 rport 80 aal 0",
                       "copy of random: tid null sid null raddr Random TPAL Host rport -1 aal 0",
                       "multicast: tid set sid set raddr 224.0.0.9 rport -1 aal 0",
                       "passive: tid set sid set raddr Unspecified TPAL Host rport -1 aal 0",
                       "active no port: tid null sid null raddr srv1 rport -1 aal 0",
                       "aal5: tid set sid set raddr x rport 1 aal 5",
                       "aal2: tid set sid set raddr x rport 1 aal 2",
                       "named custom: tid null sid null raddr srv2 rport 99 aal 0",
                   }))
        << kt::joined(out);
    EXPECT_TRUE(has(r.journal,
                    "tpal_intf_aal5_v2 invoke: mode 1 type 7 code 1 src app fmt tpal_req tid null sid null raddr x "
                    "rport 1 aal 5 app app/0"))
        << kt::joined(r.journal);
    // The x25 OPEN without a service has no application name to report, so the log uses its local
    // port, 1500, instead.
    EXPECT_TRUE(has(r.logs, "Unknown app on port# 1500")) << kt::joined(r.logs);
    // The entries of the dropped OPENs, by their distinguishing lines.
    const std::string to_srv2 = "Unable to open transport connection\n to host: \"srv2\"\n for application: ";
    const std::vector<std::pair<std::string, int>> entries = {
        {to_srv2 + "\"ftp\"\n on port number: \"99\"", 1},                       // F2 ...
        {to_srv2 + "\"Custom\"\n on port number: \"99\"", 1},                    // ... and F1
        {"Multi-tier Application", 1},                                           // F1 only
        {"for application \"ftp\"\n with the protocol \"x25\"", 1},              // C1
        {"Server application \"ftp\" \n specified the protocol \"x25\"", 1},     // C2
        {"The application \"http\"\n is trying to open a connection to an", 1},  // D1
        {"to host: \"Random TPAL Host\"", 1},                                    // a copy is a host name
    };
    // The counts are exact, so an OPEN that logs twice fails just like one that logs nothing.
    for (const auto &e : entries) EXPECT_EQ(tpt::count(r.logs, e.first), e.second) << e.first;
}

// A Random OPEN on a node with no way out resolves to the node's own
// address, servers or not.
TEST_F(TpalV3, RandomOnAnUnconnectedNode) {
    static std::string raddr;
    at_time("n.app", 1.0, [] {
        serv_reg("tcp", "ftp", 21);
        raddr = open({.host = TpalC_Host_Random, .service = "ftp"}).raddr;
    });
    // Unlike the nodes of Net, this one has no transmitter or receiver, which is what makes the
    // dispatcher settle on its own address.
    Node n{"n", "lonely"};
    n.wired("app", "tm_hook").wired("t", "tpal_test_transport", proto("tcp"));
    Outcome r = run(scenario({n}));
    ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
    EXPECT_EQ(raddr, "lonely");
}

// Forwarding: by "Transport ID", by "Protocol" through error_trap, by
// source, and the two warnings, whose stream packet is destroyed so the
// next packet on that stream is read as itself.
TEST_F(TpalV3, Forwarding) {
    static Written w;
    at_time("n.app", 1.0, [] {
        // The OPEN comes first because it yields the transport id that the first and the last of
        // the packets below are forwarded by.
        w = open({.host = "x", .rport = 7});
        // Each packet has its own size, so the journal shows which ones arrived: 800 by id, 801 by
        // the protocol "tcp", and 802 for "udp", which this node lacks.
        for (int k = 0; k < 3; ++k) {
            Ici *ici = prim_ici_create("tpal_req");
            if (k == 0) prim_ici_attr_set(ici, "Transport ID", w.tid);
            if (k == 1) prim_ici_attr_set(ici, "Protocol", (void *)"tcp");
            if (k == 2) prim_ici_attr_set(ici, "Protocol", (void *)"udp");
            prim_ici_install(ici);
            // The forced send is handled before it returns, so the ICI can be uninstalled and
            // destroyed right after it.
            prim_pk_send_forced(prim_pk_create(800 + k), 0);
            prim_ici_install(nullptr);
            prim_ici_destroy(ici);
        }
        Ici *none = prim_ici_create("tpal_ind");  // another format, no transport named: by source fails
        prim_ici_install(none);
        prim_pk_send_forced(prim_pk_create(900), 0);
        prim_ici_install(nullptr);
        prim_ici_destroy(none);
        // If the packet of 900 bits had been left on the stream, the dispatcher would now read
        // that one in place of the 803 bits expected below.
        Ici *again = prim_ici_create("tpal_req");  // the next packet on the stream is itself
        prim_ici_attr_set(again, "Transport ID", w.tid);
        prim_ici_install(again);
        prim_pk_send_forced(prim_pk_create(803), 0);
        prim_ici_install(nullptr);
        prim_ici_destroy(again);
        Ici *rsvp = prim_ici_create("tpal_rsvp_ind");  // the RSVP interface destroys it
        prim_ici_install(rsvp);
        prim_intrpt_force_remote(4, tpal_mod());  // a Resv Error upcall
        prim_ici_install(nullptr);
    });
    // This ICI names no transport, so the interface can be found only through the sending module,
    // which registered itself as "tcp".
    at_time("n.t", 2.0, [] {
        // a format of the transport's own reaches its interface by source
        Ici *ind = prim_ici_create("tpal_ind");
        prim_ici_install(ind);
        prim_intrpt_force_remote(9, tpal_mod());
        prim_ici_install(nullptr);
        prim_ici_destroy(ind);
    });
    Node n{"n"};
    n.wired("app", "tm_hook").wired("t", "tm_hook");
    // the transport hook registers itself as "tcp" in its first invocation
    auto body = tm_hooks()["n.t"];
    // The hook set by at_time is copied before its entry is replaced. Capturing the copy keeps the
    // new hook from calling itself, and the old body still has to run on each invocation for its
    // timed part to work.
    tm_hooks()["n.t"] = [body](TmHookCtx &c) {
        if (c.invocation == 0) {
            // The registration has to happen in the first invocation, since the dispatcher
            // discovers its transports at start-up.
            NmuPrT_Process_Record *rec =
                nmu_pr_process_register(prim_topo_parent(prim_id_self()), prim_id_self(), prim_pro_self(), "tm_hook");
            nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "tcp", (const char *)NULL);
        }
        body(c);
    };
    Outcome r = run(scenario({n}), {"tpal"});
    ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
    const std::string tcp = "tpal_intf_tcp_v3 ";
    // Both packets come from the same application, so the transport id in the journal tells the
    // routes apart: "tid self" for the one sent by id, "tid null" for the one sent by protocol.
    EXPECT_TRUE(has(r.journal, tcp + "invoke: mode 1 type 4 code -1 src app fmt tpal_req tid self"));
    EXPECT_TRUE(has(r.journal, tcp + "packet: bits 800"));
    EXPECT_TRUE(has(r.journal, tcp + "invoke: mode 1 type 4 code -1 src app fmt tpal_req tid null"));
    EXPECT_TRUE(has(r.journal, tcp + "packet: bits 801"));
    EXPECT_FALSE(has(r.journal, "bits 802")) << "no udp: warned and destroyed";
    EXPECT_FALSE(has(r.journal, "bits 900"));
    EXPECT_TRUE(has(r.journal, tcp + "packet: bits 803")) << kt::joined(r.journal);
    EXPECT_TRUE(has(r.odb, "Transport record not located by protocol.")) << kt::joined(r.odb);
    EXPECT_TRUE(has(r.odb, "Transport record not located by source ID.")) << kt::joined(r.odb);
    EXPECT_TRUE(has(r.odb, "is not of format \"tpal_req\" or \"tpal_serv_req\".")) << kt::joined(r.odb);
    // The notification from the transport arrives as a remote interrupt with its own code, 9, and
    // "src t" confirms the route by source.
    EXPECT_TRUE(has(r.journal, tcp + "invoke: mode 1 type 7 code 9 src t fmt tpal_ind")) << kt::joined(r.journal);
}

TEST_F(TpalV3, DispatchFatalEnds) {
    // The same interrupt code is sent twice: first with no ICI, then with an ICI whose format does
    // not belong to that code.
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        tm_reset();
        at_time("n.app", 1.0, [k] {
            if (k == 0) {
                prim_intrpt_force_remote(2, tpal_mod());  // no ICI
                return;
            }
            // The interrupt below ends the run, so nothing can be cleaned up after it. The ICI is
            // static so that the separate release hook can reach and destroy it.
            static Ici *ici;
            ici = prim_ici_create("tpal_serv_reg");
            prim_ici_install(ici);
            tm_hooks()["n.app:release"] = [](TmHookCtx &) { prim_ici_destroy(ici); };
            prim_intrpt_force_remote(2, tpal_mod());
        });
        Node n{"n"};
        n.wired("app", "tm_hook");
        Outcome r = run(scenario({n}));
        EXPECT_EQ(r.result.status, 1);
        if (k == 0) {
            // The size is asserted before a line is read by index, so a shorter list fails cleanly
            // and is not read past its end.
            ASSERT_EQ(r.result.fatal_lines.size(), 4u);
            EXPECT_EQ(r.result.fatal_lines[1], "No ICI accompanying received interrupt.");
        } else {
            // The second end is recognised by its naming the state "wait", in which the dispatcher
            // had no transition for the interrupt.
            EXPECT_TRUE(has(r.result.fatal_lines, "wait")) << kt::joined(r.result.fatal_lines);
        }
    }
}

}  // namespace
