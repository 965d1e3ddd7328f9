/*
 * ip_rte_v4_deliver.cpp: delivery of datagrams to the higher layers of the
 * node, and the end of background-traffic tracers.
 *
 * A datagram for this node is reassembled (a multicast router first hands
 * multicast for groups it has not joined to multicast routing, fragment by
 * fragment), given a route indication when reassembly lost it, and handed
 * by protocol number to ip_icmp, the IGMP children, the multicast routing
 * child, or ip_encap_v4. The route indication goes with the datagram to
 * ip_icmp and ip_encap_v4; when a child takes the datagram through the
 * shared block (IpT_Ptc_Mem) IP releases it here.
 *
 * The "bgutil_tracer" packet format (the background-traffic source's
 * announcement of one conversation) is registered here, where tracers end.
 */
#include <cstdio>

#include "ip_frag_sup.h"
#include "ip_notif_log_support.h"
#include "ip_qos_notif_log_support.h"
#include "ip_rte_v4_main.h"
#include "sim_library.h"

namespace {

void ip_rte_bgutil_tracer_format_register(void) {
    static const PrimT_Pk_Field_Def fields[] = {
        {"src_objid", PRIMC_FD_TYPE_OBJID, 0},        {"dest_objid", PRIMC_FD_TYPE_OBJID, 0},
        {"hold_time", PRIMC_FD_TYPE_DOUBLE, 0},       {"bandwidth", PRIMC_FD_TYPE_DOUBLE, 0},
        {"packets_per_sec", PRIMC_FD_TYPE_DOUBLE, 0}, {"pk_size_std_dev", PRIMC_FD_TYPE_DOUBLE, 0},
        {"ETE Stathandle", PRIMC_FD_TYPE_STRUCT, 0},
    };
    prim_pk_format_define(IpC_Bgutil_Tracer_Format, 0, fields, (int)(sizeof fields / sizeof fields[0]));
}
SIM_LIBRARY_REGISTRATION(ip_rte_bgutil_tracer_format_register);

/* Consumes dgram with its route indication (also before the fatal ends
 * below, which stop the run with the datagram in hand and in no queue). */
void ip_rte_deliver_dgram_release(Packet *dgram) {
    Ici *ici = prim_pk_ici_get(dgram);
    prim_pk_ici_set(dgram, NULL);
    ip_rte_intf_ici_destroy(ici);
    prim_pk_destroy(dgram);
}

/* Consumes dgram and ends the run. */
PRIM_NORETURN void ip_rte_mcast_fatal(Packet *dgram, const char *line2, const char *line3) {
    ip_rte_deliver_dgram_release(dgram);
    prim_sim_end("Error in IP routing process model (ip_rte_v4): ", line2, line3, NULL);
}

/* Consumes dgram: up to ip_encap_v4 with its route indication. */
void ip_rte_encap_send(IpT_Rte_V4_Sv *sv, Packet *dgram) { prim_pk_send(dgram, sv->outstrm_to_ip_encap); }

/* Consumes dgram: hands it to a child through the shared block, then
 * releases its route indication (the child has taken the datagram). */
void ip_rte_child_handover(IpT_Rte_V4_Sv *sv, Packet *dgram, Prohandle child) {
    Ici *ici = prim_pk_ici_get(dgram);
    prim_pk_ici_set(dgram, NULL);
    sv->ip_ptc_mem_ptr->child_pkptr = dgram;
    prim_pro_invoke(child, NULL);
    ip_rte_intf_ici_destroy(ici);
}

void ip_rte_mcast_ports_set(IpT_Rte_V4_Sv *sv, const IpT_Rte_Ind_Ici_Fields *rte_ind) {
    sv->ip_ptc_mem_ptr->major_port = rte_ind->major_port_received;
    sv->ip_ptc_mem_ptr->minor_port = rte_ind->minor_port_received;
}

/* Rule 3 and 5: RSVP, PIM and multicast at a multicast router. */
void ip_rte_mcast_dispatch(IpT_Rte_V4_Sv *sv, Packet *dgram, const IpT_Dgram_Fields *fields,
                           const IpT_Rte_Ind_Ici_Fields *rte_ind) {
    if (fields->protocol == IpC_Protocol_Rsvp) {
        if (sv->rsvp_status == 1) {
            ip_rte_encap_send(sv, dgram);
            return;
        }
        ip_rte_dgram_discard(sv, dgram, prim_pk_ici_get(dgram));
        rsvpnl_no_intf_support();
        return;
    }
    const bool joined = ip_address_multicast_accept(sv, fields->dest_addr, rte_ind->major_port_received) == 1;
    if (fields->protocol == IpC_Protocol_Ospf_Mospf && joined) {
        ip_rte_encap_send(sv, dgram);
        return;
    }
    if (sv->multicast_router != 1) {
        ipnl_cfgerr_pim_sm_child_process_not_created();
        ip_rte_deliver_dgram_release(dgram);
        ip_rte_error("The multicast child process, ip_pim_sm, doesn't exist on this node.");
    }
    if (rte_ind->major_port_received == -1)
        ip_rte_mcast_fatal(dgram, "The interface on which the PIM-SM control or multicast data",
                           "packet was received is not specified in the packet's ICI");
    ip_rte_mcast_ports_set(sv, rte_ind);
    if (sv->mcast_rte_protocol == 0) {
        ip_rte_child_handover(sv, dgram, sv->pim_sm_process_handle);
    } else if (joined) {
        ip_rte_encap_send(sv, dgram);
    } else {
        ip_rte_child_handover(sv, dgram, sv->custom_mrp_process_handle);
    }
}

/* Rule 2: IGMP to the router interface's child or the host's child. */
void ip_rte_igmp_dispatch(IpT_Rte_V4_Sv *sv, Packet *dgram, const IpT_Rte_Ind_Ici_Fields *rte_ind) {
    if (sv->multicast_router == 1) {
        const IpT_Interface_Info *intf = ip_rte_intf_at(sv, rte_ind->in_iface_pos);
        if (intf == NULL)
            ip_rte_mcast_fatal(dgram, "The interface on which the IGMP packet was received is",
                               "not specified in the packet's ICI.");
        ip_rte_child_handover(sv, dgram, intf->igmp_rte_intf_prohandle);
        return;
    }
    if (rte_ind->major_port_received == -1)
        ip_rte_mcast_fatal(dgram, "The interface on which the IGMP packet was received is",
                           "not specified in the packet's ICI.");
    sv->ip_ptc_mem_ptr->req_code = IpC_Ptc_Req_Dgram;
    ip_rte_mcast_ports_set(sv, rte_ind);
    ip_rte_child_handover(sv, dgram, sv->igmp_host_process_handle);
}

/* Rule 4: a background tracer ends here. */
void ip_rte_tracer_dispatch(IpT_Rte_V4_Sv *sv, Packet *dgram) {
    Packet *tracer = NULL;
    if (prim_pk_encap_flag_is_set(dgram, IpC_Bgutil_Tracer_Encap_Flag) &&
        prim_pk_encap_pk_get(dgram, IpC_Bgutil_Tracer_Format, &tracer) && tracer != NULL)
        ip_rte_bgutil_pkt_dest_handle(sv, tracer);
    ip_rte_deliver_dgram_release(dgram);
}

/* Step 1: multicast for a group not joined on the receiving interface
 * skips reassembly at a multicast router. */
bool ip_rte_mcast_skips_reassembly(IpT_Rte_V4_Sv *sv, Packet *dgram, const IpT_Dgram_Fields *fields, IpT_Address dest) {
    if (sv->multicast_router != 1 || !ip_rte_is_class_d(dest) || fields->protocol == IpC_Protocol_Rsvp) return false;
    const IpT_Rte_Ind_Ici_Fields *rte_ind = ip_rte_ind_fields_get(dgram);
    if (prim_pk_ici_get(dgram) == NULL)
        ip_rte_mcast_fatal(dgram, "No ip_rte_ind_v4 ICI has been associated with the", "multicast packet.");
    if (rte_ind == NULL || rte_ind->in_iface_pos == -1)
        ip_rte_mcast_fatal(dgram, "The interface on which the multicast packet was received is",
                           "not specified in the packet's ICI.");
    return ip_address_multicast_accept(sv, dest, rte_ind->major_port_received) == 0;
}

}  // namespace

