// snoop_test_support.h: a process model under test between two scripted
// neighbours, for the Snoop agent's and the packet error generator's tests.
//
// The upper neighbour ("ip", a tm_hook module) plays the IP router: it
// sends hand-built "ip_dgram_v4" datagrams carrying "tcp_seg_v2" segments
// as forced sends with one "ip_arp_req_v4" ICI that it reuses for every
// datagram, setting "next_addr" before each. The lower neighbour ("arp")
// plays ARP and the mobile side: it sends its datagrams up plainly, without
// an ICI. Both record every datagram that reaches them (time, segment,
// whether it is a packet they sent or a new copy, its size, and the
// "next_addr" of the ICI it came with) and destroy it. Standard output is
// captured for the whole run.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ip_dgram_sup.h"
#include "model_test_support.h"
#include "results.h"
#include "snoop_recv.h"
#include "tcp_seg_sup.h"

namespace snt {

// The fixed host and the mobile host of the connection most tests use.
constexpr IpT_Address kFixed = mt::addr(192, 0, 2, 10);
constexpr IpT_Address kMobile = mt::addr(10, 1, 0, 5);
constexpr int kFixedPort = 80;
constexpr int kMobilePort = 1025;

// One segment to send, and the datagram around it.
struct Seg {
    IpT_Address src = kFixed, dest = kMobile;
    int src_port = kFixedPort, dest_port = kMobilePort;
    unsigned seq = 0, ack_num = 0;
    int payload = 0;  // octets of data carried
    bool syn = false, ack = false, fin = false, rst = false;
    int protocol = 6;
    enum Body { Tcp, Udp, None } body = Tcp;
};

// Data from the fixed host: payload octets at seq, acknowledging 1.
inline Seg data(unsigned seq, int payload) {
    Seg s;
    s.seq = seq;
    s.ack_num = 1;
    s.ack = true;
    s.payload = payload;
    return s;
}
// An acknowledgement from the mobile host, with payload octets of its own.
inline Seg ack(unsigned ack_num, int payload = 0) {
    Seg s;
    s.src = kMobile;
    s.dest = kFixed;
    s.src_port = kMobilePort;
    s.dest_port = kFixedPort;
    s.seq = 1;
    s.ack_num = ack_num;
    s.ack = true;
    s.payload = payload;
    return s;
}
// The same segment between other ports (another connection).
inline Seg on_ports(Seg s, int fixed_port, int mobile_port) {
    const bool from_fixed = s.src == kFixed;
    s.src_port = from_fixed ? fixed_port : mobile_port;
    s.dest_port = from_fixed ? mobile_port : fixed_port;
    return s;
}

// A new datagram carrying s, as the transport and IP build it.
inline Packet *dgram(const Seg &s) {
    Packet *dg = prim_pk_create_fmt(IpC_Dgram_Format);
    IpT_Dgram_Fields *ipf = ip_dgram_fdstruct_create();
    ipf->src_addr = s.src;
    ipf->dest_addr = s.dest;
    ipf->protocol = s.body == Seg::Udp ? 17 : s.protocol;
    if (s.body == Seg::Tcp) {
        Packet *seg = prim_pk_create_fmt(TcpC_Seg_Format);
        TcpT_Seg_Fields *f = tcp_seg_fdstruct_create();
        f->src_port = s.src_port;
        f->dest_port = s.dest_port;
        f->seq_num = (int)s.seq;
        f->ack_num = (int)s.ack_num;
        f->rcv_win = 65535;
        f->data_length = s.payload + (s.syn ? 1 : 0) + (s.fin ? 1 : 0);
        f->ack = s.ack;
        f->syn = s.syn;
        f->fin = s.fin;
        f->rst = s.rst;
        prim_pk_nfd_set(seg, TcpC_Seg_Fields_Field, f, tcp_seg_fdstruct_copy, tcp_seg_fdstruct_destroy,
                        sizeof(TcpT_Seg_Fields));
        if (s.payload > 0) prim_pk_nfd_set(seg, TcpC_Seg_Data_Field, prim_pk_create(8 * (Pk_Size)s.payload));
        prim_pk_bulk_size_set(dg, prim_pk_total_size_get(seg));
        prim_pk_nfd_set(dg, IpC_Dgram_Data_Field, seg);
    } else if (s.body == Seg::Udp) {
        Packet *udp = prim_pk_create_fmt(UdpC_Dgram_Format);
        UdpT_Dgram_Fields *f = udp_dgram_fdstruct_create();
        f->src_port = s.src_port;
        f->dest_port = s.dest_port;
        prim_pk_nfd_set(udp, UdpC_Dgram_Data_Field, prim_pk_create(8 * (Pk_Size)s.payload));
        prim_pk_nfd_set(udp, UdpC_Dgram_Fields_Field, f, udp_dgram_fdstruct_copy, udp_dgram_fdstruct_destroy,
                        sizeof(UdpT_Dgram_Fields));
        prim_pk_bulk_size_set(dg, prim_pk_total_size_get(udp));
        prim_pk_nfd_set(dg, IpC_Dgram_Data_Field, udp);
    }
    prim_pk_nfd_set(dg, IpC_Dgram_Fields_Field, ipf, ip_dgram_fdstruct_copy, ip_dgram_fdstruct_destroy,
                    sizeof(IpT_Dgram_Fields));
    return dg;
}

// "seq 1000 len 100 A ack 1" for a TCP datagram, "udp" or "no data".
inline std::string describe(Packet *dg) {
    Packet *inner = nullptr;
    if (prim_pk_nfd_access(dg, IpC_Dgram_Data_Field, &inner) != -1 || inner == nullptr) return "no data";
    TcpT_Seg_Fields *f = nullptr;
    char format[PRIMC_NAME_SIZE];
    prim_pk_format(inner, format);
    if (std::string(format) != TcpC_Seg_Format || prim_pk_nfd_access(inner, TcpC_Seg_Fields_Field, &f) != -1)
        return "udp";
    std::string flags =
        std::string(f->syn ? "S" : "") + (f->ack ? "A" : "") + (f->fin ? "F" : "") + (f->rst ? "R" : "");
    char text[96];
    std::snprintf(text, sizeof text, "seq %u len %d %s ack %u", (unsigned)f->seq_num, f->data_length,
                  flags.empty() ? "-" : flags.c_str(), (unsigned)f->ack_num);
    return text;
}

// The writes of a local statistic of a module of the test node.
inline std::vector<double> stat_values(const std::string &module, const std::string &name) {
    std::vector<double> out;
    for (const auto &st : simk::stats_records())
        if (st.name == name && st.owner_name == "node." + module)
            for (const auto &v : st.values) out.push_back(v.second);
    return out;
}

// The model between its two neighbours, and its streams: the upper
// neighbour sends into upper_in and receives from upper_out, the lower one
// likewise.
struct Placement {
    const char *model;
    int upper_in, upper_out, lower_in, lower_out;
};
inline constexpr Placement kSnoop = {"snoop_recv", 0, 0, 1, 1};
inline constexpr Placement kPeg = {"peg", 2, 2, 1, 1};

class Harness {
  public:
    // One module "mut" of the model between the neighbours.
    Harness(Placement p, const std::string &attributes) {
        middle_.module("mut", p.model, "\"attributes\": {" + attributes + "}");
        middle_.stream("ip", 0, "mut", p.upper_in)
            .stream("mut", p.upper_out, "ip", 0)
            .stream("arp", 0, "mut", p.lower_in)
            .stream("mut", p.lower_out, "arp", 0);
    }
    // Any modules between them: middle's modules and its streams, which
    // connect them to each other and to "ip" and "arp" (stream 0 both ways).
    explicit Harness(kt::Scenario middle) : middle_(std::move(middle)) {}

