/*
 * application_config.cpp: the application configuration process model and
 * its parsers (application_config.h).
 *
 * Start-up: parse (entered at the first invocation) schedules one self
 * interrupt at the current time, so the parsing happens at the start time
 * after the first invocations already pending; parse2 registers the
 * process and parses, in this order, the voice encoder schemes, the UBO
 * tiers and the applications. parse2 is final.
 *
 * Reads go through a read site (the row read from, the compound it belongs
 * to, the application it describes), so that every message that ends the
 * run names where the bad value is. Every block, text and distribution
 * the parsers make goes into the package's per-run lists as soon as it
 * exists, so the reset frees everything, also after a run that ended in
 * the middle of a row.
 */
#include "application_config.h"

#include <cstring>
#include <string>

#include "gna_config_read.h"
#include "gna_notif_log_support.h"
#include "nmu_data_def.h"
#include "nmu_dist_support.h"
#include "nmu_pr.h"
#include "sim_fsm.h"
#include "sim_library.h"

int global_custom_mgr_index = 0;

namespace {

const char *const gna_app_none_text = "None";
const char *const gna_app_two_types_text = "More than one application is defined";

/* ---- what the package holds for the run ---- */

PrgT_List *gna_app_config_blocks = NULL; /* every block, text and list made in the run */
PrgT_List *gna_app_config_dists = NULL;  /* every distribution loaded in the run */
int gna_app_config_next_tier_port = GnaC_Ubo_Tier_First_Auto_Port;

/* Frees what the run's parsing made and puts the counters back: at the end
 * of every run and before the next. The data-definition database keeps
 * only pointers to these records and frees none of them. */
void gna_app_config_reset(void) {
    if (gna_app_config_blocks != NULL) {
        while (prim_prg_list_size(gna_app_config_blocks) > 0)
            prim_prg_mem_free(prim_prg_list_remove(gna_app_config_blocks, PRGC_LISTPOS_TAIL));
        prim_prg_list_destroy(gna_app_config_blocks);
        gna_app_config_blocks = NULL;
    }
    if (gna_app_config_dists != NULL) {
        while (prim_prg_list_size(gna_app_config_dists) > 0)
            nmu_dist_destroy(
                static_cast<NmuT_Dist_Handle *>(prim_prg_list_remove(gna_app_config_dists, PRGC_LISTPOS_TAIL)));
        prim_prg_list_destroy(gna_app_config_dists);
        gna_app_config_dists = NULL;
    }
    global_custom_mgr_index = 0;
    gna_app_config_next_tier_port = GnaC_Ubo_Tier_First_Auto_Port;
}
SIM_LIBRARY_RESET(gna_app_config_reset);

/* Takes block (a block or a list of the kernel's) into the run's list. */
void *gna_app_config_keep(void *block) {
    if (gna_app_config_blocks == NULL) gna_app_config_blocks = prim_prg_list_create();
    prim_prg_list_insert(gna_app_config_blocks, block, PRGC_LISTPOS_TAIL);
    return block;
}

/* Returns a new zero-filled block of the run's. */
template <class T>
T *gna_app_config_alloc(size_t count = 1) {
    return static_cast<T *>(gna_app_config_keep(prim_prg_mem_alloc(sizeof(T) * count)));
}

/* Returns a copy of text of the run's. */
char *gna_app_config_text_copy(const char *text) {
    return static_cast<char *>(gna_app_config_keep(prim_prg_mem_copy_create(text, strlen(text) + 1)));
}

/* Returns the distribution of a text, loaded once and the run's. */
NmuT_Dist_Handle *gna_app_config_dist_load(const char *text) {
    NmuT_Dist_Handle *dist = nmu_dist_load_from_string(text);
    if (dist == NULL) return NULL;
    if (gna_app_config_dists == NULL) gna_app_config_dists = prim_prg_list_create();
    prim_prg_list_insert(gna_app_config_dists, dist, PRGC_LISTPOS_TAIL);
    return dist;
}

/* ---- reading attributes ---- */

/* Reads go through gna_config_read.h; a site inside an application's
 * description names the application. */
using GnaT_App_Read_Site = GnaT_Config_Read_Site;
typedef GnaT_Config_Text GnaT_App_Text;
static_assert(GnaC_App_Config_Text_Max == GnaC_Config_Text_Max, "the texts kept are those a read keeps");

GnaT_App_Read_Site gna_app_site(Objid holder, const char *compound, const char *application) {
    return GnaT_App_Read_Site{holder, compound, application, GnaC_Config_Owner_Application};
}

/* The lines of the refusals of gna_config_read.h and of an encoder scheme
 * name too long for the voice SETUP are the framework's own texts; "More
 * than one application is defined" and the missing task's line are the
 * documented ones. */

/* Returns a copy (the run's) of a text attribute. */
char *gna_app_text_copy_read(const GnaT_App_Read_Site &site, const char *attr) {
    GnaT_App_Text text;
    gna_cfg_text_read(site, attr, text);
    return gna_app_config_text_copy(text);
}

/* Returns a copy (the run's) of an encoder scheme name, refused when the
 * voice SETUP could not carry it whole. */
char *gna_app_encoder_name_read(const GnaT_App_Read_Site &site, const char *attr) {
    GnaT_App_Text name;
    gna_cfg_text_read(site, attr, name);
    if (strlen(name) > GnaC_Voice_Encoder_Name_Max) {
        char line[128];
        snprintf(line, sizeof line, "Encoder scheme name \"%.40s...\" is longer than %d characters.", name,
                 GnaC_Voice_Encoder_Name_Max);
        gna_cfg_end(line);
    }
    return gna_app_config_text_copy(name);
}

/* Returns the distribution (the run's) of a text attribute. */
NmuT_Dist_Handle *gna_app_dist_read(const GnaT_App_Read_Site &site, const char *attr) {
    GnaT_App_Text text;
    gna_cfg_text_read(site, attr, text);
    return gna_app_config_dist_load(text);
}

int gna_app_is_none(const char *text) { return strcmp(text, gna_app_none_text) == 0; }

/* ---- type compounds ---- */

/* What a type parser reads its compound with: the application's name and
 * the site of the compound's first row. */
struct GnaT_App_Type_Row {
    GnaT_App_Text application;
    GnaT_App_Read_Site site;
};

/* 1 with the first row of the type compound type_name of description (the
 * first row of an application's "Description") in *row; 0 when the
 * compound is absent or has no row: the type is then not configured. */
int gna_app_type_row_find(Objid description, const char *type_name, GnaT_App_Type_Row *row) {
    /* description is a row of "Description", a compound of the row of
     * "Application Definitions" whose "Name" the messages give. */
    const Objid definition = prim_topo_parent(prim_topo_parent(description));
    row->application[0] = '\0';
    prim_ima_obj_attr_get(definition, "Name", row->application);
    row->site = gna_app_site(description, "Description", row->application);
    Objid compound = PRIMC_OBJID_INVALID;
    if (!gna_cfg_compound_find(row->site, description, type_name, &compound) || gna_cfg_row_count(compound) < 1)
        return 0;
    row->site = gna_app_site(gna_cfg_row(compound, 0), type_name, row->application);
    return 1;
}

/* One text of a type's "configured" test. */
struct GnaT_App_Test_Attr {
    const GnaT_App_Read_Site *site;
    const char *attr;
};

/* A type's "configured" test: reads the texts into texts, in order, and
 * answers 0 when one of them is "None". A type found configured when
 * another one of the row already was (found 1) ends the run. */
template <size_t N>
int gna_app_configured(const GnaT_App_Test_Attr (&attrs)[N], GnaT_App_Text (&texts)[N], int found) {
    for (size_t i = 0; i < N; i++) gna_cfg_text_read(*attrs[i].site, attrs[i].attr, texts[i]);
    for (size_t i = 0; i < N; i++)
        if (gna_app_is_none(texts[i])) return 0;
    if (found) gna_cfg_end(gna_app_two_types_text);
    return 1;
}

/* The RSVP block of a type compound: the first row of its "RSVP
 * Parameters", and its own "Type of Service". */
void gna_app_rsvp_block_read(const GnaT_App_Read_Site &type_site, GnaT_App_Rsvp_Block *block) {
    const GnaT_App_Read_Site rsvp = gna_cfg_first_row_read(type_site, "RSVP Parameters");
    block->rsvp_status = gna_cfg_number_read<int>(rsvp, "RSVP Status");
    block->outbound_flow = gna_app_text_copy_read(rsvp, "Outbound Flow");
    block->inbound_flow = gna_app_text_copy_read(rsvp, "Inbound Flow");
    block->type_of_service = gna_cfg_number_read<int>(type_site, "Type of Service");
}

}  // namespace

