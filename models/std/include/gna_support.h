/*
 * gna_support.h: the application packet "gna" (gna_support.cpp).
 *
 * "gna" is the packet format of all application traffic: its size is the
 * traffic size, its named fields carry bookkeeping. Defined so far: "service
 * type" (integer, field position 0) and "command" (integer, 0 none); the
 * application framework adds its further fields to this one definition.
 */
#ifndef GNA_SUPPORT_H
#define GNA_SUPPORT_H

#include <sim_kernel.h>

#include "tpal_support.h"

#define GnaC_Pk_Format "gna"

/* Fields of "gna" (integers). */
#define GnaC_Fd_Service_Type "service type"
#define GnaC_Fd_Command TpalC_Command_Field /* "command" */

/* The fields of "gna" as the format defines them, in its order
 * (GnaI_Pk_Field_Count of them), for code that walks every field. */
extern const PrimT_Pk_Field_Def GnaI_Pk_Fields[];
extern const int GnaI_Pk_Field_Count;

/* Codes of the "command" field: the session commands of the adaptation
 * layer, under the applications' words. */
#define GnaC_Command_None TpalC_Command_None
#define GnaC_Command_Close TpalC_Command_Last_Request          /* CLOSE */
#define GnaC_Command_Close_Confirm TpalC_Command_Last_Packet /* CLOSE CONFIRM */

#endif /* GNA_SUPPORT_H */