    // A datagram from IP with next_hop in the reused ICI.
    Harness &down(double t, const Seg &s, IpT_Address next_hop = kMobile) {
        steps_.push_back({t, true, s, next_hop, nullptr});
        return *this;
    }
    // A datagram from the mobile side (no ICI).
    Harness &up(double t, const Seg &s) {
        steps_.push_back({t, false, s, 0, nullptr});
        return *this;
    }
    // Runs check at time t in the upper neighbour.
    Harness &at(double t, std::function<void()> check) {
        steps_.push_back({t, true, Seg(), 0, std::move(check)});
        return *this;
    }

    // Runs the scenario for duration seconds; arrivals() and out() then
    // hold what it did.
    void run(double duration) {
        kt::std_library_register();
        tm_hooks()["ip"] = [this](TmHookCtx &c) { side(true, c); };
        tm_hooks()["arp"] = [this](TmHookCtx &c) { side(false, c); };
        tm_hooks()["ip:release"] = [this](TmHookCtx &) {
            prim_ici_destroy(ip_ici_);
            ip_ici_ = nullptr;
        };
        kt::Scenario s = middle_;
        s.modules.insert(s.modules.begin(), {"ip", "tm_hook", ""});
        s.module("arp");
        s.duration = duration;
        simk::RunOptions o = mt::with_model_library(s.text());
        o.record_all_values = true;
        testing::internal::CaptureStdout();
        result_ = simk::run(o);
        out_ = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result_.status, 0) << result_.error << kt::joined(result_.fatal_lines);
    }

