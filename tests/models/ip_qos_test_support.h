// ip_qos_test_support.h: what the tests of the queue manager and of IP's
// QoS classifiers and CAR policer share: datagrams of a known size and
// header, optionally carrying a TCP segment or UDP datagram with ports and
// an attached "ip_arp_req_v4" ICI, and runs of steps inside a simulation.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ip_dgram_sup.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "tcp_seg_sup.h"

namespace qt {

struct Dgram {
    long bits = 1000;  // total size
    int tos = 0;
    int protocol = 17;
    int src_port = -1, dest_port = -1;  // carried in a segment of the protocol when either is set
    int frag = 0;
    int ident = 0;
    bool ici = true;          // attach an "ip_arp_req_v4" ICI
    int incoming_iface = -1;  // written on the ICI when not -1
    double virtual_arrival = 0.0;
    IpT_Address src = mt::addr(10, 0, 0, 1), dest = mt::addr(10, 0, 9, 9);
};

// Returns a new datagram as described (the caller owns it and its ICI).
inline Packet *dgram(const Dgram &d) {
    Packet *pk = prim_pk_create_fmt(IpC_Dgram_Format);
    prim_pk_bulk_size_set(pk, d.bits - IpC_Dgram_Header_Bits);
    IpT_Dgram_Fields *f = ip_dgram_fdstruct_create();
    f->orig_len = f->frag_len = (int)(d.bits / 8) - 20;
    f->ident = d.ident;
    f->frag = d.frag;
    f->protocol = d.protocol;
    f->tos = d.tos;
    f->src_addr = d.src;
    f->dest_addr = d.dest;
    prim_pk_nfd_set(pk, IpC_Dgram_Fields_Field, f, ip_dgram_fdstruct_copy, ip_dgram_fdstruct_destroy, sizeof *f);
    if (d.src_port != -1 || d.dest_port != -1) {
        Packet *seg;
        if (d.protocol == 6) {
            seg = prim_pk_create_fmt("tcp_seg_v2");
            TcpT_Seg_Fields *t = tcp_seg_fdstruct_create();
            t->src_port = d.src_port;
            t->dest_port = d.dest_port;
            prim_pk_nfd_set(seg, "fields", t, tcp_seg_fdstruct_copy, tcp_seg_fdstruct_destroy, sizeof *t);
        } else {
            seg = prim_pk_create_fmt("udp_dgram_v2");
            UdpT_Dgram_Fields *u = udp_dgram_fdstruct_create();
            u->src_port = d.src_port;
            u->dest_port = d.dest_port;
            prim_pk_nfd_set(seg, "fields", u, udp_dgram_fdstruct_copy, udp_dgram_fdstruct_destroy, sizeof *u);
        }
        prim_pk_nfd_set(pk, IpC_Dgram_Data_Field, seg);
    }
    if (d.ici) {
        Ici *ici = prim_ici_create("ip_arp_req_v4");
        prim_ici_attr_set(ici, "virtual_arrival_time", d.virtual_arrival);
        if (d.incoming_iface != -1) prim_ici_attr_set(ici, "incoming_iface", d.incoming_iface);
        prim_pk_ici_set(pk, ici);
    }
    return pk;
}

// Consumes a datagram with its attached ICI.
inline void release(Packet *pk) {
    Ici *ici = prim_pk_ici_get(pk);
    prim_pk_ici_set(pk, nullptr);
    if (ici) prim_ici_destroy(ici);
    prim_pk_destroy(pk);
}

inline IpT_Dgram_Fields *header(Packet *pk) {
    IpT_Dgram_Fields *f = nullptr;
    prim_pk_nfd_access(pk, IpC_Dgram_Fields_Field, &f);
    return f;
}

// Debugger lines of the last run.
inline std::vector<std::string> &odb() {
    static std::vector<std::string> lines;
    return lines;
}

// Runs each step at its time in module "a" (a hook module with the given
// JSON members), with the model library loaded, the trace labels on and
// the debugger lines collected. `release` runs when the run ends with the
// module alive (also after a fatal end), to free what the steps keep.
inline simk::RunResult run_steps(const std::vector<std::pair<double, std::function<void()>>> &steps,
                                 const std::string &module_extra = "", const std::vector<std::string> &labels = {},
                                 const std::function<void()> &release = nullptr, int seed = 1) {
    static const std::vector<std::pair<double, std::function<void()>>> *current;
    current = &steps;
    odb().clear();
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            for (size_t i = 0; i < current->size(); i++) prim_intrpt_schedule_self((*current)[i].first, (int)i);
            return;
        }
        if (prim_intrpt_type() == PRIMC_INTRPT_SELF) (*current)[prim_intrpt_code()].second();
    };
    if (release)
        tm_hooks()["a:release"] = [release](TmHookCtx &) { release(); };
    else
        tm_hooks().erase("a:release");
    kt::Scenario s;
    s.module("a", "tm_hook", module_extra);
    s.extra_attributes = "\"seed\": " + std::to_string(seed);
    simk::RunOptions o = mt::with_model_library(s.text());
    o.trace_labels = labels;
    o.odb_sink = [](const std::string &line) { odb().push_back(line); };
    return simk::run(o);
}

}  // namespace qt
