/*
 * tpal_support.cpp: the TPAL session contract (tpal_support.h): the host
 * constants, the transport table, the three session ICI formats and the
 * shared pieces of the interface skeleton.
 *
 * The host constants are defined here once for the whole model library, so
 * that every process compares against the same pointers.
 *
 * A retired "tpal_ind" rides to its destruction attached to a carrier
 * packet of size 0: the kernel answers an attached ICI with NULL once it
 * has been destroyed, and never with a later ICI that took its record, so
 * the carrier is the checked reference. The carrier lives from the
 * retirement to the call at the same time.
 */
#include "tpal_support.h"

#include <stdio.h>
#include <string.h>

#include "sim_library.h"

const char *const TpalC_Host_Random = "Random TPAL Host";
const char *const TpalC_Host_Random_Local = "Random, Local TPAL Host";
const char *const TpalC_Host_Random_Remote = "Random, Remote TPAL Host";
const char *const TpalC_Host_Unspec = "Unspecified TPAL Host";
const int TpalC_Port_Unspec = -1;

const TpalT_Trans_Desc TpalI_Trans_Desc_Array[TpalI_Trans_Desc_Array_Size] = {
    {"tcp", "tpal_intf_tcp_v3"}, {"udp", "tpal_intf_udp_v3"}, {"aal", "tpal_intf_aal5_v2"},
    {"x25", "tpal_intf_x25_v2"}, {"fr", "tpal_intf_fr_v2"},   {"ncp", "tpal_intf_ncp_v2"},
};

namespace {

void tpal_support_formats(void) {
    const int I = PRIMC_FD_TYPE_INTEGER, P = PRIMC_FD_TYPE_POINTER, D = PRIMC_FD_TYPE_DOUBLE;
    static const PrimT_Ici_Attr_Def req_attrs[] = {
        {TpalC_Req_Protocol, P, 0, 0.0},
        {TpalC_Req_Remote_Address, P, 0, 0.0},
        {TpalC_Req_Service, P, 0, 0.0},
        {TpalC_Req_Remote_Port, I, -1, 0.0},
        {TpalC_Req_Local_Port, I, -1, 0.0},
        {TpalC_Req_Flags, I, 0, 0.0},
        {TpalC_Req_Sess_Type, I, 0, 0.0},
        {TpalC_Req_Application_Id, P, 0, 0.0},
        {TpalC_Req_Application_Type, I, -1, 0.0},
        {TpalC_Req_Rsvp_Parameters, P, 0, 0.0},
        {TpalC_Req_Type_Of_Service, I, 0, 0.0},
        {TpalC_Req_Aal_Type, I, 0, 0.0},
        {TpalC_Req_Transport_Id, P, 0, 0.0},
        {TpalC_Req_Session_Id, P, 0, 0.0},
    };
    static const PrimT_Ici_Attr_Def ind_attrs[] = {
        {TpalC_Ind_Session_Id, P, 0, 0.0},
        {TpalC_Ind_Application_Id, P, 0, 0.0},
        {TpalC_Ind_Sess_Type, I, 0, 0.0},
        {TpalC_Ind_Application_Type, I, -1, 0.0},
        {TpalC_Ind_Remote_Address, P, 0, 0.0},
        {TpalC_Ind_Remote_Port, I, -1, 0.0},
        {TpalC_Ind_Flags, I, 0, 0.0},
    };
    static const PrimT_Ici_Attr_Def reg_attrs[] = {
        {TpalC_Reg_Protocol, P, 0, 0.0},   {TpalC_Reg_Service_Name, P, 0, 0.0}, {TpalC_Reg_Port, I, -1, 0.0},
        {TpalC_Reg_Popularity, D, 0, 1.0}, {TpalC_Reg_Server_Type, I, 0, 0.0},
    };
    prim_ici_format_define(TpalC_Req_Ici_Format, req_attrs, (int)(sizeof req_attrs / sizeof req_attrs[0]));
    prim_ici_format_define(TpalC_Ind_Ici_Format, ind_attrs, (int)(sizeof ind_attrs / sizeof ind_attrs[0]));
    prim_ici_format_define(TpalC_Serv_Reg_Ici_Format, reg_attrs, (int)(sizeof reg_attrs / sizeof reg_attrs[0]));
}
SIM_LIBRARY_REGISTRATION(tpal_support_formats);

/* The name patterns of the ten statistics; %s is the label, twice in the
 * first. */
const char *const tpal_intf_stat_patterns[TpalC_Stat_Count] = {
    "%s.Number of Sessions over %s",       "%s.Session Send Rate (packets)",
    "%s.Session Send Rate (bytes)",        "%s.Session Send Rate (packets/sec)",
    "%s.Session Send Rate (bytes/sec)",    "%s.Session Receive Rate (packets)",
    "%s.Session Receive Rate (bytes)",     "%s.Session Receive Rate (packets/sec)",
    "%s.Session Receive Rate (bytes/sec)", "%s.Session Delay (sec)",
};

/* Writes one packet's count, bytes and their two pulses, from `first`. */
void tpal_intf_rate_stats_write(const TpalT_Intf_Stats *stats, int first, Packet *pk) {
    double bytes = (double)prim_pk_total_size_get(pk) / 8.0;
    prim_stat_write(stats->stat[first], 1.0);
    prim_stat_write(stats->stat[first + 1], bytes);
    prim_stat_write(stats->stat[first + 2], 1.0);
    prim_stat_write(stats->stat[first + 2], 0.0);
    prim_stat_write(stats->stat[first + 3], bytes);
    prim_stat_write(stats->stat[first + 3], 0.0);
}

/* The retirement call: consumes the carrier, destroys the ICI it still
 * names. */
void tpal_intf_ind_destroy(void *carrier_ptr, int) {
    Packet *carrier = static_cast<Packet *>(carrier_ptr);
    Ici *ici = prim_pk_ici_get(carrier);
    prim_pk_ici_set(carrier, NULL);
    if (ici != NULL) prim_ici_destroy(ici);
    prim_pk_destroy(carrier);
}

}  // namespace

