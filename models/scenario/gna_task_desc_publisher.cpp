/*
 * gna_task_desc_publisher.cpp: the scenario's stand-in for the
 * configuration component that fills the data-definition category "Task
 * Descriptions", the tasks of custom applications, which the application
 * configuration looks up by the "Task Name" of each custom application row
 * and the custom application managers read.
 *
 * A module of this model (in a configuration node of its own, the node
 * model "task_config") reads its compound attribute "Task Descriptions",
 * one row per task (the defaults are the schema's, and the code falls back
 * to the same value when a row lacks an attribute):
 *   "Task Name"      text, "";
 *   "UBO Task File"  text, "" (none: a task of phases; with a file the
 *                    phases are not used);
 *   "Phases"         compound, one row per phase, in phase order:
 *     "Phase Name" "", "Dependency" "Independent", "Source" "",
 *     "Destination" "" (texts);
 *     "Init Time" "constant (0)", "Transaction Count" "constant (1)",
 *     "Request Generation Time" "constant (0)", "Request Size"
 *     "constant (0)", "Request Packet Count" "constant (1)", "Response
 *     Delay" "constant (0)", "Response Size" "constant (0)", "Response
 *     Packet Count" "constant (1)" (distribution texts);
 *     "Transaction Relation" 0, "End Marker Mode" 0, "Connection Limit" 1,
 *     "Connection Reuse" 0 (integers).
 * A dependency names earlier phases exactly as they are named, separated
 * by "," with no blank after the comma: the manager splits the text at ","
 * and compares the items as they stand.
 *
 * In its begin-simulation invocation (so before the application
 * configuration looks the tasks up, whatever the order of the nodes) it
 * builds one GnaT_Custom_Task_Desc per row (gna_custom_support.h) with
 * copies of the texts and its phases' records with their distributions
 * loaded (the three unused response entries NULL), and, once every row is
 * built, inserts each under its task name. The records, texts and
 * distributions are the module's and are freed when the run ends.
 *
 * The run ends with one message naming the module, the row and the
 * attribute for a task name that is empty or given twice, two phases of
 * one task with one name, an "End Marker Mode" outside 0 to 3, a
 * "Connection Limit" below 1 (a phase that does not reuse its connections
 * would queue every request and never issue one), a task with neither
 * phases nor a task file, a distribution text the loader refuses, a value
 * of the wrong kind and a text too long to be read whole. Whatever else the manager decides for
 * itself (an unknown dependency name, a destination that no node maps) is
 * published as written.
 *
 * States: init (forced: publishes) -> wait (unforced: nothing more).
 */
#include <string.h>

#include <string>

#include "gna_custom_support.h"
#include "nmu_data_def.h"
#include "nmu_dist_support.h"
#include "sim_fsm.h"

