/*
 * gna_support.cpp: the definition of the application packet format "gna"
 * (gna_support.h), registered once in the model library, and the reader
 * that applies the defaults of its unset fields. Its fields take no bits:
 * the packet's size is the traffic it stands for, set by its creator.
 * Structure fields hold records that the packet owns (each setter hands
 * its copy and free procedures); the two texts, "dest server name" and
 * "ubo_peer_tier", are structures too, the kernel having no text field.
 * Beside it the ICI formats "gna_custom_mgr_info" (profile rows handed
 * over and the custom managers' phase commands), "gna_custom_cli_info" (a
 * custom connection's reports to its manager, from the custom client and
 * from the server) and "gna_http_sess_info" (an HTTP connection client's
 * notifications).
 * Below the formats: the structures of "voice attributes", "video
 * attributes" and "action_handle" with their pools and field procedures,
 * the running statistic of the voice parties and the service names.
 */
#include "gna_support.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "sim_library.h"

const PrimT_Pk_Field_Def GnaI_Pk_Fields[] = {
    {GnaC_Fd_Service_Type, PRIMC_FD_TYPE_INTEGER, 0},    {GnaC_Fd_Command, PRIMC_FD_TYPE_INTEGER, 0},
    {GnaC_Fd_Echo_Required, PRIMC_FD_TYPE_INTEGER, 0},   {GnaC_Fd_Response_Count, PRIMC_FD_TYPE_INTEGER, 0},
    {GnaC_Fd_Response_Size, PRIMC_FD_TYPE_DOUBLE, 0},    {GnaC_Fd_Response_Delay, PRIMC_FD_TYPE_DOUBLE, 0},
    {GnaC_Fd_List_Of_Sizes, PRIMC_FD_TYPE_STRUCT, 0},    {GnaC_Fd_Type_Of_Request, PRIMC_FD_TYPE_INTEGER, 0},
    {GnaC_Fd_Voice_Attributes, PRIMC_FD_TYPE_STRUCT, 0}, {GnaC_Fd_Video_Attributes, PRIMC_FD_TYPE_STRUCT, 0},
    {GnaC_Fd_End_Marker, PRIMC_FD_TYPE_INTEGER, 0},      {GnaC_Fd_Task_Index, PRIMC_FD_TYPE_INTEGER, 0},
    {GnaC_Fd_Phase_Index, PRIMC_FD_TYPE_INTEGER, 0},     {GnaC_Fd_Source_Prohandle, PRIMC_FD_TYPE_STRUCT, 0},
    {GnaC_Fd_Application_Info, PRIMC_FD_TYPE_STRUCT, 0}, {GnaC_Fd_Dest_Server_Name, PRIMC_FD_TYPE_STRUCT, 0},
    {GnaC_Fd_Action_Handle, PRIMC_FD_TYPE_STRUCT, 0},    {GnaC_Fd_Action_Transfer, PRIMC_FD_TYPE_INTEGER, 0},
    {GnaC_Fd_Ubo_Conn_Index, PRIMC_FD_TYPE_INTEGER, 0},  {GnaC_Fd_Ubo_Peer_Tier, PRIMC_FD_TYPE_STRUCT, 0},
};
const int GnaI_Pk_Field_Count = (int)(sizeof GnaI_Pk_Fields / sizeof GnaI_Pk_Fields[0]);

