// tm_wlan_arp.cpp: tm_wlan_arp, a scripted ARP above a wireless MAC for
// the MAC's tests: it sends packets with the ICI ARP gives the MAC, at
// times a test chooses, and records what the MAC hands up.
//
// Its begin-simulation invocation registers "protocol" "arp" and
// "location" "mac_if" (before the MAC's start-up looks for them) and
// schedules the packets of its module attribute "packets": items
// "<time> <bits> <dest>" separated by ";", dest a MAC address or "none"
// for a packet sent without an ICI. Each goes out forced on output stream
// 0 with an "ip_mac_req" ICI whose "dest_addr" is dest, destroyed after
// the send; the journal gets "arp <node> sent <packet id> <bits>". What
// comes up is journalled as "arp <node> got <bits> ici <0|1>" and
// destroyed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nmu_pr.h"
#include "sim_fsm.h"
#include "tm_hooks.h"

namespace {

constexpr int kMaxPackets = 64;

struct TmT_Arp_Item {
    int bits;
    int dest;
    int with_ici;
};

struct TmT_Arp_Sv {
    int fsm_position;
    int count;
    TmT_Arp_Item items[kMaxPackets];
};

std::string tm_arp_node_name() {
    char name[64] = "?";
    prim_ima_obj_attr_text_get(prim_topo_parent(prim_id_self()), "name", name, sizeof name);
    return name;
}

void tm_arp_start(TmT_Arp_Sv *sv, SimT_Fsm_No_Temps *) {
    const Objid self = prim_id_self();
    NmuPrT_Process_Record *rec = nmu_pr_process_register(prim_topo_parent(self), self, prim_pro_self(), "tm_wlan_arp");
    nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "arp", "location", NmuPrC_String, "mac_if", (const char *)NULL);
    char script[4096] = "";
    prim_ima_obj_attr_text_get(self, "packets", script, sizeof script);
    for (char *item = std::strtok(script, ";"); item && sv->count < kMaxPackets; item = std::strtok(NULL, ";")) {
        double time = 0.0;
        int bits = 0;
        char dest[32] = "";
        if (std::sscanf(item, "%lf %d %31s", &time, &bits, dest) != 3) continue;
        TmT_Arp_Item &it = sv->items[sv->count];
        it.bits = bits;
        it.with_ici = std::strcmp(dest, "none") != 0;
        it.dest = it.with_ici ? std::atoi(dest) : -1;
        prim_intrpt_schedule_self(time, sv->count++);
    }
}

void tm_arp_event(TmT_Arp_Sv *sv, SimT_Fsm_No_Temps *) {
    if (prim_intrpt_type() == PRIMC_INTRPT_SELF) {
        const int k = prim_intrpt_code();
        if (k < 0 || k >= sv->count) return;
        const TmT_Arp_Item &it = sv->items[k];
        Packet *pk = prim_pk_create(it.bits);
        tm_journal().push_back("arp " + tm_arp_node_name() + " sent " + std::to_string(prim_pk_id(pk)) + " " +
                               std::to_string(it.bits));
        Ici *ici = NULL;
        if (it.with_ici) {
            ici = prim_ici_create("ip_mac_req");
            prim_ici_attr_set(ici, "dest_addr", it.dest);
        }
        prim_ici_install(ici);
        prim_pk_send_forced(pk, 0);
        prim_ici_install(NULL);
        if (ici) prim_ici_destroy(ici);
    } else if (prim_intrpt_type() == PRIMC_INTRPT_STRM) {
        Packet *pk = prim_pk_get(prim_intrpt_strm());
        tm_journal().push_back("arp " + tm_arp_node_name() + " got " + std::to_string(prim_pk_total_size_get(pk)) +
                               " ici " + std::to_string(prim_pk_ici_get(pk) != NULL || prim_intrpt_ici() != NULL));
        prim_pk_destroy(pk);
    }
}

using Tr = SimT_Fsm_Transition<TmT_Arp_Sv, SimT_Fsm_No_Temps>;
constexpr Tr start_tr[] = {{nullptr, nullptr, 1}};
constexpr Tr wait_tr[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<TmT_Arp_Sv, SimT_Fsm_No_Temps> states[] = {
    {0, "start", SimC_Fsm_Forced, tm_arp_start, nullptr, start_tr},
    {1, "wait", SimC_Fsm_Unforced, nullptr, tm_arp_event, wait_tr},
};
constexpr SimT_Fsm_Model<TmT_Arp_Sv, SimT_Fsm_No_Temps> model = {.states = states, .initial_state = 0};

}  // namespace

SIM_FSM_MODEL_EXPORT(tm_wlan_arp, model)
