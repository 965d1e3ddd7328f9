// tm_wlan_mac.cpp: a stand-in for the wireless LAN MAC below ARP, and the
// hub that serves as the stations' shared medium.
//
// tm_wlan_mac registers, on its first self interrupt at the start time,
// the "mac" record ARP looks for ("protocol" "mac", "mac_type"
// "wireless_lan", "address" from the module's "address" attribute as a
// double, "module objid"). Streams: input 0 from ARP, output 0 to ARP,
// input 1 from the medium, output 1 to the medium. A packet from ARP goes
// out in a "tm_wlan_frame" that carries the "dest_addr" of the ICI that
// came with it (ICIs do not cross links); a missing ICI or attribute ends
// the run with "Destination address in not valid.". A frame from the
// medium hands its packet up to ARP, with a plain send and no ICI, when it
// is for this station's address or for -1, and is destroyed otherwise.
//
// tm_hub copies every frame arriving on its input stream k to each of its
// output streams but k (output j leads to the station of input j). With
// the module attribute "journal" 1 it writes one line per frame to the
// test journal: time, source and destination hardware addresses, and what
// the frame carries ("arp" with the opcode, the sender's and target's
// protocol and hardware addresses and the packet's creation time, "ip"
// with the datagram's source and destination and its type of service).
#include <cstdio>
#include <cstring>
#include <string>

#include "ip_dgram_sup.h"
#include "nmu_pr.h"
#include "sim_fsm.h"
#include "sim_library.h"
#include "tm_hooks.h"

