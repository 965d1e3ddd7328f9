/*
 * ip_rte_v4_qos.cpp: the output-queue and CAR set-up of the IP routing
 * process, run once when the first event after start-up reaches it.
 *
 * The shared block (one per node, parent memory of every ip_output_iface
 * child), one output queue per interface with a queuing scheme, and five
 * CAR arrays indexed by interface list position: incoming and outgoing
 * profiles (a placeholder "None" profile of the process's own for an
 * interface without one), their policing states (one per rule), and four
 * statistic handles per interface. All of it is the process's and is freed
 * by its release hook.
 */
#include <cstdio>
#include <cstring>

#include "ip_qos_notif_log_support.h"
#include "ip_rte_v4_sv.h"
#include "nmu_data_def.h"

namespace {

/* A placeholder profile ("None", status 0, no rules) is the process's own;
 * an interface has policing states exactly when its profile is a published
 * one, so a missing state array marks a placeholder. */
IpT_Car_Profile *car_placeholder_create(void) {
    // The struct and its two empty fields are all a placeholder needs: code that loops up to
    // num_rules does nothing for it, so the NULL rules pointer is not followed. The pointer is
    // used without a second check, which relies on ip_rte_error not returning.
    IpT_Car_Profile *p = (IpT_Car_Profile *)prim_prg_mem_alloc(sizeof(IpT_Car_Profile));
    if (p == NULL) ip_rte_error("Could not allocate memory for a CAR profile.");
    p->status = 0;
    // The name points at a string literal, so it must not be written to or freed; the release
    // helper frees only the struct.
    p->name = (char *)"None";
    p->num_rules = 0;
    p->rules = NULL;
    return p;
}

template <class T>
T *array_alloc(int n) {
    // At least one element is requested. A published profile with 0 rules therefore still gets a
    // non-NULL state array and is not mistaken for a placeholder. The elements are not initialised
    // here.
    T *a = (T *)prim_prg_mem_alloc(sizeof(T) * (n > 0 ? n : 1));
    if (a == NULL) ip_rte_error("Could not allocate memory for the CAR arrays.");
    return a;
}

/* Registers one direction's two statistics of the interface at pos. */
void car_stats_register(IpT_Rte_V4_Sv *sv, int pos, int intf_index, int stat_index, int first_handle,
                        const char *pkts_name, const char *bits_name) {
    char note[32];
    std::snprintf(note, sizeof note, "IF %d", intf_index);
    // Handles lie in one flat array, grouped by interface: with four per interface, position 3
    // starts at element 12. The bits handle must directly follow the packets handle, as h[1] is
    // taken relative to first_handle.
    Stathandle *h = &sv->car_stat_info_ptr[pos * IpC_Car_Stats_Per_Intf + first_handle];
    h[0] = prim_stat_reg(pkts_name, stat_index, PRIMC_STAT_LOCAL);
    h[1] = prim_stat_reg(bits_name, stat_index, PRIMC_STAT_LOCAL);
    prim_stat_annotate(h[0], note);
    prim_stat_annotate(h[1], note);
}

// A non-NULL state entry means the profile is a published one and not ours to free, so just the
// states go. A NULL entry means the profile is our own placeholder. The entries are read here, so
// the two arrays themselves go last.
void car_profiles_release(IpT_Car_Profile **profiles, IpT_Car_State **states, int n) {
    for (int i = 0; profiles && states && i < n; i++) {
        if (states[i] == NULL)
            prim_prg_mem_free(profiles[i]);
        else
            prim_prg_mem_free(states[i]);
    }
    prim_prg_mem_free(profiles);
    prim_prg_mem_free(states);
}

}  // namespace

