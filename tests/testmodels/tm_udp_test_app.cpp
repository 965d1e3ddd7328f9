// tm_udp_test_app.cpp: udp_test_app, a scripted application above a
// node's UDP module.
//
// Its script is its module attribute "script" or, in a module that has
// none (a shipped node model's), the simulation attribute "udp_test_app
// <node>.<module>". It lists commands separated by ';', each
// "<time> <command> <arguments>":
//   create <local_port> [<rem_port>]   a CREATE: a forced remote interrupt
//       of code 1 at the UDP module connected to it, with a new
//       "udp_command_v3" ICI ("local_port", "rem_port" (-1 when not given);
//       "strm_index" left at 0), destroyed after the call;
//   send <bytes> <dest> <rem_port> <local_port> [<tos> [<class>]]   a packet
//       of that many octets sent forced on output stream "udp stream" (0)
//       with its one "udp_command_v3" ICI installed ("rem_addr" the dotted
//       address dest, or with "@node" the first interface address of that
//       node's "ip" record; "Type of Service" and "connection_class" 0 when
//       not given).
// A script it cannot read ends the run naming the command.
//
// Journal lines (<name> is "<node>.<module>"):
//   "<name> create <local_port>: status <s> strm_index <i>" after a CREATE;
//   "<name> deliver <bits> at <time> rem_addr <a> rem_port <p> local_port
//    <l> tos <t>" for every packet UDP delivers, with the fields of the ICI
//    that came with it. The packet is destroyed; the ICI is UDP's, which
//    reuses it, and is left alone.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ip_addr_v4.h"
#include "nmu_pr.h"
#include "rip_udp_v3.h"
#include "sim_fsm.h"
#include "tm_hooks.h"
#include "tm_node_addr.h"

