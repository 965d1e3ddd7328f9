// The TCP application interface against a stand-in TCP manager
// (tm_tcp_stub): registration, the OPEN command and the local ports it
// sends, the command ICIs of handles and their copies, the other commands
// and data, the names of well-known ports, and the misuses that end the
// simulation.
#include <functional>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "model_test_support.h"
#include "tcp_api.h"

namespace {

using mt::addr;

struct Node {
    bool tcp = true;
    bool stream = true;
    bool refuse = false;
};

// A node with the application module "app" (a hook) and, unless told
// otherwise, the stand-in "tcp" (first, so that it has registered when the
// application starts), the application's output stream 2 to TCP's input
// stream 1 and TCP's output stream 1 back to the application. body runs at
// the application's first invocation.
simk::RunResult run_app(const std::function<void()> &body, Node node = {}) {
    tm_hooks()["app"] = [body](TmHookCtx &c) {
        if (c.invocation == 0) body();
    };
    kt::Scenario s;
    if (node.tcp) s.module("tcp", "tm_tcp_stub", node.refuse ? "\"attributes\": {\"refuse open\": 1}" : "");
    s.module("app");
    if (node.tcp && node.stream) s.stream("app", 2, "tcp", 1).stream("tcp", 1, "app", 0);
    simk::RunOptions o = kt::options_for(s.text());
    o.extra_libraries = {PMSIM_LIB_DIR "/libstdmodels.so"};
    return simk::run(o);
}

void *stub_svar(const char *name) {
    void *addr = nullptr;
    prim_ima_obj_svar_get(kt::mod("tcp"), name, &addr);
    return addr;
}

int ici_int(Ici *ici, const char *attr) {
    int v = -99;
    prim_ici_attr_get(ici, attr, &v);
    return v;
}

std::string journal_line(size_t i) { return i < tm_journal().size() ? tm_journal()[i] : "(none)"; }

std::string open_line(int code, int local_port, IpT_Address rem_addr, int rem_port, int tos) {
    return "remote " + std::to_string(code) + ": conn_id 0 local_port " + std::to_string(local_port) + " rem_addr " +
           std::to_string(rem_addr) + " rem_port " + std::to_string(rem_port) + " tos " + std::to_string(tos);
}

class TcpApi : public mt::FreshLibrary {};

TEST_F(TcpApi, RegisterOnANodeWithoutTcp) {
    TcpT_Api_Handle h{};
    Objid self = 0;
    int next_port = -1;
    auto r = run_app(
        [&] {
            self = prim_id_self();
            h = tcp_app_register(self);
            next_port = tcp_api_next_avail_port_get(&h);
        },
        Node{.tcp = false});
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    EXPECT_EQ(h.app_objid, self);
    EXPECT_EQ(h.tcp_objid, (Objid)0x80000001);
    EXPECT_EQ(h.command_ici, nullptr);
    EXPECT_EQ(next_port, 0);
}

// The handle names the TCP module, the application's own stream index
// towards it and the manager's counter; no command ICI yet.
TEST_F(TcpApi, RegisterFindsTcpItsCounterAndTheStream) {
    TcpT_Api_Handle h{};
    Objid tcp = 0;
    void *counter = nullptr;
    int next_port = -1;
    auto r = run_app([&] {
        h = tcp_app_register(prim_id_self());
        tcp = kt::mod("tcp");
        counter = stub_svar("local_port");
        next_port = tcp_api_next_avail_port_get(&h);
    });
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    EXPECT_EQ(h.tcp_objid, tcp);
    EXPECT_EQ(h.strm_index, 2);
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(h.local_port_ptr, counter);
    EXPECT_EQ(h.command_ici, nullptr);
    EXPECT_EQ(next_port, 1024);
}

// OPEN without a port sends the counter's value, which the manager moves
// on; copies made before the first open get command ICIs of their own, a
// copy made after it shares the ICI and its connection id; a second open
// through one handle reuses its ICI and asks for a new connection again.
TEST_F(TcpApi, OpensTheirPortsAndTheirCommandIcis) {
    const IpT_Address server = addr(10, 0, 0, 2), other = addr(10, 0, 0, 3);
    int id1 = 0, id2 = 0, id3 = 0, id4 = 0, next_port = 0;
    Ici *ici1 = nullptr, *ici2 = nullptr, *ici3 = nullptr, *ici1_again = nullptr, *registered_ici = nullptr;
    int shared_conn_id = 0;
    auto r = run_app([&] {
        TcpT_Api_Handle h = tcp_app_register(prim_id_self());
        TcpT_Api_Handle c1 = tcp_intf_hndl_copy(h), c2 = tcp_intf_hndl_copy(h);
        id1 = tcp_connection_open(&c1, server, 80, -1, TcpC_Command_Active_Open, 0);
        id2 = tcp_connection_open(&c2, other, 21, -1, TcpC_Command_Active_Open, -1);
        ici1 = c1.command_ici;
        ici2 = c2.command_ici;
        registered_ici = h.command_ici;
        TcpT_Api_Handle c3 = tcp_intf_hndl_copy(c1);
        ici3 = c3.command_ici;
        shared_conn_id = ici_int(c3.command_ici, "conn_id");
        id3 = tcp_connection_open(&h, addr(0, 0, 0, 0), -1, 80, TcpC_Command_Passive_Open, -1);
        next_port = tcp_api_next_avail_port_get(&h);
        id4 = tcp_connection_open(&c1, server, 8080, 5000, TcpC_Command_Active_Open, 3);
        ici1_again = c1.command_ici;
        prim_ici_destroy(c1.command_ici);
        prim_ici_destroy(c2.command_ici);
        prim_ici_destroy(h.command_ici);
    });
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    EXPECT_EQ(id1, 1);
    EXPECT_EQ(id2, 2);
    EXPECT_EQ(id3, 3);
    EXPECT_EQ(id4, 4);
    EXPECT_NE(ici1, nullptr);
    EXPECT_NE(ici2, nullptr);
    EXPECT_NE(ici1, ici2) << "each copy made before its first open has its own ICI";
    EXPECT_EQ(registered_ici, nullptr) << "a copy's open leaves the registered handle alone";
    EXPECT_EQ(ici3, ici1) << "a copy made after the open shares its ICI";
    EXPECT_EQ(shared_conn_id, 1);
    EXPECT_EQ(ici1_again, ici1);
    EXPECT_EQ(next_port, 1026) << "a passive open on port 80 leaves the counter alone";
    ASSERT_EQ(tm_journal().size(), 4u);
    EXPECT_EQ(journal_line(0), open_line(1, 1024, server, 80, 0));
    EXPECT_EQ(journal_line(1), open_line(1, 1025, other, 21, -1));
    EXPECT_EQ(journal_line(2), open_line(2, 80, 0, -1, -1));
    EXPECT_EQ(journal_line(3), open_line(1, 5000, server, 8080, 3));
}

// A refused OPEN returns -1 and leaves it in the handle's ICI, so a later
// CLOSE names connection -1.
TEST_F(TcpApi, RefusedOpenLeavesMinusOne) {
    int id = 0, left = 0, next_port = 0;
    auto r = run_app(
        [&] {
            TcpT_Api_Handle h = tcp_app_register(prim_id_self());
            id = tcp_connection_open(&h, addr(10, 0, 0, 2), 80, -1, TcpC_Command_Active_Open, 0);
            left = ici_int(h.command_ici, "conn_id");
            next_port = tcp_api_next_avail_port_get(&h);
            tcp_connection_close(&h);
            prim_ici_destroy(h.command_ici);
        },
        Node{.refuse = true});
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(left, -1);
    EXPECT_EQ(next_port, 1024);
    ASSERT_EQ(tm_journal().size(), 2u);
    EXPECT_EQ(journal_line(1), "remote 5: conn_id -1");
}

// RECEIVE, CLOSE and ABORT reach TCP as forced remote interrupts 4, 5 and
// 6 with the connection's ICI, and data as a forced packet on the
// application's stream carrying it: TCP has handled each before the call
// returns.
TEST_F(TcpApi, CommandsAndDataReachTcpBeforeTheCallReturns) {
    std::vector<std::string> seen;  // the newest journal line after each call
    Ici *command_ici = nullptr, *ici_with_data = nullptr;
    auto r = run_app([&] {
        TcpT_Api_Handle h = tcp_app_register(prim_id_self());
        ASSERT_EQ(tcp_connection_open(&h, addr(10, 0, 0, 2), 80, -1, TcpC_Command_Active_Open, 0), 1);
        command_ici = h.command_ici;
        tcp_receive_command_send(&h, 3);
        seen.push_back(tm_journal().back());
        prim_ici_attr_set(h.command_ici, "urgent", 1);
        tcp_data_send(&h, prim_pk_create(800));
        seen.push_back(tm_journal().back());
        ici_with_data = *static_cast<Ici **>(stub_svar("last_ici"));
        prim_ici_attr_set(h.command_ici, "urgent", 0);
        tcp_data_send(&h, prim_pk_create(8));
        seen.push_back(tm_journal().back());
        tcp_connection_close(&h);
        seen.push_back(tm_journal().back());
        tcp_connection_abort(&h);
        seen.push_back(tm_journal().back());
        prim_ici_destroy(h.command_ici);
    });
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    EXPECT_EQ(seen, (std::vector<std::string>{"remote 4: conn_id 1 num_pks 3", "stream 1: conn_id 1 urgent 1 bits 800",
                                              "stream 1: conn_id 1 urgent 0 bits 8", "remote 5: conn_id 1",
                                              "remote 6: conn_id 1"}));
    EXPECT_EQ(ici_with_data, command_ici);
    EXPECT_EQ(tm_journal().size(), 6u);
}

TEST_F(TcpApi, ApplicationNamesOfPorts) {
    struct Case {
        int port;
        const char *name;
    };
    const std::vector<Case> cases = {{20, "Ftp"},
                                     {23, "Telnet"},
                                     {25, "E-mail"},
                                     {80, "HTTP"},
                                     {100, "Video Conf"},
                                     {101, "Database"},
                                     {102, "Print"},
                                     {103, "Custom Application"},
                                     {104, "Voice Application"},
                                     {8080, "Unknown"},
                                     {21, "Unknown"},
                                     {-1, "Unknown"}};
    for (const Case &c : cases) {
        char name[64] = "#";
        EXPECT_EQ(tcp_appl_name_from_rem_port_get(c.port, NMU_TEXT_BUF(name)), c.port);
        EXPECT_STREQ(name, c.name) << c.port;
    }
    char small[4] = "";
    EXPECT_EQ(tcp_appl_name_from_rem_port_get(103, NMU_TEXT_BUF(small)), 103);
    EXPECT_STREQ(small, "Cus") << "cut to the buffer";
}

// Commands that could reach no TCP or name no connection, and an
// application module without a stream to TCP, end the simulation with one
// line saying so; a packet handed over is not left behind.
TEST_F(TcpApi, MisusesEndTheSimulation) {
    const std::string no_tcp = "TCP command through the handle of a node without TCP.";
    const std::string no_open = "TCP command through a handle that has opened no connection.";
    struct Case {
        const char *what;
        Node node;
        std::function<void(TcpT_Api_Handle *)> call;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"open without TCP", Node{.tcp = false},
         [](TcpT_Api_Handle *h) { tcp_connection_open(h, addr(10, 0, 0, 2), 80, -1, 1, 0); }, no_tcp},
        {"data without TCP", Node{.tcp = false}, [](TcpT_Api_Handle *h) { tcp_data_send(h, prim_pk_create(8)); },
         no_tcp},
        {"close without TCP", Node{.tcp = false}, [](TcpT_Api_Handle *h) { tcp_connection_close(h); }, no_tcp},
        {"close before open", Node{}, [](TcpT_Api_Handle *h) { tcp_connection_close(h); }, no_open},
        {"abort before open", Node{}, [](TcpT_Api_Handle *h) { tcp_connection_abort(h); }, no_open},
        {"receive before open", Node{}, [](TcpT_Api_Handle *h) { tcp_receive_command_send(h, 1); }, no_open},
        {"data before open", Node{}, [](TcpT_Api_Handle *h) { tcp_data_send(h, prim_pk_create(8)); }, no_open},
        {"no stream to TCP", Node{.stream = false}, [](TcpT_Api_Handle *) {},
         "Unable to find the packet stream from the application module to TCP."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bool returned = false;
        auto r = run_app(
            [&] {
                TcpT_Api_Handle h = tcp_app_register(prim_id_self());
                c.call(&h);
                returned = true;
            },
            c.node);
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(returned);
        EXPECT_EQ(r.fatal_lines, std::vector<std::string>{c.line});
        EXPECT_EQ(tm_journal().size(), 0u) << "nothing reached TCP";
    }
}

}  // namespace
