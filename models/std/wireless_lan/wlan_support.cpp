/*
 * wlan_support.cpp: the wireless LAN's frame formats and header records
 * (wlan_support).
 *
 * Per-simulation state: the two pool handles and the flags that say each
 * pool and print procedure are in place; the library reset clears them
 * (the kernel keeps the pools themselves, by name).
 */
#include "wlan_support.h"

#include <cstdio>

#include "sim_library.h"

int WlanI_Data_Header_Defined = 0;
int WlanI_Control_Header_Defined = 0;
Pmohandle WlanI_Data_Header_Pool = NULL;
Pmohandle WlanI_Control_Header_Pool = NULL;

PrimT_Nfd_Name WlanI_Fd_Type = PRIM_NFD_NAME("Type");
PrimT_Nfd_Name WlanI_Fd_Accept = PRIM_NFD_NAME("Accept");
PrimT_Nfd_Name WlanI_Fd_Packet_Id = PRIM_NFD_NAME("Data Packet ID");
PrimT_Nfd_Name WlanI_Fd_Header = PRIM_NFD_NAME("Wlan Header");
PrimT_Nfd_Name WlanI_Fd_Body = PRIM_NFD_NAME("Frame Body");

namespace {

const char *const wlan_support_err_hdr = "Error in wlan support code:";
const char *const wlan_support_create_err = "Unable to allocate memory for wlan packet fields.";
const char *const wlan_support_copy_err = "Unable to allocate memory for copying wlan packet fields.";

void wlan_support_reset(void) {
    WlanI_Data_Header_Defined = 0;
    WlanI_Control_Header_Defined = 0;
    WlanI_Data_Header_Pool = NULL;
    WlanI_Control_Header_Pool = NULL;
}
SIM_LIBRARY_RESET(wlan_support_reset);

void wlan_support_formats(void) {
    /* "Type" and the header record carry the frame's 256 bits besides its
     * body; "Accept" and "Data Packet ID" are simulation bookkeeping. */
    static const PrimT_Pk_Field_Def data_fields[] = {
        {"Type", PRIMC_FD_TYPE_INTEGER, 16},
        {"Accept", PRIMC_FD_TYPE_INTEGER, 0},
        {"Data Packet ID", PRIMC_FD_TYPE_INTEGER, 0},
        {"Wlan Header", PRIMC_FD_TYPE_STRUCT, WlanC_Data_Header_Bits - 16},
        {"Frame Body", PRIMC_FD_TYPE_PACKET, -1},
    };
    prim_pk_format_define(WlanC_Data_Format, 0, data_fields, (int)(sizeof data_fields / sizeof data_fields[0]));
    /* The MAC sets a control frame's total size itself. */
    static const PrimT_Pk_Field_Def control_fields[] = {
        {"Type", PRIMC_FD_TYPE_INTEGER, 0},
        {"Accept", PRIMC_FD_TYPE_INTEGER, 0},
        {"Wlan Header", PRIMC_FD_TYPE_STRUCT, 0},
    };
    prim_pk_format_define(WlanC_Control_Format, 0, control_fields,
                          (int)(sizeof control_fields / sizeof control_fields[0]));
}
SIM_LIBRARY_REGISTRATION(wlan_support_formats);

/* A new record of pool; none ends the simulation with error_line. */
void *wlan_support_record_take(Pmohandle pool, const char *error_line) {
    void *rec = prim_prg_pmo_alloc(pool);
    if (rec == NULL) prim_sim_end(wlan_support_err_hdr, error_line, NULL, NULL);
    return rec;
}

/* A new record of the pool holding a copy of rec. A frame copied before
 * any create of this simulation (one kept across a reset) still finds the
 * pool by name. */
void *wlan_support_record_copy(Pmohandle *pool, const char *pool_name, const void *rec, size_t size) {
    if (*pool == NULL) *pool = prim_prg_pmo_define(pool_name, size, 1);
    void *copy = wlan_support_record_take(*pool, wlan_support_copy_err);
    prim_prg_mem_copy(rec, copy, size);
    return copy;
}

/* Defines the pool and the print procedure of one header kind once per
 * simulation. */
void wlan_support_header_define(int *defined, Pmohandle *pool, const char *pool_name, size_t size, const char *format,
                                PrimT_Fd_Print_Proc print_proc) {
    if (*defined) return;
    *pool = prim_prg_pmo_define(pool_name, size, 1);
    prim_pk_format_print_proc_set(format, "Wlan Header", print_proc);
    *defined = 1;
}

/* Appends one formatted print line, in a string of its own length, at the
 * tail of lines. */
void wlan_support_line_add(PrgT_List *lines, const char *line, int length) {
    if (length < 0) length = 0;
    if (length > 127) length = 127;
    char *copy = (char *)prim_prg_mem_alloc((size_t)length + 1);
    prim_prg_mem_copy(line, copy, (size_t)length);
    copy[length] = '\0';
    prim_prg_list_insert(lines, copy, PRGC_LISTPOS_TAIL);
}

void wlan_support_int_line(PrgT_List *lines, const char *format, int value) {
    char line[128];
    wlan_support_line_add(lines, line, snprintf(line, sizeof line, format, value));
}

/* The lines of the three flags both headers begin with. */
void wlan_support_flag_lines(PrgT_List *lines, int more_frag, int retry, int order) {
    wlan_support_int_line(lines, "      more_frag           int         %-16d(1)", more_frag);
    wlan_support_int_line(lines, "      retry               int         %-16d(1)", retry);
    wlan_support_int_line(lines, "      order               int         %-16d(1)", order);
}

void wlan_support_duration_line(PrgT_List *lines, double duration) {
    char line[128];
    wlan_support_line_add(
        lines, line, snprintf(line, sizeof line, "      duration            double         %-16.6f(16)", duration));
}

}  // namespace

