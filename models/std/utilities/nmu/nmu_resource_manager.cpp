/*
 * nmu_resource_manager.cpp: the process model of a node's CPU resource
 * module (nmu_resource_manager).
 *
 * Its first invocation reads the module's resource attributes, creates the
 * resource (nmu_resource_support.h) and publishes it in the process
 * registry as a "resource" record ("protocol", "resource type", "resource
 * handle"); the node's job owners find it there when they start. The
 * process then does nothing more: completions reach the owners
 * through the kernel's scheduled calls. Nothing sends it an interrupt, and
 * its module must not ask for the end-of-simulation interrupt: a second
 * invocation is the frame's transition error.
 *
 * States: Init (forced) runs the four start-up steps and goes to EndInit
 * (unforced, no transitions).
 *
 * Attributes that cannot be read, and values that would give due times of
 * 0/0, end the simulation with an error naming the module and the
 * attribute: a missing "Resource Type", row 0 of "Resource Parameters" or
 * attribute of that row, a multitasking row with a "Performance Fraction"
 * of 0 or less or a "Number of Tasks" below 1. The speed multiplier is
 * checked by the resource itself; a "Number of Resources" of 0 makes a
 * resource that ends the run at its first job.
 *
 * The block owns the copies of "process model" and "Resource Type"; the
 * multitasking table goes to the resource when it is created (until then
 * the block owns it).
 */
#include <cstdio>
#include <cstring>

#include "nmu_bgutil.h"
#include "nmu_pr.h"
#include "nmu_resource_support.h"
#include "nmu_tan.h"
#include "sim_fsm.h"

