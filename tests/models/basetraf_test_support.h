// basetraf_test_support.h: what the tests of the base-traffic agenda and of
// the tracer source share: a node's "ip" registry record as IP publishes
// it, and a hook module "ip" that plays IP's part towards its tracer
// source child (the shared IpT_Ptc_Mem, the datagrams handed over).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ip_addr_v4.h"
#include "ip_rte_v4.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_pr.h"

namespace bt {

// Stands in for IP's "ip" record of a node: "address" is the address of
// the variable that holds the interface list (*interfaces), whose entries
// get the addresses given.
inline void ip_record_register(Objid node, Objid module, PrgT_List **interfaces,
                               const std::vector<IpT_Address> &addresses) {
    *interfaces = prim_prg_list_create();
    for (IpT_Address a : addresses) {
        auto *info = (IpT_Interface_Info *)prim_prg_mem_alloc(sizeof(IpT_Interface_Info));
        info->addr_range = ip_address_range_create(a, 0xffffff00);
        prim_prg_list_insert(*interfaces, info, PRGC_LISTPOS_TAIL);
    }
    NmuPrT_Process_Record *rec = nmu_pr_process_register(node, module, prim_pro_self(), "ip");
    nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "ip", "address", NmuPrC_Pointer, (void *)interfaces,
                    (const char *)NULL);
}

inline void interfaces_free(PrgT_List *interfaces) {
    while (prim_prg_list_size(interfaces) > 0) {
        auto *info = (IpT_Interface_Info *)prim_prg_list_remove(interfaces, PRGC_LISTPOS_HEAD);
        ip_address_range_destroy(info->addr_range);
        prim_prg_mem_free(info);
    }
    prim_prg_list_destroy(interfaces);
}

// The parents of one run, by IP module.
struct Parents {
    std::map<Objid, PrgT_List *> lists;
    std::map<Objid, IpT_Ptc_Mem> ptcs;
    std::map<Objid, Prohandle> sources;
    std::map<IpT_Address, std::string> names;  // node name by address
    std::string stopped;                       // nodes whose source was gone at the end, in release order
};

inline Parents &parents() {
    static Parents p;
    return p;
}

// The hook "ip": at the start it publishes the node's "ip" record with
// address 10.1.0.<n> (n counts the nodes registered; nodes for which
// `has_ip` says no get none) and creates and invokes its ip_basetraf_src
// child; every datagram the child hands over goes to `take` (node name,
// datagram), which consumes it.
inline void parent_hooks_install(std::function<bool(const std::string &)> has_ip,
                                 std::function<void(const std::string &, Packet *)> take) {
    static std::function<bool(const std::string &)> s_has_ip;
    static std::function<void(const std::string &, Packet *)> s_take;
    s_has_ip = std::move(has_ip);
    s_take = std::move(take);
    parents() = Parents{};
    auto node_name = [] {
        char name[256] = "";
        prim_ima_obj_attr_text_get(prim_topo_parent(prim_id_self()), "name", name, sizeof name);
        return std::string(name);
    };
    tm_hooks()["ip"] = [node_name](TmHookCtx &c) {
        Parents &p = parents();
        const Objid self = prim_id_self();
        if (c.invocation == 0) {
            if (s_has_ip(node_name())) {
                const IpT_Address a = mt::addr(10, 1, 0, (unsigned)p.lists.size() + 1);
                ip_record_register(prim_topo_parent(self), self, &p.lists[self], {a});
                p.names[a] = node_name();
            }
            p.sources[self] = prim_pro_create("ip_basetraf_src", &p.ptcs[self]);
            prim_pro_invoke(p.sources[self], NULL);
            return;
        }
        IpT_Ptc_Mem &ptc = p.ptcs[self];
        if (ptc.child_pkptr == NULL) return;
        Packet *dgram = ptc.child_pkptr;
        ptc.child_pkptr = NULL;
        s_take(node_name(), dgram);
    };
    tm_hooks()["ip:release"] = [node_name](TmHookCtx &) {
        Parents &p = parents();
        if (!prim_pro_valid(p.sources[prim_id_self()])) p.stopped += node_name() + " ";
        auto it = p.lists.find(prim_id_self());
        if (it != p.lists.end()) interfaces_free(it->second);
    };
}

}  // namespace bt
