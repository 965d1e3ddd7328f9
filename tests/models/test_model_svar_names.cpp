// The state variables that tcp_conn_v3, ip_rte_v4 and the six TPAL
// interfaces answer by name: every name of the tables below is answered (at
// the member of that name, where the block is public), so no name a model
// or a scenario reads is lost when a state block is reorganised. The tables
// were taken from the models' own lists of named variables; a name may be
// added to a model, none may go.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "ip_rte_v4_sv.h"
#include "tcp_api.h"
#include "tcp_conn_v3.h"

namespace {

// One row of the tables whose block type is visible to this code. expect_named asks the model's
// lookup for name and requires the answer to be exactly the start of the block plus offset, so
// both fields must describe the same member of the same struct.
struct Named {
    const char *name;
    // Counted in bytes from the start of the block, which is why the comparison is made through a
    // char pointer and not through a pointer to the block's type.
    size_t offset;
};

// A single token gives both the text to look up and the offset to expect, so the two cannot drift
// apart. The offset is worked out by the compiler: moving a member inside TcpT_Conn_Sv changes the
// expected address along with it, while removing or renaming one stops this table from compiling.
#define TCP(member) \
    { #member, offsetof(TcpT_Conn_Sv, member) }
// The order of the rows carries no meaning, since each name is looked up on its own. What the
// table fixes is the spelling of each name, not the layout of the block.
constexpr Named tcp_conn_v3_names[] = {
    TCP(tcb_ptr),
    TCP(tcp_parameter_ptr),
    TCP(ev_ptr),
    TCP(ack_evh),
    TCP(retrans_evh),
    TCP(persist_evh),
    TCP(time_wait_evh),
    TCP(snd_buf),
    TCP(una_buf),
    TCP(rcv_buf),
    TCP(sock_buf),
    TCP(rcv_rec_list),
    TCP(snd_mss),
    TCP(net_ici_ptr),
    TCP(rcv_buf_usage_thresh),
    TCP(sess_svr_id),
    TCP(tcp_conn_info_reg),
    TCP(my_lanhandle),
    TCP(sess_wkstn_id),
    TCP(retrans_rtt),
    TCP(retrans_rtt_dev),
    TCP(rtt_gain),
    TCP(rtt_dev_gain),
    TCP(rtt_dev_coef),
    TCP(rtt_active),
    TCP(rtt_base_time),
    TCP(rtt_seq),
    TCP(rto_min),
    TCP(rto_max),
    TCP(retrans_rto),
    TCP(retrans_backoff),
    TCP(current_rto),
    TCP(snd_una),
    TCP(snd_max),
    TCP(snd_nxt),
    TCP(snd_wnd),
    TCP(snd_up),
    TCP(snd_wl1),
    TCP(snd_wl2),
    TCP(iss),
    TCP(snd_fin_seq),
    TCP(snd_fin_valid),
    TCP(snd_up_valid),
    TCP(rcv_nxt),
    TCP(rcv_up),
    TCP(irs),
    TCP(rcv_fin_seq),
    TCP(rcv_fin_valid),
    TCP(rcv_up_valid),
    TCP(rcv_buf_seq),
    TCP(seg_seq),
    TCP(seg_ack),
    TCP(seg_len),
    TCP(rcv_buff),
    TCP(rcv_wnd),
    TCP(rcv_wnd_last),
    TCP(cwnd),
    TCP(ssthresh),
    TCP(tcp_trace_active),
    TCP(tcp_retransmission_trace_active),
    TCP(tcp_extns_trace_active),
    TCP(nagle_active),
    TCP(end_to_end_meas),
    TCP(max_ack_delay),
    TCP(timer_gran),
    TCP(persist_timeout),
    TCP(karns_algo_enabled),
    TCP(max_retrans_seq),
    TCP(syn_rcvd),
    TCP(conn_estab),
    TCP(num_pks_req),
    TCP(last_snd_time),
    TCP(dup_una_buf_init),
    TCP(create_dup_una_buf),
    TCP(dup_una_buf),
    TCP(passive),
    TCP(passive_rem_addr),
    TCP(passive_rem_port),
    TCP(tcp_app_notified),
    TCP(packet_thru_handle),
    TCP(byte_thru_handle),
    TCP(packet_sec_thru_handle),
    TCP(byte_sec_thru_handle),
    TCP(tcp_delay_handle),
    TCP(tcp_global_delay_handle),
    TCP(tcp_ete_delay_handle),
    TCP(tcp_rcv_seg_seq_no_handle),
    TCP(tcp_rcv_seg_ack_no_handle),
    TCP(tcp_sent_seg_seq_no_handle),
    TCP(tcp_sent_seg_ack_no_handle),
    TCP(tcp_cwnd_size_handle),
    TCP(tcp_mean_seg_rtt_handle),
    TCP(tcp_mean_seg_rtt_dev_handle),
    TCP(tcp_thruput_byte),
    TCP(tcp_thruput_byte_sec),
    TCP(tcp_thruput_packets),
    TCP(tcp_thruput_packets_sec),
    TCP(tcp_remote_rcv_win),
    TCP(tcp_rto_handle),
    TCP(tcp_del_ack_scheme),
    TCP(tcp_segments_rcvd_without_sending_ack),
    TCP(wnd_scale_sent),
    TCP(wnd_scale_rcvd),
    TCP(snd_scale),
    TCP(rcv_scale),
    TCP(requested_snd_scale),
    TCP(requested_rcv_scale),
    TCP(window_scaling_enabled),
    TCP(tcp_flavor),
    TCP(dup_ack_cnt),
    TCP(sack_enabled),
    TCP(sack_permit_rcvd),
    TCP(sack_permit_sent),
    TCP(scoreboard_ptr),
    TCP(sacklist_ptr),
    TCP(pipe),
    TCP(fast_retransmit_occurring),
    TCP(scoreboard_entry_pmh),
    TCP(sackblock_pmh),
    TCP(tcp_scoreboard_and_sacklist_ptr_valid),
    TCP(tcp_conn_id_str),
    TCP(tcp_local_key_str),
    TCP(max_retrans_mode),
    TCP(max_connect_retrans_attempts),
    TCP(max_connect_retrans_interval),
    TCP(max_data_retrans_attempts),
    TCP(max_data_retrans_interval),
    TCP(max_retrans_attempts),
    TCP(max_retrans_interval),
    TCP(max_retrans_evh),
    TCP(num_retrans_attempts),
    TCP(transmission_start_time),
    TCP(close_indicated_to_app),
    TCP(local_dt_key),
    TCP(fin_segment_sent),
};
#undef TCP

// Same scheme as the TCP macro, but bound to IpT_Rte_V4_Sv. The struct is written into the macro,
// so a row for another block needs a macro of its own.
#define IP(member) \
    { #member, offsetof(IpT_Rte_V4_Sv, member) }
// These rows have to be passed together with IpT_Rte_V4_Sv, because the offsets mean nothing
// against any other block.
constexpr Named ip_rte_v4_names[] = {
    IP(is_ip_initialized),
    IP(shared_mem_ptr),
    IP(queue_empty),
    IP(cpu_code),
    IP(num_interfaces),
    IP(service_rate),
    IP(own_id),
    IP(arp_iciptr),
    IP(dgram_list_ptr),
    IP(interface_table_ptr),
    IP(radio_intf_list_ptr),
    IP(slot_table_ptr),
    IP(ip_info_ptr),
    IP(ip_route_table),
    IP(link_iface_table_ptr),
    IP(own_node_objid),
    IP(own_prohandle),
    IP(own_process_record_handle),
    IP(proc_model_name),
    IP(instrm_from_ip_encap),
    IP(outstrm_to_ip_encap),
    IP(gateway_status),
    IP(gateway_known),
    IP(next_addr_gateway),
    IP(comp_attr_objid),
    IP(subnet_objid),
    IP(mcast_addr_list_ptr),
    IP(do_bgutil),
    IP(bgutil_routed_state_ptr),
    IP(received_bgutil_routed_state_ptr),
    IP(sent_bgutil_routed_state_ptr),
    IP(received_last_stat_update_time),
    IP(sent_last_stat_update_time),
    IP(ip_ptc_mem_ptr),
    IP(default_gtwy_addr),
    IP(default_gtwy_available),
    IP(server_status),
    IP(central_server_status),
    IP(processing_scheme),
    IP(slot_iface_map_lptr),
    IP(local_utilization_stathandle),
    IP(locl_tot_pkts_sent_hndl),
    IP(locl_num_mcasts_sent_hndl),
    IP(locl_num_bcasts_sent_hndl),
    IP(locl_tot_pkts_rcvd_hndl),
    IP(locl_num_mcasts_rcvd_hndl),
    IP(locl_num_bcasts_rcvd_hndl),
    IP(locl_num_pkts_dropped_hndl),
    IP(globl_num_pkts_dropped_hndl),
    IP(ip_rte_pkt_latency_stathandle),
    IP(routing_protos),
    IP(globl_tracer_ete_delay_hndl),
    IP(local_tracer_in_ete_hndl),
    IP(dgram_compressed_size),
    IP(iface_addressing_mode),
    IP(within_lan_node),
    IP(ip_icmp_process_id),
    IP(icmp_process_handle),
    IP(ip_basetraf_process_id),
    IP(dgram_id),
    IP(firewall_flag),
    IP(proxy_info_table_lptr),
    IP(ipcloud_flag),
    IP(port_last_txn_end_time),
    IP(packet_discard_probability),
    IP(packet_latency_dist_handle),
    IP(local_pkt_latency_stat),
    IP(router_id_assigned),
    IP(unnumbered_interface_exists),
    IP(igmp_host_process_handle),
    IP(multicast_router),
    IP(pim_sm_process_handle),
    IP(car_incoming_profile_ptr),
    IP(car_incoming_info_ptr),
    IP(car_outgoing_profile_ptr),
    IP(car_outgoing_info_ptr),
    IP(car_stat_info_ptr),
    IP(custom_mrp_process_handle),
    IP(mcast_rte_protocol),
    IP(rsvp_status),
    IP(node_is_cache_server),
};
#undef IP

// The TPAL interfaces keep their blocks to themselves: each name is checked
// by the size of its variable instead, every one inside the block and no
// two overlapping.
struct Sized {
    // Plain text that no compiler check ties to a real variable: a misspelt name here builds and
    // shows up only when the lookup answers null at run time.
    const char *name;
    // The bytes the variable is expected to occupy. Added to the offset that the lookup returns,
    // it gives the end of the range used for the bounds and overlap checks.
    size_t size;
};
// Only the type is evaluated; the name is merely turned into a string. The type may be an array,
// as with char[16], which counts as 16 bytes and not as a pointer.
#define V(type, name) \
    { #name, sizeof(std::type_identity_t <type>) }
// Pointer variables are entered as void * whatever they point to, since only their size matters
// here. TcpT_Api_Handle and Stathandle take their sizes from the included headers, so a change to
// those types carries through to the checks.
constexpr Sized tpal_intf_tcp_v3_names[] = {
    V(void *, trans_rec_ptr),       V(void *, loc_addr_map),           V(void *, session_list),
    V(int, cur_assigned_port),      V(TcpT_Api_Handle, tcp_intf_hndl), V(void *, loc_tpal_addr),
    V(int, ip_addr_found),          V(double, tcp_packet_load),        V(double, tcp_bit_load),
    V(double, tcp_packet_sec_load), V(double, tcp_bit_sec_load),       V(double, tcp_packet_thru),
    V(double, tcp_bit_thru),        V(double, tcp_packet_sec_thru),    V(double, tcp_bit_sec_thru),
    V(double, ete_delay),           V(Stathandle, tpal_tcp_act_sess),  V(Stathandle, TCP_pkt_load),
    V(Stathandle, TCP_bit_load),    V(Stathandle, TCP_pksec_load),     V(Stathandle, TCP_bitsec_load),
    V(Stathandle, TCP_pkt_thru),    V(Stathandle, TCP_bit_thru),       V(Stathandle, TCP_pksec_thru),
    V(Stathandle, TCP_bitsec_thru), V(Stathandle, TCP_ete_delay),      V(void *, num_sessions_ptr),
    V(void *, shared_mod_memory),
};
// The same quantity can appear under two names of different size, such as packet_load_ptr as a
// pointer and udp_packet_load as a double. They are separate variables and must occupy separate
// bytes.
constexpr Sized tpal_intf_udp_v3_names[] = {
    V(void *, trans_rec_ptr),       V(void *, loc_addr_map),        V(void *, session_list),
    V(int, cur_assigned_port),      V(void *, loc_tpal_addr),       V(int, ip_addr_found),
    V(void *, packet_load_ptr),     V(void *, bit_load_ptr),        V(void *, packet_thru_ptr),
    V(void *, bit_thru_ptr),        V(double, packet_sec_load),     V(double, bit_sec_load),
    V(double, packet_sec_thru),     V(double, bit_sec_thru),        V(double, udp_packet_thru),
    V(double, udp_bit_thru),        V(double, udp_packet_load),     V(double, udp_bit_load),
    V(double, udp_packet_sec_load), V(double, udp_bit_sec_load),    V(double, udp_packet_sec_thru),
    V(double, udp_bit_sec_thru),    V(double, ete_delay),           V(Stathandle, tpal_udp_act_sess),
    V(Stathandle, UDP_pkt_load),    V(Stathandle, UDP_bit_load),    V(Stathandle, UDP_pksec_load),
    V(Stathandle, UDP_bitsec_load), V(Stathandle, UDP_pkt_thru),    V(Stathandle, UDP_bit_thru),
    V(Stathandle, UDP_pksec_thru),  V(Stathandle, UDP_bitsec_thru), V(Stathandle, UDP_ete_delay),
    V(int, passive_session),        V(void *, num_sessions_ptr),    V(int, num_udp_sessions),
    V(void *, shared_mod_memory),
};
// The two address strings are the only arrays in these tables. With char[16], a string placed at
// offset 40 claims bytes 40 to 55, so another variable answered at 48 is reported as an overlap;
// an entry of pointer size would let that pass.
constexpr Sized tpal_intf_ncp_v2_names[] = {
    V(void *, loc_addr_map),
    V(void *, ipx_interface_lptr),
    V(void *, local_ipx_interface_ptr),
    V(int, ipx_interface_table_size),
    V(void *, local_node_addr),
    V(char[16], local_node_addr_str),
    V(void *, local_net_addr),
    V(char[16], local_net_addr_str),
    V(int, local_socket),
    V(void *, local_tpal_addr),
    V(void *, trans_rec_ptr),
    V(void *, session_list),
    V(int, cur_assigned_port),
    V(void *, packet_load_ptr),
    V(void *, bit_load_ptr),
    V(double, packet_sec_load),
    V(double, bit_sec_load),
    V(double, ncp_packet_load),
    V(double, ncp_bit_load),
    V(double, ncp_packet_sec_load),
    V(double, ncp_bit_sec_load),
    V(void *, packet_thru_ptr),
    V(void *, bit_thru_ptr),
    V(double, packet_sec_thru),
    V(double, bit_sec_thru),
    V(double, ncp_packet_thru),
    V(double, ncp_bit_thru),
    V(double, ncp_packet_sec_thru),
    V(double, ncp_bit_sec_thru),
    V(double, ete_delay),
    V(Stathandle, tpal_act_sess),
    V(Stathandle, tpal_ncp_act_sess),
    V(Stathandle, TPAL_pksec_load),
    V(Stathandle, TPAL_bitsec_load),
    V(Stathandle, TPAL_pksec_thru),
    V(Stathandle, TPAL_bitsec_thru),
    V(Stathandle, TPAL_pkt_load),
    V(Stathandle, TPAL_bit_load),
    V(Stathandle, TPAL_pkt_thru),
    V(Stathandle, TPAL_bit_thru),
    V(Stathandle, TPAL_ete_delay),
    V(Stathandle, NCP_pksec_load),
    V(Stathandle, NCP_bitsec_load),
    V(Stathandle, NCP_pksec_thru),
    V(Stathandle, NCP_bitsec_thru),
    V(Stathandle, NCP_pkt_load),
    V(Stathandle, NCP_bit_load),
    V(Stathandle, NCP_pkt_thru),
    V(Stathandle, NCP_bit_thru),
    V(Stathandle, NCP_ete_delay),
    V(void *, num_sessions_ptr),
    V(int, trace_active),
    V(int, server_node),
    V(int, max_send_size),
    V(int, max_pk_size),
    V(int, burst_mode_enabled),
    V(Objid, rip_objid),
    V(Objid, sap_objid),
    V(Objid, tpal_objid),
    V(Objid, ipx_rte_objid),
    V(Objid, own_node_objid),
};
// Here the session count is an int called num_sessions, where several of the other interfaces have
// a pointer called num_sessions_ptr. Rows therefore cannot be copied between tables without
// checking both name and type.
constexpr Sized tpal_intf_aal5_v2_names[] = {
    V(void *, trans_rec_ptr),
    V(void *, loc_addr_map),
    V(double, packet_load),
    V(double, bit_load),
    V(double, packet_sec_load),
    V(double, bit_sec_load),
    V(double, packet_thru),
    V(double, bit_thru),
    V(double, packet_sec_thru),
    V(double, bit_sec_thru),
    V(double, ete_delay),
    V(int, num_sessions),
    V(Stathandle, tpal_aal5_act_sess),
    V(Stathandle, AAL5_pksec_load),
    V(Stathandle, AAL5_bitsec_load),
    V(Stathandle, AAL5_pksec_thru),
    V(Stathandle, AAL5_bitsec_thru),
    V(Stathandle, AAL5_pkt_load),
    V(Stathandle, AAL5_bit_load),
    V(Stathandle, AAL5_pkt_thru),
    V(Stathandle, AAL5_bit_thru),
    V(Stathandle, AAL5_ete_delay),
};
// The smaller set of names is deliberate in its effect: a name is required of an interface only if
// it stands in that interface's own table, so this one is not asked for a session count.
constexpr Sized tpal_intf_x25_v2_names[] = {
    V(void *, trans_rec_ptr),      V(void *, session_list),
    V(int, cur_assigned_port),     V(void *, my_address),
    V(void *, my_tpal_addr),       V(Objid, own_node_objid),
    V(double, packet_load),        V(double, bit_load),
    V(double, packet_sec_load),    V(double, bit_sec_load),
    V(double, packet_thru),        V(double, bit_thru),
    V(double, packet_sec_thru),    V(double, bit_sec_thru),
    V(double, ete_delay),          V(Stathandle, tpal_x25_act_sess),
    V(Stathandle, X25_pksec_load), V(Stathandle, X25_bitsec_load),
    V(Stathandle, X25_pksec_thru), V(Stathandle, X25_bitsec_thru),
    V(Stathandle, X25_pkt_load),   V(Stathandle, X25_bit_load),
    V(Stathandle, X25_pkt_thru),   V(Stathandle, X25_bit_thru),
    V(Stathandle, X25_ete_delay),
};
// Mixes object ids, pointers, counters, doubles and statistic handles. Padding between variables
// of different alignment is accepted, because the checks forbid shared bytes but not gaps.
constexpr Sized tpal_intf_fr_v2_names[] = {
    V(Objid, my_id),
    V(Objid, node_objid),
    V(void *, node_name),
    V(void *, my_tpal_addr),
    V(void *, trans_rec_ptr),
    V(void *, session_list),
    V(int, cur_assigned_port),
    V(void *, dest_info_ptr),
    V(void *, packet_load_ptr),
    V(void *, bit_load_ptr),
    V(double, packet_sec_load),
    V(double, bit_sec_load),
    V(double, fr_packet_load),
    V(double, fr_bit_load),
    V(double, fr_packet_sec_load),
    V(double, fr_bit_sec_load),
    V(void *, packet_thru_ptr),
    V(void *, bit_thru_ptr),
    V(double, packet_sec_thru),
    V(double, bit_sec_thru),
    V(double, fr_packet_thru),
    V(double, fr_bit_thru),
    V(double, fr_packet_sec_thru),
    V(double, fr_bit_sec_thru),
    V(double, ete_delay),
    V(Stathandle, tpal_fr_act_sess),
    V(Stathandle, FR_pksec_load),
    V(Stathandle, FR_bitsec_load),
    V(Stathandle, FR_pksec_thru),
    V(Stathandle, FR_bitsec_thru),
    V(Stathandle, FR_pkt_load),
    V(Stathandle, FR_bit_load),
    V(Stathandle, FR_pkt_thru),
    V(Stathandle, FR_bit_thru),
    V(Stathandle, FR_ete_delay),
    V(int, passive_session),
    V(void *, num_sessions_ptr),
    V(int, num_fr_sessions),
    V(void *, appl_process_rechandle),
};
#undef V

using Svar = void (*)(void *, const char *, void **);

// Every name at its member; the frame's position word and names that are
// not quite a variable's answer nothing. The lookup is the model library's
// own (the test-model library has stand-ins of the same name).
template <class Sv>
void expect_named(const char *lookup, std::span<const Named> names) {
    // RTLD_NOLOAD yields a handle only if the library is already in the process and null
    // otherwise, so the test examines the copy the program runs with and never brings in a second
    // one. The path is joined at compile time, which requires PMSIM_LIB_DIR to be a string
    // literal.
    void *lib = dlopen(PMSIM_LIB_DIR "/libstdmodels.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    // Looking the symbol up through this handle, and not by an ordinary call, is what selects the
    // library's own function. The cast is unchecked: the exported function must really have the
    // Svar signature.
    auto svar = reinterpret_cast<Svar>(dlsym(lib, lookup));
    ASSERT_NE(svar, nullptr) << lookup;
    // Only addresses within the block are compared; the test never reads the members' values.
    Sv block{};
    char *base = reinterpret_cast<char *>(&block);
    for (const Named &n : names) {
        // Reset for each name, so a lookup that leaves the output untouched fails the comparison
        // instead of passing on the previous name's address.
        void *addr = nullptr;
        svar(&block, n.name, &addr);
        // A mismatch does not end the loop, so one run lists every name that is lost or answered
        // at the wrong place.
        EXPECT_EQ(addr, base + n.offset) << n.name;
    }
    // The near misses cover a trailing space, different case and a cut-off name: "snd_nxt "
    // against snd_nxt, "Own_Id" and "own_i" against own_id. A lookup that trimmed, ignored case or
    // matched on a prefix would answer one of them.
    for (const char *bad : {"fsm_position", "", "snd_nxt ", "Own_Id", "own_i"}) {
        // Starts out non-null, the reverse of the loop above, so the lookup has to write null
        // itself; leaving the pointer alone counts as a failure.
        void *addr = base;
        svar(&block, bad, &addr);
        EXPECT_EQ(addr, nullptr) << '"' << bad << '"';
    }
    // Gives back the reference taken by dlopen, which RTLD_NOLOAD also counts.
    dlclose(lib);
}

// The block type cannot be deduced from the arguments and is named explicitly. Type, symbol and
// table have to belong together, and the compiler does not check that they do.
TEST(ModelSvarNames, TcpConnV3AnswersEveryNameAtItsMember) {
    expect_named<TcpT_Conn_Sv>("tcp_conn_v3_svar", tcp_conn_v3_names);
}

TEST(ModelSvarNames, IpRteV4AnswersEveryNameAtItsMember) {
    expect_named<IpT_Rte_V4_Sv>("ip_rte_v4_svar", ip_rte_v4_names);
}

// Every name inside a block the size of the largest interface's many
// times over, past the position word, and no two names sharing a byte.
void expect_answered(const char *lookup, std::span<const Sized> names) {
    // Same lookup path as in expect_named. The function returns void because the ASSERT macros
    // leave it with a plain return, which ends the check of this interface only.
    void *lib = dlopen(PMSIM_LIB_DIR "/libstdmodels.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    auto svar = reinterpret_cast<Svar>(dlsym(lib, lookup));
    ASSERT_NE(svar, nullptr) << lookup;
    // Stands in for a block whose real type is not visible here. Being static, it starts zeroed
    // and is shared by all the calls; the test itself uses only its address. The 16-byte alignment
    // suits the pointers and doubles that the tables name.
    alignas(16) static unsigned char block[8192];
    struct Place {
        // A half-open range of offsets: from is the first byte of the variable and to is the first
        // byte after it.
        size_t from, to;
        const char *name;
    };
    std::vector<Place> places;
    for (const Sized &n : names) {
        void *addr = nullptr;
        svar(block, n.name, &addr);
        // Fatal, unlike the checks that follow, because an offset cannot be computed from a null
        // address.
        ASSERT_NE(addr, nullptr) << lookup << ": " << n.name;
        const size_t at = static_cast<size_t>(static_cast<unsigned char *>(addr) - block);
        // The block begins with an int holding the frame's position, so a variable answered at
        // offset 0 would share its bytes with it.
        EXPECT_GE(at, sizeof(int)) << lookup << ": " << n.name;
        // Ending exactly at the end of the block is allowed: a double at 8184 ends at 8192 and
        // passes, while one at 8188 ends at 8196 and fails.
        EXPECT_LE(at + n.size, sizeof block) << lookup << ": " << n.name;
        places.push_back({at, at + n.size, n.name});
    }
    // Once the ranges are ordered by start, comparing neighbours is enough: if each one ends no
    // later than the next begins, no two ranges anywhere can overlap. Two names at the same
    // address end up side by side and are caught whichever comes first.
    std::sort(places.begin(), places.end(), [](const Place &a, const Place &b) { return a.from < b.from; });
    // Starts at the second range, so a table of one name has nothing to compare. Ranges 8 to 16
    // and 16 to 20 pass, since 16 <= 16; ranges 8 to 16 and 12 to 16 fail, since 16 > 12.
    for (size_t i = 1; i < places.size(); i++)
        EXPECT_LE(places[i - 1].to, places[i].from)
            << lookup << ": " << places[i - 1].name << " and " << places[i].name << " overlap";
    // All six tables contain trans_rec_ptr, so its altered forms are real near misses for each
    // interface.
    for (const char *bad : {"fsm_position", "", "trans_rec_ptr ", "Trans_Rec_Ptr", "trans_rec"}) {
        // Non-null beforehand, so that only an explicit null from the lookup passes.
        void *addr = block;
        svar(block, bad, &addr);
        EXPECT_EQ(addr, nullptr) << lookup << ": \"" << bad << '"';
    }
    dlclose(lib);
}

TEST(ModelSvarNames, TpalInterfacesAnswerEveryName) {
    // Pairs each exported symbol with its table by hand. The spans only view the constexpr arrays,
    // which live as long as the program, and a new interface needs just one more row here.
    const struct {
        const char *lookup;
        std::span<const Sized> names;
    } interfaces[] = {
        {"tpal_intf_tcp_v3_svar", tpal_intf_tcp_v3_names}, {"tpal_intf_udp_v3_svar", tpal_intf_udp_v3_names},
        {"tpal_intf_ncp_v2_svar", tpal_intf_ncp_v2_names}, {"tpal_intf_aal5_v2_svar", tpal_intf_aal5_v2_names},
        {"tpal_intf_x25_v2_svar", tpal_intf_x25_v2_names}, {"tpal_intf_fr_v2_svar", tpal_intf_fr_v2_names},
    };
    // A fatal failure leaves expect_answered but not this loop, so the remaining interfaces are
    // still checked. That is why the messages there begin with the lookup's name: all six share
    // this one test.
    for (const auto &i : interfaces) expect_answered(i.lookup, i.names);
}

}  // namespace