namespace {

struct TmT_Udp_Cmd {
    double time;
    bool create;
    int local_port, rem_port, bytes, tos, conn_class;
    std::string dest;
};

struct TmT_Udp_App_Sv {
    int fsm_position;
    std::vector<TmT_Udp_Cmd> *script; /* owned */
    Ici *send_ici;                    /* owned, reused for every send */
    int udp_stream;
    int delivered;
    char name[2 * PRIMC_NAME_SIZE];
};

using Sv = TmT_Udp_App_Sv;
using Tv = SimT_Fsm_No_Temps;

[[noreturn]] void tm_udp_app_error(const std::string &what) {
    prim_sim_end("Error in udp_test_app:", what.c_str(), NULL, NULL);
}

std::vector<TmT_Udp_Cmd> *tm_udp_script_parse(const std::string &text) {
    auto *script = new std::vector<TmT_Udp_Cmd>;
    std::stringstream all(text);
    std::string item;
    while (std::getline(all, item, ';')) {
        if (item.find_first_not_of(" \t") == std::string::npos) continue;
        std::istringstream in(item);
        TmT_Udp_Cmd c{0.0, false, -1, -1, 0, 0, 0, ""};
        std::string verb;
        bool ok = static_cast<bool>(in >> c.time >> verb);
        if (ok && verb == "create") {
            c.create = true;
            ok = static_cast<bool>(in >> c.local_port);
            if (ok && !(in >> c.rem_port)) c.rem_port = -1;
        } else if (ok && verb == "send") {
            ok = static_cast<bool>(in >> c.bytes >> c.dest >> c.rem_port >> c.local_port);
            if (ok && in >> c.tos) in >> c.conn_class;
        } else {
            ok = false;
        }
        if (!ok) {
            delete script;
            tm_udp_app_error("unreadable script command \"" + item + "\"");
        }
        script->push_back(c);
    }
    return script;
}

// The UDP module among the modules connected to this one.
Objid tm_udp_module() {
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(prim_id_self(), found, "protocol", NmuPrC_String, "udp", (const char *)NULL);
    Objid udp = PRIMC_OBJID_INVALID;
    if (prim_prg_list_size(found) == 1)
        nmu_pr_attr_get((NmuPrT_Process_Record *)prim_prg_list_access(found, 0), "module objid", NmuPrC_Objid, &udp);
    prim_prg_list_destroy(found);
    return udp;
}

// The dotted address, or the first interface address of node "@name".
IpT_Address tm_udp_dest_address(const std::string &dest) {
    if (dest.empty() || dest[0] != '@') return ip_address_create(dest.c_str());
    return tm_node_first_ip_address(dest.c_str() + 1);
}

void init_enter(Sv *sv, Tv *) {
    char node[PRIMC_NAME_SIZE] = "", module[PRIMC_NAME_SIZE] = "";
    prim_ima_obj_attr_text_get(prim_topo_parent(prim_id_self()), "name", node, sizeof node);
    prim_ima_obj_attr_text_get(prim_id_self(), "name", module, sizeof module);
    std::snprintf(sv->name, sizeof sv->name, "%s.%s", node, module);
    sv->udp_stream = 0;
    prim_ima_obj_attr_get(prim_id_self(), "udp stream", &sv->udp_stream);
    char text[4096] = "";
    if (!prim_ima_obj_attr_get(prim_id_self(), "script", text)) {
        const std::string sim_attr = std::string("udp_test_app ") + sv->name;
        if (prim_ima_sim_attr_exists(sim_attr.c_str()))
            prim_ima_sim_attr_get(PRIMC_SIM_ATTR_STRING, sim_attr.c_str(), text);
    }
    sv->script = tm_udp_script_parse(text);
    sv->send_ici = prim_ici_create(UdpC_Command_Ici_Format);
    for (size_t i = 0; i < sv->script->size(); ++i) prim_intrpt_schedule_self((*sv->script)[i].time, (int)i);
}

int tm_ici_int(Ici *ici, const char *attr) {
    int value = -99;
    if (ici != NULL) prim_ici_attr_get(ici, attr, &value);
    return value;
}

void tm_udp_create(Sv *sv, const TmT_Udp_Cmd &c) {
    Ici *ici = prim_ici_create(UdpC_Command_Ici_Format);
    prim_ici_attr_set(ici, UdpC_Cmd_Local_Port, c.local_port);
    prim_ici_attr_set(ici, UdpC_Cmd_Rem_Port, c.rem_port);
    Ici *previous = prim_ici_install(ici);
    prim_intrpt_force_remote(1, tm_udp_module());
    prim_ici_install(previous);
    tm_journal().push_back(std::string(sv->name) + " create " + std::to_string(c.local_port) + ": status " +
                           std::to_string(tm_ici_int(ici, UdpC_Cmd_Status)) + " strm_index " +
                           std::to_string(tm_ici_int(ici, UdpC_Cmd_Strm_Index)));
    prim_ici_destroy(ici);
}

void tm_udp_send(Sv *sv, const TmT_Udp_Cmd &c) {
    Packet *pk = prim_pk_create((Pk_Size)c.bytes * 8);
    prim_ici_attr_set(sv->send_ici, UdpC_Cmd_Rem_Addr, (int)tm_udp_dest_address(c.dest));
    prim_ici_attr_set(sv->send_ici, UdpC_Cmd_Rem_Port, c.rem_port);
    prim_ici_attr_set(sv->send_ici, UdpC_Cmd_Local_Port, c.local_port);
    prim_ici_attr_set(sv->send_ici, UdpC_Cmd_Type_Of_Service, c.tos);
    prim_ici_attr_set(sv->send_ici, UdpC_Cmd_Connection_Class, c.conn_class);
    Ici *previous = prim_ici_install(sv->send_ici);
    prim_pk_send_forced(pk, sv->udp_stream);
    prim_ici_install(previous);
}

void tm_udp_deliver(Sv *sv) {
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    if (pk == NULL) return;
    Ici *ici = prim_intrpt_ici();
    sv->delivered++;
    char line[320];
    std::snprintf(line, sizeof line, "%s deliver %lld at %.9g rem_addr %s rem_port %d local_port %d tos %d", sv->name,
                  (long long)prim_pk_total_size_get(pk), prim_sim_time(),
                  ip_address_dotted((IpT_Address)tm_ici_int(ici, UdpC_Cmd_Rem_Addr)).c_str(),
                  tm_ici_int(ici, UdpC_Cmd_Rem_Port), tm_ici_int(ici, UdpC_Cmd_Local_Port),
                  tm_ici_int(ici, UdpC_Cmd_Type_Of_Service));
    tm_journal().push_back(line);
    prim_pk_destroy(pk);
}

void wait_exit(Sv *sv, Tv *) {
    if (prim_intrpt_type() == PRIMC_INTRPT_SELF) {
        const TmT_Udp_Cmd &c = (*sv->script)[prim_intrpt_code()];
        if (c.create)
            tm_udp_create(sv, c);
        else
            tm_udp_send(sv, c);
    } else if (prim_intrpt_type() == PRIMC_INTRPT_STRM) {
        tm_udp_deliver(sv);
    }
}

void tm_udp_app_release(Sv *sv) {
    delete sv->script;
    sv->script = NULL;
    if (sv->send_ici != NULL) prim_ici_destroy(sv->send_ici);
    sv->send_ici = NULL;
}

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_wait[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {{0, "init", SimC_Fsm_Forced, init_enter, nullptr, to_wait},
                                             {1, "wait", SimC_Fsm_Unforced, nullptr, wait_exit, to_wait}};
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(Sv, delivered)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = 0,
                                          .terminate = tm_udp_app_release,
                                          .release = tm_udp_app_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(udp_test_app, model)