const TpalT_Trans_Desc *tpal_trans_desc_from_protocol(const char *key) {
    if (key == NULL) return NULL;
    for (const TpalT_Trans_Desc &row : TpalI_Trans_Desc_Array)
        if (strcmp(row.key, key) == 0) return &row;
    return NULL;
}

const char *tpal_trans_key_from_protocol(const char *protocol) {
    if (protocol != NULL && (strcmp(protocol, "aal5") == 0 || strcmp(protocol, "aal2") == 0))
        return TpalI_Trans_Desc_Array[2].key;
    return protocol;
}

TpalT_Trans_Rec *tpal_trans_rec_from_name(PrgT_List *transport_list, const char *key) {
    if (transport_list == NULL || key == NULL) return NULL;
    int n = prim_prg_list_size(transport_list);
    for (int i = 0; i < n; ++i) {
        TpalT_Trans_Rec *rec = static_cast<TpalT_Trans_Rec *>(prim_prg_list_access(transport_list, i));
        if (rec != NULL && rec->protocol != NULL && strcmp(rec->protocol, key) == 0) return rec;
    }
    return NULL;
}

bool tpal_net_hier_name_get(Objid module, std::string *name) {
    name->clear();
    const Objid node = prim_topo_parent(module);
    /* An object that is not in the model (no readable "name") ends it. */
    for (Objid up = prim_topo_parent(node); up != 0; up = prim_topo_parent(up)) {
        char text[512];
        if (!prim_ima_obj_attr_text_get(up, "name", text, sizeof text)) return false;
        *name += ".";
        *name += text;
    }
    return true;
}

void tpal_intf_stat_name_get(const char *label, int which, char *buf, size_t size) {
    if (buf == NULL || size == 0) return;
    if (which < 0 || which >= TpalC_Stat_Count) {
        buf[0] = '\0';
        return;
    }
    snprintf(buf, size, tpal_intf_stat_patterns[which], label, label);
}

void tpal_intf_stats_register(const char *label, TpalT_Intf_Stats *stats) {
    for (int i = 0; i < TpalC_Stat_Count; ++i) {
        char name[256];
        tpal_intf_stat_name_get(label, i, name, sizeof name);
        stats->stat[i] = prim_stat_reg(name, -1, PRIMC_STAT_LOCAL);
    }
}

void tpal_intf_send_stats_write(const TpalT_Intf_Stats *stats, Packet *pk) {
    tpal_intf_rate_stats_write(stats, TpalC_Stat_Send_Packets, pk);
}

void tpal_intf_recv_stats_write(const TpalT_Intf_Stats *stats, Packet *pk, double wrapper_creation_time) {
    tpal_intf_rate_stats_write(stats, TpalC_Stat_Recv_Packets, pk);
    prim_stat_write(stats->stat[TpalC_Stat_Delay], prim_sim_time() - wrapper_creation_time);
}

Packet *tpal_intf_pk_wrap(Packet *app_pk) {
    if (app_pk == NULL) return NULL;
    Packet *wrapper = prim_pk_create(0);
    if (!prim_pk_fd_set(wrapper, 0, PRIMC_FD_TYPE_PACKET, app_pk, -1)) {
        prim_pk_destroy(app_pk);
        prim_pk_destroy(wrapper);
        return NULL;
    }
    return wrapper;
}