/* ---- the type parsers ---- */

GnaT_Custom_Desc *gna_custom_desc_parser(Objid description, int found) {
    GnaT_App_Type_Row type;
    if (!gna_app_type_row_find(description, "Custom", &type)) return NULL;
    const GnaT_App_Read_Site &site = type.site;
    const Objid tasks = gna_cfg_compound_read(site, "Task Description");
    const int count = gna_cfg_row_count(tasks);
    if (count < 1) return NULL;
    if (found) gna_cfg_end(gna_app_two_types_text);
    GnaT_Custom_Desc *desc = gna_app_config_alloc<GnaT_Custom_Desc>();
    desc->task_count = count;
    desc->tasks = gna_app_config_alloc<void *>(count);
    desc->task_weights = gna_app_config_alloc<int>(count);
    for (int i = 0; i < count; i++) {
        const GnaT_App_Read_Site task_site = gna_app_site(gna_cfg_row(tasks, i), "Task Description", type.application);
        GnaT_App_Text task_name;
        gna_cfg_text_read(task_site, "Task Name", task_name);
        void *task = nmu_data_def_entry_access(GnaC_Task_Descriptions_Category, task_name);
        if (task == NULL) gna_cfg_end(std::string("Task '") + task_name + "' is not specified in Task Definitions");
        desc->tasks[i] = task;
        desc->task_weights[i] = gna_cfg_number_read<int>(task_site, "Task Weight");
    }
    desc->task_ordering = gna_cfg_number_read<int>(site, "Task Ordering");
    desc->transport_protocol = gna_app_text_copy_read(site, "Transport Protocol");
    desc->type_of_service = gna_cfg_number_read<int>(site, "Type of Service");
    return desc;
}

