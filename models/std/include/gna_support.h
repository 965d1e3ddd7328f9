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

#define GnaC_Pk_Format "gna"

/* Codes of the "command" field. */
#define GnaC_Command_None 0
#define GnaC_Command_Close 2
#define GnaC_Command_Close_Confirm 5

#endif /* GNA_SUPPORT_H */
