// igmp_test_support.h: a test IP layer for the IGMP processes. Each IP
// module of a one-node run is the hook model playing IP: it creates the
// IGMP children with its own IpT_Ptc_Mem as their parent memory (a host,
// or a router interface with a recording PIM-SM stand-in), runs the test's
// steps at their times, and records every datagram a child hands it. A
// test segment then hands a copy to the IGMP process of every other
// module, with the sender's interface address as source (as IP fills it),
// so that several modules share one network.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ip_dgram_sup.h"
#include "ip_igmp_support.h"
#include "ip_rte_v4.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "results.h"

namespace igmpt {

// The IGMP parameters of a module (the attribute rows) and its interfaces.
struct Params {
    int rv = 2;
    double uri = 10.0;
    double qi = 125.0;
    int qri = 100;
    double sqi = -1.0;
    int sqc = -1;
    int lmqi = 10;
    int lmqc = -1;
    int interfaces = 1;
};

// One IP module played by the hook.
struct TestIp {
    std::string module;  // its name, also its hook key
    bool router = false;
    IpT_Address addr = 0;  // the address of interface 0
    Params params;
    double silent_after = 1e100;  // the segment drops what it sends after this time
    IpT_Ptc_Mem ptc{};
    Prohandle igmp{};  // the host, or the interface process of interface 0
    Prohandle pim{};   // routers: the PIM-SM stand-in
};

// A step of a test: at `time`, `action` runs in the module of index `ip`.
struct Step {
    double time;
    size_t ip;
    std::function<void(TestIp &)> action;
};

struct World {
    std::vector<TestIp> ips;
    std::vector<Step> steps;
    std::vector<std::string> sent;  // "<time> <module> <dest> <type> <group> <max resp> @<port>"
    std::vector<std::string> pim;   // "<time> <module> join|leave <group> @<intf>"
};

inline World &world() {
    static World w;
    return w;
}

inline std::string fmt_time(double t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", t);
    return buf;
}

// A datagram carrying an IGMP message, as "<dest> <type> <group> <max resp>".
inline std::string describe(Packet *dgram) {
    IpT_Dgram_Fields *f = nullptr;
    Packet *msg = nullptr;
    prim_pk_nfd_access(dgram, IpC_Dgram_Fields_Field, &f);
    prim_pk_nfd_access(dgram, IpC_Dgram_Data_Field, &msg);
    int type = 0, max_resp = 0;
    IpT_Address grp = 0;
    if (msg != nullptr) {
        prim_pk_nfd_access(msg, IpC_Igmp_Type_Field, &type);
        prim_pk_nfd_access(msg, IpC_Igmp_Max_Resp_Time_Field, &max_resp);
        prim_pk_nfd_access(msg, IpC_Igmp_Group_Address_Field, &grp);
    }
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s 0x%x %s %d", f ? mt::dotted(f->dest_addr).c_str() : "?", type,
                  mt::dotted(grp).c_str(), max_resp);
    return buf;
}

// Consumes dgram: hands it to the IGMP process of ip as IP would, received
// on interface intf.
inline void deliver(TestIp &ip, Packet *dgram, int intf = 0) {
    ip.ptc.child_pkptr = dgram;
    ip.ptc.req_code = IpC_Ptc_Req_Dgram;
    ip.ptc.major_port = intf;
    ip.ptc.minor_port = 0;
    prim_pro_invoke(ip.igmp, nullptr);
}

// A message from another node (source src) arriving at ip on intf.
inline void receive(TestIp &ip, int type, int max_resp, const char *grp, const char *dest, const char *src,
                    int intf = 0) {
    Packet *dgram = ip_igmp_create_ipdgram(ip_igmp_create_igmp_msg(type, max_resp, ip_address_create(grp)),
                                           ip_address_create(dest));
    IpT_Dgram_Fields *f = nullptr;
    prim_pk_nfd_access(dgram, IpC_Dgram_Fields_Field, &f);
    f->src_addr = ip_address_create(src);
    deliver(ip, dgram, intf);
}