// Fills both arrays at pos and returns 1 for a published profile, 0 for a placeholder. Earlier
// entries are overwritten without being freed, so call it once per position and direction.
int ip_rte_car_profile_get(IpT_Car_Profile **profiles, IpT_Car_State **states, int pos, const char *attr_name,
                           Objid qos_row) {
    // Presetting "None" means that a read which leaves the buffer untouched ends in a placeholder.
    char name[PRIMC_TEXT_SIZE] = "None";
    prim_ima_obj_attr_get(qos_row, attr_name, name);
    if (std::strcmp(name, "None") != 0) {
        ip_rte_qos_attr_config_info(NULL);
        IpT_Car_Profile *profile = (IpT_Car_Profile *)nmu_data_def_entry_access(IpC_Car_Profiles_Category, name);
        if (profile != NULL) {
            profiles[pos] = profile;
            states[pos] = array_alloc<IpT_Car_State>(profile->num_rules);
            return 1;
        }
        // A name that is not published gets a warning and then falls through to the placeholder,
        // so callers see it just like "None".
        carnl_configwarn_missing_profile(name);
    }
    profiles[pos] = car_placeholder_create();
    states[pos] = NULL;
    return 0;
}

void ip_rte_qos_information_process(IpT_Rte_V4_Sv *sv) {
    IpT_Output_Iface_Shared_Mem *shared =
        (IpT_Output_Iface_Shared_Mem *)prim_prg_mem_alloc(sizeof(IpT_Output_Iface_Shared_Mem));
    if (shared == NULL) ip_rte_error("Could not allocate memory for the output queues' shared block.");
    shared->iface_table = sv->interface_table_ptr;
    // The handle fields take addresses within sv, so handles registered later are seen through the
    // block, and sv must stay in place as long as the block is used. The fields from
    // sent_bgutil_routed_state on are plain copies: later assignments to sv's members do not reach
    // them.
    shared->locl_pkts_dropped_hndl_ptr = &sv->locl_num_pkts_dropped_hndl;
    shared->globl_pkts_dropped_hndl_ptr = &sv->globl_num_pkts_dropped_hndl;
    shared->locl_pkts_sent_hndl_ptr = &sv->locl_tot_pkts_sent_hndl;
    shared->locl_mcasts_sent_hndl_ptr = &sv->locl_num_mcasts_sent_hndl;
    shared->locl_bcasts_sent_hndl_ptr = &sv->locl_num_bcasts_sent_hndl;
    shared->sent_bgutil_routed_state = sv->sent_bgutil_routed_state_ptr;
    shared->sent_last_stat_update_time = sv->sent_last_stat_update_time;
    shared->do_bgutil = sv->do_bgutil;
    shared->num_queue_stats_used = 0;
    shared->pending_tc_request = NULL;
    sv->shared_mem_ptr = shared;

    const int n = prim_prg_list_size(sv->interface_table_ptr);
    // The count is stored because release and printing loop over it; the arrays do not grow if the
    // interface list does.
    sv->car_num_interfaces = n;
    sv->car_incoming_profile_ptr = array_alloc<IpT_Car_Profile *>(n);
    sv->car_incoming_info_ptr = array_alloc<IpT_Car_State *>(n);
    sv->car_outgoing_profile_ptr = array_alloc<IpT_Car_Profile *>(n);
    sv->car_outgoing_info_ptr = array_alloc<IpT_Car_State *>(n);
    sv->car_stat_info_ptr = array_alloc<Stathandle>(n * IpC_Car_Stats_Per_Intf);

    prim_ima_obj_attr_get(sv->own_id, "ip addr info", &sv->comp_attr_objid);
    // Statistic indices count only interfaces with a published profile, separately per direction.
    // With incoming profiles at positions 0 and 2, the indices are 0 and 1, and the "IF" note
    // tells which interface each belongs to.
    int incoming_count = 0, outgoing_count = 0;
    for (int i = 0; i < n; i++) {
        IpT_Interface_Info *e = (IpT_Interface_Info *)prim_prg_list_access(sv->interface_table_ptr, i);
        // The attribute row is chosen by the interface's own index, while the CAR arrays and
        // iface_pos use the list position i. The two must not be interchanged.
        const Objid row = prim_topo_child(sv->comp_attr_objid, PRIMC_OBJTYPE_COMPOUND_ROW, e->index);
        Objid qos = PRIMC_OBJID_INVALID;
        prim_ima_obj_attr_get(row, "QoS info", &qos);
        const Objid qos_row = prim_topo_child(qos, PRIMC_OBJTYPE_COMPOUND_ROW, 0);
        e->queuing_scheme = IpC_Intf_Queuing_None;
        prim_ima_obj_attr_get(qos_row, "Queuing Scheme", &e->queuing_scheme);
        if (e->queuing_scheme != IpC_Intf_Queuing_None) {
            ip_rte_qos_attr_config_info(NULL);
            e->output_iface_prohandle = prim_pro_create("ip_output_iface", shared);
            // This one field serves all queues in turn, so it must be set before the invoke;
            // otherwise the new queue would find the previous interface's position.
            shared->iface_pos = i;
            prim_pro_invoke(e->output_iface_prohandle, NULL);
        }
        if (ip_rte_car_profile_get(sv->car_incoming_profile_ptr, sv->car_incoming_info_ptr, i, "Incoming CAR Profile",
                                   qos_row))
            car_stats_register(sv, i, e->index, incoming_count++, IpC_Car_Stat_In_Pkts,
                               "IP Interface.CAR Incoming Traffic Dropped (packets/sec)",
                               "IP Interface.CAR Incoming Traffic Dropped (bits/sec)");
        if (ip_rte_car_profile_get(sv->car_outgoing_profile_ptr, sv->car_outgoing_info_ptr, i, "Outgoing CAR Profile",
                                   qos_row))
            car_stats_register(sv, i, e->index, outgoing_count++, IpC_Car_Stat_Out_Pkts,
                               "IP Interface.CAR Outgoing Traffic Dropped (packets/sec)",
                               "IP Interface.CAR Outgoing Traffic Dropped (bits/sec)");
    }
}

