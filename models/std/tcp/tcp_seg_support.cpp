/*
 * tcp_seg_support.cpp: the "tcp_seg_v2" and "udp_dgram_v2" packet formats
 * and the copy and free procedures of their header records
 * (tcp_seg_fdstruct_*, udp_dgram_fdstruct_*).
 *
 * The formats are defined once, when the library is loaded. The kernel ends
 * the run when a known format is defined a second time differently, so the
 * transport models extend the definitions here, in place, rather than
 * defining the formats again elsewhere (their option and payload fields
 * join the "fields" field below).
 *
 * Copies come from two pools defined on first use. Per-simulation state:
 * the two pool handles; the library reset restores them.
 */
#include "tcp_seg_sup.h"

#include "sim_library.h"

namespace {

Pmohandle tcp_seg_fields_pool = NULL;
Pmohandle udp_dgram_fields_pool = NULL;

void tcp_seg_support_reset(void) {
    tcp_seg_fields_pool = NULL;
    udp_dgram_fields_pool = NULL;
}
SIM_LIBRARY_RESET(tcp_seg_support_reset);

void tcp_seg_formats_register(void) {
    static const PrimT_Pk_Field_Def seg_fields[] = {
        {TcpC_Seg_Fields_Field, PRIMC_FD_TYPE_STRUCT, 0},
    };
    prim_pk_format_define(TcpC_Seg_Format, TcpC_Seg_Header_Bits, seg_fields, 1);
    static const PrimT_Pk_Field_Def dgram_fields[] = {
        {UdpC_Dgram_Fields_Field, PRIMC_FD_TYPE_STRUCT, 0},
    };
    prim_pk_format_define(UdpC_Dgram_Format, UdpC_Dgram_Header_Bits, dgram_fields, 1);
}
SIM_LIBRARY_REGISTRATION(tcp_seg_formats_register);

/* Returns a new copy of size bytes of rec from *pool (defined on first use
 * under pool_name); a pool that yields nothing ends the simulation with the
 * two error lines. */
void *tcp_seg_record_copy(Pmohandle *pool, const char *pool_name, const void *rec, size_t size, const char *error_line1,
                          const char *error_line2) {
    if (*pool == NULL) *pool = prim_prg_pmo_define(pool_name, size, 1000);
    void *copy = prim_prg_pmo_alloc(*pool);
    if (copy == NULL) prim_sim_end(error_line1, error_line2, NULL, NULL);
    prim_prg_mem_copy(rec, copy, size);
    return copy;
}

}  // namespace

void *tcp_seg_fdstruct_copy(const void *rec, size_t) {
    return tcp_seg_record_copy(
        &tcp_seg_fields_pool, "Tcp segment fields", rec, sizeof(TcpT_Seg_Fields),
        "Error in TCP segment support code:", "Unable to allocate memory for copying TCP segment fields.");
}

void tcp_seg_fdstruct_destroy(void *rec) {
    if (rec != NULL) prim_prg_mem_free(rec);
}

void *udp_dgram_fdstruct_copy(const void *rec, size_t) {
    return tcp_seg_record_copy(
        &udp_dgram_fields_pool, "UDP Datagram fields", rec, sizeof(UdpT_Dgram_Fields),
        "Error in UDP datagram support code:", "Unable to allocate memory for copying UDP datagram fields.");
}

void udp_dgram_fdstruct_destroy(void *rec) {
    if (rec != NULL) prim_prg_mem_free(rec);
}