inline void report(TestIp &ip, const char *grp, const char *src, int intf = 0) {
    receive(ip, IpC_Igmp_V2_Membership_Report, 0, grp, grp, src, intf);
}
inline void leave(TestIp &ip, const char *grp, const char *src) {
    receive(ip, IpC_Igmp_Leave_Group, 0, grp, "224.0.0.2", src);
}
inline void general_query(TestIp &ip, int max_resp, const char *src, int intf = 0) {
    receive(ip, IpC_Igmp_Membership_Query, max_resp, "0.0.0.0", "224.0.0.1", src, intf);
}
inline void gs_query(TestIp &ip, int max_resp, const char *grp, const char *src, int intf = 0) {
    receive(ip, IpC_Igmp_Membership_Query, max_resp, grp, grp, src, intf);
}

// An application's join (code 0) or leave (code 1) at a host.
inline void membership(TestIp &ip, int code, const char *grp, int intf = 0) {
    ip.ptc.req_code = code;
    ip.ptc.mcast_addr = ip_address_create(grp);
    ip.ptc.major_port = intf;
    prim_pro_invoke(ip.igmp, nullptr);
}
inline void join(TestIp &ip, const char *grp, int intf = 0) { membership(ip, IpC_Ptc_Req_Join, grp, intf); }
inline void app_leave(TestIp &ip, const char *grp, int intf = 0) { membership(ip, IpC_Ptc_Req_Leave, grp, intf); }

inline TestIp &ip_of_current_module() {
    char name[64] = "";
    prim_ima_obj_attr_text_get(prim_id_self(), "name", name, sizeof name);
    for (TestIp &ip : world().ips)
        if (ip.module == name) return ip;
    ADD_FAILURE() << "no test IP " << name;
    return world().ips.front();
}

// A child handed ip a datagram: recorded, then copied to every other module.
inline void handover(TestIp &ip) {
    Packet *dgram = ip.ptc.child_pkptr;
    ip.ptc.child_pkptr = nullptr;
    if (dgram == nullptr) return;
    world().sent.push_back(fmt_time(prim_sim_time()) + " " + ip.module + " " + describe(dgram) + " @" +
                           std::to_string(ip.ptc.major_port));
    IpT_Dgram_Fields *f = nullptr;
    prim_pk_nfd_access(dgram, IpC_Dgram_Fields_Field, &f);
    if (f->src_addr == IpC_Address_Invalid) f->src_addr = ip.addr;
    if (prim_sim_time() <= ip.silent_after)
        for (TestIp &other : world().ips)
            if (&other != &ip) deliver(other, prim_pk_copy(dgram));
    prim_pk_destroy(dgram);
}

// The PIM-SM stand-in: records and frees each notification.
inline void pim_hook(TmHookCtx &) {
    auto *note = static_cast<IpT_Igmp_Rte_Pim_Sm_Arg_Mem *>(prim_pro_argmem_access());
    if (note == nullptr) return;
    char name[64] = "";
    prim_ima_obj_attr_text_get(prim_id_self(), "name", name, sizeof name);
    world().pim.push_back(fmt_time(prim_sim_time()) + " " + name + " " +
                          (note->request == IpC_Igmp_Pim_Sm_Join ? "join " : "leave ") + mt::dotted(note->grp_addr) +
                          " @" + std::to_string(note->intf_index));
    ip_igmp_rte_pim_sm_arg_mem_dealloc(note);
}