WlanT_Data_Header_Fields *wlan_mac_pk_dhstruct_create(void) {
    wlan_support_header_define(&WlanI_Data_Header_Defined, &WlanI_Data_Header_Pool, WlanC_Data_Header_Pool,
                               sizeof(WlanT_Data_Header_Fields), WlanC_Data_Format, wlan_mac_pk_data_header_pkprint);
    WlanT_Data_Header_Fields *rec =
        (WlanT_Data_Header_Fields *)wlan_support_record_take(WlanI_Data_Header_Pool, wlan_support_create_err);
    *rec = WlanT_Data_Header_Fields{};
    return rec;
}

WlanT_Control_Header_Fields *wlan_mac_pk_chstruct_create(void) {
    wlan_support_header_define(&WlanI_Control_Header_Defined, &WlanI_Control_Header_Pool, WlanC_Control_Header_Pool,
                               sizeof(WlanT_Control_Header_Fields), WlanC_Control_Format,
                               wlan_mac_pk_control_header_pkprint);
    WlanT_Control_Header_Fields *rec =
        (WlanT_Control_Header_Fields *)wlan_support_record_take(WlanI_Control_Header_Pool, wlan_support_create_err);
    *rec = WlanT_Control_Header_Fields{};
    return rec;
}

void *wlan_mac_pk_dhstruct_copy(const void *rec, size_t) {
    return wlan_support_record_copy(&WlanI_Data_Header_Pool, WlanC_Data_Header_Pool, rec,
                                    sizeof(WlanT_Data_Header_Fields));
}

void wlan_mac_pk_dhstruct_destroy(void *rec) { prim_prg_mem_free(rec); }

void *wlan_mac_pk_chstruct_copy(const void *rec, size_t) {
    return wlan_support_record_copy(&WlanI_Control_Header_Pool, WlanC_Control_Header_Pool, rec,
                                    sizeof(WlanT_Control_Header_Fields));
}

void wlan_mac_pk_chstruct_destroy(void *rec) { prim_prg_mem_free(rec); }

void wlan_mac_pk_data_header_pkprint(const void *rec, PrgT_List *lines) {
    const WlanT_Data_Header_Fields *h = (const WlanT_Data_Header_Fields *)rec;
    wlan_support_flag_lines(lines, h->more_frag, h->retry, h->order);
    wlan_support_int_line(lines, "      tods               int         %-16d(1)", h->tods);
    wlan_support_int_line(lines, "      fromds               int         %-16d(1)", h->fromds);
    wlan_support_duration_line(lines, h->duration);
    wlan_support_int_line(lines, "      address1            int         %-16d(48)", h->address1);
    wlan_support_int_line(lines, "      address2            int       %-16d(48)", h->address2);
    wlan_support_int_line(lines, "      address3            int       %-16d(48)", h->address3);
    wlan_support_int_line(lines, "      fragment_number     int       %-16d(32)", h->fragment_number);
    wlan_support_int_line(lines, "      sequence_number     int       %-16d(96)", h->sequence_number);
    wlan_support_int_line(lines, "      address4 (omitted)  int       %-16d(0)", h->address4);
}

void wlan_mac_pk_control_header_pkprint(const void *rec, PrgT_List *lines) {
    const WlanT_Control_Header_Fields *h = (const WlanT_Control_Header_Fields *)rec;
    wlan_support_flag_lines(lines, h->more_frag, h->retry, h->order);
    wlan_support_duration_line(lines, h->duration);
    wlan_support_int_line(lines, "     rx_addr              int         %-16d(48)", h->rx_addr);
    wlan_support_int_line(lines, "      tx_addr             int       %-16d(48)", h->tx_addr);
}
