// tm_tcp.h: the TCP stand-ins of the test models, used by every test of a
// TCP or UDP model (tm_tcp_conn.cpp, tm_tcp_test_app.cpp,
// tm_tcp_test_peer.cpp).
//
// - tcp_conn_v3 (recording stand-in of the connection process): one
//   journal line per invocation,
//     "conn <node> <id>: code <c> packet <none|<format> <bits>> count <n>
//      flags <f> state <state_name> ports <local> <remote> rem <address>
//      local <address> keys <local> <remote> tos <t> strm <app_strm> mss
//      <Maximum Segment Size of the parameters>";
//   it destroys the event's packet. When tm_tcp_conn_ends() holds an entry
//   for its node (or any node) and connection id whose code is the event's
//   code, it ends itself after that invocation as a connection does: its
//   key leaves the key table and a remote interrupt with code 10 and a
//   "tcp_status_ind" ("conn_id", "status" of the entry) is scheduled at
//   its module; journal "conn <node> <id>: ended status <s>".
// - tcp_test_app: a scripted application above TCP (its file says how).
// - tcp_test_peer: a scripted TCP peer in place of a node's TCP module (its
//   file says how).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct TmTcpConnEnd {
    std::string node;  // the node's name; "" for any node
    int conn_id;
    int on_code;  // the event code after which the connection ends
    int status;   // 3 closed or 4 aborted (any other value is sent as it is)
};

std::vector<TmTcpConnEnd> &tm_tcp_conn_ends();

struct TmTcpConnState {
    std::string node;  // "" for any node
    int conn_id;
    int invocation;  // 0 for the OPEN
    std::string state_name;
};

std::vector<TmTcpConnState> &tm_tcp_conn_states();

#include <sim_kernel.h>

// Script rows of a stand-in: the rows of the module's compound attribute
// "script" (none without it), and their values with defaults.
inline std::vector<Objid> tm_script_rows(Objid module) {
    std::vector<Objid> rows;
    Objid comp = PRIMC_OBJID_INVALID;
    if (!prim_ima_obj_attr_get(module, "script", &comp)) return rows;
    const int n = prim_topo_child_count(comp, PRIMC_OBJTYPE_COMPOUND_ROW);
    for (int i = 0; i < n; ++i) rows.push_back(prim_topo_child(comp, PRIMC_OBJTYPE_COMPOUND_ROW, i));
    return rows;
}

template <class T>
T tm_row_value(Objid row, const char *attr, T fallback) {
    T v = fallback;
    return prim_ima_obj_attr_get(row, attr, &v) ? v : fallback;
}

inline std::string tm_row_text(Objid row, const char *attr, const char *fallback) {
    char buf[256];
    return prim_ima_obj_attr_text_get(row, attr, buf, sizeof buf) ? std::string(buf) : std::string(fallback);
}

inline bool tm_row_has(Objid row, const char *attr) { return prim_ima_obj_attr_exists(row, attr) != 0; }

// "<node>.<module>" of the calling module.
inline std::string tm_module_label() {
    char node[64] = "", mod[64] = "";
    prim_ima_obj_attr_text_get(prim_topo_parent(prim_id_self()), "name", node, sizeof node);
    prim_ima_obj_attr_text_get(prim_id_self(), "name", mod, sizeof mod);
    return std::string(node) + "." + mod;
}

// A time as the journals print it ("%g").
inline std::string tm_time_text(double t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", t);
    return buf;
}
