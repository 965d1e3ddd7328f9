/*
 * ip_qos_car_policer.cpp: queue set-up procedures and classifiers of IP's
 * output queues, port extraction and the CAR policer (ip_qos_*,
 * Ip_Qos_Car_Policy_Limit).
 *
 * Per-simulation state: none of its own. The RSVP set-up's profiles are
 * built with ip_qos_profile_create, which keeps them for the library reset;
 * the CAR fragment warning keeps its once-flag in the QoS log package.
 */
#include "ip_qos_car_policer.h"

#include <cstdio>

#include "ip_qos_notif_log_support.h"
#include "nmu_data_def.h"
#include "tcp_seg_sup.h"

namespace {

/* Ends the run with text and three empty lines. */
PRIM_NORETURN void ip_qos_fatal(const char *text) { prim_sim_end(text, "", "", ""); }

/* Row 0 of the "QoS info" of the calling module's "ip addr info" row for
 * the interface; a missing row ends the run naming the interface. */
Objid ip_qos_info_row(int iface_index) {
    char line[160];
    // Both ids start invalid because the tests below read that value as "nothing found": an absent
    // attribute then takes the same path as an absent row and ends the run, and no child is looked
    // up under a bad id.
    Objid addr_info = PRIMC_OBJID_INVALID, qos = PRIMC_OBJID_INVALID;
    prim_ima_obj_attr_get(prim_id_self(), "ip addr info", &addr_info);
    const Objid row = addr_info != PRIMC_OBJID_INVALID
                          ? prim_topo_child(addr_info, PRIMC_OBJTYPE_COMPOUND_ROW, iface_index)
                          : PRIMC_OBJID_INVALID;
    if (row == PRIMC_OBJID_INVALID) {
        std::snprintf(line, sizeof line, "The attribute 'ip addr info' has no row for the interface index %d.",
                      iface_index);
        ip_qos_fatal(line);
    }
    prim_ima_obj_attr_get(row, "QoS info", &qos);
    const Objid qos_row =
        qos != PRIMC_OBJID_INVALID ? prim_topo_child(qos, PRIMC_OBJTYPE_COMPOUND_ROW, 0) : PRIMC_OBJID_INVALID;
    if (qos_row == PRIMC_OBJID_INVALID) {
        std::snprintf(line, sizeof line, "The interface of index %d has no row in its attribute 'QoS info'.",
                      iface_index);
        ip_qos_fatal(line);
    }
    return qos_row;
}

/* Gives qm one empty queue per queue of its profile. */
void ip_qos_queues_create(NmuT_Qm_Info *qm) {
    const int n = qm->profile->num_queues;
    // A profile without queues still gets a one-slot array, so the request is never for zero bytes
    // and a NULL result can be read as a failed allocation.
    qm->queues = (NmuT_Qm_Queue **)prim_prg_mem_alloc(sizeof(NmuT_Qm_Queue *) * (size_t)(n > 0 ? n : 1));
    if (qm->queues == NULL) ip_qos_fatal("Unable to allocate memory for the queues.");
    // Every slot is cleared before the first queue is created, so the array holds no indeterminate
    // pointer while the second loop fills it.
    for (int i = 0; i < n; i++) qm->queues[i] = NULL;
    for (int i = 0; i < n; i++) {
        qm->queues[i] = Nmu_Qm_Queue_Create();
        if (qm->queues[i] == NULL) ip_qos_fatal("Unable to allocate memory for the queues.");
    }
}

// Maps a scheme number to the profile category searched for its name. NULL marks a scheme outside
// the four cases, which ip_qos_info_assign turns into the end of the run.
const char *ip_qos_scheme_category(int scheme) {
    switch (scheme) {
    case IpC_Qos_Scheme_Fifo:
        return IpC_Qos_Fifo_Profiles_Category;
    case IpC_Qos_Scheme_Wfq:
        return IpC_Qos_Wfq_Profiles_Category;
    case IpC_Qos_Scheme_Priority:
        return IpC_Qos_Priority_Profiles_Category;
    case IpC_Qos_Scheme_Custom:
        return IpC_Qos_Custom_Profiles_Category;
    default:
        return NULL;
    }
}

/* The classification key of a datagram, with queue 0; *header is its
 * header, or NULL for a datagram without one (the all-wildcard key). */
IpT_Qos_Classify_Result ip_qos_key_get(Packet *dgram, IpT_Dgram_Fields **header) {
    IpT_Qos_Classify_Result r = {IpC_Qos_Any, IpC_Qos_Any, IpC_Address_Invalid, IpC_Address_Invalid,
                                 IpC_Qos_Any, IpC_Qos_Any, IpC_Qos_Any,         0};
    *header = NULL;
    // The tests run in this order so that the field is only accessed once it is known to be set.
    // On failure *header is put back to NULL, which callers use to tell a real header from the
    // wildcard key.
    if (!prim_pk_nfd_is_set(dgram, IpC_Dgram_Fields_Field) ||
        !prim_pk_nfd_access(dgram, IpC_Dgram_Fields_Field, header) || *header == NULL) {
        *header = NULL;
        return r;
    }
    const IpT_Dgram_Fields *f = *header;
    r.tos = f->tos;
    r.protocol = f->protocol;
    r.src_addr = f->src_addr;
    r.dest_addr = f->dest_addr;
    Ici *ici = prim_pk_ici_get(dgram);
    // Without an attached ICI the interface keeps its wildcard value, so only criteria that leave
    // the interface open can still match.
    if (ici != NULL) prim_ici_attr_get(ici, "incoming_iface", &r.incoming_iface);
    ip_qos_application_type_get(dgram, f, &r.src_port, &r.dest_port);
    return r;
}

// The wildcard counts on the criterion's side only. A key value that is itself IpC_Qos_Any, such
// as the port of a fragment, does not satisfy a criterion asking for port 80.
bool ip_qos_field_matches(int criterion, int value) { return criterion == IpC_Qos_Any || criterion == value; }
bool ip_qos_addr_matches(IpT_Address criterion, IpT_Address value) {
    return criterion == IpC_Address_Invalid || criterion == value;
}

// All set fields must agree at once. A criterion with no field set is refused through any_set,
// since it would otherwise match every datagram; the RSVP set-up relies on this to send everything
// to queue 0.
bool ip_qos_criterion_matches(const IpT_Qos_Match_Info *m, const IpT_Qos_Classify_Result *key) {
    const bool any_set = m->tos != IpC_Qos_Any || m->protocol != IpC_Qos_Any || m->src_addr != IpC_Address_Invalid ||
                         m->dest_addr != IpC_Address_Invalid || m->src_port != IpC_Qos_Any ||
                         m->dest_port != IpC_Qos_Any || m->incoming_iface != IpC_Qos_Any;
    return any_set && ip_qos_field_matches(m->tos, key->tos) && ip_qos_field_matches(m->protocol, key->protocol) &&
           ip_qos_addr_matches(m->src_addr, key->src_addr) && ip_qos_addr_matches(m->dest_addr, key->dest_addr) &&
           ip_qos_field_matches(m->src_port, key->src_port) && ip_qos_field_matches(m->dest_port, key->dest_port) &&
           ip_qos_field_matches(m->incoming_iface, key->incoming_iface);
}

/* The ports of the segment or datagram carried in a transport packet's
 * header field (both header records start with the two ports). The packet
 * may be unformatted, or of another format (a stand-in transport's): the
 * field is asked for first, and without it the ports stay as they are. */
template <class Header>
void ip_qos_ports_read(Packet *segment, const char *header_field, int *src_port, int *dest_port) {
    Header *h = NULL;
    if (prim_pk_nfd_is_set(segment, header_field) && prim_pk_nfd_access(segment, header_field, &h) && h != NULL) {
        *src_port = h->src_port;
        *dest_port = h->dest_port;
    }
}

}  // namespace

