/*
 * gna_profile_mgr.cpp: the profile manager (gna_profile_mgr.h).
 *
 * Every pending start, close and the profile's end is a record of the
 * dispatch table "Application records"; its key is the code of the self
 * interrupt that carries it. A start record becomes the close record of
 * the same run. Whenever a start or close falls exactly on the profile's
 * end, the end interrupt is cancelled and scheduled again, so that it
 * comes after them.
 *
 * Trace label "gna_profile" (only while the kernel's debugging is on).
 */
#include "gna_profile_mgr.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "application_config.h"
#include "nmu_dist_support.h"
#include "tpal_app_support.h"

namespace {

using Sv = GnaT_Profile_Mgr_Sv;
using Tv = SimT_Fsm_No_Temps;

// The transition rows and the states table below refer to these values, and init must stay the
// first, since it is the model's initial state.
enum { St_Init, St_Idle, St_Spawn, St_Close, St_End };

/* The time after its start at which a handed-over profile's manager ends. */
const double gna_prof_mgr_remote_life = 0.0001;
/* Repetitions to come of a row whose "Number of Repetitions" is unlimited. */
const int gna_prof_mgr_unlimited = 2147483646;

// Spawning indexes this table directly with the row's application_type, so the order has to follow
// the GnaC_App_ codes from GnaC_App_Database to GnaC_App_Custom. A new type needs its entry here
// and a wider range check in spawn_enter.
const char *const gna_prof_mgr_models[] = {
    "gna_database_mgr", "gna_email_mgr",         "gna_ftp_mgr",           "gna_http_mgr",   "gna_rlogin_mgr",
    "gna_print_mgr",    "gna_video_calling_mgr", "gna_voice_calling_mgr", "gna_custom_mgr",
};

// The label is looked up only when debugging is on, because the first operand cuts the test short.
// Each handler asks once and passes the answer on as trace.
int gna_prof_mgr_trace(void) { return prim_sim_debug() && prim_prg_odb_ltrace_active("gna_profile"); }

/* One trace line, major or minor. */
void gna_prof_mgr_print(bool major, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void gna_prof_mgr_print(bool major, const char *fmt, ...) {
    // A longer line is cut to this buffer by vsnprintf, which still terminates it.
    char line[PRIMC_TEXT_SIZE * 2];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (major)
        prim_prg_odb_print_major(line, (const char *)NULL);
    else
        prim_prg_odb_print_minor(line, (const char *)NULL);
}

GnaT_App_Instance *gna_prof_mgr_app(const Sv *sv, int index) {
    return sv->profile_info_ptr->application_instances[index];
}
const char *gna_prof_mgr_app_name(const GnaT_App_Instance *app) { return app->application_row->application->name; }

// Files a new record and hands back its table key, which the caller then uses as interrupt code.
// From here on the table holds the record: close_enter removes and frees it after its run, and
// gna_prof_mgr_free frees what is left. A record may therefore be filed without ever being
// scheduled.
GnaT_Prof_App_Record *gna_prof_mgr_record_file(Sv *sv, int action, int index, int repetitions, int *key) {
    auto *rec = static_cast<GnaT_Prof_App_Record *>(prim_prg_mem_alloc(sizeof(GnaT_Prof_App_Record)));
    rec->action = action;
    rec->instance_index = index;
    rec->repetitions_to_come = repetitions;
    *key = nmu_dt_item_insert(sv->app_record_handle, rec);
    return rec;
}

/* A start or close at the profile's end comes before the end. */
void gna_prof_mgr_end_after(Sv *sv, double time) {
    // The exact comparison is meant: only events of the same instant compete for order. With the
    // end at 100 and a start just scheduled for 100, the end was scheduled first and would be
    // delivered first, which would destroy the process before the start.
    if (time != sv->profile_death_time) return;
    prim_ev_cancel(sv->ending_event_handle);
    // The cancelled event's handle is of no further use, so the new one replaces it for the next
    // call.
    sv->ending_event_handle = prim_intrpt_schedule_self(sv->profile_death_time, sv->end_key);
}

/* Schedules the event of key at time: it becomes the instance's end key
 * when it is not earlier than the instance's end time. */
void gna_prof_mgr_event_schedule(Sv *sv, GnaT_App_Instance *app, int key, double time) {
    // Equality counts too, because of two events at the same time the one scheduled later is
    // delivered later. If key 4 ends at 50 and key 7 is then scheduled for 50, key 7 becomes the
    // end key.
    if (time >= app->end_time) {
        app->end_key = key;
        app->end_time = time;
    }
    prim_intrpt_schedule_self(time, key);
    gna_prof_mgr_end_after(sv, time);
}

/* ---- init ---- */

void init_enter(Sv *sv, Tv *) {
    const int trace = gna_prof_mgr_trace();
    const double f = app_support_traffic_scaling_factor_get();
    // The factor is split into one partial share and whole shares. A factor of 2.3 gives three
    // managers, with 0.3, 1.0 and 1.0; a factor of 2.0 gives two with 1.0 each. A factor of 0
    // gives a count of 0, so a start creates no manager.
    sv->int_traffic_growth_factor = (int)std::floor(f);
    sv->fraction_traffic_growth_factor = f - std::floor(f);
    if (sv->fraction_traffic_growth_factor > 0.0)
        sv->int_traffic_growth_factor++;
    else
        sv->fraction_traffic_growth_factor = 1.0;

    sv->shared_memory_ptr = prim_pro_parmem_access();
    // The cell holds a pointer to the instance. The cell itself is freed at the profile's end, the
    // instance is not.
    sv->profile_info_ptr = *static_cast<GnaT_Profile_Instance **>(sv->shared_memory_ptr);
    GnaT_Profile_Instance *profile = sv->profile_info_ptr;
    sv->app_record_handle = nmu_dt_table_create("Application records", 50);
    sv->profile_invoked_remotely = profile->invoked_remotely;
    sv->profile_name =
        static_cast<char *>(prim_prg_mem_copy_create(profile->profile_name, std::strlen(profile->profile_name) + 1));
    if (trace) {
        gna_prof_mgr_print(true, "%s Profile Manager is Created at t = %f", sv->profile_name, prim_sim_time());
        gna_prof_mgr_print(false, "%s Profile Manager Duration = %f", sv->profile_name, profile->run_duration);
    }

    // The end has to be filed and scheduled before the applications: scheduling a start compares
    // it with profile_death_time and may move the end event, which needs end_key and
    // ending_event_handle.
    gna_prof_mgr_record_file(sv, GnaC_Prof_Action_End, -1, -1, &sv->end_key);
    sv->profile_death_time =
        prim_sim_time() + (sv->profile_invoked_remotely == 1 ? gna_prof_mgr_remote_life : profile->run_duration);
    sv->ending_event_handle = prim_intrpt_schedule_self(sv->profile_death_time, sv->end_key);

    // Leaving early here, or in the two cases below where nothing is started, still leaves the end
    // interrupt pending, so the process cleans up and destroys itself at its end time.
    if (profile->application_instance_count <= 0) {
        if (trace) gna_prof_mgr_print(true, "No Applications are defined in %s Profile", sv->profile_name);
        return;
    }
    // A handed-over row gets a single manager with a full share, whatever the scaling factor
    // computed above.
    if (sv->profile_invoked_remotely == 1) {
        sv->int_traffic_growth_factor = 1;
        sv->fraction_traffic_growth_factor = 1.0;
        /* The handed-over row is the instance with that row index. */
        int found = -1;
        // The loop stops at the first match. The position in the array and the row index can
        // differ, and the rest of the code works with the position.
        for (int i = 0; i < profile->application_instance_count && found < 0; ++i)
            if (profile->application_instances[i]->row_index == profile->application_row_index) found = i;
        char line[PRIMC_TEXT_SIZE * 2];
        if (found < 0) {
            std::snprintf(line, sizeof line,
                          "Profile Manager: handed-over row %d of profile %s has no application; nothing is started.",
                          profile->application_row_index, sv->profile_name);
            prim_sim_message(line, "");
            return;
        }
        if (gna_prof_mgr_app(sv, found)->application_row->application->application_type != GnaC_App_Custom) {
            std::snprintf(line, sizeof line,
                          "Profile Manager: handed-over row %d of profile %s is not a custom application; nothing is "
                          "started.",
                          profile->application_row_index, sv->profile_name);
            prim_sim_message(line, "");
            return;
        }
        gna_prof_mgr_app_first_start_schedule(sv, found, trace);
        return;
    }
    const int n = profile->application_instance_count;
    switch (profile->profile_description->operation_mode) {
    case 0: {
        sv->unstarted_application_list = prim_prg_list_create();
        for (int i = 0; i < n; ++i) {
            int *cell = static_cast<int *>(prim_prg_mem_alloc(sizeof(int)));
            *cell = i;
            // Inserting at the head reverses the order: three rows give the list 2, 1, 0, with row
            // 0 at the tail.
            prim_prg_list_insert(sv->unstarted_application_list, cell, PRGC_LISTPOS_HEAD);
        }
        // The list has at least one entry here, as an empty profile has already returned, so the
        // choice cannot be -1.
        const int first = gna_prof_mgr_random_app_choose(sv);
        if (trace)
            gna_prof_mgr_print(false, "Serial Random Operationn Mode: Schedule %s Application",
                               gna_prof_mgr_app_name(gna_prof_mgr_app(sv, first)));
        gna_prof_mgr_app_first_start_schedule(sv, first, trace);
        break;
    }
    case 1:
        if (trace)
            gna_prof_mgr_print(false, "Serial Ordered Operation Mode: Schedule %s Application",
                               gna_prof_mgr_app_name(gna_prof_mgr_app(sv, 0)));
        gna_prof_mgr_app_first_start_schedule(sv, 0, trace);
        break;
    case 2:
        if (trace) gna_prof_mgr_print(false, "Simultaneous Operation Mode: Schedule All Applications");
        // All rows start independently of one another, each at its own offset, so no row waits for
        // another's last close.
        for (int i = 0; i < n; ++i) gna_prof_mgr_app_first_start_schedule(sv, i, trace);
        break;
    default:
        prim_sim_end("Profile Manager: Unknown operation mode", NULL, NULL, NULL);
    }
}

/* ---- idle ---- */

void idle_exit(Sv *sv, Tv *) {
    // The code and its record are fetched once on leaving idle. The transition conditions,
    // spawn_enter and close_enter all work from these two variables.
    sv->app_key = prim_intrpt_code();
    sv->application_record_ptr =
        static_cast<GnaT_Prof_App_Record *>(nmu_dt_item_info_get(sv->app_record_handle, sv->app_key));
}

// A code without a record makes all three conditions false, and the state machine goes back to
// idle without doing anything.
bool is_action(const Sv *sv, int action) {
    return sv->application_record_ptr != NULL && sv->application_record_ptr->action == action;
}
bool is_spawn(const Sv *sv, const Tv *) { return is_action(sv, GnaC_Prof_Action_Spawn); }
bool is_close(const Sv *sv, const Tv *) { return is_action(sv, GnaC_Prof_Action_Close); }
bool is_end(const Sv *sv, const Tv *) { return is_action(sv, GnaC_Prof_Action_End); }

/* ---- spawn ---- */

void spawn_enter(Sv *sv, Tv *) {
    const int trace = gna_prof_mgr_trace();
    GnaT_Prof_App_Record *rec = sv->application_record_ptr;
    GnaT_Profile_Instance *profile = sv->profile_info_ptr;
    GnaT_App_Instance *app = gna_prof_mgr_app(sv, rec->instance_index);
    const GnaT_Profile_App_Row *row = app->application_row;
    const double now = prim_sim_time();
    const bool remote = sv->profile_invoked_remotely == 1;
    /* 1 */
    if (trace)
        gna_prof_mgr_print(true, "%s Profile Spawns %s Application at t = %f", sv->profile_name,
                           gna_prof_mgr_app_name(app), now);
    app->profile_name = profile->profile_name;
    /* 2 */
    const int type = row->application->application_type;
    // This check also guards the index into gna_prof_mgr_models further down.
    if (type < GnaC_App_Database || type > GnaC_App_Custom)
        prim_sim_end("Profile_mgr: The Application to spawn is unknown", NULL, NULL, NULL);
    /* 3, 4 */
    if (!remote) {
        // A row without a duration runs until the profile's end.
        double duration = row->duration == NULL ? sv->profile_death_time - now : nmu_dist_outcome(row->duration);
        const double close = now + duration;
        // Concurrent runs can close out of order. If one run closes at 80 and a later, shorter one
        // at 50, the end key stays with the first, and the close at 50 is not taken for the last.
        if (close >= app->end_time) {
            app->end_key = sv->app_key;
            app->end_time = close;
        }
        // The close is scheduled only if it falls within the profile. With the end at 100, a run
        // started at 90 for 30 would close at 120: no close is scheduled, and the managers are
        // told a duration of 10. Its record then waits in the table for gna_prof_mgr_free.
        if (close <= sv->profile_death_time) {
            prim_intrpt_schedule_self(close, sv->app_key);
            gna_prof_mgr_end_after(sv, close);
        } else {
            duration = sv->profile_death_time - now;
        }
        app->run_duration = duration;
    } else {
        app->run_duration = profile->run_duration;
        prim_intrpt_schedule_self(profile->run_duration, sv->app_key);
    }
    /* 5 */
    if (trace) gna_prof_mgr_print(false, "%s Application duration = %f", gna_prof_mgr_app_name(app), app->run_duration);
    // The close interrupt carries the same key, so the action has to change before control returns
    // to idle. Even a run of zero length is then dispatched to close and not spawned a second
    // time.
    rec->action = GnaC_Prof_Action_Close;
    /* 6 */
    app->repetition_count = remote ? profile->application_repetition_index : rec->repetitions_to_come;
    /* 7 */
    for (int j = 0; j < sv->int_traffic_growth_factor; ++j) {
        // The managers of the other types are all invoked with the same instance, and this field
        // is rewritten before each invocation. A manager sees its own share only until the next
        // pass of the loop.
        app->traffic_scaling_factor = j == 0 ? sv->fraction_traffic_growth_factor : 1.0;
        const Prohandle manager = prim_pro_create(gna_prof_mgr_models[type], NULL);
        if (type != GnaC_App_Custom) {
            prim_pro_invoke(manager, app);
        } else if (!remote) {
            // Each custom manager gets a copy because its repetition_count is replaced by a
            // running global index, different for each manager. The shared instance keeps the real
            // repetition count. The copy is shallow, so the pointers in it still lead to the same
            // row and names.
            auto *copy = static_cast<GnaT_App_Instance *>(prim_prg_mem_copy_create(app, sizeof(GnaT_App_Instance)));
            copy->repetition_count = global_custom_mgr_index;
            copy->remote_flag = 0;
            prim_pro_invoke(manager, copy);
            global_custom_mgr_index++;
        } else {
            // A handed-over application passes the instance itself, so repetition_count keeps the
            // index taken from the profile.
            app->remote_flag = 1;
            prim_pro_invoke(manager, app);
        }
    }
    /* 8 */
    if (row->repetition_pattern == 1 && !remote && rec->repetitions_to_come != 0) {
        int key = 0;
        // The next run is filed while this one starts, so runs of a concurrent row may overlap,
        // and the inter-repetition time counts from start to start. The current record keeps its
        // own count, as the new one gets the reduced number.
        gna_prof_mgr_record_file(sv, GnaC_Prof_Action_Spawn, rec->instance_index, rec->repetitions_to_come - 1, &key);
        const double next = now + nmu_dist_outcome(row->inter_repetition_time);
        // A repetition after the profile's end is dropped. The end key is left alone, so the
        // latest close can still be recognised as the last.
        if (next <= sv->profile_death_time) {
            if (trace)
                gna_prof_mgr_print(false,
                                   "Concurrent Repeatability: Schedule next iteration of %s Application for t= %f",
                                   gna_prof_mgr_app_name(app), next);
            // The pending start also competes for the end key. If the latest close is at 80 and
            // the next start at 90, the key moves to that start, and the close at 80 does not pass
            // for the last while a run is still to come.
            gna_prof_mgr_event_schedule(sv, app, key, next);
        }
    }
}

/* ---- close ---- */

void close_enter(Sv *sv, Tv *) {
    const int trace = gna_prof_mgr_trace();
    GnaT_Prof_App_Record *rec = sv->application_record_ptr;
    // A handed-over run has neither repetitions nor a following row here, so its close only
    // disposes of the record.
    if (sv->profile_invoked_remotely != 1) {
        GnaT_App_Instance *app = gna_prof_mgr_app(sv, rec->instance_index);
        const GnaT_Profile_App_Row *row = app->application_row;
        const double now = prim_sim_time();
        if (trace)
            gna_prof_mgr_print(true, "%s Profile Close %s Application at t = %f", sv->profile_name,
                               gna_prof_mgr_app_name(app), now);
        bool last = false;
        if (row->repetition_pattern == 0) {
            if (rec->repetitions_to_come != 0) {
                int key = 0;
                gna_prof_mgr_record_file(sv, GnaC_Prof_Action_Spawn, rec->instance_index, rec->repetitions_to_come - 1,
                                         &key);
                // In a serial row the inter-repetition time counts from the close of one run to
                // the start of the next, so its runs do not overlap.
                const double next = now + nmu_dist_outcome(row->inter_repetition_time);
                // The row is tested rather than the count, because an unlimited row carries a
                // large ordinary number. A limited row may repeat at one instant, since its count
                // runs down to 0.
                if (next == now && app->run_duration == 0.0 && row->number_of_repetitions == NULL) {
                    /* An unlimited run of no length followed at once by the
                     * next would repeat without end at this instant. */
                    char line[PRIMC_TEXT_SIZE * 2];
                    std::snprintf(line, sizeof line,
                                  "Profile %s: application %s repeats without end at t = %f; further repetitions are "
                                  "not started.",
                                  sv->profile_name, gna_prof_mgr_app_name(app), now);
                    prim_sim_message(line, "");
                } else if (next <= sv->profile_death_time) {
                    if (trace)
                        gna_prof_mgr_print(false, "Serial Repeatability: Schedule next iteration of %s Application",
                                           gna_prof_mgr_app_name(app));
                    // The end key needs no upkeep here: a serial row recognises its last run by a
                    // count of 0.
                    prim_intrpt_schedule_self(next, key);
                    gna_prof_mgr_end_after(sv, next);
                }
            } else {
                last = true;
            }
        } else {
            // For overlapping runs a count of 0 is not enough, as an earlier run may close later.
            // The key noted for the latest event decides instead.
            last = sv->app_key == app->end_key;
        }
        if (last) {
            if (trace)
                gna_prof_mgr_print(false, "This was the last iteration of %s Application", gna_prof_mgr_app_name(app));
            // The next row is scheduled while this record is still filed: its instance_index is
            // needed, and the new record cannot receive the key that is still in use.
            gna_prof_next_app_row_schedule(sv, rec->instance_index, trace);
        }
    }
    nmu_dt_item_remove(sv->app_record_handle, sv->app_key);
    prim_prg_mem_free(rec);
    sv->application_record_ptr = NULL;
}

/* ---- end ---- */

void gna_prof_mgr_free(Sv *sv) {
    // Both end_enter and the model's release procedure come here. The pointers are cleared as they
    // are freed, and the table and list are tested first, since the process may not have created
    // them.
    prim_prg_mem_free(sv->shared_memory_ptr);
    sv->shared_memory_ptr = NULL;
    if (sv->app_record_handle != NULL) {
        /* The end record and every start or close never delivered. */
        PrgT_List *keys = nmu_dt_inuse_keys_list_get(sv->app_record_handle);
        const int n = prim_prg_list_size(keys);
        // The records are freed one by one through their keys before the table goes, because the
        // table holds the only way to reach those that were never delivered.
        for (int i = 0; i < n; ++i) {
            const auto *key = static_cast<const NmuT_Dt_Key *>(prim_prg_list_access(keys, i));
            prim_prg_mem_free(nmu_dt_item_info_get(sv->app_record_handle, *key));
        }
        nmu_dt_table_destroy(sv->app_record_handle);
        sv->app_record_handle = NULL;
    }
    if (sv->unstarted_application_list != NULL) {
        // Rows that were never drawn still have their int cells in the list, so these are freed
        // before the list itself.
        prim_prg_list_free(sv->unstarted_application_list);
        prim_prg_list_destroy(sv->unstarted_application_list);
        sv->unstarted_application_list = NULL;
    }
    prim_prg_mem_free(sv->profile_name);
    sv->profile_name = NULL;
}

// The trace line has to come before the cleanup, which frees the profile name it prints. Pending
// self interrupts are cleared after it, since their keys no longer lead to records.
void end_enter(Sv *sv, Tv *) {
    if (gna_prof_mgr_trace())
        gna_prof_mgr_print(true, "%s Profile Manager Destroyed at t = %f", sv->profile_name, prim_sim_time());
    gna_prof_mgr_free(sv);
    prim_intrpt_clear_self();
    prim_pro_destroy(prim_pro_self());
}

void gna_prof_mgr_diag(Sv *) {}

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_idle_tr[] = {{nullptr, nullptr, St_Idle}};
// A record has one action, so at most one of the three conditions holds. The row without a
// condition takes the codes that match none.
constexpr Tr idle_tr[] = {{is_spawn, nullptr, St_Spawn},
                          {is_close, nullptr, St_Close},
                          {is_end, nullptr, St_End},
                          {nullptr, nullptr, St_Idle}};
// One run passes through idle, spawn, idle, close and back to idle. The forced states go straight
// on, so the process waits for interrupts in idle alone.
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Init, "init", SimC_Fsm_Forced, init_enter, nullptr, to_idle_tr},
    {St_Idle, "idle", SimC_Fsm_Unforced, nullptr, idle_exit, idle_tr},
    {St_Spawn, "spawn", SimC_Fsm_Forced, spawn_enter, nullptr, to_idle_tr},
    {St_Close, "close", SimC_Fsm_Forced, close_enter, nullptr, to_idle_tr},
    {St_End, "end", SimC_Fsm_Forced, end_enter, nullptr, to_idle_tr},
};
constexpr auto own_svars = SIM_FSM_FIELD_SVARS(Sv, GNA_PROFILE_MGR_FIELDS);
constexpr SimT_Fsm_Svar_Group svar_groups[] = {{0, own_svars}};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Init,
                                          .diag = gna_prof_mgr_diag,
                                          .release = gna_prof_mgr_free,
                                          .svars = svar_groups};

}  // namespace

