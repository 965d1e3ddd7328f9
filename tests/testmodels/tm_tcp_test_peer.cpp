// tm_tcp_test_peer.cpp: tcp_test_peer, a scripted TCP peer that runs in
// place of a node's TCP module (the "tcp" module of a "tcp_host", its
// stream 0 to and from IP's encapsulation).
//
// It enters the process registry as "protocol" "tcp" and registers IP
// protocol 6. The module's compound "script" holds one segment per row,
// sent at the row's "time", or, with "answer" k (1, 2, ...), when the k-th
// segment reaches the peer, or, with toggle "answer syn", whenever a
// segment with SYN reaches it (a SYN-ACK with chosen options, say). A row
// gives the header: "src port", "dest
// port" (for an answer: the received segment's ports swapped), "seq",
// "ack" (toggle "ack received": the received seq_num + data_length),
// "window", "urgent pointer", "flags" (names among FIN SYN RST PSH ACK
// URG, separated by spaces or '|'), "payload" (octets of data, 0: none),
// "length" (data_length; default the payload plus one each for SYN and
// FIN), "local key" and "remote key" (-1; toggle "key received": the
// received local_key as remote key), the options "MSS Option", "Window
// Scaling Option", "SACK-Permitted Option" (set only when given) and
// "SACK Option" (blocks "left-right", separated by spaces); and the
// "ip_encap_req_v4": "dest addr" (text; default the module's "remote
// address", for an answer the received segment's source), "src addr"
// (text; none lets IP choose) and "tos" (0). Segments leave forced.
//
// With the module's toggle "reassemble", the peer takes in the payloads it
// accepts in sequence order (after the first SYN it receives: a segment
// that starts at or before the next octet expected and ends after it, its
// octets already taken cut off; others are dropped, and so are the
// received segments whose numbers, 1, 2, ..., the module's "lose" lists,
// separated by spaces) into a whole-packet buffer, and journals each
// application packet that comes out complete:
//   "<m> packet at <t>: bytes <n> created <t>".
//
// With the toggle "acknowledge" as well, the peer plays the receiver: it
// keeps what it receives beyond the next octet expected (the lost segments
// aside) until the gap before it is filled, and answers every data segment
// it does not lose at once with an ACK of the next octet expected, sent
// from "ack seq" (5001) with the window "ack window" (8760) and, with the
// toggle "sack", a "SACK Option" of the blocks it holds beyond that octet,
// the most recently changed first, at most 4.
//
// Journal line per segment received (then destroyed with its ICI),
// <m> "<node>.<module>":
//   "<m> seg at <t>: from <src> to <dest> tos <t> ports <s> <d> seq <n>
//    ack <n> win <w> up <u> len <l> flags <names|-> keys <l> <r> mss <v|->
//    wscale <v|-> sackp <v|-> sack <l-r ...|-> payload <octets>".
#include <cstdio>
#include <cstring>
#include <string>

#include "ip_addr_v4.h"
#include "ip_higher_layer_proto_reg.h"
#include "nmu_pr.h"
#include "sim_fsm.h"
#include "tcp_seg_sup.h"
#include "tm_hooks.h"
#include "tm_tcp.h"

namespace {

#define TmC_Peer_Max_Rows 64
#define TmC_Peer_Max_Held 64

struct TmT_Tcp_Peer_Sv {
    int fsm_position;
    Objid rows[TmC_Peer_Max_Rows];
    int row_count;
    int received;
    int reassemble;
    Sarhandle whole;     /* kind 2: accepted payloads (reassemble) */
    int synchronized;    /* a SYN has been received */
    unsigned next_octet; /* the next octet expected */
    char lose[128];
    int acknowledge, sack;
    unsigned ack_seq;
    int ack_window;
    struct {
        unsigned seq;
        Packet *data; /* the peer's copy */
    } held[TmC_Peer_Max_Held];
    int held_count;
    TcpT_Sack_Option_Block blocks[TmC_Peer_Max_Held]; /* the most recent first */
    int block_count;
};

using Sv = TmT_Tcp_Peer_Sv;
using Tv = SimT_Fsm_No_Temps;

const char *const tm_flag_names[] = {"FIN", "SYN", "RST", "PSH", "ACK", "URG"};

int peer_flags_parse(const std::string &text) {
    int flags = 0;
    for (int bit = 0; bit < 6; ++bit) {
        const std::string name = tm_flag_names[bit];
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) flags |= 1 << bit;
    }
    return flags;
}