namespace {

const PrimT_Ici_Attr_Def gna_custom_mgr_info_attrs[] = {
    {GnaC_Cmi_Task_Index, PRIMC_FD_TYPE_INTEGER, -1, 0.0},
    {GnaC_Cmi_Phase_Index, PRIMC_FD_TYPE_INTEGER, -1, 0.0},
    {GnaC_Cmi_Prohandle, PRIMC_FD_TYPE_POINTER, 0, 0.0},
    {GnaC_Cmi_Phase_Command, PRIMC_FD_TYPE_INTEGER, 0, 0.0},
    {GnaC_Cmi_Symbolic_Name, PRIMC_FD_TYPE_POINTER, 0, 0.0},
    {GnaC_Cmi_Real_Name, PRIMC_FD_TYPE_POINTER, 0, 0.0},
    {GnaC_Cmi_Source_Name, PRIMC_FD_TYPE_POINTER, 0, 0.0},
    {GnaC_Cmi_Total_Think_Time, PRIMC_FD_TYPE_DOUBLE, 0, 0.0},
    {GnaC_Cmi_Total_Request_Size, PRIMC_FD_TYPE_DOUBLE, 0, 0.0},
    {GnaC_Cmi_Total_Response_Size, PRIMC_FD_TYPE_DOUBLE, 0, 0.0},
    {GnaC_Cmi_Profile_Name, PRIMC_FD_TYPE_POINTER, 0, 0.0},
    {GnaC_Cmi_End_Time, PRIMC_FD_TYPE_DOUBLE, 0, 0.0},
    {GnaC_Cmi_Application_Repetition_Index, PRIMC_FD_TYPE_INTEGER, -1, 0.0},
    {GnaC_Cmi_Profile_Repetition_Index, PRIMC_FD_TYPE_INTEGER, -1, 0.0},
    {GnaC_Cmi_Application_Row_Index, PRIMC_FD_TYPE_INTEGER, -1, 0.0},
};

const PrimT_Ici_Attr_Def gna_custom_cli_info_attrs[] = {
    {GnaC_Cci_Server_Index, PRIMC_FD_TYPE_INTEGER, -1, 0.0}, {GnaC_Cci_Session_Key, PRIMC_FD_TYPE_INTEGER, -1, 0.0},
    {GnaC_Cci_Task_Index, PRIMC_FD_TYPE_INTEGER, -1, 0.0},   {GnaC_Cci_Processing_Mode, PRIMC_FD_TYPE_INTEGER, 0, 0.0},
    {GnaC_Cci_Phase_Index, PRIMC_FD_TYPE_INTEGER, -1, 0.0},  {GnaC_Cci_Transfer_Size, PRIMC_FD_TYPE_DOUBLE, 0, 0.0},
};

const PrimT_Ici_Attr_Def gna_http_sess_info_attrs[] = {
    {GnaC_Hsi_Server_Index, PRIMC_FD_TYPE_INTEGER, GnaC_Hsi_Unset, 0.0},
    {GnaC_Hsi_Session_Key, PRIMC_FD_TYPE_INTEGER, GnaC_Hsi_Unset, 0.0},
};

template <size_t N>
int gna_ici_format_define(const char *name, const PrimT_Ici_Attr_Def (&attrs)[N]) {
    return prim_ici_format_define(name, attrs, static_cast<int>(N));
}

/* The "gna" packet and the three ICIs of the application framework. */
void gna_support_formats(void) {
    prim_pk_format_define(GnaC_Pk_Format, 0, GnaI_Pk_Fields, GnaI_Pk_Field_Count);
    gna_ici_format_define(GnaC_Custom_Mgr_Info_Ici_Format, gna_custom_mgr_info_attrs);
    gna_ici_format_define(GnaC_Custom_Cli_Info_Ici_Format, gna_custom_cli_info_attrs);
    gna_ici_format_define(GnaC_Http_Sess_Info_Ici_Format, gna_http_sess_info_attrs);
}
SIM_LIBRARY_REGISTRATION(gna_support_formats);

/* The fields that a reader may find unset, with what they then read as
 * (every default is a whole number, so it reads as an integer too). */
const struct {
    const char *field;
    double value;
} gna_field_defaults[] = {
    {GnaC_Fd_Command, GnaC_Default_Command},
    {GnaC_Fd_Type_Of_Request, GnaC_Default_Type_Of_Request},
    {GnaC_Fd_Response_Count, GnaC_Default_Response_Count},
    {GnaC_Fd_Echo_Required, GnaC_Default_Echo_Required},
    {GnaC_Fd_End_Marker, GnaC_Default_End_Marker},
    {GnaC_Fd_Response_Delay, GnaC_Default_Response_Delay},
    {GnaC_Fd_Response_Size, GnaC_Default_Response_Size},
};

/* Borrows pk. See gna_pk_field_access. */
template <typename T>
int gna_pk_field_read(Packet *pk, const char *field, T *out) {
    if (pk == NULL || field == NULL || out == NULL) return 0;
    char format[PRIMC_NAME_SIZE];
    prim_pk_format(pk, format);
    if (strcmp(format, GnaC_Pk_Format) != 0) return 0;
    T value;
    if (prim_pk_nfd_access(pk, field, &value)) {
        *out = value;
        return -1;
    }
    /* Set but not readable into T: a failure, not a default. */
    if (prim_pk_nfd_is_set(pk, field)) return 0;
    for (const auto &d : gna_field_defaults)
        if (strcmp(d.field, field) == 0) {
            *out = static_cast<T>(d.value);
            return -1;
        }
    return 0;
}

}  // namespace

int gna_pk_field_access(Packet *pk, const char *field, int *out) { return gna_pk_field_read(pk, field, out); }
int gna_pk_field_access(Packet *pk, const char *field, double *out) { return gna_pk_field_read(pk, field, out); }