namespace {

const char *const gna_task_desc_category = "Task Descriptions";
const char *const gna_task_desc_attr = "Task Descriptions";
const char *const gna_task_phases_attr = "Phases";

struct GnaT_Task_Desc_Publisher_Sv {
    int fsm_position;
    PrgT_List *task_lptr; /* GnaT_Custom_Task_Desc *, owned, in row order */
};

using Sv = GnaT_Task_Desc_Publisher_Sv;
using Tv = SimT_Fsm_No_Temps;

/* The phase's distribution attributes, their defaults and their slots. */
const struct {
    const char *attr;
    const char *fallback;
    NmuT_Dist_Handle **(*slot)(GnaT_Custom_Phase_Desc *phase);
} gna_task_phase_dists[] = {
    {"Init Time", "constant (0)", [](GnaT_Custom_Phase_Desc *p) { return &p->req_params->init_time; }},
    {"Transaction Count", "constant (1)", [](GnaT_Custom_Phase_Desc *p) { return &p->req_params->transaction_count; }},
    {"Request Generation Time", "constant (0)",
     [](GnaT_Custom_Phase_Desc *p) { return &p->req_params->request_generation_time; }},
    {"Request Size", "constant (0)", [](GnaT_Custom_Phase_Desc *p) { return &p->req_params->request_size; }},
    {"Request Packet Count", "constant (1)",
     [](GnaT_Custom_Phase_Desc *p) { return &p->req_params->request_packet_count; }},
    {"Response Delay", "constant (0)", [](GnaT_Custom_Phase_Desc *p) { return &p->resp_params->response_delay; }},
    {"Response Size", "constant (0)", [](GnaT_Custom_Phase_Desc *p) { return &p->resp_params->response_size; }},
    {"Response Packet Count", "constant (1)",
     [](GnaT_Custom_Phase_Desc *p) { return &p->resp_params->response_packet_count; }},
};

/* The phase's integer attributes and their defaults. */
const struct {
    const char *attr;
    int fallback;
    int GnaT_Custom_Phase_Desc::*field;
} gna_task_phase_ints[] = {
    {"Transaction Relation", 0, &GnaT_Custom_Phase_Desc::transaction_relation},
    {"End Marker Mode", 0, &GnaT_Custom_Phase_Desc::end_marker_mode},
    {"Connection Limit", 1, &GnaT_Custom_Phase_Desc::connection_limit},
    {"Connection Reuse", 0, &GnaT_Custom_Phase_Desc::connection_reuse},
};

void task_publisher_release(Sv *sv) {
    if (sv->task_lptr == NULL) return;
    while (prim_prg_list_size(sv->task_lptr) > 0)
        gna_custom_task_desc_free(
            static_cast<GnaT_Custom_Task_Desc *>(prim_prg_list_remove(sv->task_lptr, PRGC_LISTPOS_HEAD)));
    prim_prg_list_destroy(sv->task_lptr);
    sv->task_lptr = NULL;
}

PRIM_NORETURN void task_publisher_error(Sv *sv, const std::string &line) {
    char node[PRIMC_NAME_SIZE] = "", module[PRIMC_NAME_SIZE] = "";
    prim_ima_obj_attr_text_get(prim_topo_parent(prim_id_self()), "name", node, sizeof node);
    prim_ima_obj_attr_text_get(prim_id_self(), "name", module, sizeof module);
    const std::string where = std::string("In the task description publisher ") + node + "." + module + ":";
    task_publisher_release(sv);
    prim_sim_end("Error in the task description publisher:", where.c_str(), line.c_str(), NULL);
}

/* Where a value was read: the task row, and the phase row within it (-1 for
 * the task's own attributes). */
struct GnaT_Task_Row_Site {
    int task_row;
    int phase_row;
    std::string of(const char *attr) const {
        std::string s = "Row " + std::to_string(task_row) + " of \"" + gna_task_desc_attr + "\"";
        if (phase_row >= 0) s += ", row " + std::to_string(phase_row) + " of \"" + gna_task_phases_attr + "\"";
        return s + ", \"" + attr + "\"";
    }
};

/* Returns a new copy of the text attribute attr of row, the fallback when
 * the row lacks it; a text too long for the buffer ends the run. */
char *task_publisher_text_read(Sv *sv, Objid row, const GnaT_Task_Row_Site &site, const char *attr,
                               const char *fallback) {
    char text[PRIMC_TEXT_SIZE];
    strcpy(text, fallback);
    if (prim_ima_obj_attr_exists(row, attr) && !prim_ima_obj_attr_text_get(row, attr, text, sizeof text))
        task_publisher_error(sv, site.of(attr) + " is not a text.");
    const size_t n = strlen(text);
    if (n + 1 >= sizeof text)
        task_publisher_error(sv, site.of(attr) + " is longer than " + std::to_string(sizeof text - 2) + " characters.");
    return static_cast<char *>(prim_prg_mem_copy_create(text, n + 1));
}

/* The integer attribute attr of row, the fallback when the row lacks it;
 * a value that is not an integer ends the run. */
int task_publisher_int_read(Sv *sv, Objid row, const GnaT_Task_Row_Site &site, const char *attr, int fallback) {
    int value = fallback;
    if (prim_ima_obj_attr_exists(row, attr) && !prim_ima_obj_attr_get(row, attr, &value))
        task_publisher_error(sv, site.of(attr) + " is not an integer.");
    return value;
}

/* The compound attribute attr of holder, PRIMC_OBJID_INVALID when absent. */
Objid task_publisher_compound(Objid holder, const char *attr) {
    Objid comp = PRIMC_OBJID_INVALID;
    if (prim_ima_obj_attr_exists(holder, attr)) prim_ima_obj_attr_get(holder, attr, &comp);
    return comp;
}

int task_publisher_row_count(Objid comp) {
    return comp != PRIMC_OBJID_INVALID ? prim_topo_child_count(comp, PRIMC_OBJTYPE_COMPOUND_ROW) : 0;
}

/* Fills phase (already in its task) from its row. */
void task_publisher_phase_read(Sv *sv, Objid row, const GnaT_Task_Row_Site &site, GnaT_Custom_Phase_Desc *phase) {
    phase->phase_name = task_publisher_text_read(sv, row, site, "Phase Name", "");
    phase->dependency = task_publisher_text_read(sv, row, site, "Dependency", GnaC_Custom_Dependency_Independent);
    phase->source = task_publisher_text_read(sv, row, site, "Source", "");
    phase->destination = task_publisher_text_read(sv, row, site, "Destination", "");
    phase->req_params = gna_custom_phase_req_params_create();
    phase->resp_params = gna_custom_phase_resp_params_create();
    for (const auto &d : gna_task_phase_dists) {
        char *text = task_publisher_text_read(sv, row, site, d.attr, d.fallback);
        const std::string dist_text = text;
        prim_prg_mem_free(text);
        if (!nmu_dist_text_valid(dist_text.c_str()))
            task_publisher_error(sv, site.of(d.attr) + ": \"" + dist_text + "\" is not a distribution.");
        *d.slot(phase) = nmu_dist_load_from_string(dist_text.c_str());
    }
    for (const auto &i : gna_task_phase_ints)
        phase->*i.field = task_publisher_int_read(sv, row, site, i.attr, i.fallback);
    if (phase->end_marker_mode < GnaC_Custom_End_Marker_Mode_Min ||
        phase->end_marker_mode > GnaC_Custom_End_Marker_Mode_Max)
        task_publisher_error(
            sv, site.of("End Marker Mode") + ": " + std::to_string(phase->end_marker_mode) + " is outside 0 to 3.");
    if (phase->connection_limit < 1)
        task_publisher_error(
            sv, site.of("Connection Limit") + ": " + std::to_string(phase->connection_limit) + " is below 1.");
}

/* Fills task (already in the module's list) from its row. */
void task_publisher_task_read(Sv *sv, Objid row, int index, GnaT_Custom_Task_Desc *task) {
    const GnaT_Task_Row_Site site{index, -1};
    task->task_name = task_publisher_text_read(sv, row, site, "Task Name", "");
    if (task->task_name[0] == '\0') task_publisher_error(sv, site.of("Task Name") + " is empty.");
    for (int i = 0; i < index; i++) {
        const auto *earlier = static_cast<const GnaT_Custom_Task_Desc *>(prim_prg_list_access(sv->task_lptr, i));
        if (strcmp(earlier->task_name, task->task_name) == 0)
            task_publisher_error(sv, site.of("Task Name") + ": \"" + task->task_name + "\" is given twice.");
    }
    char *file = task_publisher_text_read(sv, row, site, "UBO Task File", "");
    if (file[0] != '\0')
        task->ubo_file_name = file;
    else
        prim_prg_mem_free(file);

    const Objid phases = task_publisher_compound(row, gna_task_phases_attr);
    const int count = task_publisher_row_count(phases);
    if (count == 0 && task->ubo_file_name == NULL)
        task_publisher_error(sv, site.of(gna_task_phases_attr) + " has no row and \"UBO Task File\" is empty.");
    if (count == 0) return;
    task->phases =
        static_cast<GnaT_Custom_Phase_Desc **>(prim_prg_mem_alloc(sizeof(GnaT_Custom_Phase_Desc *) * (size_t)count));
    for (int p = 0; p < count; p++) {
        const GnaT_Task_Row_Site phase_site{index, p};
        GnaT_Custom_Phase_Desc *phase = gna_custom_phase_desc_create();
        task->phases[p] = phase;
        task->phase_count = p + 1;
        task_publisher_phase_read(sv, prim_topo_child(phases, PRIMC_OBJTYPE_COMPOUND_ROW, p), phase_site, phase);
        for (int q = 0; q < p; q++)
            if (strcmp(task->phases[q]->phase_name, phase->phase_name) == 0)
                task_publisher_error(
                    sv, phase_site.of("Phase Name") + ": \"" + phase->phase_name + "\" is given twice in the task.");
    }
}

void init_enter(Sv *sv, Tv *) {
    sv->task_lptr = prim_prg_list_create();
    const Objid comp = task_publisher_compound(prim_id_self(), gna_task_desc_attr);
    const int rows = task_publisher_row_count(comp);
    for (int i = 0; i < rows; i++) {
        GnaT_Custom_Task_Desc *task = gna_custom_task_desc_create();
        prim_prg_list_insert(sv->task_lptr, task, PRGC_LISTPOS_TAIL);
        task_publisher_task_read(sv, prim_topo_child(comp, PRIMC_OBJTYPE_COMPOUND_ROW, i), i, task);
    }
    for (int i = 0; i < rows; i++) {
        auto *task = static_cast<GnaT_Custom_Task_Desc *>(prim_prg_list_access(sv->task_lptr, i));
        nmu_data_def_entry_insert(gna_task_desc_category, task->task_name, task);
    }
}

enum { St_Init, St_Wait };
using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_wait[] = {{nullptr, nullptr, St_Wait}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {{St_Init, "init", SimC_Fsm_Forced, init_enter, nullptr, to_wait},
                                             {St_Wait, "wait", SimC_Fsm_Unforced, nullptr, nullptr, to_wait}};
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(Sv, task_lptr)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Init,
                                          .terminate = task_publisher_release,
                                          .release = task_publisher_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(gna_task_desc_publisher, model)
