/*
 * profile_config.cpp: the profile configuration process model and its
 * parsers (profile_config.h).
 *
 * Start-up: init1 (the first invocation) and init2 each schedule a self
 * interrupt at the current time; parse, entered on the second, creates the
 * application log handles and parses. parse is final. application_config
 * parses on its first zero-delay self interrupt, so at one start time its
 * descriptions are published before parse looks them up.
 *
 * Reads go through the read sites of gna_config_read.h (the row read from,
 * the compound it is a row of, the profile it belongs to), so that a line
 * that ends the run names where the bad value is. A profile joins the run's list as soon as
 * it is allocated and every distribution is stored in it as soon as it is
 * loaded, so the reset frees everything, also after a run that ended in
 * the middle of a profile.
 */
#include "profile_config.h"

#include <cstring>
#include <string>

#include "gna_config_read.h"
#include "gna_notif_log_support.h"
#include "nmu_data_def.h"
#include "nmu_dist_support.h"
#include "sim_fsm.h"
#include "sim_library.h"

namespace {

/* The special texts. */
const char *const gna_prof_none_text = "None";
const char *const gna_prof_never_text = "Never";
const char *const gna_prof_end_of_profile_text = "End of Profile";
const char *const gna_prof_end_of_simulation_text = "End of Simulation";
const char *const gna_prof_unlimited_text = "Unlimited";
/* What "None" repetitions load: no run after the first. */
const char *const gna_prof_no_repetitions_spec = "constant (0)";
/* The inter-repetition text that is refused as it stands. */
const char *const gna_prof_zero_interval_spec = "constant (0)";

/* ---- what the package holds for the run ---- */

PrgT_List *gna_prof_config_profiles = NULL; /* every profile made in the run, published or replaced */

void gna_prof_desc_free(GnaT_Profile_Desc *profile) {
    if (profile->application_rows != NULL) {
        for (int i = 0; i < profile->application_row_count; i++) {
            GnaT_Profile_App_Row *row = &profile->application_rows[i];
            nmu_dist_destroy(row->start_time_offset);
            nmu_dist_destroy(row->duration);
            nmu_dist_destroy(row->inter_repetition_time);
            nmu_dist_destroy(row->number_of_repetitions);
        }
        prim_prg_mem_free(profile->application_rows);
    }
    nmu_dist_destroy(profile->start_time);
    nmu_dist_destroy(profile->duration);
    nmu_dist_destroy(profile->inter_repetition_time);
    nmu_dist_destroy(profile->number_of_repetitions);
    prim_prg_mem_free(profile->name);
    prim_prg_mem_free(profile);
}

/* Frees the run's profiles: at the end of every run and before the next.
 * The data-definition database keeps only pointers to them. */
void gna_prof_config_reset(void) {
    if (gna_prof_config_profiles == NULL) return;
    while (prim_prg_list_size(gna_prof_config_profiles) > 0)
        gna_prof_desc_free(
            static_cast<GnaT_Profile_Desc *>(prim_prg_list_remove(gna_prof_config_profiles, PRGC_LISTPOS_TAIL)));
    prim_prg_list_destroy(gna_prof_config_profiles);
    gna_prof_config_profiles = NULL;
}
SIM_LIBRARY_RESET(gna_prof_config_reset);

/* Returns a new zero-filled profile of the run's. */
GnaT_Profile_Desc *gna_prof_desc_create(void) {
    if (gna_prof_config_profiles == NULL) gna_prof_config_profiles = prim_prg_list_create();
    auto *profile = static_cast<GnaT_Profile_Desc *>(prim_prg_mem_alloc(sizeof(GnaT_Profile_Desc)));
    prim_prg_list_insert(gna_prof_config_profiles, profile, PRGC_LISTPOS_TAIL);
    return profile;
}

/* ---- reading attributes ---- */

/* Reads go through gna_config_read.h; a site inside a profile names the
 * profile (NULL before its name is read). */
using GnaT_Prof_Read_Site = GnaT_Config_Read_Site;
typedef GnaT_Config_Text GnaT_Prof_Text;
static_assert(GnaC_Profile_Config_Text_Max == GnaC_Config_Text_Max, "the texts kept are those a read keeps");

GnaT_Prof_Read_Site gna_prof_site(Objid holder, const char *compound, const char *profile) {
    return GnaT_Prof_Read_Site{holder, compound, profile, GnaC_Config_Owner_Profile};
}

/* The distribution of a text attribute into *dist (stored at once, so the
 * reset frees it whatever follows): NULL when the text is special (NULL
 * for none), else the text loaded as it stands. The text stays in text. */
void gna_prof_dist_read(const GnaT_Prof_Read_Site &site, const char *attr, const char *special, NmuT_Dist_Handle **dist,
                        GnaT_Prof_Text &text) {
    gna_cfg_text_read(site, attr, text);
    *dist = special != NULL && strcmp(text, special) == 0 ? NULL : nmu_dist_load_from_string(text);
}

/* "Number of Repetitions" into *dist: "None" loads "constant (0)",
 * "Unlimited" gives NULL. Answers 1 for "Unlimited". */
int gna_prof_repetitions_read(const GnaT_Prof_Read_Site &site, NmuT_Dist_Handle **dist) {
    GnaT_Prof_Text text;
    gna_cfg_text_read(site, "Number of Repetitions", text);
    if (strcmp(text, gna_prof_unlimited_text) == 0) {
        *dist = NULL;
        return 1;
    }
    *dist = nmu_dist_load_from_string(strcmp(text, gna_prof_none_text) == 0 ? gna_prof_no_repetitions_spec : text);
    return 0;
}

/* ---- the zero-interval refusal ---- */

/* The distributions whose mean and variance the distribution package
 * computes from the arguments; any other name (also "scripted", whose file
 * decides) is never taken for a zero interval. */
const char *const gna_prof_computed_dist_names[] = {"constant",    "exponential", "normal", "poisson", "uniform",
                                                    "fast_normal", "chi_square",  "erlang", "weibull"};

/* 1 when an inter-repetition time draws nothing but 0: its text is
 * "constant (0)", or its distribution is one whose mean and variance are
 * both 0.0 ("constant(0)", "constant (0.0)", "uniform (0, 0)"). */
int gna_prof_interval_is_zero(const char *text, const NmuT_Dist_Handle *dist) {
    if (strcmp(text, gna_prof_zero_interval_spec) == 0) return 1;
    if (dist == NULL) return 0;
    for (const char *name : gna_prof_computed_dist_names)
        if (strcmp(dist->name, name) == 0)
            return nmu_dist_mean_compute(dist) == 0.0 && nmu_dist_variance_compute(dist) == 0.0;
    return 0;
}

/* Ends the run for something set to repeat itself concurrently, without
 * limit, at a zero interval (what_line: its line naming it). */
[[noreturn]] void gna_prof_endless_repetition_end(const std::string &what_line) {
    prim_sim_end("Configuration error in 'Profile Configuration' object", what_line.c_str(),
                 "unlimited number of times with an inter-repetition of zero", "This would lead to an unfinite loop.");
}

const char *const gna_prof_endless_repetition_tail = "' is set to repeat itself concurrently for an";

/* ---- application rows ---- */

/* Row row_index of the profile's "Applications" (compound applications)
 * into row. */
void gna_prof_app_row_parse(const GnaT_Profile_Desc *profile, Objid applications, int row_index,
                            GnaT_Profile_App_Row *row) {
    const GnaT_Prof_Read_Site site = gna_prof_site(gna_cfg_row(applications, row_index), "Applications", profile->name);
    GnaT_Prof_Text name;
    gna_cfg_text_read(site, "Name", name);
    if (strcmp(name, gna_prof_none_text) != 0) {
        row->application =
            static_cast<GnaT_App_Desc *>(nmu_data_def_entry_access(GnaC_App_Descriptions_Category, name));
        if (row->application == NULL) {
            /* The row keeps only its NULL application: no reader looks
             * further. */
            gna_missing_application_log_write(profile->name, name);
            return;
        }
    }
    GnaT_Prof_Text text;
    gna_prof_dist_read(site, "Start Time Offset", gna_prof_never_text, &row->start_time_offset, text);
    gna_prof_dist_read(site, "Duration", gna_prof_end_of_profile_text, &row->duration, text);
    /* In a serial profile an application lasting until the profile ends
     * keeps the rows after it from starting. */
    if (row->duration == NULL) {
        if (profile->operation_mode == GnaC_Profile_Serial_Ordered && row_index < profile->application_row_count - 1)
            gna_serial_ordered_appl_with_infinite_duration_log_write(profile->name, name);
        else if (profile->operation_mode == GnaC_Profile_Serial_Random && profile->application_row_count > 1)
            gna_serial_random_appl_with_infinite_duration_log_write(profile->name, name);
    }
    const GnaT_Prof_Read_Site repeat = gna_cfg_first_row_read(site, "Repeatability");
    GnaT_Prof_Text interval;
    gna_prof_dist_read(repeat, "Inter-repetition Time", NULL, &row->inter_repetition_time, interval);
    const int unlimited = gna_prof_repetitions_read(repeat, &row->number_of_repetitions);
    row->repetition_pattern = gna_cfg_number_read<int>(repeat, "Repetition Pattern");
    /* The profile manager would start the application's runs without end
     * at one instant. A "None" row never runs. */
    if (row->application != NULL && row->repetition_pattern == GnaC_Profile_Repeat_Concurrent && unlimited &&
        gna_prof_interval_is_zero(interval, row->inter_repetition_time))
        gna_prof_endless_repetition_end(std::string("Application '") + name + "' in profile '" + profile->name +
                                        gna_prof_endless_repetition_tail);
}

}  // namespace

