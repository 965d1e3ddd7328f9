/*
 * ip_rte_v4_comp.cpp: the compression model of the IP routing process.
 *
 * A datagram leaving an interface whose scheme compresses is shrunk in
 * simulated size at the price of a compression delay here and a
 * decompression delay at the receiver. This file computes the compressed
 * size (left in the route indication's comp_size for the service step to
 * apply) and both delays, and writes their traces; the arrival and service
 * steps and the forwarding apply them.
 *
 * By method: TCP/IP header compression shrinks the 40-byte header of TCP
 * datagrams to ratio x 320 bits; per-interface compression the whole
 * datagram to ratio x its size; per-virtual-circuit compression only the
 * payload, once end to end, of datagrams originated at this node.
 */
#include <cstdio>
#include <string_view>

#include "ip_notif_log_support.h"
#include "ip_rte_v4_main.h"

namespace {

/* The TCP/IP header that header compression shrinks, in bits. */
constexpr double IpC_Comp_Tcpip_Header_Bits = 320.0;
/* Draws of a ratio distribution before one below 0.0 is taken as its
 * configuration error. */
constexpr int IpC_Comp_Ratio_Max_Draws = 1000;

double ip_rte_comp_ratio_draw(const IpT_Compression_Info *scheme) {
    for (int k = 0; k < IpC_Comp_Ratio_Max_Draws; k++) {
        const double ratio = prim_dist_outcome(scheme->ratio_dist);
        if (ratio >= 0.0) return ratio;
    }
    char msg[200];
    std::snprintf(msg, sizeof msg,
                  "The compression ratio of the compression scheme \"%s\" stayed below 0.0 in %d draws; check its "
                  "ratio distribution.",
                  scheme->name != NULL ? scheme->name : "", IpC_Comp_Ratio_Max_Draws);
    ip_rte_error(msg);
}

const char *ip_rte_comp_method_name(int method) {
    switch (method) {
    case IpC_Dgram_Comp_Tcpip_Header:
        return "TCP/IP Header Compression";
    case IpC_Dgram_Comp_Per_Interface:
        return "Per-Interface Compression";
    case IpC_Dgram_Comp_Per_Virtual_Circuit:
        return "Per-Virtual Circuit Compression";
    default:
        return "None";
    }
}

}  // namespace

double ip_rte_comp_delay_and_size_compute(IpT_Rte_V4_Sv *sv, Packet *dgram, const IpT_Compression_Info *scheme,
                                          IpT_Rte_Ind_Ici_Fields *rte_ind) {
    IpT_Dgram_Fields *fields = NULL;
    if (!prim_pk_nfd_access(dgram, IpC_Dgram_Fields_Field, &fields) || fields == NULL)
        ip_rte_error("Unable to get the header of a datagram to compress.");
    if (fields->comp_method != IpC_Dgram_Comp_None) return 0.0;
    const double size =
        rte_ind->decompressed == 1 ? (double)fields->original_size : (double)prim_pk_total_size_get(dgram);
    const double ratio = ip_rte_comp_ratio_draw(scheme);
    fields->decomp_delay = scheme->decomp_delay;
    switch (scheme->method) {
    case IpC_Dgram_Comp_Tcpip_Header: {
        if (fields->protocol != IpC_Protocol_Tcp) return 0.0;
        const double compressed = size - (1.0 - ratio) * IpC_Comp_Tcpip_Header_Bits;
        if (compressed / 8.0 + 1.0 > rte_ind->out_mtu) {
            ipnl_cfgwarn_compcfg(rte_ind->out_iface_pos);
            return 0.0;
        }
        rte_ind->comp_size = compressed;
        fields->comp_method = IpC_Dgram_Comp_Tcpip_Header;
        return scheme->comp_delay * IpC_Comp_Tcpip_Header_Bits;
    }
    case IpC_Dgram_Comp_Per_Interface:
        rte_ind->comp_size = size * ratio;
        fields->comp_method = IpC_Dgram_Comp_Per_Interface;
        return scheme->comp_delay * size;
    case IpC_Dgram_Comp_Per_Virtual_Circuit: {
        if (!ip_rte_locally_originated(sv, rte_ind->in_strm)) return 0.0;
        int compressed = (int)(size - fields->orig_len * 8.0 * (1.0 - ratio));
        compressed -= compressed % 8;
        fields->frag_len = (int)(fields->frag_len - (size - compressed) / 8.0);
        rte_ind->comp_size = compressed;
        fields->comp_method = IpC_Dgram_Comp_Per_Virtual_Circuit;
        return scheme->comp_delay * fields->orig_len * 8.0;
    }
    default:
        return 0.0;
    }
}

double ip_rte_decomp_delay_compute(IpT_Rte_V4_Sv *, Packet *dgram, IpT_Dgram_Fields *fields) {
    const double current = (double)prim_pk_total_size_get(dgram);
    double bits = 0.0;
    switch (fields->comp_method) {
    case IpC_Dgram_Comp_Tcpip_Header:
        bits = IpC_Comp_Tcpip_Header_Bits - (fields->original_size - current);
        break;
    case IpC_Dgram_Comp_Per_Interface:
        bits = current;
        break;
    case IpC_Dgram_Comp_Per_Virtual_Circuit:
        bits = fields->frag_len * 8.0;
        break;
    default:
        return 0.0;
    }
    return fields->decomp_delay * bits;
}

void ip_rte_comp_decomp_trace_print(Packet *dgram, int method, int size_before, int size_after, const char *mode) {
    if (!prim_prg_odb_ltrace_active("ip_compression") && !prim_prg_odb_pktrace_active(dgram)) return;
    char line[128], line2[128];
    if (std::string_view(mode) == "decompression") {
        std::snprintf(line, sizeof line, "Decompressing the packet: %d  Setting back to its original size:  %d bits",
                      prim_pk_id(dgram), size_after);
        prim_prg_odb_print_minor(line, (const char *)NULL);
        return;
    }
    std::snprintf(line, sizeof line, "Compressing the packet: %d  Method: %s", prim_pk_id(dgram),
                  ip_rte_comp_method_name(method));
    std::snprintf(line2, sizeof line2, "Original size:  %d bits   Compressed size:  %d bits", size_before, size_after);
    prim_prg_odb_print_minor(line, line2, (const char *)NULL);
}
