/*
 * application_config.h: the application configuration process model
 * application_config and its parsers (application_config.cpp).
 *
 * application_config is the only module of the network's application
 * configuration object. Once, at the start time, it turns the module's
 * "Voice Encoder Schemes", "UBO Tier Information" and "Application
 * Definitions" into the records of gna_app_records.h and publishes them in
 * the data-definition database (nmu_data_def.h), where the profiles, the
 * client/server managers and the application models find them by name:
 *
 *   "Voice Encoder Schemes" / scheme name   GnaT_Voice_Encoder
 *   "UBO Tier Information" / tier name      GnaT_Tier_Info
 *   "Application Descriptions" / name       GnaT_App_Desc
 *   "Application Names" / "All Services"    list of the published names
 *
 * It also registers itself in the process registry with "protocol"
 * "gna_attribute_object".
 *
 * Ownership: every record, text, distribution, array and list the parsers
 * make is the package's for the whole run (readers keep pointers to them;
 * nothing frees them during the run). The package keeps its own list of
 * all of it, published or not (a row that configured nothing, a row that a
 * later row of the same name replaced), and its library reset frees that
 * at the end of every run; the database, which keeps pointers only, is
 * reset on its own, in either order.
 *
 * Texts are owned copies read through a buffer of PRIMC_TEXT_SIZE bytes.
 * A text that fills the buffer is refused rather than cut, and an encoder
 * scheme name longer than GnaC_Voice_Encoder_Name_Max characters (what the
 * voice SETUP carries) likewise: the run ends with one line naming it. A
 * type compound the parser needs whose attribute cannot be read (absent,
 * or of another type) ends the run naming the application, the compound
 * and the attribute; absence is asked before each read, so the line is
 * the parser's own and no read fails on purpose. With the schema's
 * defaults (scenarios/models/applications.json) every read succeeds.
 */
#ifndef APPLICATION_CONFIG_H
#define APPLICATION_CONFIG_H

#include <sim_kernel.h>

#include "gna_app_records.h"

/* Longest text the parsers keep: one less than fills their buffer. */
#define GnaC_App_Config_Text_Max (PRIMC_TEXT_SIZE - 2)
/* Longest encoder scheme name (a scheme's "Name", a voice application's
 * encoder fields): what the voice SETUP structure holds. */
#define GnaC_Voice_Encoder_Name_Max 127
/* The first listening port given to a UBO tier whose "Listening Port" is
 * -1; each further one gets the next. */
#define GnaC_Ubo_Tier_First_Auto_Port 200

/* The next index a local start of a custom application manager gets
 * (handed out by the profile manager). application_config sets it to 0
 * when it starts; the library reset does too. */
extern int global_custom_mgr_index;

/* Parses the module's "Application Definitions": publishes each row that
 * configures a type under "Application Descriptions" and its name in the
 * "All Services" list of "Application Names" (the existing list, when one
 * is published); a row that configures nothing gets the incorrectly
 * configured warning and is neither published nor listed. */
void gna_application_parser(void);

/* Returns a new description (the package's) of row row_index of the
 * "Application Definitions" compound object definitions: its name, and
 * the type and record of the first type parser to find its type
 * configured; the record is NULL when none does. */
GnaT_App_Desc *gna_application_desc_parser(Objid definitions, int row_index);

/* The type parsers: each takes the first row of an application's
 * "Description" and found (1 when an earlier parser of the row found its
 * type), and returns a new record (the package's) of its type, or NULL
 * when its compound is absent, has no row or is not configured. A parser
 * that finds its type configured when found is 1 ends the run with "More
 * than one application is defined". */
GnaT_Custom_Desc *gna_custom_desc_parser(Objid description, int found);
GnaT_Email_Desc *gna_email_desc_parser(Objid description, int found);
GnaT_Database_Desc *gna_database_desc_parser(Objid description, int found);
GnaT_Ftp_Desc *gna_ftp_desc_parser(Objid description, int found);
GnaT_Http_Desc *gna_http_desc_parser(Objid description, int found);
GnaT_Print_Desc *gna_print_desc_parser(Objid description, int found);
GnaT_Rlogin_Desc *gna_remote_login_desc_parser(Objid description, int found);
GnaT_Video_Desc *gna_video_desc_parser(Objid description, int found);
GnaT_Voice_Desc *gna_voice_desc_parser(Objid description, int found);

/* Publishes one GnaT_Voice_Encoder per row of the module's "Voice Encoder
 * Schemes" under its name. */
void attr_def_voice_encoder_info_parse(void);

/* Publishes one GnaT_Tier_Info per row of the module's compound attribute
 * name under the category name (application_config passes "UBO Tier
 * Information"); a "Listening Port" of -1 takes the next automatic port
 * of the run (GnaC_Ubo_Tier_First_Auto_Port first). */
void attr_def_ubo_tier_info_parse(const char *name);

#endif /* APPLICATION_CONFIG_H */
