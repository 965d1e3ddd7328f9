/*
 * profile_config.h: the profile configuration process model profile_config
 * and its parsers (profile_config.cpp).
 *
 * profile_config is the only module of the network's profile configuration
 * object. Once, at the start time, it turns the module's "Profile
 * Specification" into one GnaT_Profile_Desc per row (gna_app_records.h)
 * and publishes each in the data-definition database (nmu_data_def.h) under
 * ("Profile Descriptions", profile name), where the clients' profile
 * set-up finds them. Each application row points to the description that
 * application_config published under "Application Descriptions" (shared):
 * profile_config parses after two zero-delay self interrupts, one more than
 * application_config waits, so at one start time every application exists
 * before the first profile looks it up, whatever the module order.
 *
 * The special texts: "End of Simulation" (profile "Duration"), "Never"
 * ("Start Time Offset"), "End of Profile" (row "Duration") and "Unlimited"
 * ("Number of Repetitions") give NULL distributions; "None" repetitions load
 * "constant (0)"; a row "Name" of "None" gives a NULL application. Every
 * other distribution text is loaded as it stands.
 *
 * What ends the run: a profile, or an application row, that repeats
 * concurrently ("Repetition Pattern" 1) an unlimited number of times with
 * an inter-repetition time that is zero (the text "constant (0)", or a
 * distribution of the package's mean table whose mean and variance are both
 * 0.0, whatever its spelling) would start runs without end at one instant:
 * four lines naming it. A text that fills the read buffer and an attribute
 * that cannot be read (absent, in a module written without the schema, or
 * of another type) end it with one line naming it. Unknown applications,
 * unlimited repetitions of a profile that lasts to the end of the
 * simulation and applications lasting to the end of a serial profile are
 * warnings of the application log.
 *
 * Ownership: every profile, with its name, distributions and rows, is the
 * package's for the whole run (readers keep pointers to them); a profile
 * that a later one of the same name replaced too. The package's library
 * reset frees them all at the end of every run; the database, which keeps
 * pointers only, is reset on its own, in either order.
 */
#ifndef PROFILE_CONFIG_H
#define PROFILE_CONFIG_H

#include <sim_kernel.h>

#include "gna_app_records.h"

/* Longest text the parser keeps: one less than fills its buffer. */
#define GnaC_Profile_Config_Text_Max (PRIMC_TEXT_SIZE - 2)

/* Operation modes of a profile (GnaT_Profile_Desc.operation_mode). */
#define GnaC_Profile_Serial_Random 0
#define GnaC_Profile_Serial_Ordered 1
#define GnaC_Profile_Simultaneous 2

/* Repetition patterns (of a profile and of an application row). */
#define GnaC_Profile_Repeat_Serial 0
#define GnaC_Profile_Repeat_Concurrent 1

/* Parses every row of the current module's "Profile Specification" with
 * gna_profile_desc_parser and publishes each profile under
 * ("Profile Descriptions", its name), also one whose rows all failed; a
 * later profile of the same name replaces the earlier entry. A module
 * without the attribute publishes nothing. */
void gna_profile_parser(void);

/* Returns a new profile (the package's) of row row_index of the "Profile
 * Specification" compound object specification, its rows in row order. */
GnaT_Profile_Desc *gna_profile_desc_parser(Objid specification, int row_index);

#endif /* PROFILE_CONFIG_H */