    // "<time> <ip|arp> <segment> <sent k|copy>[ next <hop>]" per arrival.
    const std::vector<std::string> &arrivals() const { return arrivals_; }
    // The arrivals at one side, without their times.
    std::vector<std::string> at_side(const char *side) const {
        std::vector<std::string> out;
        const std::string key = std::string(" ") + side + " ";
        for (const auto &a : arrivals_) {
            const size_t pos = a.find(key);
            if (pos != std::string::npos) out.push_back(a.substr(pos + 1));
        }
        return out;
    }
    const std::string &out() const { return out_; }

  private:
    struct Step {
        double t;
        bool from_ip;
        Seg seg;
        IpT_Address next_hop;
        std::function<void()> check;
    };

    void side(bool is_ip, TmHookCtx &c) {
        if (c.invocation == 0) {
            if (is_ip) ip_ici_ = prim_ici_create("ip_arp_req_v4");
            for (size_t k = 0; k < steps_.size(); k++)
                if (steps_[k].from_ip == is_ip) prim_intrpt_schedule_self(steps_[k].t, (int)k);
            return;
        }
        if (prim_intrpt_type() == PRIMC_INTRPT_SELF) {
            Step &st = steps_[(size_t)prim_intrpt_code()];
            if (st.check) {
                st.check();
                return;
            }
            Packet *pk = dgram(st.seg);
            sent_[prim_pk_id(pk)] = {(int)prim_intrpt_code(), prim_pk_total_size_get(pk)};
            if (is_ip) {
                prim_ici_attr_set(ip_ici_, "next_addr", (int)st.next_hop);
                prim_ici_install(ip_ici_);
                prim_pk_send_forced(pk, 0);
                prim_ici_install(nullptr);
            } else {
                prim_pk_send(pk, 0);
            }
        } else if (prim_intrpt_type() == PRIMC_INTRPT_STRM) {
            Packet *pk = prim_pk_get(prim_intrpt_strm());
            char line[160];
            std::snprintf(line, sizeof line, "%.3f %s %s", prim_sim_time(), is_ip ? "ip" : "arp", describe(pk).c_str());
            std::string text = line;
            auto it = sent_.find(prim_pk_id(pk));
            if (it == sent_.end()) {
                text += " copy";
            } else {
                text += " sent " + std::to_string(it->second.first);
                if (prim_pk_total_size_get(pk) != it->second.second) text += " resized";
            }
            int next = 0;
            if (Ici *ici = prim_intrpt_ici()) {
                text += prim_ici_attr_get(ici, "next_addr", &next) == -1 ? " next " + mt::dotted((IpT_Address)next)
                                                                         : " ici";
            }
            arrivals_.push_back(text);
            prim_pk_destroy(pk);
        }
    }

    kt::Scenario middle_;
    std::vector<Step> steps_;
    Ici *ip_ici_ = nullptr;
    std::map<int, std::pair<int, Pk_Size>> sent_;  // packet id -> (step, total size)
    std::vector<std::string> arrivals_;
    std::string out_;
    simk::RunResult result_;
};

}  // namespace snt