namespace {

struct NmuT_Resource_Mgr_Sv {
    int fsm_position;
    Objid my_mod_id;
    Objid my_node_id;
    Prohandle my_prohandle;
    int my_pro_id;
    char *my_proc_model_name; /* private copy */
    NmuPrT_Process_Record *my_proc_reg_handle;
    NmuT_Resource_Handle *my_resource_handle;
    int num_resources;
    char *resource_type; /* private copy */
    int contention_modeling;
    double proc_speed_multiplier;
    NmuT_Resource_Multitask_Table *multi_tasking_info; /* NULL unless mode 1 with rows */
    NmuT_Bgutil_Static_State *bgutil_state_ptr;
};

using Sv = NmuT_Resource_Mgr_Sv;
using Tv = SimT_Fsm_No_Temps;

const char *const NmuC_Resource_Mgr_Error_Head = "Error in resource manager process (nmu_resource_manager):";
const char *const NmuC_Resource_Mgr_Params = "Resource Parameters";
const char *const NmuC_Resource_Mgr_Table = "Multi-tasking Performance Table";

/* Ends the simulation naming the module and what is wrong with it. */
[[noreturn]] void nmu_resource_mgr_error(const Sv *sv, const char *what) {
    char name[NmuC_Tan_Hname_Size];
    nmu_tan_hname_get(sv->my_mod_id, NMU_TEXT_BUF(name));
    char where[NmuC_Tan_Hname_Size + 32];
    std::snprintf(where, sizeof where, "Module: %s", name);
    prim_sim_end(NmuC_Resource_Mgr_Error_Head, what, where, NULL);
}

[[noreturn]] void nmu_resource_mgr_missing(const Sv *sv, const char *attr, const char *holder) {
    char what[256];
    std::snprintf(what, sizeof what, "Unable to read attribute \"%s\"%s.", attr, holder);
    nmu_resource_mgr_error(sv, what);
}

/* Returns a new private copy of a text attribute at its full length. */
char *nmu_resource_mgr_text_copy(const Sv *sv, const char *attr) {
    size_t size = 64;
    for (;;) {
        char *text = (char *)prim_prg_mem_alloc(size);
        if (!prim_ima_obj_attr_text_get(sv->my_mod_id, attr, text, size)) {
            prim_prg_mem_free(text);
            nmu_resource_mgr_missing(sv, attr, "");
        }
        if (std::strlen(text) + 1 < size) return text;
        prim_prg_mem_free(text);
        size *= 2;
    }
}

template <class T>
void nmu_resource_mgr_row_read(const Sv *sv, Objid row, const char *attr, const char *holder, T *out) {
    if (!prim_ima_obj_attr_get(row, attr, out)) nmu_resource_mgr_missing(sv, attr, holder);
}

/* Row 0 of "Resource Parameters". */
Objid nmu_resource_mgr_params_row(const Sv *sv) {
    int compound = PRIMC_OBJID_INVALID;
    Objid row = PRIMC_OBJID_INVALID;
    if (prim_ima_obj_attr_get(sv->my_mod_id, NmuC_Resource_Mgr_Params, &compound) &&
        prim_id_to_type(compound) == PRIMC_OBJTYPE_COMPOUND)
        row = prim_topo_child(compound, PRIMC_OBJTYPE_COMPOUND_ROW, 0);
    if (row == PRIMC_OBJID_INVALID)
        nmu_resource_mgr_error(sv, "Unable to read row 0 of attribute \"Resource Parameters\".");
    return row;
}

void nmu_resource_mgr_sv_init(Sv *sv) {
    sv->my_mod_id = prim_id_self();
    sv->my_node_id = prim_topo_parent(sv->my_mod_id);
    sv->my_prohandle = prim_pro_self();
    sv->my_pro_id = prim_pro_id(sv->my_prohandle);
    sv->my_proc_model_name = nmu_resource_mgr_text_copy(sv, "process model");
}

/* Returns a new table (the record and its entries, prim_prg_mem_alloc) of
 * the rows of "Multi-tasking Performance Table", or NULL without rows. */
NmuT_Resource_Multitask_Table *nmu_resource_mgr_multi_tasking_table_read(Sv *sv) {
    const char *const in_row0 = " of row 0 of \"Resource Parameters\"";
    int compound = PRIMC_OBJID_INVALID;
    nmu_resource_mgr_row_read(sv, nmu_resource_mgr_params_row(sv), NmuC_Resource_Mgr_Table, in_row0, &compound);
    const int count = prim_topo_child_count(compound, PRIMC_OBJTYPE_COMPOUND_ROW);
    if (count <= 0) return NULL;
    NmuT_Resource_Multitask_Table *table =
        (NmuT_Resource_Multitask_Table *)prim_prg_mem_alloc(sizeof(NmuT_Resource_Multitask_Table));
    table->entry_count = count;
    table->entries =
        (NmuT_Resource_Multitask_Entry *)prim_prg_mem_alloc((size_t)count * sizeof(NmuT_Resource_Multitask_Entry));
    /* The block owns the table until the resource takes it. */
    sv->multi_tasking_info = table;
    for (int i = 0; i < count; i++) {
        Objid row = prim_topo_child(compound, PRIMC_OBJTYPE_COMPOUND_ROW, i);
        NmuT_Resource_Multitask_Entry *entry = &table->entries[i];
        char holder[96];
        std::snprintf(holder, sizeof holder, " of row %d of \"%s\"", i, NmuC_Resource_Mgr_Table);
        nmu_resource_mgr_row_read(sv, row, "Number of Tasks", holder, &entry->num_tasks);
        nmu_resource_mgr_row_read(sv, row, "Performance Fraction", holder, &entry->performance_fraction);
        nmu_resource_mgr_row_read(sv, row, "Interpolation Mode", holder, &entry->interpolation_mode);
        char what[256];
        if (entry->num_tasks < 1) {
            std::snprintf(what, sizeof what, "\"Number of Tasks\" (%d)%s is below 1.", entry->num_tasks, holder);
            nmu_resource_mgr_error(sv, what);
        }
        if (!(entry->performance_fraction > 0.0)) {
            std::snprintf(what, sizeof what, "\"Performance Fraction\" (%g)%s is not above 0.",
                          entry->performance_fraction, holder);
            nmu_resource_mgr_error(sv, what);
        }
    }
    return table;
}

void nmu_resource_mgr_resource_specs_parse(Sv *sv) {
    const char *const in_row0 = " of row 0 of \"Resource Parameters\"";
    sv->resource_type = nmu_resource_mgr_text_copy(sv, "Resource Type");
    Objid row = nmu_resource_mgr_params_row(sv);
    nmu_resource_mgr_row_read(sv, row, "Number of Resources", in_row0, &sv->num_resources);
    nmu_resource_mgr_row_read(sv, row, "Processing Speed Multiplier", in_row0, &sv->proc_speed_multiplier);
    nmu_resource_mgr_row_read(sv, row, "Task Contention Mode", in_row0, &sv->contention_modeling);
    sv->multi_tasking_info = NULL;
    if (sv->contention_modeling == 1) sv->multi_tasking_info = nmu_resource_mgr_multi_tasking_table_read(sv);
    sv->bgutil_state_ptr = nmu_bgutil_static_state_create(sv->my_mod_id);
}

void init_enter(Sv *sv, Tv *) {
    nmu_resource_mgr_sv_init(sv);
    nmu_resource_mgr_resource_specs_parse(sv);
    sv->my_resource_handle =
        Nmu_Resource_Handle_Create(sv->my_node_id, sv->resource_type, sv->num_resources, sv->contention_modeling,
                                   sv->proc_speed_multiplier, sv->multi_tasking_info, sv->bgutil_state_ptr);
    sv->my_proc_reg_handle =
        nmu_pr_process_register(sv->my_node_id, sv->my_mod_id, sv->my_prohandle, sv->my_proc_model_name);
    nmu_pr_attr_set(sv->my_proc_reg_handle, "protocol", NmuPrC_String, "resource", "resource type", NmuPrC_String,
                    sv->resource_type, "resource handle", NmuPrC_Pointer, (void *)sv->my_resource_handle,
                    (const char *)NULL);
}

void nmu_resource_mgr_diag(Sv *sv) { Nmu_Resource_Job_List_Print(sv->my_resource_handle); }

/* Frees what the block owns: the termination hook (process destroyed) and
 * the release hook (run ended). The resource stays until the package's
 * reset. */
void nmu_resource_mgr_release(Sv *sv) {
    prim_prg_mem_free(sv->my_proc_model_name);
    prim_prg_mem_free(sv->resource_type);
    sv->my_proc_model_name = NULL;
    sv->resource_type = NULL;
    if (sv->my_resource_handle == NULL && sv->multi_tasking_info != NULL) {
        prim_prg_mem_free(sv->multi_tasking_info->entries);
        prim_prg_mem_free(sv->multi_tasking_info);
    }
    sv->multi_tasking_info = NULL;
}

enum { St_Init, St_End_Init };

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr init_tr[] = {{nullptr, nullptr, St_End_Init}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Init, "Init", SimC_Fsm_Forced, init_enter, nullptr, init_tr},
    {St_End_Init, "EndInit", SimC_Fsm_Unforced, nullptr, nullptr, {}},
};
constexpr SimT_Fsm_Svar svars[] = {
    SIM_FSM_SVAR(Sv, my_mod_id),
    SIM_FSM_SVAR(Sv, my_node_id),
    SIM_FSM_SVAR(Sv, my_prohandle),
    SIM_FSM_SVAR(Sv, my_pro_id),
    SIM_FSM_SVAR(Sv, my_proc_model_name),
    SIM_FSM_SVAR(Sv, my_proc_reg_handle),
    SIM_FSM_SVAR(Sv, my_resource_handle),
    SIM_FSM_SVAR(Sv, num_resources),
    SIM_FSM_SVAR(Sv, resource_type),
    SIM_FSM_SVAR(Sv, contention_modeling),
    SIM_FSM_SVAR(Sv, proc_speed_multiplier),
    SIM_FSM_SVAR(Sv, multi_tasking_info),
    SIM_FSM_SVAR(Sv, bgutil_state_ptr),
};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Init,
                                          .diag = nmu_resource_mgr_diag,
                                          .terminate = nmu_resource_mgr_release,
                                          .release = nmu_resource_mgr_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(nmu_resource_manager, model)