/* ---- profiles ---- */

GnaT_Profile_Desc *gna_profile_desc_parser(Objid specification, int row_index) {
    GnaT_Prof_Read_Site site = gna_prof_site(gna_cfg_row(specification, row_index), "Profile Specification", NULL);
    GnaT_Profile_Desc *profile = gna_prof_desc_create();
    GnaT_Prof_Text text;
    gna_cfg_text_read(site, "Profile Name", text);
    profile->name = static_cast<char *>(prim_prg_mem_copy_create(text, strlen(text) + 1));
    site.owner = profile->name;
    profile->operation_mode = gna_cfg_number_read<int>(site, "Operation Mode");
    gna_prof_dist_read(site, "Start Time", NULL, &profile->start_time, text);
    gna_prof_dist_read(site, "Duration", gna_prof_end_of_simulation_text, &profile->duration, text);

    const GnaT_Prof_Read_Site repeat = gna_cfg_first_row_read(site, "Repeatability");
    const int unlimited = gna_prof_repetitions_read(repeat, &profile->number_of_repetitions);
    /* A profile that lasts until the end of the simulation cannot repeat. */
    if (unlimited && profile->duration == NULL) gna_profile_repetition_ignored_log_write(profile->name);
    profile->repetition_pattern = gna_cfg_number_read<int>(repeat, "Repetition Pattern");
    GnaT_Prof_Text interval;
    gna_prof_dist_read(repeat, "Inter-repetition Time", NULL, &profile->inter_repetition_time, interval);
    if (profile->repetition_pattern == GnaC_Profile_Repeat_Concurrent && unlimited &&
        gna_prof_interval_is_zero(interval, profile->inter_repetition_time))
        gna_prof_endless_repetition_end(std::string("Profile '") + profile->name + gna_prof_endless_repetition_tail);

    const Objid applications = gna_cfg_compound_read(site, "Applications");
    const int count = gna_cfg_row_count(applications);
    if (count > 0) {
        profile->application_rows =
            static_cast<GnaT_Profile_App_Row *>(prim_prg_mem_alloc(sizeof(GnaT_Profile_App_Row) * count));
        profile->application_row_count = count;
        for (int i = 0; i < count; i++) gna_prof_app_row_parse(profile, applications, i, &profile->application_rows[i]);
    }
    return profile;
}