/* ---- field structures ----
 *
 * Each structure type has a kind record: its pool, the field it travels in
 * and the print procedure registered there. The pool handle, NULL until
 * the first creation of the run, is also the once-per-run flag of the
 * definition and the registration. */

namespace {

struct GnaT_Fdstruct_Kind {
    const char *pool_name;
    size_t size;
    int per_block;
    const char *field;
    PrimT_Fd_Print_Proc print_proc;
    Pmohandle pool; /* NULL until the first creation of the run */
};

GnaT_Fdstruct_Kind gna_voice_kind = {"Gna Voice Called Attributes", sizeof(GnaT_Voice_Fdstruct), 1000,
                                     GnaC_Fd_Voice_Attributes,      gna_voice_fields_pkprint,    NULL};
GnaT_Fdstruct_Kind gna_video_kind = {"Gna Video In Stream Parameters", sizeof(GnaT_Video_Fdstruct), 1000,
                                     GnaC_Fd_Video_Attributes,         gna_video_fields_pkprint,    NULL};
GnaT_Fdstruct_Kind gna_ubo_kind = {"UBO Action Handle Field", sizeof(GnaT_Ubo_Fdstruct), 32,
                                   GnaC_Fd_Action_Handle,     gna_ubo_fields_pkprint,    NULL};

void gna_fdstruct_reset(void) {
    gna_voice_kind.pool = NULL;
    gna_video_kind.pool = NULL;
    gna_ubo_kind.pool = NULL;
}
SIM_LIBRARY_RESET(gna_fdstruct_reset);

/* Returns a new zero-filled object of the kind's pool; the first call of
 * the run defines the pool and registers the print procedure. */
void *gna_fdstruct_alloc(GnaT_Fdstruct_Kind *kind) {
    if (kind->pool == NULL) {
        kind->pool = prim_prg_pmo_define(kind->pool_name, kind->size, kind->per_block);
        prim_pk_format_print_proc_set(GnaC_Pk_Format, kind->field, kind->print_proc);
    }
    return prim_prg_pmo_alloc(kind->pool);
}

/* Appends the formatted line, as a new text, at the tail of lines. */
void gna_print_line_append(PrgT_List *lines, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void gna_print_line_append(PrgT_List *lines, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list measure;
    va_copy(measure, ap);
    const int n = vsnprintf(NULL, 0, fmt, measure);
    va_end(measure);
    if (n < 0) {
        va_end(ap);
        return;
    }
    char *line = static_cast<char *>(prim_prg_mem_alloc(static_cast<size_t>(n) + 1));
    if (line != NULL) {
        vsnprintf(line, static_cast<size_t>(n) + 1, fmt, ap);
        prim_prg_list_insert(lines, line, PRGC_LISTPOS_TAIL);
    }
    va_end(ap);
}

/* A distribution pointer as the print lines show it: its whole address. */
unsigned long long gna_print_address(const void *p) { return static_cast<unsigned long long>(uintptr_t(p)); }

/* The four caller lines that the voice and video structures share. */
void gna_caller_lines_append(PrgT_List *lines, int caller_id, int caller_app_index, double caller_duration,
                             double traffic_scaling_factor) {
    gna_print_line_append(lines, "      caller_id                      integer     %-12d", caller_id);
    gna_print_line_append(lines, "      caller_app_index               integer     %-12d", caller_app_index);
    gna_print_line_append(lines, "      caller_duration                double      %-12f", caller_duration);
    gna_print_line_append(lines, "      traffic scaling factor         double      %-12f", traffic_scaling_factor);
}

/* The name of the tier that the action's selector names in its task, or
 * "Unknown" when the action's task names none (an action of no loaded
 * file, a tier outside the task). */
const char *gna_action_tier_name(UbtT_Action action, int selector) {
    const char *name = ubt_task_tier_name_get(ubt_action_task_get(action), ubt_action_tier_get(action, selector));
    return name != NULL ? name : "Unknown";
}

}  // namespace

GnaT_Voice_Fdstruct *gna_voice_fdstruct_create(void) {
    GnaT_Voice_Fdstruct *v = static_cast<GnaT_Voice_Fdstruct *>(gna_fdstruct_alloc(&gna_voice_kind));
    if (v == NULL) return NULL;
    strcpy(v->encoder_name, "Unknown");
    v->traffic_scaling_factor = 1.0;
    return v;
}

GnaT_Video_Fdstruct *gna_video_fdstruct_create(void) {
    GnaT_Video_Fdstruct *v = static_cast<GnaT_Video_Fdstruct *>(gna_fdstruct_alloc(&gna_video_kind));
    if (v == NULL) return NULL;
    v->traffic_scaling_factor = 1.0;
    return v;
}

GnaT_Ubo_Fdstruct *gna_ubo_fdstruct_create(void) {
    return static_cast<GnaT_Ubo_Fdstruct *>(gna_fdstruct_alloc(&gna_ubo_kind));
}

void *gna_voice_fdstruct_copy(const void *structure, size_t) {
    return prim_prg_mem_copy_create(structure, sizeof(GnaT_Voice_Fdstruct));
}
void *gna_video_fdstruct_copy(const void *structure, size_t) {
    return prim_prg_mem_copy_create(structure, sizeof(GnaT_Video_Fdstruct));
}
void *gna_ubo_fdstruct_copy(const void *structure, size_t) {
    return prim_prg_mem_copy_create(structure, sizeof(GnaT_Ubo_Fdstruct));
}

void gna_voice_fdstruct_destroy(void *structure) { prim_prg_mem_free(structure); }
void gna_video_fdstruct_destroy(void *structure) { prim_prg_mem_free(structure); }
void gna_ubo_fdstruct_destroy(void *structure) { prim_prg_mem_free(structure); }

void gna_voice_fields_pkprint(const void *structure, PrgT_List *lines) {
    const GnaT_Voice_Fdstruct *v = static_cast<const GnaT_Voice_Fdstruct *>(structure);
    gna_print_line_append(lines, "      silence_length_dptr integer %-12llX",
                          gna_print_address(v->silence_length_dptr));
    gna_print_line_append(lines, "      talk_spurt_length_dptr integer%-12llX",
                          gna_print_address(v->talk_spurt_length_dptr));
    gna_print_line_append(lines, "      encoder_name                   string      %-12s", v->encoder_name);
    gna_caller_lines_append(lines, v->caller_id, v->caller_app_index, v->caller_duration, v->traffic_scaling_factor);
}

void gna_video_fields_pkprint(const void *structure, PrgT_List *lines) {
    const GnaT_Video_Fdstruct *v = static_cast<const GnaT_Video_Fdstruct *>(structure);
    gna_print_line_append(lines, "\tFrame Size\tNmuT_Dist_Handle %-12llx", gna_print_address(v->frame_size_dptr));
    gna_print_line_append(lines, "\tFrame Rate\t%-12s", v->frame_rate != NULL ? v->frame_rate : "");
    gna_caller_lines_append(lines, v->caller_id, v->caller_app_index, v->caller_duration, v->traffic_scaling_factor);
}

void gna_ubo_fields_pkprint(const void *structure, PrgT_List *lines) {
    const UbtT_Action action = static_cast<const GnaT_Ubo_Fdstruct *>(structure)->action;
    gna_print_line_append(lines, "\tSource Tier:                %-12s",
                          gna_action_tier_name(action, UbtC_Selector_Source));
    gna_print_line_append(lines, "\tDestination Tier:           %-12s",
                          gna_action_tier_name(action, UbtC_Selector_Destination));
}

/* ---- running statistics ---- */

void gna_stat_data_init(GnaT_Stat_Data *stat) {
    stat->sum = 0.0;
    stat->sum_of_squares = 0.0;
    stat->count = 0.0;
}

void gna_stat_sample_add(GnaT_Stat_Data *stat, double x) {
    stat->sum += x;
    stat->sum_of_squares += x * x;
    stat->count += 1.0;
}

double gna_stat_mean_obtain(const GnaT_Stat_Data *stat) {
    if (stat->count == 0.0) return GnaC_Stat_No_Value;
    return stat->sum / stat->count;
}

double gna_stat_variance_obtain(const GnaT_Stat_Data *stat) {
    if (stat->count == 0.0) return GnaC_Stat_No_Value;
    const double mean = stat->sum / stat->count;
    const double v = stat->sum_of_squares / stat->count - mean * mean;
    /* A variance cannot be negative: a difference below 0 is rounding. */
    return v < 0.0 ? 0.0 : v;
}

/* ---- service names ---- */

char *gna_application_name_find(int service_type) {
    static const char *const names[] = {"Custom",  "Database", "Email Send", "Email Receive", "Ftp Get",
                                        "Ftp Put", "Http",     "Print",      "Remote Login",  "Video Conferencing",
                                        "Voice"};
    const int count = static_cast<int>(sizeof names / sizeof names[0]);
    const char *name = service_type >= 0 && service_type < count ? names[service_type] : "Unknown Application";
    return static_cast<char *>(prim_prg_mem_copy_create(name, strlen(name) + 1));
}