GnaT_Email_Desc *gna_email_desc_parser(Objid description, int found) {
    GnaT_App_Type_Row type;
    if (!gna_app_type_row_find(description, "Email", &type)) return NULL;
    const GnaT_App_Read_Site &site = type.site;
    GnaT_App_Text t[3];
    if (!gna_app_configured(
            {{&site, "Send Interarrival Time"}, {&site, "Receive Interarrival Time"}, {&site, "E-Mail Size"}}, t,
            found))
        return NULL;
    GnaT_Email_Desc *desc = gna_app_config_alloc<GnaT_Email_Desc>();
    desc->send_interarrival_time = gna_app_config_text_copy(t[0]);
    desc->receive_interarrival_time = gna_app_config_text_copy(t[1]);
    desc->mail_size = gna_app_config_dist_load(t[2]);
    desc->send_group_size = gna_app_dist_read(site, "Send Group Size");
    desc->receive_group_size = gna_app_dist_read(site, "Receive Group Size");
    desc->server_name = gna_app_text_copy_read(site, "Symbolic Server Name");
    gna_app_rsvp_block_read(site, &desc->rsvp_block);
    return desc;
}

GnaT_Database_Desc *gna_database_desc_parser(Objid description, int found) {
    GnaT_App_Type_Row type;
    if (!gna_app_type_row_find(description, "Database", &type)) return NULL;
    const GnaT_App_Read_Site &site = type.site;
    GnaT_App_Text t[2];
    if (!gna_app_configured({{&site, "Transaction Interarrival Time"}, {&site, "Transaction Size"}}, t, found))
        return NULL;
    GnaT_Database_Desc *desc = gna_app_config_alloc<GnaT_Database_Desc>();
    desc->transaction_mix = gna_cfg_number_read<double>(site, "Transaction Mix");
    desc->transaction_interarrival_time = gna_app_config_text_copy(t[0]);
    desc->transaction_size = gna_app_config_dist_load(t[1]);
    desc->server_name = gna_app_text_copy_read(site, "Symbolic Server Name");
    gna_app_rsvp_block_read(site, &desc->rsvp_block);
    return desc;
}

