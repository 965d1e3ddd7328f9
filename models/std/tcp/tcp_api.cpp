/*
 * tcp_api.cpp: the TCP application interface (tcp_app_register,
 * tcp_intf_hndl_copy, tcp_api_*, tcp_connection_*, tcp_receive_command_send,
 * tcp_data_send, tcp_appl_name_from_rem_port_get) and the ICI formats
 * "tcp_command_v3", "tcp_status_ind" and "tcp_open_ind".
 *
 * The formats are defined once, when the library is loaded. The package
 * keeps no state of its own: everything a user needs is in its handle.
 *
 * A command through a handle that cannot carry one (a node without TCP, or
 * no open yet, so no command ICI naming a connection) would reach no TCP
 * or name no connection and be lost without a word; it ends the simulation
 * with a message saying so instead.
 */
#include "tcp_api.h"

#include "nmu_pr.h"
#include "sim_library.h"

namespace {

// Builds and drives the handle through which an application talks to TCP on its node. Registration
// looks TCP up in the process registry and fills the handle with its module, its port counter and
// the stream towards it. The first open adds a command ICI, which later opens, receives, closes,
// aborts and data sends through that handle reuse, so the connection id left in it by an open
// names the connection for what follows. Commands travel as forced remote interrupts, data as
// packets on the stream, both with that ICI installed first.
const char *const tcp_api_ici_error = "Unable to set up TCP command ICI.";
const char *const tcp_api_no_tcp_error = "TCP command through the handle of a node without TCP.";

void tcp_api_formats_register(void) {
    const int I = PRIMC_FD_TYPE_INTEGER;
    static const PrimT_Ici_Attr_Def command_attrs[] = {
        {TcpC_Cmd_Conn_Id, I, 0, 0.0},         {TcpC_Cmd_Local_Port, I, -1, 0.0},
        {TcpC_Cmd_Strm_Index, I, 0, 0.0},      {TcpC_Cmd_Rem_Addr, I, 0, 0.0},
        {TcpC_Cmd_Rem_Port, I, -1, 0.0},       {TcpC_Cmd_Type_Of_Service, I, 0, 0.0},
        {TcpC_Cmd_Urgent, I, 0, 0.0},          {TcpC_Cmd_Num_Pks, I, 0, 0.0},
    };
    prim_ici_format_define(TcpC_Command_Ici_Format, command_attrs,
                           (int)(sizeof command_attrs / sizeof command_attrs[0]));
    static const PrimT_Ici_Attr_Def status_attrs[] = {
        {TcpC_Status_Ici_Type, I, TcpC_Ici_Type_Status_Ind, 0.0},
        {TcpC_Status_Conn_Id, I, 0, 0.0},
        {TcpC_Status_Status, I, 0, 0.0},
        {TcpC_Status_Urgent, I, 0, 0.0},
    };
    prim_ici_format_define(TcpC_Status_Ind_Ici_Format, status_attrs,
                           (int)(sizeof status_attrs / sizeof status_attrs[0]));
    static const PrimT_Ici_Attr_Def open_attrs[] = {
        {TcpC_Open_Ici_Type, I, 0, 0.0},
        {TcpC_Open_Conn_Id, I, 0, 0.0},
        {TcpC_Open_Rem_Addr, I, 0, 0.0},
        {TcpC_Open_Rem_Port, I, 0, 0.0},
        {TcpC_Open_Accept_Status, I, TcpC_Accept_Status_Default, 0.0},
    };
    prim_ici_format_define(TcpC_Open_Ind_Ici_Format, open_attrs, (int)(sizeof open_attrs / sizeof open_attrs[0]));
}
SIM_LIBRARY_REGISTRATION(tcp_api_formats_register);

/* Why a handle cannot carry a command of an open connection, or NULL when
 * it can. */
const char *tcp_api_command_fault(const TcpT_Api_Handle *handle) {
    // Tested first because a handle without TCP never gets a command ICI either, and this message
    // names the real cause.
    if (handle->tcp_objid == PRIMC_OBJID_INVALID) return tcp_api_no_tcp_error;
    if (handle->command_ici == NULL) return "TCP command through a handle that has opened no connection.";
    return NULL;
}

/* Installs the command ICI and forces a remote interrupt with code at the
 * handle's TCP module. */
void tcp_api_command_force(TcpT_Api_Handle *handle, int code) {
    // Close and abort come here without a check of their own.
    if (const char *fault = tcp_api_command_fault(handle)) tcp_api_fatal_error(fault);
    // The interrupt carries the ICI installed at the moment it is forced, so this has to come
    // first.
    prim_ici_install(handle->command_ici);
    prim_intrpt_force_remote(code, handle->tcp_objid);
}

}  // namespace