void ip_rte_car_information_print(const IpT_Rte_V4_Sv *sv) {
    // Release sets this pointer to NULL, so printing afterwards does nothing.
    if (sv->car_incoming_profile_ptr == NULL) return;
    for (int i = 0; i < sv->car_num_interfaces; i++) {
        const IpT_Interface_Info *e = (const IpT_Interface_Info *)prim_prg_list_access(sv->interface_table_ptr, i);
        const struct {
            const char *direction;
            const IpT_Car_Profile *profile;
            const IpT_Car_State *states;
        } sides[] = {{"incoming", sv->car_incoming_profile_ptr[i], sv->car_incoming_info_ptr[i]},
                     {"outgoing", sv->car_outgoing_profile_ptr[i], sv->car_outgoing_info_ptr[i]}};
        for (const auto &side : sides) {
            // A placeholder has no state array, so its side prints nothing.
            for (int k = 0; side.states && k < side.profile->num_rules; k++) {
                const IpT_Car_State *s = &side.states[k];
                char l1[96], l2[64], l3[64], l4[64], l5[64], l6[64];
                std::snprintf(l1, sizeof l1, "CAR information on %s interface: %d COS: %d\n", side.direction, e->index,
                              k);
                std::snprintf(l2, sizeof l2, "Bucket size: %f\n", s->tokens);
                std::snprintf(l3, sizeof l3, "Actual debt: %f\n", s->actual_debt);
                std::snprintf(l4, sizeof l4, "Compounded debt: %f\n", s->compounded_debt);
                std::snprintf(l5, sizeof l5, "Last update time: %f\n", s->last_update_time);
                std::snprintf(l6, sizeof l6, "Current time: %f\n\n", prim_sim_time());
                // The cast makes the end marker a true pointer argument; a bare NULL may be passed
                // as an integer in a variable argument list.
                prim_prg_odb_print_major(l1, l2, l3, l4, l5, l6, (const char *)NULL);
            }
        }
    }
}

// The output queues have the shared block as parent memory, so none of them may use it after this
// call.
void ip_rte_qos_release(IpT_Rte_V4_Sv *sv) {
    car_profiles_release(sv->car_incoming_profile_ptr, sv->car_incoming_info_ptr, sv->car_num_interfaces);
    car_profiles_release(sv->car_outgoing_profile_ptr, sv->car_outgoing_info_ptr, sv->car_num_interfaces);
    sv->car_incoming_profile_ptr = sv->car_outgoing_profile_ptr = NULL;
    sv->car_incoming_info_ptr = sv->car_outgoing_info_ptr = NULL;
    prim_prg_mem_free(sv->car_stat_info_ptr);
    sv->car_stat_info_ptr = NULL;
    prim_prg_mem_free(sv->shared_mem_ptr);
    sv->shared_mem_ptr = NULL;
    // The count is cleared last because both release calls above need it.
    sv->car_num_interfaces = 0;
}
