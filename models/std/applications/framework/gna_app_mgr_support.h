/*
 * gna_app_mgr_support.h: the schedule step the application managers that
 * hand each operation to a client of their own share (the FTP, email and
 * print managers), and the start line of every application manager.
 */
#ifndef GNA_APP_MGR_SUPPORT_H
#define GNA_APP_MGR_SUPPORT_H

#include <sim_kernel.h>

#include <cstdio>

#include "gna_app_records.h"

/* With the trace on, the manager's start: "Start of <kind> Manager at
 * <time>: profile <name>, row <index>, scaling <factor>" (the profile's
 * tests read a manager's start from it). */
inline void app_mgr_start_trace(bool trace, const char *kind, const GnaT_App_Instance *app) {
    if (!trace) return;
    char line[PRIMC_TEXT_SIZE * 2];
    std::snprintf(line, sizeof line, "Start of %s Manager at %f: profile %s, row %d, scaling %g", kind,
                  prim_sim_time(), app->profile_name != NULL ? app->profile_name : "", app->row_index,
                  app->traffic_scaling_factor);
    prim_prg_odb_print_major(line, (const char *)NULL);
}

/* Schedules the manager's next operation (self-interrupt code) at next
 * unless next is later than end_of_application. An operation exactly at
 * the end time comes first: the pending end (end_code, *ending_event_handle)
 * is cancelled and scheduled again behind it, its handle kept. Returns
 * whether the operation was scheduled. */
inline bool app_mgr_next_schedule(double next, int code, double end_of_application, Evhandle *ending_event_handle,
                                  int end_code) {
    if (next > end_of_application) return false;
    prim_intrpt_schedule_self(next, code);
    if (next == end_of_application) {
        prim_ev_cancel(*ending_event_handle);
        *ending_event_handle = prim_intrpt_schedule_self(end_of_application, end_code);
    }
    return true;
}

#endif /* GNA_APP_MGR_SUPPORT_H */