namespace {

const char *const frame_format = "tm_wlan_frame";

void tm_wlan_formats(void) {
    static const PrimT_Pk_Field_Def fields[] = {
        {"src", PRIMC_FD_TYPE_INTEGER, 32}, {"dest", PRIMC_FD_TYPE_INTEGER, 32}, {"data", PRIMC_FD_TYPE_PACKET, -1}};
    prim_pk_format_define(frame_format, 0, fields, 3);
}
SIM_LIBRARY_REGISTRATION(tm_wlan_formats);

struct TmT_Mac_Sv {
    int fsm_position;
    int address;
    int registered;
};

void mac_init_enter(TmT_Mac_Sv *, SimT_Fsm_No_Temps *) { prim_intrpt_schedule_self(prim_sim_time(), 0); }

void mac_register(TmT_Mac_Sv *sv, SimT_Fsm_No_Temps *) {
    const Objid self = prim_id_self();
    double address = -1.0;
    prim_ima_obj_attr_get(self, "address", &address);
    sv->address = (int)address;
    sv->registered = 1;
    NmuPrT_Process_Record *record =
        nmu_pr_process_register(prim_topo_parent(self), self, prim_pro_self(), "tm_wlan_mac");
    nmu_pr_attr_set(record, "protocol", NmuPrC_String, "mac", "mac_type", NmuPrC_String, "wireless_lan", "address",
                    NmuPrC_Double, address, "module objid", NmuPrC_Objid, self, (const char *)NULL);
}

void mac_from_arp(TmT_Mac_Sv *sv) {
    Packet *pk = prim_pk_get(0);
    Ici *ici = prim_intrpt_ici();
    int dest = 0;
    if (ici == NULL || !prim_ici_attr_get(ici, "dest_addr", &dest)) {
        prim_pk_destroy(pk);
        prim_sim_end("Destination address in not valid.", NULL, NULL, NULL);
    }
    Packet *frame = prim_pk_create_fmt(frame_format);
    prim_pk_nfd_set(frame, "src", sv->address);
    prim_pk_nfd_set(frame, "dest", dest);
    prim_pk_nfd_set(frame, "data", pk);
    Ici *previous = prim_ici_install(NULL);
    prim_pk_send(frame, 1);
    prim_ici_install(previous);
}

void mac_from_medium(TmT_Mac_Sv *sv) {
    Packet *frame = prim_pk_get(1);
    int dest = 0;
    Packet *data = NULL;
    prim_pk_nfd_access(frame, "dest", &dest);
    if ((dest == sv->address || dest == -1) && prim_pk_nfd_get(frame, "data", &data) && data) {
        Ici *previous = prim_ici_install(NULL);
        prim_pk_send(data, 0);
        prim_ici_install(previous);
    }
    prim_pk_destroy(frame);
}

void mac_serve(TmT_Mac_Sv *sv, SimT_Fsm_No_Temps *) {
    if (prim_intrpt_strm() == 0)
        mac_from_arp(sv);
    else
        mac_from_medium(sv);
}

bool mac_is_self(const TmT_Mac_Sv *sv, const SimT_Fsm_No_Temps *) {
    return prim_intrpt_type() == PRIMC_INTRPT_SELF && !sv->registered;
}
bool mac_is_strm(const TmT_Mac_Sv *, const SimT_Fsm_No_Temps *) { return prim_intrpt_type() == PRIMC_INTRPT_STRM; }

using MacTr = SimT_Fsm_Transition<TmT_Mac_Sv, SimT_Fsm_No_Temps>;
constexpr MacTr mac_init_tr[] = {{nullptr, nullptr, 1}};
constexpr MacTr mac_idle_tr[] = {{mac_is_self, mac_register, 1}, {mac_is_strm, mac_serve, 1}};
constexpr SimT_Fsm_State<TmT_Mac_Sv, SimT_Fsm_No_Temps> mac_states[] = {
    {0, "init", SimC_Fsm_Forced, mac_init_enter, nullptr, mac_init_tr},
    {1, "idle", SimC_Fsm_Unforced, nullptr, nullptr, mac_idle_tr},
};
constexpr SimT_Fsm_Svar mac_svars[] = {SIM_FSM_SVAR(TmT_Mac_Sv, address)};
constexpr SimT_Fsm_Model<TmT_Mac_Sv, SimT_Fsm_No_Temps> mac_model = {
    .states = mac_states, .initial_state = 0, .svars = SIM_FSM_BLOCK_SVARS(mac_svars)};

// ---- the hub ----

std::string dotted(int addr) {
    const unsigned a = (unsigned)addr;
    char text[20];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    return text;
}

// What a frame carries, for the journal.
std::string hub_describe(Packet *frame) {
    int src = 0, dest = 0;
    Packet *data = NULL;
    prim_pk_nfd_access(frame, "src", &src);
    prim_pk_nfd_access(frame, "dest", &dest);
    prim_pk_nfd_access(frame, "data", &data);
    char line[160];
    std::snprintf(line, sizeof line, "%.6g %d>%d ", prim_sim_time(), src, dest);
    std::string out = line;
    char format[PRIMC_NAME_SIZE] = "";
    if (data) prim_pk_format(data, format);
    if (std::strcmp(format, "arp_v2") == 0) {
        int op = 0, sha = 0, spa = 0, tha = 0, tpa = 0;
        prim_pk_nfd_access(data, "arp opcode", &op);
        prim_pk_nfd_access(data, "src hw addr", &sha);
        prim_pk_nfd_access(data, "src protocol addr", &spa);
        prim_pk_nfd_access(data, "dest hw addr", &tha);
        prim_pk_nfd_access(data, "dest protocol addr", &tpa);
        std::snprintf(line, sizeof line, "arp %d %s/%d %s/%d c%.6g", op, dotted(spa).c_str(), sha, dotted(tpa).c_str(),
                      tha, prim_pk_creation_time_get(data));
        return out + line;
    }
    IpT_Dgram_Fields *f = NULL;
    if (data && prim_pk_nfd_is_set(data, IpC_Dgram_Fields_Field) &&
        prim_pk_nfd_access(data, IpC_Dgram_Fields_Field, &f) && f) {
        std::snprintf(line, sizeof line, "ip %s>%s tos %d", dotted((int)f->src_addr).c_str(),
                      dotted((int)f->dest_addr).c_str(), f->tos);
        return out + line;
    }
    return out + (format[0] ? format : "unformatted");
}

struct TmT_Hub_Sv {
    int fsm_position;
    int journal;
};

void hub_init_enter(TmT_Hub_Sv *sv, SimT_Fsm_No_Temps *) {
    prim_ima_obj_attr_get(prim_id_self(), "journal", &sv->journal);
}

void hub_copy(TmT_Hub_Sv *sv, SimT_Fsm_No_Temps *) {
    const int in = prim_intrpt_strm();
    Packet *frame = prim_pk_get(in);
    if (frame == NULL) return;
    if (sv->journal == 1) tm_journal().push_back(hub_describe(frame));
    const int ports = prim_topo_assoc_count(prim_id_self(), PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_STRM);
    for (int j = 0; j < ports; j++)
        if (j != in) prim_pk_send(prim_pk_copy(frame), j);
    prim_pk_destroy(frame);
}

using HubTr = SimT_Fsm_Transition<TmT_Hub_Sv, SimT_Fsm_No_Temps>;
constexpr HubTr hub_init_tr[] = {{nullptr, nullptr, 1}};
constexpr HubTr hub_idle_tr[] = {{nullptr, hub_copy, 1}};
constexpr SimT_Fsm_State<TmT_Hub_Sv, SimT_Fsm_No_Temps> hub_states[] = {
    {0, "init", SimC_Fsm_Forced, hub_init_enter, nullptr, hub_init_tr},
    {1, "idle", SimC_Fsm_Unforced, nullptr, nullptr, hub_idle_tr},
};
constexpr SimT_Fsm_Model<TmT_Hub_Sv, SimT_Fsm_No_Temps> hub_model = {.states = hub_states, .initial_state = 0};

}  // namespace

SIM_FSM_MODEL_EXPORT(tm_wlan_mac, mac_model)
SIM_FSM_MODEL_EXPORT(tm_hub, hub_model)