void ip_rte_datagram_higher_layer_forward(IpT_Rte_V4_Sv *sv, Packet *dgram, IpT_Address dest) {
    IpT_Dgram_Fields *fields = NULL;
    prim_pk_nfd_access(dgram, IpC_Dgram_Fields_Field, &fields);
    if (fields == NULL) ip_rte_error("Unable to get the header of a datagram for the higher layer.");
    if (!ip_rte_mcast_skips_reassembly(sv, dgram, fields, dest)) {
        dgram = ip_frag_sup_insert(sv->dgram_list_ptr, dgram);
        if (dgram == NULL) return;
        if (prim_prg_odb_ltrace_active("ip_frag")) {
            char text[IpC_Address_Text_Size], line[64];
            ip_address_print(NMU_TEXT_BUF(text), dest);
            std::snprintf(line, sizeof line, "Complete Datagram Received at (%s)", text);
            prim_prg_odb_print_major(line, (const char *)NULL);
        }
        prim_pk_nfd_access(dgram, IpC_Dgram_Fields_Field, &fields);
    }
    if (fields->dest_addr == IpC_Address_Invalid) fields->dest_addr = dest;
    IpT_Rte_Ind_Ici_Fields *rte_ind = ip_rte_ind_fields_get(dgram);
    if (rte_ind == NULL) {
        Ici *ici = NULL;
        rte_ind = ip_rte_ind_ici_attach(dgram, &ici);
        rte_ind->interface_received = IpI_Default_Addr;
        rte_ind->minor_port_received = 0;
    }
    if (fields->src_addr == IpC_Address_Invalid) fields->src_addr = dest;

    if (fields->protocol == IpC_Protocol_Icmp) {
        sv->ip_ptc_mem_ptr->child_pkptr = dgram;
        prim_pro_invoke(sv->icmp_process_handle, NULL);
    } else if (fields->protocol == IpC_Protocol_Igmp && sv->mcast_rte_protocol == 0) {
        ip_rte_igmp_dispatch(sv, dgram, rte_ind);
    } else if (fields->protocol == IpC_Protocol_Pim || (ip_rte_is_class_d(dest) && sv->multicast_router == 1)) {
        ip_rte_mcast_dispatch(sv, dgram, fields, rte_ind);
    } else if (fields->protocol == IpC_Protocol_Bgutil_Tracer) {
        ip_rte_tracer_dispatch(sv, dgram);
    } else if (fields->protocol == IpC_Protocol_Rsvp) {
        ip_rte_mcast_dispatch(sv, dgram, fields, rte_ind);
    } else if (sv->ipcloud_flag == 1) {
        const double latency = ip_cloud_latency_determine(sv, 2147483647.0, sv->outstrm_to_ip_encap, dgram);
        prim_stat_write(sv->local_pkt_latency_stat, latency);
        prim_pk_send_delayed(dgram, sv->outstrm_to_ip_encap, latency);
    } else {
        ip_rte_encap_send(sv, dgram);
    }
}

void ip_rte_bgutil_pkt_dest_handle(IpT_Rte_V4_Sv *sv, Packet *tracer) {
    const double delay = prim_sim_time() - prim_pk_stamp_time_get(tracer);
    double bandwidth = 0.0;
    prim_pk_nfd_get(tracer, "bandwidth", &bandwidth);
    if (bandwidth > 0.0) {
        Stathandle *ete = NULL;
        if (prim_pk_nfd_get(tracer, "ETE Stathandle", &ete) && ete != NULL) {
            prim_stat_write(*ete, delay);
            prim_prg_mem_free(ete);
        }
        prim_stat_write(sv->local_tracer_in_ete_hndl, delay);
        prim_stat_write(sv->globl_tracer_ete_delay_hndl, delay);
    }
    prim_pk_destroy(tracer);
}