// A node without TCP is no error here: the handle comes back with an invalid module id, and the
// first open or command through it ends the run.
TcpT_Api_Handle tcp_app_register(Objid app_objid) {
    TcpT_Api_Handle handle;
    handle.app_objid = app_objid;
    handle.tcp_objid = PRIMC_OBJID_INVALID;
    handle.strm_index = -1;
    handle.local_port_ptr = NULL;
    handle.command_ici = NULL;

    PrgT_List *found = prim_prg_list_create();
    const int any = nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid,
                                            prim_topo_parent(app_objid), "protocol", NmuPrC_String, "tcp", NULL);
    // Only the first match is used. The record outlives the list, which is destroyed before the
    // record is read.
    NmuPrT_Process_Record *tcp_record =
        any ? (NmuPrT_Process_Record *)prim_prg_list_access(found, 0) : (NmuPrT_Process_Record *)NULL;
    prim_prg_list_destroy(found);
    if (tcp_record == NULL) return handle;

    Objid tcp_objid = PRIMC_OBJID_INVALID;
    void *counter = NULL;
    if (!nmu_pr_attr_get(tcp_record, "module objid", NmuPrC_Objid, &tcp_objid) ||
        !nmu_pr_attr_get(tcp_record, "Local Port", NmuPrC_Pointer, &counter) || counter == NULL)
        tcp_api_fatal_error("Unable to get the TCP module and its local port counter from the process registry.");
    handle.tcp_objid = tcp_objid;
    // A pointer rather than a copy, so later reads see the counter's current value.
    handle.local_port_ptr = (int *)counter;

    // The "src stream" index of this connection is the output stream on which tcp_data_send sends.
    const Objid strm = prim_topo_connect(app_objid, tcp_objid, PRIMC_OBJTYPE_STRM, 0);
    int strm_index = -1;
    if (strm == PRIMC_OBJID_INVALID || !prim_ima_obj_attr_get(strm, "src stream", &strm_index))
        tcp_api_fatal_error("Unable to find the packet stream from the application module to TCP.");
    handle.strm_index = strm_index;
    return handle;
}

// The copy is shallow: after an open, both handles share one command ICI, and a new open through
// either changes the connection both name. Copied before any open, each gets its own.
TcpT_Api_Handle tcp_intf_hndl_copy(TcpT_Api_Handle handle) { return handle; }

// Only reads the counter and reserves nothing; 0 means the handle has no counter.
int tcp_api_next_avail_port_get(const TcpT_Api_Handle *handle) {
    return handle->local_port_ptr != NULL ? *handle->local_port_ptr : 0;
}

int tcp_connection_open(TcpT_Api_Handle *handle, IpT_Address rem_addr, int rem_port, int local_port, int command,
                        int tos) {
    if (handle->tcp_objid == PRIMC_OBJID_INVALID) tcp_api_fatal_error(tcp_api_no_tcp_error);
    if (handle->command_ici == NULL) {
        handle->command_ici = prim_ici_create(TcpC_Command_Ici_Format);
        if (handle->command_ici == NULL) tcp_api_fatal_error(tcp_api_ici_error);
    }
    Ici *ici = handle->command_ici;
    // The connection id goes back to 0 so that a reused ICI does not present the previous
    // connection's id to this open.
    if (!prim_ici_attr_set(ici, TcpC_Cmd_Rem_Addr, rem_addr) || !prim_ici_attr_set(ici, TcpC_Cmd_Conn_Id, 0) ||
        !prim_ici_attr_set(ici, TcpC_Cmd_Type_Of_Service, tos) || !prim_ici_attr_set(ici, TcpC_Cmd_Rem_Port, rem_port))
        tcp_api_fatal_error(tcp_api_ici_error);
    // With -1 and the counter at 1024, port 1024 is sent; the counter is not advanced here. Other
    // values go through unchanged.
    if (local_port == -1) {
        if (handle->local_port_ptr == NULL) tcp_api_fatal_error(tcp_api_ici_error);
        local_port = *handle->local_port_ptr;
    }
    if (!prim_ici_attr_set(ici, TcpC_Cmd_Local_Port, local_port)) tcp_api_fatal_error(tcp_api_ici_error);

    prim_ici_install(ici);
    // TCP handles the forced interrupt before this call returns, so the connection id can be read
    // back from the same ICI just below.
    prim_intrpt_force_remote(command, handle->tcp_objid);

    int conn_id = -1;
    prim_ici_attr_get(ici, TcpC_Cmd_Conn_Id, &conn_id);
    return conn_id;
}

void tcp_receive_command_send(TcpT_Api_Handle *handle, int packet_count) {
    // Checked before the shared helper does so again, because the packet count is written into the
    // ICI first.
    if (const char *fault = tcp_api_command_fault(handle)) tcp_api_fatal_error(fault);
    if (!prim_ici_attr_set(handle->command_ici, TcpC_Cmd_Num_Pks, packet_count)) tcp_api_fatal_error(tcp_api_ici_error);
    tcp_api_command_force(handle, TcpC_Command_Receive);
}

void tcp_connection_close(TcpT_Api_Handle *handle) { tcp_api_command_force(handle, TcpC_Command_Close); }

void tcp_connection_abort(TcpT_Api_Handle *handle) { tcp_api_command_force(handle, TcpC_Command_Abort); }

void tcp_data_send(TcpT_Api_Handle *handle, Packet *pk) {
    if (const char *fault = tcp_api_command_fault(handle)) {
        // The packet belongs to this function once passed in, so it is released before the run
        // ends.
        prim_pk_destroy(pk);
        tcp_api_fatal_error(fault);
    }
    // The packet carries the ICI to TCP, which is how its connection is named.
    prim_ici_install(handle->command_ici);
    prim_pk_send_forced(pk, handle->strm_index);
}

int tcp_appl_name_from_rem_port_get(int port, NmuT_Text_Buf name) {
    static const struct {
        int port;
        const char *name;
    } known[] = {{20, "Ftp"},
                 {23, "Telnet"},
                 {25, "E-mail"},
                 {80, "HTTP"},
                 {100, "Video Conf"},
                 {101, "Database"},
                 {102, "Print"},
                 {103, "Custom Application"},
                 {104, "Voice Application"}};
    const char *text = "Unknown";
    // Ports in the table are distinct, so at most one entry matches; port 21, for example, stays
    // "Unknown".
    for (const auto &k : known)
        if (k.port == port) text = k.name;
    nmu_text_copy(name, text);
    return port;
}

// Callers have no return path after this call and rely on the simulation ending here; an open
// whose ICI creation failed would otherwise go on with NULL.
void tcp_api_fatal_error(const char *message) { prim_sim_end(message, NULL, NULL, NULL); }