GnaT_Ftp_Desc *gna_ftp_desc_parser(Objid description, int found) {
    GnaT_App_Type_Row type;
    if (!gna_app_type_row_find(description, "Ftp", &type)) return NULL;
    const GnaT_App_Read_Site &site = type.site;
    GnaT_App_Text t[2];
    if (!gna_app_configured({{&site, "Inter-Request Time"}, {&site, "File Size"}}, t, found)) return NULL;
    GnaT_Ftp_Desc *desc = gna_app_config_alloc<GnaT_Ftp_Desc>();
    desc->command_mix = gna_cfg_number_read<double>(site, "Command Mix");
    desc->inter_request_time = gna_app_config_text_copy(t[0]);
    desc->file_size = gna_app_config_dist_load(t[1]);
    desc->server_name = gna_app_text_copy_read(site, "Symbolic Server Name");
    gna_app_rsvp_block_read(site, &desc->rsvp_block);
    return desc;
}

GnaT_Http_Desc *gna_http_desc_parser(Objid description, int found) {
    GnaT_App_Type_Row type;
    if (!gna_app_type_row_find(description, "Http", &type)) return NULL;
    const GnaT_App_Read_Site &site = type.site;
    GnaT_App_Text t[1];
    if (!gna_app_configured({{&site, "Page Interarrival Time"}}, t, found)) return NULL;
    GnaT_Http_Desc *desc = gna_app_config_alloc<GnaT_Http_Desc>();
    const GnaT_App_Read_Site http = gna_cfg_first_row_read(site, "HTTP Specification");
    const GnaT_App_Read_Site selection = gna_cfg_first_row_read(site, "Server Selection");
    desc->page_interarrival_time = gna_app_config_text_copy(t[0]);
    desc->maximum_connections = gna_cfg_number_read<int>(http, "Max Connections");
    desc->http_version = gna_cfg_number_read<int>(http, "HTTP Version");
    desc->initial_repeat_probability = gna_cfg_number_read<double>(selection, "Initial Repeat Probability");
    desc->pages_per_server = gna_app_dist_read(selection, "Pages Per Server");
    desc->maximum_idle_period = gna_app_dist_read(http, "Max Idle Period");
    const Objid pages = gna_cfg_compound_read(site, "Page Properties");
    desc->page_object_count = gna_cfg_row_count(pages);
    desc->pipeline_buffer_size = gna_cfg_number_read<int>(http, "Pipeline Buffer Size");
    if (desc->page_object_count > 0) {
        desc->page_objects = gna_app_config_alloc<GnaT_Http_Page_Object>(desc->page_object_count);
        for (int i = 0; i < desc->page_object_count; i++) {
            const GnaT_App_Read_Site page = gna_app_site(gna_cfg_row(pages, i), "Page Properties", type.application);
            GnaT_Http_Page_Object *object = &desc->page_objects[i];
            object->object_size = gna_app_dist_read(page, "Object Size");
            object->number_of_objects = gna_app_dist_read(page, "Number of Objects");
            object->location = gna_app_text_copy_read(page, "Location");
        }
    }
    gna_app_rsvp_block_read(site, &desc->rsvp_block);
    return desc;
}

/* Print makes no reservation: its "RSVP Parameters" are not read, the
 * status stays 0 and there are no flow names. */
GnaT_Print_Desc *gna_print_desc_parser(Objid description, int found) {
    GnaT_App_Type_Row type;
    if (!gna_app_type_row_find(description, "Print", &type)) return NULL;
    const GnaT_App_Read_Site &site = type.site;
    GnaT_App_Text t[2];
    if (!gna_app_configured({{&site, "Print Interarrival Time"}, {&site, "File Size"}}, t, found)) return NULL;
    GnaT_Print_Desc *desc = gna_app_config_alloc<GnaT_Print_Desc>();
    desc->print_interarrival_time = gna_app_config_text_copy(t[0]);
    desc->file_size = gna_app_config_dist_load(t[1]);
    desc->printer_name = gna_app_text_copy_read(site, "Symbolic Printer Name");
    desc->rsvp_block.rsvp_status = 0;
    desc->rsvp_block.type_of_service = gna_cfg_number_read<int>(site, "Type of Service");
    return desc;
}