void gna_prof_mgr_app_first_start_schedule(GnaT_Profile_Mgr_Sv *sv, int index, int trace) {
    GnaT_App_Instance *app = gna_prof_mgr_app(sv, index);
    const GnaT_Profile_App_Row *row = app->application_row;
    /* 1 */
    const int repetitions = row->number_of_repetitions == NULL
                                ? gna_prof_mgr_unlimited
                                : (int)std::trunc(nmu_dist_outcome(row->number_of_repetitions));
    /* 2 */
    int key = 0;
    // The count excludes the first run. A drawn number of 2.9 is cut to 2, and the records then
    // carry 2, 1 and 0, which makes three runs.
    gna_prof_mgr_record_file(sv, GnaC_Prof_Action_Spawn, index, repetitions, &key);
    app->end_key = 0;
    // With an end time of 0 the close of the first run takes over the end key, whatever its time.
    app->end_time = 0.0;
    /* 3 */
    double offset = 0.0;
    // A row without an offset gets one that lies beyond the profile's end and so does not start. A
    // handed-over row starts at once.
    if (sv->profile_invoked_remotely != 1)
        offset =
            row->start_time_offset == NULL ? sv->profile_death_time + 1.0 : nmu_dist_outcome(row->start_time_offset);
    // If the start falls after the end, its record stays filed without an interrupt. In a serial
    // profile the rows after it are not started either, as they are scheduled from a last close.
    const double start = prim_sim_time() + offset;
    /* 4, 5 */
    if (start > sv->profile_death_time) return;
    prim_intrpt_schedule_self(start, key);
    if (trace)
        gna_prof_mgr_print(false, "%s Application Start scheduled for t = %f", gna_prof_mgr_app_name(app), start);
    gna_prof_mgr_end_after(sv, start);
}