int tpal_intf_pk_command(Packet *pk) {
    int command = TpalC_Command_None;
    if (pk == NULL || prim_sar_pk_is_segment(pk) || !prim_pk_nfd_is_set(pk, TpalC_Command_Field)) return command;
    if (!prim_pk_nfd_access(pk, TpalC_Command_Field, &command)) command = TpalC_Command_None;
    return command;
}

Packet *tpal_intf_pk_unwrap(Packet *wrapper, double *creation_time_ptr) {
    if (wrapper == NULL) return NULL;
    if (creation_time_ptr != NULL) *creation_time_ptr = prim_pk_creation_time_get(wrapper);
    Packet *app_pk = NULL;
    if (!prim_pk_fd_get(wrapper, 0, &app_pk)) app_pk = NULL;
    prim_pk_destroy(wrapper);
    return app_pk;
}

int tpal_intf_session_index(PrgT_List *list, const void *session) {
    const int n = list != NULL ? prim_prg_list_size(list) : 0;
    for (int i = 0; session != NULL && i < n; ++i)
        if (prim_prg_list_access(list, i) == session) return i;
    return -1;
}

void tpal_intf_bkpt(const char *name) {
    if (prim_sim_debug()) prim_prg_odb_bkpt(name);
}

void *tpal_intf_session_alloc(int *defined, Pmohandle *pmh, const char *pool_name, size_t size, int per_block) {
    if (!*defined) {
        *pmh = prim_prg_pmo_define(pool_name, size, per_block);
        *defined = 1;
    }
    return prim_prg_pmo_alloc(*pmh);
}

int tpal_intf_open_icis_set(Ici *req, void *trans_rec, void *session, const char *raddr, int lport,
                            int default_app_type, Ici **ind_out) {
    int failed = 0;
    if (!prim_ici_attr_set(req, TpalC_Req_Transport_Id, trans_rec) ||
        !prim_ici_attr_set(req, TpalC_Req_Session_Id, session) ||
        !prim_ici_attr_set(req, TpalC_Req_Remote_Address, (void *)raddr) ||
        !prim_ici_attr_set(req, TpalC_Req_Local_Port, lport))
        failed |= TpalC_Open_Req_Set_Failed;
    void *app_id = NULL;
    int app_type = default_app_type, sess_type = 0;
    if (!prim_ici_attr_get(req, TpalC_Req_Application_Id, &app_id) ||
        !prim_ici_attr_get(req, TpalC_Req_Application_Type, &app_type) ||
        !prim_ici_attr_get(req, TpalC_Req_Sess_Type, &sess_type))
        failed |= TpalC_Open_Req_Get_Failed;
    Ici *ind = prim_ici_create(TpalC_Ind_Ici_Format);
    *ind_out = ind;
    if (ind == NULL || !prim_ici_attr_set(ind, TpalC_Ind_Session_Id, session) ||
        !prim_ici_attr_set(ind, TpalC_Ind_Sess_Type, sess_type) ||
        !prim_ici_attr_set(ind, TpalC_Ind_Application_Id, app_id) ||
        !prim_ici_attr_set(ind, TpalC_Ind_Application_Type, app_type))
        failed |= TpalC_Open_Ind_Failed;
    return failed;
}

bool tpal_intf_remote_schedule(Ici *ici, int code, Objid module) {
    Ici *before = prim_ici_install(ici);
    Evhandle ev = prim_intrpt_schedule_remote(prim_sim_time(), code, module);
    prim_ici_install(before);
    return prim_ev_valid(ev) != 0;
}

bool tpal_intf_rsvp_on(const TpalT_Mod_Mem *mem) {
    return mem != NULL && mem->rsvp_status_ptr != NULL && *mem->rsvp_status_ptr == 1;
}

bool tpal_intf_rsvp_invoke(Prohandle rsvp, int transport_id, void *session, IpT_Address local_addr) {
    TpalT_Rsvp_Arg *arg = static_cast<TpalT_Rsvp_Arg *>(prim_prg_mem_alloc(sizeof(TpalT_Rsvp_Arg)));
    if (arg == NULL) return false;
    arg->transport_id = transport_id;
    arg->session = session;
    arg->local_addr = local_addr;
    prim_pro_invoke(rsvp, arg);
    prim_prg_mem_free(arg);
    return true;
}

void tpal_intf_ind_retire(Ici *ind_ici) {
    if (ind_ici == NULL) return;
    Packet *carrier = prim_pk_create(0);
    prim_pk_ici_set(carrier, ind_ici);
    prim_intrpt_schedule_call(prim_sim_time(), 0, tpal_intf_ind_destroy, carrier);
}