std::string peer_flags_text(const TcpT_Seg_Fields *f) {
    const int set[] = {f->fin, f->syn, f->rst, f->push, f->ack, f->urg};
    std::string out;
    for (int bit = 0; bit < 6; ++bit)
        if (set[bit]) out += (out.empty() ? "" : "|") + std::string(tm_flag_names[bit]);
    return out.empty() ? "-" : out;
}

std::string peer_opt_text(Packet *seg, const char *field) {
    int v = 0;
    return prim_pk_nfd_is_set(seg, field) && prim_pk_nfd_access(seg, field, &v) ? std::to_string(v) : "-";
}

/* A sequence number of a row: any value of 0 to 2^32 - 1 (or negative),
 * kept modulo 2^32. */
int peer_seq_value(Objid row, const char *attr) {
    const double v = tm_row_value(row, attr, 0.0);
    return (int)(unsigned)(long long)v;
}

/* The received segment an answer is made from. */
struct TmT_Peer_Rcvd {
    const TcpT_Seg_Fields *f;
    IpT_Address src;
};

/* Sends seg forced to IP with an "ip_encap_req_v4" (src: invalid lets IP
 * choose). */
void peer_out(Packet *seg, IpT_Address dest, IpT_Address src, int tos) {
    Ici *req = prim_ici_create("ip_encap_req_v4");
    prim_ici_attr_set(req, "dest_addr", dest);
    if (src != IpC_Address_Invalid) prim_ici_attr_set(req, "src_addr", src);
    prim_ici_attr_set(req, "Type of Service", tos);
    Ici *before = prim_ici_install(req);
    prim_pk_send_forced(seg, 0);
    prim_ici_install(before);
    prim_ici_destroy(req);
}

void peer_send(Objid row, const TmT_Peer_Rcvd *rcvd) {
    TcpT_Seg_Fields *f = tcp_seg_fdstruct_create();
    f->src_port = tm_row_value(row, "src port", rcvd ? rcvd->f->dest_port : -1);
    f->dest_port = tm_row_value(row, "dest port", rcvd ? rcvd->f->src_port : -1);
    f->seq_num = peer_seq_value(row, "seq");
    f->ack_num = peer_seq_value(row, "ack");
    if (rcvd && tm_row_value(row, "ack received", 0)) f->ack_num = rcvd->f->seq_num + rcvd->f->data_length;
    f->rcv_win = tm_row_value(row, "window", 0);
    f->urgent_pointer = tm_row_value(row, "urgent pointer", 0);
    const int flags = peer_flags_parse(tm_row_text(row, "flags", ""));
    f->fin = (flags & TcpC_Flag_Fin) != 0;
    f->syn = (flags & TcpC_Flag_Syn) != 0;
    f->rst = (flags & TcpC_Flag_Rst) != 0;
    f->push = (flags & TcpC_Flag_Psh) != 0;
    f->ack = (flags & TcpC_Flag_Ack) != 0;
    f->urg = (flags & TcpC_Flag_Urg) != 0;
    const int payload = tm_row_value(row, "payload", 0);
    f->data_length = tm_row_value(row, "length", payload + f->syn + f->fin);
    f->local_key = tm_row_value(row, "local key", -1);
    f->remote_key = tm_row_value(row, "remote key", -1);
    if (rcvd && tm_row_value(row, "key received", 0)) f->remote_key = rcvd->f->local_key;
    Packet *seg = prim_pk_create_fmt(TcpC_Seg_Format);
    prim_pk_nfd_set(seg, TcpC_Seg_Fields_Field, f, tcp_seg_fdstruct_copy, tcp_seg_fdstruct_destroy, sizeof *f);
    if (payload > 0) prim_pk_nfd_set(seg, TcpC_Seg_Data_Field, prim_pk_create((Pk_Size)payload * 8));
    const char *const opts[] = {TcpC_Seg_Mss_Option_Field, TcpC_Seg_Wnd_Scale_Option_Field,
                                TcpC_Seg_Sack_Permit_Option_Field};
    for (const char *opt : opts)
        if (tm_row_has(row, opt)) prim_pk_nfd_set(seg, opt, tm_row_value(row, opt, 0));
    const std::string sack = tm_row_text(row, TcpC_Seg_Sack_Option_Field, "");
    if (!sack.empty()) {
        unsigned l[TcpC_Sack_Option_Max_Blocks] = {}, r[TcpC_Sack_Option_Max_Blocks] = {};
        const int n = std::sscanf(sack.c_str(), "%u-%u %u-%u %u-%u %u-%u", &l[0], &r[0], &l[1], &r[1], &l[2], &r[2],
                                  &l[3], &r[3]) /
                      2;
        TcpT_Sack_Option *opt = tcp_sack_option_create(n);
        for (int i = 0; opt != NULL && i < n; ++i) opt->blocks[i] = {l[i], r[i]};
        if (opt != NULL) {
            prim_pk_nfd_set(seg, TcpC_Seg_Sack_Option_Field, opt, tcp_sack_option_copy, tcp_sack_option_destroy,
                            sizeof *opt);
            prim_pk_total_size_set(seg, prim_pk_total_size_get(seg) + (Pk_Size)n * TcpC_Sack_Option_Block_Bits);
        }
    }
    const std::string dest = tm_row_text(row, "dest addr", "");
    IpT_Address dest_addr = rcvd ? rcvd->src : IpC_Address_Invalid;
    if (!dest.empty()) {
        dest_addr = ip_address_create(dest.c_str());
    } else if (!rcvd) {
        char remote[64] = "";
        prim_ima_obj_attr_text_get(prim_id_self(), "remote address", remote, sizeof remote);
        dest_addr = ip_address_create(remote);
    }
    const std::string src = tm_row_text(row, "src addr", "");
    peer_out(seg, dest_addr, src.empty() ? IpC_Address_Invalid : ip_address_create(src.c_str()),
             tm_row_value(row, "tos", 0));
}