int gna_prof_mgr_random_app_choose(GnaT_Profile_Mgr_Sv *sv) {
    const int n = prim_prg_list_size(sv->unstarted_application_list);
    if (n <= 0) return -1;
    // With four entries the draw runs from 0 up to 3, and truncation gives position 0, 1 or 2.
    // With one entry the position is 0.
    const int p = (int)std::trunc(prim_dist_uniform((double)(n - 1)));
    // Removing the cell keeps a row from being drawn twice. The caller gets the plain index, so
    // the cell can be freed here.
    int *cell = static_cast<int *>(prim_prg_list_remove(sv->unstarted_application_list, p));
    const int index = *cell;
    prim_prg_mem_free(cell);
    return index;
}

void gna_prof_next_app_row_schedule(GnaT_Profile_Mgr_Sv *sv, int index, int trace) {
    switch (sv->profile_info_ptr->profile_description->operation_mode) {
    case 0: {
        const int next = gna_prof_mgr_random_app_choose(sv);
        if (next < 0) return;
        if (trace)
            gna_prof_mgr_print(false, "Serial Random Operation Mode: Schedule %s Application in another row",
                               gna_prof_mgr_app_name(gna_prof_mgr_app(sv, next)));
        gna_prof_mgr_app_first_start_schedule(sv, next, trace);
        return;
    }
    case 1:
        // After the last row nothing follows, and the process stays idle until the profile's end.
        if (index + 1 >= sv->profile_info_ptr->application_instance_count) return;
        if (trace)
            gna_prof_mgr_print(false, "Serial Ordered Operation Mode: Schedule %s Application in next row",
                               gna_prof_mgr_app_name(gna_prof_mgr_app(sv, index + 1)));
        gna_prof_mgr_app_first_start_schedule(sv, index + 1, trace);
        return;
    // In simultaneous mode init has already scheduled all rows, so the last close of one row
    // starts nothing.
    default:
        return;
    }
}

SIM_FSM_MODEL_EXPORT(gna_profile_mgr, model)