void ip_qos_info_assign(int iface_index, double data_rate, NmuT_Qm_Info *qm) {
    qm->service_rate = data_rate;
    const Objid qos_row = ip_qos_info_row(iface_index);
    char profile_name[PRIMC_TEXT_SIZE] = "";
    int scheme = 0, buffer_size = 0;
    prim_ima_obj_attr_get(qos_row, "Queuing Profile", profile_name);
    prim_ima_obj_attr_get(qos_row, "Queuing Scheme", &scheme);
    prim_ima_obj_attr_get(qos_row, "Buffer Size", &buffer_size);
    qm->buffer_capacity = (double)buffer_size;
    // The scheme selects the category first, so the same profile name may stand for different
    // profiles under different schemes.
    const char *category = ip_qos_scheme_category(scheme);
    if (category == NULL) ip_qos_fatal("No Queuing scheme has been chosen");
    IpT_Qos_Profile *profile = (IpT_Qos_Profile *)nmu_data_def_entry_access(category, profile_name);
    if (profile == NULL)
        ip_qos_fatal("The entry name in the sub-attribute 'Queuing Profile' of 'IP QoS Information' doesn't exist.");
    // The profile must be stored before the queues are created, because ip_qos_queues_create takes
    // the number of queues from qm->profile.
    qm->profile = profile;
    ip_qos_queues_create(qm);
    if (scheme == IpC_Qos_Scheme_Wfq) {
        // The sum starts from zero here, so an earlier value in qm does not leak into it. Weights
        // 10, 20 and 30 give a total of 60.
        qm->weight_total = 0.0;
        for (int i = 0; i < profile->num_queues; i++) qm->weight_total += profile->queue_params[i]->weight;
    }
}