bool peer_lost(const Sv *sv) {
    const std::string lose = std::string(" ") + sv->lose + " ";
    return lose.find(" " + std::to_string(sv->received) + " ") != std::string::npos;
}

/* Takes in what the payload at seq adds after the next octet expected and
 * journals the application packets it completes; answers 0 when the
 * payload starts beyond that octet (nothing taken). */
int peer_take(Sv *sv, unsigned seq, Packet *data) {
    const unsigned octets = (unsigned)(prim_pk_total_size_get(data) / 8);
    const unsigned old = sv->next_octet - seq;  // octets taken in already
    if ((int)old < 0) return 0;
    if (old >= octets) return 1;
    Sarhandle cut = prim_sar_buf_create(1, 0);
    prim_sar_rsgbuf_seg_insert(cut, prim_pk_copy(data), 0);
    if (old > 0) prim_sar_srcbuf_bits_flush(cut, (Pk_Size)old * 8);
    prim_sar_rsmbuf_seg_insert(sv->whole, prim_sar_srcbuf_seg_remove(cut, prim_sar_buf_size(cut)));
    prim_sar_buf_destroy(cut);
    sv->next_octet += octets - old;
    for (Packet *pk = prim_sar_rsmbuf_pk_remove(sv->whole); pk != NULL; pk = prim_sar_rsmbuf_pk_remove(sv->whole)) {
        tm_journal().push_back(tm_module_label() + " packet at " + tm_time_text(prim_sim_time()) + ": bytes " +
                               std::to_string((long long)prim_pk_total_size_get(pk) / 8) + " created " +
                               tm_time_text(prim_pk_creation_time_get(pk)));
        prim_pk_destroy(pk);
    }
    return 1;
}

/* Keeps a copy of a payload beyond the next octet expected, and reports
 * its block first, joined with the blocks it overlaps or touches. */
void peer_hold(Sv *sv, unsigned seq, Packet *data) {
    if (sv->held_count == TmC_Peer_Max_Held) return;
    sv->held[sv->held_count].seq = seq;
    sv->held[sv->held_count++].data = prim_pk_copy(data);
    TcpT_Sack_Option_Block b = {seq, seq + (unsigned)(prim_pk_total_size_get(data) / 8)};
    int kept = 0;
    for (int i = 0; i < sv->block_count; ++i) {
        const TcpT_Sack_Option_Block o = sv->blocks[i];
        if ((int)(b.left_edge - o.right_edge) > 0 || (int)(o.left_edge - b.right_edge) > 0) {
            sv->blocks[kept++] = o;
            continue;
        }
        if ((int)(o.left_edge - b.left_edge) < 0) b.left_edge = o.left_edge;
        if ((int)(o.right_edge - b.right_edge) > 0) b.right_edge = o.right_edge;
    }
    for (int i = kept; i > 0; --i) sv->blocks[i] = sv->blocks[i - 1];
    sv->blocks[0] = b;
    sv->block_count = kept + 1;
}

