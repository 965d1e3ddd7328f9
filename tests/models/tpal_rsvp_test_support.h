// tpal_rsvp_test_support.h: reservation profiles that a test makes for
// one run of the TPAL RSVP interface (tpal_intf_rsvp.h).
#pragma once

#include <sim_kernel.h>

#include <utility>
#include <vector>

#include "tpal_intf_rsvp.h"

namespace tprt {

// Profiles, their parts and sender lists of one run (the lists made in
// the run, destroyed at its end).
struct TestProfile {
    RsvpT_Tspec resv_tspec, retry_tspec;
    RsvpT_Profile_Flow resv, retry;
    RsvpT_Profile profile;
    std::vector<int> resv_ids, retry_ids;  // the senders' object ids
};

// Fills p: the reservation part {rate, size} for resv_ids, the retry part
// {20000, 10000} for retry_ids after retry_time (none when retry_ids is
// empty); its lists are made now.
inline void profile_make(TestProfile &p, double threshold, int style, RsvpT_Tspec resv, std::vector<int> resv_ids,
                         double retry_time, std::vector<int> retry_ids) {
    p.resv_tspec = resv;
    p.retry_tspec = {20000.0, 10000.0};
    p.resv_ids = std::move(resv_ids);
    p.retry_ids = std::move(retry_ids);
    p.resv = {&p.resv_tspec, prim_prg_list_create()};
    for (int &id : p.resv_ids) prim_prg_list_insert(p.resv.senders, &id, PRGC_LISTPOS_TAIL);
    p.retry = {&p.retry_tspec, prim_prg_list_create()};
    for (int &id : p.retry_ids) prim_prg_list_insert(p.retry.senders, &id, PRGC_LISTPOS_TAIL);
    p.profile = {threshold, style, &p.resv, retry_time, p.retry_ids.empty() ? nullptr : &p.retry};
}
inline void profile_free(TestProfile &p) {
    prim_prg_list_destroy(p.resv.senders);
    prim_prg_list_destroy(p.retry.senders);
}

}  // namespace tprt
