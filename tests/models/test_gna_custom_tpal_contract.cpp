// What the custom client relies on of TPAL, over TCP between two
// "app_host" nodes on the shipped custom scenario's link (1 Mbit/s, 1 ms,
// 1e-4 s of IP service per datagram): "client", whose application module
// is a hook that opens, sends, closes and aborts as the client does and
// journals every indication and packet of its sessions, and "server", a
// client/server manager serving "Custom App", whose probe registers
// "Lonely" on port 110 with no listener behind it.
#include <cstdio>
#include <string>
#include <vector>

#include "gna_app_records.h"
#include "gna_notif_log_support.h"
#include "gna_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "results.h"
#include "tm_hooks.h"
#include "tpal_support.h"

using namespace kt;

namespace {

class CustomTpalContract : public mt::FreshLibrary {};

// The client's sessions, by label: its record (the "Application ID") and
// its "tpal_req".
struct Session {
    char label;
    const char *service;
    GnaT_App_Session record;
    Ici *req;
};
std::vector<Session> sessions;

Objid tpal_module() { return prim_id_from_name(prim_topo_parent(prim_id_self()), PRIMC_OBJTYPE_ANY, "tpal"); }

void note(const std::string &line) {
    char at[32];
    std::snprintf(at, sizeof at, " at %.5f", prim_sim_time());
    tm_journal().push_back(line + at);
}

Session *session_of(const void *record) {
    for (Session &s : sessions)
        if (&s.record == record) return &s;
    return nullptr;
}

// The forced OPEN of a custom client: "Remote Address" the server's TPAL
// name, "Service" the application, "Remote Port" unspecified.
void open(Session &s) {
    s.record = GnaT_App_Session{};
    s.record.session_type = 1;
    s.req = prim_ici_create(TpalC_Req_Ici_Format);
    prim_ici_install(s.req);
    prim_ici_attr_set(s.req, TpalC_Req_Remote_Address, (void *)"server");
    prim_ici_attr_set(s.req, TpalC_Req_Application_Id, (void *)&s.record);
    prim_ici_attr_set(s.req, TpalC_Req_Sess_Type, 1);
    prim_ici_attr_set(s.req, TpalC_Req_Flags, TpalC_Flag_Active);
    prim_ici_attr_set(s.req, TpalC_Req_Service, (void *)s.service);
    prim_ici_attr_set(s.req, TpalC_Req_Remote_Port, TpalC_Port_Unspec);
    prim_ici_attr_set(s.req, TpalC_Req_Local_Port, TpalC_Port_Unspec);
    prim_ici_attr_set(s.req, TpalC_Req_Type_Of_Service, 0);
    prim_ici_attr_set(s.req, TpalC_Req_Protocol, (void *)"tcp");
    prim_intrpt_force_remote(TpalC_App_Open, tpal_module());
    void *sid = nullptr;
    int rport = -99;
    prim_ici_attr_get(s.req, TpalC_Req_Session_Id, &sid);
    prim_ici_attr_get(s.req, TpalC_Req_Remote_Port, &rport);
    note(std::string(1, s.label) + " open: Session ID " + (sid ? "set" : "null") + " Remote Port " +
         std::to_string(rport));
}

// A custom request of octets asking one response of response_octets; with
// command 2 the session's last request.
void send(Session &s, int octets, int response_octets, int command = 0) {
    prim_ici_install(s.req);
    Packet *pk = prim_pk_create_fmt(GnaC_Pk_Format);
    prim_pk_total_size_set(pk, (Pk_Size)octets * 8);
    prim_pk_nfd_set(pk, GnaC_Fd_Service_Type, GnaC_Service_Custom);
    prim_pk_nfd_set(pk, GnaC_Fd_Echo_Required, 0);
    prim_pk_nfd_set(pk, GnaC_Fd_Response_Count, 1);
    prim_pk_nfd_set(pk, GnaC_Fd_Response_Size, (double)response_octets * 8.0);
    prim_pk_nfd_set(pk, GnaC_Fd_Response_Delay, 0.0);
    prim_pk_nfd_set(pk, GnaC_Fd_End_Marker, -1);
    if (command != 0) prim_pk_nfd_set(pk, GnaC_Fd_Command, command);
    prim_pk_send(pk, 0);
}

TEST_F(CustomTpalContract, WhatTheCustomClientUsesOfTpal) {
    sessions = {{'A', "Custom App", {}, nullptr}, {'B', "Lonely", {}, nullptr}, {'C', "Nobody", {}, nullptr},
                {'D', "Custom App", {}, nullptr}, {'E', "Custom App", {}, nullptr}};
    tm_hooks()["app"] = [](TmHookCtx &ctx) {
        if (ctx.invocation == 0) {
            gna_notification_log_init();
            for (int i = 1; i <= 7; i++) prim_intrpt_schedule_self((double)i, i);
            return;
        }
        const int type = prim_intrpt_type();
        if (type == PRIMC_INTRPT_SELF) {
            const int code = prim_intrpt_code();
            if (code == 2 || code == 7) {
                /* CLOSE of A or E, scheduled at the current time. */
                prim_ici_install(sessions[code == 2 ? 0 : 4].req);
                prim_intrpt_schedule_remote(prim_sim_time(), TpalC_App_Close, tpal_module());
            } else {
                open(sessions[code == 1 ? 0 : code - 2]);
            }
            prim_ici_install(nullptr);
            return;
        }
        if (type == PRIMC_INTRPT_ENDSIM) {
            for (Session &s : sessions)
                if (s.req != nullptr) prim_ici_destroy(s.req);
            return;
        }
        if (type != PRIMC_INTRPT_REMOTE && type != PRIMC_INTRPT_STRM) return;
        Ici *ind = prim_intrpt_ici();
        void *id = nullptr;
        if (ind != nullptr) prim_ici_attr_get(ind, TpalC_Ind_Application_Id, &id);
        Session *s = session_of(id);
        const std::string label = s != nullptr ? std::string(1, s->label) : std::string("?");
        if (type == PRIMC_INTRPT_STRM) {
            Packet *pk = prim_pk_get(prim_intrpt_strm());
            note(label + " packet of " + std::to_string(prim_pk_total_size_get(pk) / 8) + " octets");
            prim_pk_destroy(pk);
            return;
        }
        const int code = prim_intrpt_code();
        note(label + " " + std::to_string(code));
        if (s == nullptr || code != TpalC_App_Open_Conf) return;
        if (s->label == 'A') {
            send(*s, 100, 10);
            send(*s, 200, 20);
            send(*s, 300, 30, TpalC_Command_Last_Request);
        } else if (s->label == 'D') {
            prim_ici_install(s->req);
            prim_intrpt_force_remote(TpalC_App_Abort, tpal_module());
            note("D aborted");
        } else if (s->label == 'E') {
            send(*s, 10, 10);
        }
        prim_ici_install(nullptr);
    };
    tm_hooks()["probe"] = [](TmHookCtx &ctx) {
        if (ctx.invocation == 0) {
            prim_intrpt_schedule_self(0.5, 0);
            return;
        }
        Ici *reg = prim_ici_create(TpalC_Serv_Reg_Ici_Format);
        prim_ici_attr_set(reg, TpalC_Reg_Protocol, (void *)"tcp");
        prim_ici_attr_set(reg, TpalC_Reg_Service_Name, (void *)"Lonely");
        prim_ici_attr_set(reg, TpalC_Reg_Port, 110);
        prim_ici_attr_set(reg, TpalC_Reg_Popularity, 1.0);
        prim_ici_attr_set(reg, TpalC_Reg_Server_Type, 0);
        prim_ici_install(reg);
        prim_intrpt_force_remote(TpalC_App_Serv_Reg, tpal_module());
        prim_ici_install(nullptr);
        prim_ici_destroy(reg);
    };
    const std::string text = R"J({"name": "t", "include": ["app_node_models.json"], "attributes": {"duration": 10.0},
      "node_models": {"probed_host": {"extends": "app_host",
        "modules": [{"name": "probe", "process model": "tm_hook"}]}},
      "nodes": [
        {"name": "apps", "model": "app_config", "modules": {"config": {"Application Definitions": [
          {"Name": "Custom App", "Description": [{"Custom": [{"Task Description": [{"Task Name": "Query",
           "Task Weight": 1}], "Task Ordering": 1, "Transport Protocol": "tcp", "Type of Service": 0}]}]}]}}},
        {"name": "tasks", "model": "task_config", "modules": {"config": {"Task Descriptions": [
          {"Task Name": "Query", "Phases": [{"Phase Name": "Ask", "Source": "Client", "Destination": "Server"}]}]}}},
        {"name": "client", "model": "app_host", "modules": {"ip": {"service_rate": 10000.0},
          "app": {"process model": "tm_hook", "endsim intrpt": true}}},
        {"name": "server", "model": "probed_host", "modules": {"ip": {"service_rate": 10000.0},
          "tpal": {"Address": "server"}, "app": {"Workstation Type": 1, "Services": [{"Name": "Custom App"}]}}}],
      "links": [{"name": "link", "kind": "duplex", "attributes": {"data rate": 1000000.0, "delay": 0.001},
        "ends": [{"node": "client", "transmitter": "tx0", "receiver": "rx0"},
                 {"node": "server", "transmitter": "tx0", "receiver": "rx0"}]}]})J";
    simk::RunOptions o = mt::with_model_library_first(text);
    const simk::RunResult r = simk::run(o);
    tm_hooks().erase("app");
    tm_hooks().erase("probe");
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
    for (const auto &[counter, n] : r.leaks) EXPECT_EQ(n, 0) << counter;
    std::vector<std::string> unopened;
    for (const simk::LogEntry &e : simk::log_entries())
        if (e.text.find("Unable to open transport connection") != std::string::npos) unopened.push_back(e.text);
    const std::vector<std::string> expected = {
        // The OPEN finds the port "Custom App" registered (103), writes the
        // session back, and the connection is up 0.00304 s later; the three
        // requests' responses come back in order on the session, then the
        // server's CLOSE CONFIRM (command 5), after which its TCP interface
        // closes its side: a CLOSE at the current time then ends the
        // session with 66.
        "A open: Session ID set Remote Port 103 at 1.00000",
        "A 20 at 1.00304",
        "A packet of 10 octets",
        "A packet of 20 octets",
        "A packet of 30 octets",
        "A packet of 8 octets",
        "A 66",
        // A registered service with no listener: TCP's reset, a 130.
        "B open: Session ID set Remote Port 110 at 3.00000",
        "B 130 at 3.00304",
        // A service nobody registered: dropped, no indication.
        "C open: Session ID null Remote Port -1 at 4.00000",
        // An ABORT is answered in the same instant, naming the session.
        "D open: Session ID set Remote Port 103 at 5.00000",
        "D 20 at 5.00304",
        "D aborted at 5.00304",
        "D 130 at 5.00304",
        // Without the server's command 5 its side stays open: the CLOSE
        // at 7 s brings no 66.
        "E open: Session ID set Remote Port 103 at 6.00000",
        "E 20 at 6.00304",
        "E packet of 10 octets",
    };
    std::vector<std::string> got;
    for (const std::string &l : tm_journal()) {
        // Times of packets and closes are TCP's; the lines above without a
        // time stand for any.
        bool timed = false;
        for (const std::string &e : expected) timed |= e == l;
        got.push_back(timed ? l : l.substr(0, l.rfind(" at ")));
    }
    EXPECT_EQ(got, expected) << joined(tm_journal());
    EXPECT_EQ(unopened.size(), 1u);
}

}  // namespace
