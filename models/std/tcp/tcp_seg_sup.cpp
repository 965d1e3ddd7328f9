/*
 * tcp_seg_sup.cpp: the "tcp_seg_v2" and "udp_dgram_v2" packet formats,
 * their header records (tcp_seg_fdstruct_*, udp_dgram_fdstruct_*), the
 * segment prints (tcp_seg_fields_pkprint, tcp_seg_msg_print) and the "SACK
 * Option" record (tcp_sack_option_*).
 *
 * The formats are defined once, when the library is loaded. The kernel ends
 * the run when a known format is defined a second time differently, so the
 * transport models extend the definitions here, in place, rather than
 * defining the formats again elsewhere.
 *
 * Headers come from two pools defined on first use. A "SACK Option" record
 * and its block array are plain kernel memory, and each copy of a segment
 * gets its own pair: a copy of a segment may outlive the original (a cache
 * that retransmits it), and the receiver of either takes the option out
 * and frees it, so a shared array would be read and freed after it is gone.
 *
 * Per-simulation state: the two pool handles and the once-flag of the print
 * procedure installation; the library reset restores them.
 */
#include "tcp_seg_sup.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "sim_library.h"

namespace {

Pmohandle tcp_seg_fields_pool = NULL;
Pmohandle udp_dgram_fields_pool = NULL;
int tcp_seg_fields_print_installed = 0;

const char *const tcp_seg_error_line = "Error in TCP segment support code:";
const char *const udp_dgram_error_line = "Error in UDP datagram support code:";

void tcp_seg_support_reset(void) {
    tcp_seg_fields_pool = NULL;
    udp_dgram_fields_pool = NULL;
    tcp_seg_fields_print_installed = 0;
}
SIM_LIBRARY_RESET(tcp_seg_support_reset);

void tcp_seg_formats_register(void) {
    static const PrimT_Pk_Field_Def seg_fields[] = {
        {TcpC_Seg_Fields_Field, PRIMC_FD_TYPE_STRUCT, 0},
        {TcpC_Seg_Data_Field, PRIMC_FD_TYPE_PACKET, -1},
        {TcpC_Seg_Mss_Option_Field, PRIMC_FD_TYPE_INTEGER, 0},
        {TcpC_Seg_Wnd_Scale_Option_Field, PRIMC_FD_TYPE_INTEGER, 0},
        {TcpC_Seg_Sack_Permit_Option_Field, PRIMC_FD_TYPE_INTEGER, 0},
        {TcpC_Seg_Sack_Option_Field, PRIMC_FD_TYPE_STRUCT, 0},
    };
    prim_pk_format_define(TcpC_Seg_Format, TcpC_Seg_Header_Bits, seg_fields,
                          (int)(sizeof seg_fields / sizeof seg_fields[0]));
    static const PrimT_Pk_Field_Def dgram_fields[] = {
        {UdpC_Dgram_Data_Field, PRIMC_FD_TYPE_PACKET, -1},
        {UdpC_Dgram_Fields_Field, PRIMC_FD_TYPE_STRUCT, 0},
    };
    prim_pk_format_define(UdpC_Dgram_Format, UdpC_Dgram_Header_Bits, dgram_fields,
                          (int)(sizeof dgram_fields / sizeof dgram_fields[0]));
}
SIM_LIBRARY_REGISTRATION(tcp_seg_formats_register);

/* Returns a new object of *pool (defined on first use under pool_name with
 * objects of size bytes); a pool that yields nothing ends the simulation
 * with the two error lines. */
void *tcp_seg_record_alloc(Pmohandle *pool, const char *pool_name, size_t size, const char *error_line1,
                           const char *error_line2) {
    if (*pool == NULL) *pool = prim_prg_pmo_define(pool_name, size, 1000);
    void *rec = prim_prg_pmo_alloc(*pool);
    if (rec == NULL) prim_sim_end(error_line1, error_line2, NULL, NULL);
    return rec;
}

TcpT_Seg_Fields *tcp_seg_fields_alloc(const char *error_line2) {
    return (TcpT_Seg_Fields *)tcp_seg_record_alloc(&tcp_seg_fields_pool, "Tcp segment fields", sizeof(TcpT_Seg_Fields),
                                                   tcp_seg_error_line, error_line2);
}

UdpT_Dgram_Fields *udp_dgram_fields_alloc(const char *error_line2) {
    return (UdpT_Dgram_Fields *)tcp_seg_record_alloc(&udp_dgram_fields_pool, "UDP Datagram fields",
                                                     sizeof(UdpT_Dgram_Fields), udp_dgram_error_line, error_line2);
}

/* Appends one print line for an integer header field, in memory the
 * kernel frees, at the tail of lines. */
void tcp_seg_pkprint_line_add(PrgT_List *lines, const char *name, int value, int width_bits) {
    char line[128];
    int n = std::snprintf(line, sizeof line, "      %-18sint         %-16d(%d)", name, value, width_bits);
    if (n < 0) n = 0;
    if ((size_t)n >= sizeof line) n = (int)sizeof line - 1;
    prim_prg_list_insert(lines, prim_prg_mem_copy_create(line, (size_t)n + 1), PRGC_LISTPOS_TAIL);
}

}  // namespace