void ip_qos_with_rsvp_info_assign(int iface_index, double data_rate, NmuT_Qm_Info *qm) {
    const Objid qos_row = ip_qos_info_row(iface_index);
    int buffer_size = 0;
    prim_ima_obj_attr_get(qos_row, "Buffer Size", &buffer_size);
    qm->buffer_capacity = (double)buffer_size;
    Objid rsvp = PRIMC_OBJID_INVALID;
    double max_reservable = 0.0;
    prim_ima_obj_attr_get(qos_row, "RSVP Info", &rsvp);
    const Objid rsvp_row =
        rsvp != PRIMC_OBJID_INVALID ? prim_topo_child(rsvp, PRIMC_OBJTYPE_COMPOUND_ROW, 0) : PRIMC_OBJID_INVALID;
    // Without an "RSVP Info" row the reservable share stays 0, so the single queue gets weight 100
    // and the whole buffer.
    if (rsvp_row != PRIMC_OBJID_INVALID) prim_ima_obj_attr_get(rsvp_row, "Max Reservable Bandwidth", &max_reservable);
    qm->service_rate = data_rate;
    const double unreserved = 100.0 - max_reservable;
    IpT_Qos_Profile *profile = ip_qos_profile_create("RSVP queue", 1, 1);
    // With 75 percent reservable and a buffer of 1001 bytes, unreserved is 25: the weight is 25,
    // the byte count 50000, and the maximum size 250.25 cut to 250.
    ip_qos_queue_set(profile, 0, unreserved, (int)(unreserved * 200000.0 / 100.0),
                     (double)(int)(unreserved * buffer_size / 100.0));
    /* Every field a wildcard: no datagram matches it, so all go to queue 0. */
    ip_qos_match_append(profile, 0, IpC_Qos_Any, IpC_Qos_Any, IpC_Qos_Any, IpC_Qos_Any);
    qm->profile = profile;
    ip_qos_queues_create(qm);
}

IpT_Qos_Classify_Result ip_qos_tos_classifier_obtain(Packet *dgram, NmuT_Qm_Info *qm, void *flag) {
    IpT_Dgram_Fields *header;
    IpT_Qos_Classify_Result r = ip_qos_key_get(dgram, &header);
    int *warned = (int *)flag;
    const PrgT_List *criteria = qm->profile->match_list;
    // Later criteria win. If criterion 0 asks for ToS 4 and criterion 1 for protocol 17, a UDP
    // datagram of ToS 4 takes the queue of criterion 1.
    for (int i = prim_prg_list_size(criteria) - 1; i >= 0; i--) {
        const IpT_Qos_Match_Info *m = (const IpT_Qos_Match_Info *)prim_prg_list_access(criteria, i);
        if (ip_qos_criterion_matches(m, &r)) {
            r.queue_index = m->queue_index;
            return r;
        }
        // Reached only for a criterion that did not match. The warning is due when that criterion
        // names a port and the datagram is a fragment, whose ports are unknown; a match found
        // earlier in the walk returns before it.
        if (warned != NULL && *warned == 0 && header != NULL && header->frag != 0 &&
            (m->src_port != IpC_Qos_Any || m->dest_port != IpC_Qos_Any)) {
            wfqnl_protwarn_missing_port(prim_pk_id(dgram), prim_pk_tree_id(dgram));
            *warned = 1;
        }
    }
    return r;
}

IpT_Qos_Classify_Result ip_qos_fifo_classifier_obtain(Packet *dgram, NmuT_Qm_Info *, void *) {
    IpT_Dgram_Fields *header;
    return ip_qos_key_get(dgram, &header);
}

Packet *ip_qos_application_type_get(Packet *dgram, const IpT_Dgram_Fields *header, int *src_port, int *dest_port) {
    *src_port = IpC_Qos_Any;
    *dest_port = IpC_Qos_Any;
    // Both ports are already wildcards here, so a fragment or a datagram without data returns with
    // them unknown. That is a normal outcome, whereas a data field that is set but cannot be read
    // ends the run.
    if (header->frag != 0 || !prim_pk_nfd_is_set(dgram, IpC_Dgram_Data_Field)) return dgram;
    Packet *segment = NULL;
    if (!prim_pk_nfd_access(dgram, IpC_Dgram_Data_Field, &segment) || segment == NULL)
        ip_qos_fatal("Unable to get data from packet.");
    if (header->protocol == 6)
        ip_qos_ports_read<TcpT_Seg_Fields>(segment, TcpC_Seg_Fields_Field, src_port, dest_port);
    else if (header->protocol == 17)
        ip_qos_ports_read<UdpT_Dgram_Fields>(segment, UdpC_Dgram_Fields_Field, src_port, dest_port);
    return dgram;
}

