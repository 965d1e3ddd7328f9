/*
 * rsvp_app_support.h: which RSVP profiles the applications of a node ask
 * for, and the RSVP application log (rsvp_app_support.cpp).
 *
 * rsvp_app_sup_profile_read reads the attribute "RSVP Application
 * Parameters" of an object (the callers pass their own module) into a
 * profile table: one list of profile names per application compound of
 * the attribute's first row, in the index order below. The client profile
 * set-up, the server's service configuration and the passive called
 * parties take one list out of a table (rsvp_app_profile_list_get by
 * service type, rsvp_app_profile_list_from_name_get by application
 * description type) as the profile-name list of a session's
 * GnaT_Rsvp_Params, which travels to the transport adaptation layer.
 *
 *   index  compound                service types    description types
 *   0      "Custom Application"    0 Custom         8 custom
 *   1      "Database Application"  1 Database       0 database
 *   2      "Email"                 2, 3 Email       1 email
 *   3      "Ftp"                   4, 5 Ftp         2 ftp
 *   4      "Http"                  6 Http           3 http
 *   5      "Remote Login"          8 Remote Login   4 remote login
 *   6      "Video Conferencing"    9 Video          6 video conferencing
 *   7      "Voice"                 10 Voice         7 voice
 *
 * Ownership: the package keeps every table it builds, every list in them
 * and every name in the lists, and every new empty list a lookup returns,
 * until the run ends; then its reset frees them all. Callers never free a
 * table, a list or a name and may keep the lists for the whole run. A
 * name a caller appends to a list (a prim_prg_mem_alloc'ed text) becomes
 * the package's; the list a lookup returns is the table's own, so the
 * next lookup of that table sees it.
 *
 * The RSVP application log: one handle, rsvp_app_error_loghndl (protocol,
 * "RSVP", "Model Configuration Error", a fixed limit of 32), created once
 * per run by rsvp_app_log_init; each writer calls it first. The writers'
 * texts keep the sections the RSVP interfaces have always written
 * ("ERROR(s):", "ACTION(s)::" with its two colons, "SUGGESTION(s):"), the
 * names of the tables and attributes in double quotes; a NULL name is
 * written as "Unknown".
 */
#ifndef RSVP_APP_SUPPORT_H
#define RSVP_APP_SUPPORT_H

#include <sim_kernel.h>

#include "nmu_notif_log.h"
#include "nmu_text.h"

/* Application compounds that have a name (indexes 0 .. 7). */
#define RsvpC_App_Count 8
/* Room for the longest compound name, terminator included. */
#define RsvpC_App_Name_Size 32
#define RsvpC_App_Log_Limit 32

#define RSVP_APP_LOG_HANDLES(X) \
    X(rsvp_app_error_loghndl, PRIMC_LOG_PROTOCOL, "RSVP", "Model Configuration Error", NULL, RsvpC_App_Log_Limit)
NMU_NOTIF_LOG_HANDLES_DECLARE(RSVP_APP_LOG_HANDLES, rsvp_app)

/* Returns the profile table of object's "RSVP Application Parameters"
 * (the package's; see Ownership above): element i is the list of row i's
 * compound, named by rsvp_app_name_from_index(i), with a copy of each
 * "Profile" of its "Profile List" in row order when its "RSVP Status" is
 * not 0, else empty. The table has one element per compound (type 38
 * child) of the attribute's first row; one beyond the eighth, or one whose
 * name the row does not hold, is an empty list. An object without the
 * attribute (or an attribute without rows) gives an empty table. Every
 * attribute is asked for before it is read. A profile name too long to
 * read whole ends the run. Creates the log handle first. */
PrgT_List *rsvp_app_sup_profile_read(Objid object);

/* The table's list (borrowed) for a service type (GnaC_Service_*), or a
 * new empty list (the package's) for a type without a row (7 Print, 11
 * and any other) and for an index that the table does not reach. */
PrgT_List *rsvp_app_profile_list_get(PrgT_List *table, int service_type);

/* The same for an application description type (GnaC_App_*): none for 5
 * (print) and any other value. */
PrgT_List *rsvp_app_profile_list_from_name_get(PrgT_List *table, int app_type);

/* Writes the compound name of index 0 .. 7 into name (cut to fit); for any
 * other index name stays unchanged. */
void rsvp_app_name_from_index(int index, NmuT_Text_Buf name);

/* Creates the RSVP application log handle on its first call of the run;
 * later calls do nothing. */
void rsvp_app_log_init(void);

/* The RSVP application profile (borrowed) is not defined in the QoS
 * configuration: the default profile is used. */
void rsvp_app_no_profile_log(const char *profile);
/* The flow specification (borrowed) is not defined in the QoS
 * configuration: the default flow specification is used. */
void rsvp_app_no_tspec_profile_log(const char *flow_specification);
/* RSVP is enabled for an application but the network has no QoS
 * configuration object: the RSVP parameters are ignored. */
void rsvp_app_no_qos_config_object_log(void);

#endif /* RSVP_APP_SUPPORT_H */