/* ---- "tcp_seg_v2" headers ---- */

TcpT_Seg_Fields *tcp_seg_fdstruct_create(void) {
    if (!tcp_seg_fields_print_installed) {
        tcp_seg_fields_print_installed = 1;
        prim_pk_format_print_proc_set(TcpC_Seg_Format, TcpC_Seg_Fields_Field, tcp_seg_fields_pkprint);
    }
    TcpT_Seg_Fields *f = tcp_seg_fields_alloc("Unable to allocate memory for TCP segment fields.");
    *f = TcpT_Seg_Fields{};
    f->src_port = -1;
    f->dest_port = -1;
    f->local_key = -1;
    f->remote_key = -1;
    return f;
}

void *tcp_seg_fdstruct_copy(const void *rec, size_t) {
    TcpT_Seg_Fields *copy = tcp_seg_fields_alloc("Unable to allocate memory for copying TCP segment fields.");
    *copy = *(const TcpT_Seg_Fields *)rec;
    return copy;
}

void tcp_seg_fdstruct_destroy(void *rec) {
    if (rec != NULL) prim_prg_mem_free(rec);
}

void tcp_seg_fdstruct_print(const TcpT_Seg_Fields *rec) {
    printf("\"fields\" structure from TCP segment\n");
    printf("===================================\n");
    printf("Fields        \t: %lx\n", (unsigned long)(uintptr_t)rec);
    printf("src_Port       : %d\n", rec->src_port);
    printf("dest_port      : %d\n", rec->dest_port);
    printf("seq_num        : %d\n", rec->seq_num);
    printf("ack_num        : %d\n", rec->ack_num);
    printf("rcv_win        : %d\n", rec->rcv_win);
    printf("urgent_pointer : %d\n", rec->urgent_pointer);
    printf("data length    : %d\n", rec->data_length);
    printf("urg            : %d\n", rec->urg);
    printf("ack            : %d\n", rec->ack);
    printf("push           : %d\n", rec->push);
    printf("rst            : %d\n", rec->rst);
    printf("syn            : %d\n", rec->syn);
    printf("fin            : %d\n", rec->fin);
    printf("The following two are for simulation efficiency\n");
    printf("only. They are not part of standard TCP header.\n");
    printf("local_key      : %d\n", rec->local_key);
    printf("remote_key     : %d\n", rec->remote_key);
}

void tcp_seg_fields_pkprint(const void *rec, PrgT_List *lines) {
    const TcpT_Seg_Fields *f = (const TcpT_Seg_Fields *)rec;
    tcp_seg_pkprint_line_add(lines, "src_port", f->src_port, 16);
    tcp_seg_pkprint_line_add(lines, "dest_port", f->dest_port, 16);
    tcp_seg_pkprint_line_add(lines, "seq_num", f->seq_num, 32);
    tcp_seg_pkprint_line_add(lines, "ack_num", f->ack_num, 32);
    tcp_seg_pkprint_line_add(lines, "rcv_win", f->rcv_win, 16);
    tcp_seg_pkprint_line_add(lines, "urgent_pointer", f->urgent_pointer, 16);
    tcp_seg_pkprint_line_add(lines, "data_length", f->data_length, 0);
    tcp_seg_pkprint_line_add(lines, "urg", f->urg, 1);
    tcp_seg_pkprint_line_add(lines, "ack", f->ack, 1);
    tcp_seg_pkprint_line_add(lines, "push", f->push, 1);
    tcp_seg_pkprint_line_add(lines, "rst", f->rst, 1);
    tcp_seg_pkprint_line_add(lines, "syn", f->syn, 1);
    tcp_seg_pkprint_line_add(lines, "fin", f->fin, 1);
    tcp_seg_pkprint_line_add(lines, "local_key", f->local_key, 0);
    tcp_seg_pkprint_line_add(lines, "remote_key", f->remote_key, 0);
}