GnaT_Rlogin_Desc *gna_remote_login_desc_parser(Objid description, int found) {
    GnaT_App_Type_Row type;
    if (!gna_app_type_row_find(description, "Remote Login", &type)) return NULL;
    const GnaT_App_Read_Site &site = type.site;
    GnaT_App_Text t[3];
    if (!gna_app_configured({{&site, "Inter-Command Time"}, {&site, "Terminal Traffic"}, {&site, "Host Traffic"}}, t,
                            found))
        return NULL;
    GnaT_Rlogin_Desc *desc = gna_app_config_alloc<GnaT_Rlogin_Desc>();
    desc->inter_command_time = gna_app_config_text_copy(t[0]);
    desc->terminal_traffic = gna_app_config_dist_load(t[1]);
    desc->host_traffic = gna_app_config_dist_load(t[2]);
    desc->server_name = gna_app_text_copy_read(site, "Symbolic Server Name");
    gna_app_rsvp_block_read(site, &desc->rsvp_block);
    return desc;
}

GnaT_Video_Desc *gna_video_desc_parser(Objid description, int found) {
    GnaT_App_Type_Row type;
    if (!gna_app_type_row_find(description, "Video Conferencing", &type)) return NULL;
    const GnaT_App_Read_Site &site = type.site;
    const GnaT_App_Read_Site interarrival = gna_cfg_first_row_read(site, "Frame Interarrival Time Information");
    const GnaT_App_Read_Site frame_size = gna_cfg_first_row_read(site, "Frame Size Information");
    GnaT_App_Text t[4];
    if (!gna_app_configured({{&interarrival, "Incoming Stream Interarrival Time"},
                             {&interarrival, "Outgoing Stream Interarrival Time"},
                             {&frame_size, "Incoming Stream Frame Size"},
                             {&frame_size, "Outgoing Stream Frame Size"}},
                            t, found))
        return NULL;
    GnaT_Video_Desc *desc = gna_app_config_alloc<GnaT_Video_Desc>();
    desc->incoming_interarrival_time = gna_app_config_text_copy(t[0]);
    desc->outgoing_interarrival_time = gna_app_config_text_copy(t[1]);
    desc->incoming_frame_size = gna_app_config_dist_load(t[2]);
    desc->outgoing_frame_size = gna_app_config_dist_load(t[3]);
    desc->destination_name = gna_app_text_copy_read(site, "Symbolic Destination Name");
    gna_app_rsvp_block_read(site, &desc->rsvp_block);
    return desc;
}

GnaT_Voice_Desc *gna_voice_desc_parser(Objid description, int found) {
    GnaT_App_Type_Row type;
    if (!gna_app_type_row_find(description, "Voice", &type)) return NULL;
    const GnaT_App_Read_Site &site = type.site;
    const GnaT_App_Read_Site silence = gna_cfg_first_row_read(site, "Silence Length");
    const GnaT_App_Read_Site talk = gna_cfg_first_row_read(site, "Talk Spurt Length");
    GnaT_App_Text t[4];
    if (!gna_app_configured({{&silence, "Incoming Silence Length"},
                             {&silence, "Outgoing Silence Length"},
                             {&talk, "Incoming Talk Spurt Length"},
                             {&talk, "Outgoing Talk Spurt Length"}},
                            t, found))
        return NULL;
    GnaT_Voice_Desc *desc = gna_app_config_alloc<GnaT_Voice_Desc>();
    desc->incoming_silence_length = gna_app_config_dist_load(t[0]);
    desc->outgoing_silence_length = gna_app_config_dist_load(t[1]);
    desc->incoming_talk_spurt_length = gna_app_config_dist_load(t[2]);
    desc->outgoing_talk_spurt_length = gna_app_config_dist_load(t[3]);
    desc->frames_per_packet = gna_cfg_number_read<int>(site, "Voice Frames per Packet");
    const GnaT_App_Read_Site encoders = gna_cfg_first_row_read(site, "Encoder Scheme");
    desc->incoming_encoder = gna_app_encoder_name_read(encoders, "Incoming encoder scheme");
    desc->outgoing_encoder = gna_app_encoder_name_read(encoders, "Outgoing encoder scheme");
    desc->destination_name = gna_app_text_copy_read(site, "Symbolic Destination Name");
    gna_app_rsvp_block_read(site, &desc->rsvp_block);
    return desc;
}

/* ---- applications ---- */