void gna_profile_parser(void) {
    const Objid module = prim_id_self();
    const char *const attr = "Profile Specification";
    Objid specification = PRIMC_OBJID_INVALID;
    if (!gna_cfg_compound_find(gna_prof_site(module, attr, NULL), module, attr, &specification)) return;
    const int rows = gna_cfg_row_count(specification);
    for (int i = 0; i < rows; i++) {
        GnaT_Profile_Desc *profile = gna_profile_desc_parser(specification, i);
        nmu_data_def_entry_insert(GnaC_Profile_Descriptions_Category, profile->name, profile);
    }
}

/* ---- the process model ---- */

namespace {

#define PROFILE_CONFIG_FIELDS(F) F(Objid, my_objid) /* the module */

struct ProfileConfigSv {
    int fsm_position;  // the frame's position word, always first
    SIM_FSM_DECLARE_FIELDS(PROFILE_CONFIG_FIELDS)
};

/* The first invocation and the next: parsing waits for two self interrupts
 * at the start time, one more than the application configuration. */
void init1_enter(ProfileConfigSv *sv, SimT_Fsm_No_Temps *) {
    sv->my_objid = prim_id_self();
    prim_intrpt_schedule_self(prim_sim_time(), 0);
}

void init2_enter(ProfileConfigSv *, SimT_Fsm_No_Temps *) { prim_intrpt_schedule_self(prim_sim_time(), 0); }

void parse_enter(ProfileConfigSv *sv, SimT_Fsm_No_Temps *) {
    sv->my_objid = prim_id_self();
    gna_notification_log_init();
    gna_profile_parser();
}

enum { St_Init1, St_Init2, St_Parse };
using Tr = SimT_Fsm_Transition<ProfileConfigSv, SimT_Fsm_No_Temps>;
constexpr Tr init1_tr[] = {{nullptr, nullptr, St_Init2}};
constexpr Tr init2_tr[] = {{nullptr, nullptr, St_Parse}};
constexpr SimT_Fsm_State<ProfileConfigSv, SimT_Fsm_No_Temps> states[] = {
    {St_Init1, "init1", SimC_Fsm_Unforced, init1_enter, nullptr, init1_tr},
    {St_Init2, "init2", SimC_Fsm_Unforced, init2_enter, nullptr, init2_tr},
    {St_Parse, "parse", SimC_Fsm_Unforced, parse_enter, nullptr, {}},  // final
};
constexpr auto own_svars = SIM_FSM_FIELD_SVARS(ProfileConfigSv, PROFILE_CONFIG_FIELDS);
constexpr SimT_Fsm_Svar_Group svar_groups[] = {{0, own_svars}};
constexpr SimT_Fsm_Model<ProfileConfigSv, SimT_Fsm_No_Temps> model = {
    .states = states, .initial_state = St_Init1, .svars = svar_groups};

}  // namespace

SIM_FSM_MODEL_EXPORT(profile_config, model)