inline void ip_hook(TmHookCtx &c) {
    TestIp &ip = ip_of_current_module();
    if (c.invocation == 0) {
        if (ip.router) {
            ip.pim = prim_pro_create("tm_hook", (void *)"igmpt_pim");
            prim_pro_invoke(ip.pim, nullptr);
            ip.igmp = prim_pro_create("ip_igmp_rte_intf", &ip.ptc);
            IpT_Igmp_Rte_Intf_Arg_Mem arg{ip.addr, 0, ip.pim};
            prim_pro_invoke(ip.igmp, &arg);
        } else {
            ip.igmp = prim_pro_create("ip_igmp_host", &ip.ptc);
            prim_pro_invoke(ip.igmp, nullptr);
        }
        for (size_t k = 0; k < world().steps.size(); k++)
            if (&world().ips[world().steps[k].ip] == &ip) prim_intrpt_schedule_self(world().steps[k].time, (int)k);
        return;
    }
    int mode = -1;
    prim_pro_invoker(prim_pro_self(), &mode);
    if (mode == PRIMC_PRO_INVOKER_PROCESS) return handover(ip);
    if (prim_intrpt_type() == PRIMC_INTRPT_SELF) world().steps[(size_t)prim_intrpt_code()].action(ip);
}

inline std::string module_attrs(const TestIp &ip) {
    const Params &p = ip.params;
    char rows[512];
    std::snprintf(
        rows, sizeof rows,
        R"("ip_igmp_host.IGMP Host Attributes": [{"Robustness Variable": %d, "Unsolicited Report Interval": %g}],
                  "ip_igmp_rte_intf.IGMP Router Attributes": [{"Query Interval": %g, "Query Response Interval": %d,
                  "Startup Query Interval": %g, "Startup Query Count": %d, "Last Member Query Interval": %d,
                  "Last Member Query Count": %d}])",
        p.rv, p.uri, p.qi, p.qri, p.sqi, p.sqc, p.lmqi, p.lmqc);
    std::string addr_info;
    for (int k = 0; k < p.interfaces; k++)
        addr_info += std::string(k ? ", " : "") + R"({"address": "10.0.)" + std::to_string(k) + R"(.9"})";
    return std::string(R"("attributes": {)") + rows + R"(, "ip addr info": [)" + addr_info + "]}";
}

struct Outcome {
    simk::RunResult result;
    std::vector<std::string> sent, pim, logs, odb;
    std::string fatal() const { return result.status == 1 ? kt::joined(result.fatal_lines) : "no fatal end"; }
};

// Runs the modules with the steps. efficiency: the "IGMP Sim Efficiency"
// simulation attribute, 0 or 1, or -1 for none; labels switch the
// debugger's traces on.
inline Outcome run(std::vector<TestIp> ips, std::vector<Step> steps, int efficiency, double duration,
                   std::vector<std::string> labels = {}) {
    world() = World{std::move(ips), std::move(steps), {}, {}};
    kt::Scenario s;
    for (const TestIp &ip : world().ips) {
        s.module(ip.module, "tm_hook", module_attrs(ip));
        tm_hooks()[ip.module] = ip_hook;
    }
    tm_hooks()["igmpt_pim"] = pim_hook;
    s.duration = duration;
    if (efficiency >= 0)
        s.extra_attributes = std::string(R"("IGMP Sim Efficiency": ")") + (efficiency ? "Enabled" : "Disabled") + "\"";
    static std::vector<std::string> *s_odb;
    Outcome out;
    s_odb = &out.odb;
    simk::RunOptions o = mt::with_model_library(s.text());
    o.trace_labels = std::move(labels);
    o.odb_sink = [](const std::string &l) { s_odb->push_back(l); };
    out.result = simk::run(o);
    for (const auto &e : simk::log_entries()) out.logs.push_back(e.text);
    for (const auto &leak : out.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    out.sent = std::move(world().sent);
    out.pim = std::move(world().pim);
    world() = World{};
    return out;
}

inline TestIp host(const std::string &module, Params p = {}) {
    TestIp ip;
    ip.module = module;
    ip.params = p;
    return ip;
}
inline TestIp router(const std::string &module, const char *addr, Params p = {}) {
    TestIp ip;
    ip.module = module;
    ip.router = true;
    ip.addr = ip_address_create(addr);
    ip.params = p;
    return ip;
}

// The times of the records that contain `part`.
inline std::vector<double> times_of(const std::vector<std::string> &records, const std::string &part) {
    std::vector<double> out;
    for (const auto &r : records)
        if (r.find(part) != std::string::npos) out.push_back(std::stod(r));
    return out;
}

}  // namespace igmpt