namespace {

/* The type parsers in the order a row is offered to them. */
struct GnaT_App_Type_Parser {
    void *(*parse)(Objid description, int found);
    int application_type;
};
template <auto Parser>
void *gna_app_type_parse(Objid description, int found) {
    return Parser(description, found);
}
constexpr GnaT_App_Type_Parser gna_app_type_parsers[] = {
    {gna_app_type_parse<gna_custom_desc_parser>, GnaC_App_Custom},
    {gna_app_type_parse<gna_email_desc_parser>, GnaC_App_Email},
    {gna_app_type_parse<gna_database_desc_parser>, GnaC_App_Database},
    {gna_app_type_parse<gna_ftp_desc_parser>, GnaC_App_Ftp},
    {gna_app_type_parse<gna_http_desc_parser>, GnaC_App_Http},
    {gna_app_type_parse<gna_print_desc_parser>, GnaC_App_Print},
    {gna_app_type_parse<gna_remote_login_desc_parser>, GnaC_App_Rlogin},
    {gna_app_type_parse<gna_video_desc_parser>, GnaC_App_Video},
    {gna_app_type_parse<gna_voice_desc_parser>, GnaC_App_Voice},
};

/* The module's compound attribute attr: 1 with it in *compound, 0 when the
 * module has none (nothing to parse). */
int gna_app_module_compound_find(const char *attr, Objid *compound) {
    const Objid module = prim_id_self();
    return gna_cfg_compound_find(gna_app_site(module, attr, NULL), module, attr, compound);
}

}  // namespace

GnaT_App_Desc *gna_application_desc_parser(Objid definitions, int row_index) {
    const GnaT_App_Read_Site site = gna_app_site(gna_cfg_row(definitions, row_index), "Application Definitions", NULL);
    GnaT_App_Desc *desc = gna_app_config_alloc<GnaT_App_Desc>();
    desc->name = gna_app_text_copy_read(site, "Name");
    /* A row without a "Description" row configures no type. */
    Objid description_compound = PRIMC_OBJID_INVALID;
    if (!gna_cfg_compound_find(gna_app_site(site.holder, "Application Definitions", desc->name), site.holder,
                               "Description", &description_compound) ||
        gna_cfg_row_count(description_compound) < 1)
        return desc;
    const Objid description = gna_cfg_row(description_compound, 0);
    int found = 0;
    for (const GnaT_App_Type_Parser &parser : gna_app_type_parsers) {
        void *record = parser.parse(description, found);
        if (record == NULL) continue;
        desc->per_type_description = record;
        desc->application_type = parser.application_type;
        found = 1;
    }
    return desc;
}

void gna_application_parser(void) {
    PrgT_List *services =
        static_cast<PrgT_List *>(nmu_data_def_entry_access(GnaC_App_Names_Category, GnaC_All_Services_Entry));
    if (services == NULL) services = static_cast<PrgT_List *>(gna_app_config_keep(prim_prg_list_create()));
    Objid definitions = PRIMC_OBJID_INVALID;
    if (gna_app_module_compound_find("Application Definitions", &definitions)) {
        const int rows = gna_cfg_row_count(definitions);
        for (int i = 0; i < rows; i++) {
            GnaT_App_Desc *desc = gna_application_desc_parser(definitions, i);
            if (desc->per_type_description == NULL) {
                gna_incorrectly_configured_application_log_write(desc->name);
                continue;
            }
            nmu_data_def_entry_insert(GnaC_App_Descriptions_Category, desc->name, desc);
            prim_prg_list_insert(services, desc->name, PRGC_LISTPOS_TAIL);
        }
    }
    nmu_data_def_entry_insert(GnaC_App_Names_Category, GnaC_All_Services_Entry, services);
}

/* ---- voice encoder schemes and UBO tiers ---- */

void attr_def_voice_encoder_info_parse(void) {
    const char *const attr = "Voice Encoder Schemes";
    Objid schemes = PRIMC_OBJID_INVALID;
    if (!gna_app_module_compound_find(attr, &schemes)) return;
    const int rows = gna_cfg_row_count(schemes);
    for (int i = 0; i < rows; i++) {
        const GnaT_App_Read_Site site = gna_app_site(gna_cfg_row(schemes, i), attr, NULL);
        GnaT_Voice_Encoder *encoder = gna_app_config_alloc<GnaT_Voice_Encoder>();
        encoder->name = gna_app_encoder_name_read(site, "Name");
        encoder->frame_size = gna_cfg_number_read<double>(site, "Frame Size");
        encoder->lookahead_size = gna_cfg_number_read<double>(site, "Lookahead Size");
        encoder->dsp_processing_ratio = gna_cfg_number_read<double>(site, "DSP Processing Ratio");
        encoder->coding_rate = gna_cfg_number_read<double>(site, "Coding Rate");
        /* With speech activity detection silence is not sent. */
        encoder->silence_coding_rate =
            gna_cfg_number_read<int>(site, "Speech Activity Detection") == 1 ? 0.0 : encoder->coding_rate;
        nmu_data_def_entry_insert(GnaC_Voice_Encoder_Category, encoder->name, encoder);
    }
}