void tcp_seg_msg_print(const char *prefix, unsigned int seq, unsigned int ack, unsigned int length, int flags) {
    /* SYN and FIN take one octet of sequence space each and carry no data;
     * a length too short for them (a malformed header) shows no data rather
     * than a wrapped-around count. */
    unsigned int data = length;
    if ((flags & TcpC_Flag_Syn) && data > 0) data--;
    if ((flags & TcpC_Flag_Fin) && data > 0) data--;

    std::string line = prefix != NULL ? prefix : "";
    char part[64];
    std::snprintf(part, sizeof part, " <SEQ = %u>", seq);
    line += part;
    if (flags & TcpC_Flag_Ack) {
        std::snprintf(part, sizeof part, " <ACK = %u>", ack);
        line += part;
    }
    line += " <CTL =";
    static const struct {
        int bit;
        const char *word;
    } words[] = {{TcpC_Flag_Syn, " SYN"}, {TcpC_Flag_Ack, " ACK"}, {TcpC_Flag_Fin, " FIN"},
                 {TcpC_Flag_Rst, " RST"}, {TcpC_Flag_Psh, " PSH"}, {TcpC_Flag_Urg, " URG"}};
    for (const auto &w : words)
        if (flags & w.bit) line += w.word;
    line += ">";
    if (data != 0) {
        std::snprintf(part, sizeof part, " <DATA: %u bytes>", data);
        line += part;
    }
    prim_prg_odb_print_minor(line.c_str(), NULL);
}

/* ---- "SACK Option" ---- */

TcpT_Sack_Option *tcp_sack_option_create(int block_count) {
    if (block_count < 1 || block_count > TcpC_Sack_Option_Max_Blocks) return NULL;
    TcpT_Sack_Option *option = (TcpT_Sack_Option *)prim_prg_mem_alloc(sizeof(TcpT_Sack_Option));
    if (option == NULL) return NULL;
    option->blocks = (TcpT_Sack_Option_Block *)prim_prg_mem_alloc(sizeof(TcpT_Sack_Option_Block) * block_count);
    if (option->blocks == NULL) {
        prim_prg_mem_free(option);
        return NULL;
    }
    option->block_count = block_count;
    return option;
}

void *tcp_sack_option_copy(const void *rec, size_t) {
    const TcpT_Sack_Option *from = (const TcpT_Sack_Option *)rec;
    if (from == NULL) return NULL;
    TcpT_Sack_Option *copy = (TcpT_Sack_Option *)prim_prg_mem_alloc(sizeof(TcpT_Sack_Option));
    if (copy == NULL)
        prim_sim_end(tcp_seg_error_line, "Unable to allocate memory for copying the SACK option.", NULL, NULL);
    copy->block_count = from->block_count;
    copy->blocks = NULL;
    if (from->blocks != NULL && from->block_count > 0) {
        copy->blocks = (TcpT_Sack_Option_Block *)prim_prg_mem_copy_create(
            from->blocks, sizeof(TcpT_Sack_Option_Block) * (size_t)from->block_count);
        if (copy->blocks == NULL)
            prim_sim_end(tcp_seg_error_line, "Unable to allocate memory for copying the SACK option.", NULL, NULL);
    }
    return copy;
}

void tcp_sack_option_destroy(void *rec) {
    TcpT_Sack_Option *option = (TcpT_Sack_Option *)rec;
    if (option == NULL) return;
    if (option->blocks != NULL) prim_prg_mem_free(option->blocks);
    prim_prg_mem_free(option);
}

/* ---- "udp_dgram_v2" headers ---- */

UdpT_Dgram_Fields *udp_dgram_fdstruct_create(void) {
    UdpT_Dgram_Fields *f = udp_dgram_fields_alloc("Unable to allocate memory for UDP datagram fields.");
    f->src_port = -1;
    f->dest_port = -1;
    f->length = 0;
    f->checksum = 0;
    return f;
}

void *udp_dgram_fdstruct_copy(const void *rec, size_t) {
    UdpT_Dgram_Fields *copy = udp_dgram_fields_alloc("Unable to allocate memory for copying UDP datagram fields.");
    *copy = *(const UdpT_Dgram_Fields *)rec;
    return copy;
}

void udp_dgram_fdstruct_destroy(void *rec) {
    if (rec != NULL) prim_prg_mem_free(rec);
}

void udp_dgram_fdstruct_print(const UdpT_Dgram_Fields *rec) {
    printf("\"fields\" structure from UDP Datagram   \n");
    printf("=================================\n");
    printf("Src Port\t: %d\n", rec->src_port);
    printf("dest_port\t: %d\n", rec->dest_port);
    printf("length\t\t: %d\n", rec->length);
    printf("checksum\t: %d\n", rec->checksum);
}