/* Takes in the kept payloads the next octet expected has reached. */
void peer_held_take(Sv *sv) {
    for (int i = 0; i < sv->held_count;) {
        if (!peer_take(sv, sv->held[i].seq, sv->held[i].data)) {
            ++i;
            continue;
        }
        prim_pk_destroy(sv->held[i].data);
        sv->held[i] = sv->held[--sv->held_count];
        i = 0;
    }
    int kept = 0;
    for (int i = 0; i < sv->block_count; ++i)
        if ((int)(sv->blocks[i].right_edge - sv->next_octet) > 0) sv->blocks[kept++] = sv->blocks[i];
    sv->block_count = kept;
}

/* Takes in the accepted part of a segment's payload; an acknowledging
 * peer keeps what lies beyond. */
void peer_reassemble(Sv *sv, const TcpT_Seg_Fields *f, Packet *data) {
    if (f->syn) {
        if (!sv->synchronized) sv->next_octet = (unsigned)f->seq_num + 1;
        sv->synchronized = 1;
        return;
    }
    if (!sv->synchronized || data == NULL || peer_lost(sv)) return;
    if (!peer_take(sv, (unsigned)f->seq_num, data)) {
        if (sv->acknowledge) peer_hold(sv, (unsigned)f->seq_num, data);
        return;
    }
    if (sv->acknowledge) peer_held_take(sv);
}

/* The acknowledgement of the next octet expected, with the blocks held. */
void peer_ack_send(const Sv *sv, const TcpT_Seg_Fields *rcvd, IpT_Address to) {
    TcpT_Seg_Fields *f = tcp_seg_fdstruct_create();
    f->src_port = rcvd->dest_port;
    f->dest_port = rcvd->src_port;
    f->seq_num = (int)sv->ack_seq;
    f->ack_num = (int)sv->next_octet;
    f->rcv_win = sv->ack_window;
    f->ack = 1;
    Packet *seg = prim_pk_create_fmt(TcpC_Seg_Format);
    prim_pk_nfd_set(seg, TcpC_Seg_Fields_Field, f, tcp_seg_fdstruct_copy, tcp_seg_fdstruct_destroy, sizeof *f);
    const int n = sv->block_count < TcpC_Sack_Option_Max_Blocks ? sv->block_count : TcpC_Sack_Option_Max_Blocks;
    if (sv->sack && n > 0) {
        TcpT_Sack_Option *opt = tcp_sack_option_create(n);
        for (int i = 0; i < n; ++i) opt->blocks[i] = sv->blocks[i];
        prim_pk_nfd_set(seg, TcpC_Seg_Sack_Option_Field, opt, tcp_sack_option_copy, tcp_sack_option_destroy,
                        sizeof *opt);
        prim_pk_total_size_set(seg, prim_pk_total_size_get(seg) + (Pk_Size)n * TcpC_Sack_Option_Block_Bits);
    }
    peer_out(seg, to, IpC_Address_Invalid, 0);
}

void peer_receive(Sv *sv) {
    Packet *seg = prim_pk_get(prim_intrpt_strm());
    Ici *ind = prim_intrpt_ici();
    if (seg == NULL) return;
    TcpT_Seg_Fields *f = NULL;
    prim_pk_nfd_access(seg, TcpC_Seg_Fields_Field, &f);
    IpT_Address src = 0, dest = 0;
    int tos = -99;
    if (ind != NULL) {
        prim_ici_attr_get(ind, "src_addr", &src);
        prim_ici_attr_get(ind, "dest_addr", &dest);
        prim_ici_attr_get(ind, "Type of Service", &tos);
    }
    sv->received++;
    if (f != NULL) {
        std::string sack = "-";
        TcpT_Sack_Option *opt = NULL;
        if (prim_pk_nfd_access(seg, TcpC_Seg_Sack_Option_Field, &opt) && opt != NULL) {
            sack.clear();
            for (int i = 0; i < opt->block_count; ++i)
                sack += (i ? " " : "") + std::to_string(opt->blocks[i].left_edge) + "-" +
                        std::to_string(opt->blocks[i].right_edge);
        }
        Packet *data = NULL;
        const long long payload = prim_pk_nfd_access(seg, TcpC_Seg_Data_Field, &data) && data
                                      ? (long long)prim_pk_total_size_get(data) / 8
                                      : 0;
        char line[512];
        std::snprintf(line, sizeof line,
                      " seg at %s: from %s to %s tos %d ports %d %d seq %u ack %u win %d up %d len %d flags %s keys "
                      "%d %d mss %s wscale %s sackp %s sack %s payload %lld",
                      tm_time_text(prim_sim_time()).c_str(), ip_address_dotted(src).c_str(),
                      ip_address_dotted(dest).c_str(), tos, f->src_port, f->dest_port, (unsigned)f->seq_num,
                      (unsigned)f->ack_num, f->rcv_win, f->urgent_pointer, f->data_length, peer_flags_text(f).c_str(),
                      f->local_key, f->remote_key, peer_opt_text(seg, TcpC_Seg_Mss_Option_Field).c_str(),
                      peer_opt_text(seg, TcpC_Seg_Wnd_Scale_Option_Field).c_str(),
                      peer_opt_text(seg, TcpC_Seg_Sack_Permit_Option_Field).c_str(), sack.c_str(), payload);
        tm_journal().push_back(tm_module_label() + line);
        if (sv->reassemble) peer_reassemble(sv, f, data);
        if (sv->acknowledge && data != NULL && !peer_lost(sv)) peer_ack_send(sv, f, src);
        const TmT_Peer_Rcvd rcvd = {f, src};
        for (int i = 0; i < sv->row_count; ++i)
            if (tm_row_value(sv->rows[i], "answer", 0) == sv->received ||
                (f->syn && tm_row_value(sv->rows[i], "answer syn", 0)))
                peer_send(sv->rows[i], &rcvd);
    }
    if (ind != NULL) prim_ici_destroy(ind);
    prim_pk_destroy(seg);
}