void attr_def_ubo_tier_info_parse(const char *name) {
    Objid tiers = PRIMC_OBJID_INVALID;
    if (!gna_app_module_compound_find(name, &tiers)) return;
    const int rows = gna_cfg_row_count(tiers);
    for (int i = 0; i < rows; i++) {
        const GnaT_App_Read_Site site = gna_app_site(gna_cfg_row(tiers, i), name, NULL);
        GnaT_Tier_Info *tier = gna_app_config_alloc<GnaT_Tier_Info>();
        tier->tier_name = gna_app_text_copy_read(site, "Tier Name");
        tier->listening_port = gna_cfg_number_read<int>(site, "Listening Port");
        if (tier->listening_port == -1) tier->listening_port = gna_app_config_next_tier_port++;
        nmu_data_def_entry_insert(name, tier->tier_name, tier);
    }
}

/* ---- the process model ---- */

namespace {

#define APPLICATION_CONFIG_FIELDS(F)                                                  \
    F(Objid, my_objid)                                    /* the module */            \
    F(NmuPrT_Process_Record *, own_process_record_handle) /* the registry's record */ \
    F(char[32], proc_model_name)                          /* its "process model" */   \
    F(Objid, own_node_objid)                              /* the node */              \
    F(Prohandle, own_prohandle)

struct AppConfigSv {
    int fsm_position;  // the frame's position word, always first
    SIM_FSM_DECLARE_FIELDS(APPLICATION_CONFIG_FIELDS)
};

/* The first invocation: parsing waits for one self interrupt at the start
 * time, after the first invocations already pending. */
void parse_enter(AppConfigSv *sv, SimT_Fsm_No_Temps *) {
    prim_intrpt_schedule_self(prim_sim_time(), 0);
    sv->my_objid = prim_id_self();
    global_custom_mgr_index = 0;
}

void parse2_enter(AppConfigSv *sv, SimT_Fsm_No_Temps *) {
    sv->my_objid = prim_id_self();
    sv->own_node_objid = prim_topo_parent(sv->my_objid);
    sv->own_prohandle = prim_pro_self();
    prim_ima_obj_attr_get(sv->my_objid, "process model", sv->proc_model_name);
    gna_notification_log_init();
    sv->own_process_record_handle =
        nmu_pr_process_register(sv->own_node_objid, sv->my_objid, sv->own_prohandle, sv->proc_model_name);
    nmu_pr_attr_set(sv->own_process_record_handle, "protocol", NmuPrC_String, "gna_attribute_object",
                    (const char *)NULL);
    attr_def_voice_encoder_info_parse();
    attr_def_ubo_tier_info_parse(GnaC_Ubo_Tier_Category);
    gna_application_parser();
}

enum { St_Parse, St_Parse2 };
using Tr = SimT_Fsm_Transition<AppConfigSv, SimT_Fsm_No_Temps>;
constexpr Tr parse_tr[] = {{nullptr, nullptr, St_Parse2}};
constexpr SimT_Fsm_State<AppConfigSv, SimT_Fsm_No_Temps> states[] = {
    {St_Parse, "parse", SimC_Fsm_Unforced, parse_enter, nullptr, parse_tr},
    {St_Parse2, "parse2", SimC_Fsm_Unforced, parse2_enter, nullptr, {}},  // final
};
constexpr auto own_svars = SIM_FSM_FIELD_SVARS(AppConfigSv, APPLICATION_CONFIG_FIELDS);
constexpr SimT_Fsm_Svar_Group svar_groups[] = {{0, own_svars}};
constexpr SimT_Fsm_Model<AppConfigSv, SimT_Fsm_No_Temps> model = {
    .states = states, .initial_state = St_Parse, .svars = svar_groups};

}  // namespace

SIM_FSM_MODEL_EXPORT(application_config, model)