// Each rule is a token bucket with debt: matching datagrams earn credit for the time passed, spend
// it by size, and may borrow up to the excess burst. A rule that neither transmits nor drops hands
// the datagram to the next one.
int Ip_Qos_Car_Policy_Limit(Packet *dgram, int iface_index, IpT_Car_Profile *profile, IpT_Car_State *states) {
    IpT_Dgram_Fields *f = NULL;
    if (!prim_pk_nfd_access(dgram, IpC_Dgram_Fields_Field, &f) || f == NULL)
        ip_qos_fatal("Unable to get the packet field");
    const double size = (double)prim_pk_total_size_get(dgram);
    // The ToS is copied before the loop, so rules are matched against the value on arrival even
    // after an earlier rule has rewritten the header.
    const int tos = f->tos;
    int src_port, dest_port;
    ip_qos_application_type_get(dgram, f, &src_port, &dest_port);
    const double now = prim_sim_time();
    for (int i = 0; i < profile->num_rules; i++) {
        const IpT_Car_Rule *rule = &profile->rules[i];
        IpT_Car_State *s = &states[i];
        // This comes before the criteria are tested, so a port rule that would fail on ToS or
        // interface also triggers the warning. The writer's once-flag limits the entries.
        if (rule->port != IpC_Qos_Any && f->frag != 0)
            carnl_protwarn_pk_fragmented(prim_pk_id(dgram), prim_pk_tree_id(dgram));
        if (!(rule->tos == IpC_Qos_Any || rule->tos == tos) ||
            !(rule->incoming_iface == IpC_Qos_Any || rule->incoming_iface == iface_index) ||
            !(rule->port == IpC_Qos_Any || rule->port == src_port || rule->port == dest_port))
            continue;
        // Only a matching rule is refilled. A skipped rule keeps its old update time, so its
        // credit for the whole interval is added at its next match.
        s->tokens += rule->committed_rate * (now - s->last_update_time);
        s->last_update_time = now;
        // New credit pays off debt first, leaving either the tokens or the debt at zero. Credit
        // 500 against a debt of 1000 leaves debt 500 and no tokens.
        if (s->actual_debt > 0.0) {
            if (s->tokens >= s->actual_debt) {
                s->tokens -= s->actual_debt;
                s->actual_debt = 0.0;
            } else {
                s->actual_debt -= s->tokens;
                s->tokens = 0.0;
            }
        }
        // The cap follows the repayment, so debt is paid from the full credit. With a burst of
        // 8000, credit 10000 and debt 3000 leave 7000; capping first would leave 5000.
        if (s->tokens > rule->normal_burst) s->tokens = rule->normal_burst;
        bool conforms;
        if (size < s->tokens) {
            s->tokens -= size;
            conforms = true;
        } else {
            // With bursts 8000 and 12000 the limit is 4000. Size 6000 against 5000 tokens borrows
            // 1000 and conforms. A size equal to the tokens, without earlier debt, gives a new
            // debt of 0.
            const double new_debt = s->actual_debt + size - s->tokens;
            const double limit = rule->excess_burst - rule->normal_burst;
            if (new_debt > limit || s->compounded_debt > limit) {
                // Only the compounded debt is forgiven when a datagram exceeds; the actual debt
                // stays and must still be repaid by later credit.
                s->compounded_debt = 0.0;
                conforms = false;
            } else {
                s->tokens = 0.0;
                s->actual_debt = new_debt;
                // The compounded debt adds up the whole outstanding debt at each borrowing. Debts
                // of 1000 and then 3500 make 4500, so with a limit of 4000 the next datagram that
                // needs to borrow exceeds, whatever its size.
                s->compounded_debt += new_debt;
                conforms = true;
            }
        }
        if (conforms) {
            if (rule->conform_tos != IpC_Qos_Any) f->tos = rule->conform_tos;
            if (rule->conform_action == IpC_Car_Action_Transmit) return 0;
        } else {
            if (rule->exceed_tos != IpC_Qos_Any) f->tos = rule->exceed_tos;
            if (rule->exceed_action == IpC_Car_Action_Drop) return 1;
            if (rule->exceed_action == IpC_Car_Action_Transmit) return 0;
        }
    }
    // Reached when no rule matched or each matching rule passed the datagram on; it then goes
    // through, with the ToS last written to it.
    return 0;
}