void init_enter(Sv *sv, Tv *) {
    const Objid self = prim_id_self();
    NmuPrT_Process_Record *rec =
        nmu_pr_process_register(prim_topo_parent(self), self, prim_pro_self(), "tcp_test_peer");
    nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "tcp", (const char *)NULL);
    int protocol = 6;
    Ip_Higher_Layer_Protocol_Register("tcp", &protocol);
    const std::vector<Objid> rows = tm_script_rows(self);
    if (rows.size() > TmC_Peer_Max_Rows) {
        const std::string who = "Error in scripted TCP peer (tcp_test_peer), module " + tm_module_label() + ":";
        prim_sim_end(who.c_str(), "more than 64 rows in \"script\".", NULL, NULL);
    }
    int reassemble = 0;
    if (prim_ima_obj_attr_get(self, "reassemble", &reassemble) && reassemble) {
        sv->reassemble = 1;
        sv->whole = prim_sar_buf_create(2, 0);
        prim_ima_obj_attr_text_get(self, "lose", sv->lose, sizeof sv->lose);
        prim_ima_obj_attr_get(self, "acknowledge", &sv->acknowledge);
        prim_ima_obj_attr_get(self, "sack", &sv->sack);
        double ack_seq = 5001;
        prim_ima_obj_attr_get(self, "ack seq", &ack_seq);
        sv->ack_seq = (unsigned)(long long)ack_seq;
        sv->ack_window = 8760;
        prim_ima_obj_attr_get(self, "ack window", &sv->ack_window);
    }
    for (Objid row : rows) {
        sv->rows[sv->row_count] = row;
        if (tm_row_value(row, "answer", 0) == 0 && !tm_row_value(row, "answer syn", 0))
            prim_intrpt_schedule_self(tm_row_value(row, "time", 0.0), sv->row_count);
        sv->row_count++;
    }
}

void wait_exit(Sv *sv, Tv *) {
    const int type = prim_intrpt_type();
    if (type == PRIMC_INTRPT_SELF) {
        const int k = prim_intrpt_code();
        if (k >= 0 && k < sv->row_count) peer_send(sv->rows[k], NULL);
    } else if (type == PRIMC_INTRPT_STRM) {
        peer_receive(sv);
    }
}

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr init_tr[] = {{nullptr, nullptr, 1}};
constexpr Tr wait_tr[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {0, "init", SimC_Fsm_Forced, init_enter, nullptr, init_tr},
    {1, "wait", SimC_Fsm_Unforced, nullptr, wait_exit, wait_tr},
};
void peer_release(Sv *sv) {
    if (sv->whole != NULL) prim_sar_buf_destroy(sv->whole);
    sv->whole = NULL;
    for (int i = 0; i < sv->held_count; ++i) prim_pk_destroy(sv->held[i].data);
    sv->held_count = 0;
}

constexpr SimT_Fsm_Model<Sv, Tv> model = {
    .states = states, .initial_state = 0, .terminate = peer_release, .release = peer_release};

}  // namespace

SIM_FSM_MODEL_EXPORT(tcp_test_peer, model)
