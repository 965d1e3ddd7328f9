/*
 * tpal_intf_x25.h: the TPAL X.25 interface's package (tpal_intf_x25.cpp):
 * the simulation-wide map from node TPAL addresses to X.25 DTE addresses,
 * the ICI formats between the interface tpal_intf_x25_v2 and the node's
 * X.25 process, and their primitive codes.
 *
 * Every X.25 interface registers its node in the map at start-up and looks
 * peers up in it. The first registration of a run appends a default entry
 * for the unspecified host (no DTE address) before its own. Entries are
 * appended in registration order and kept until the end of the run, when
 * the map is released. Traces run under the debugger with the label "tpal"
 * or "tpal_x25".
 *
 * Texts in the X.25 ICIs are pointers. An X.25 ICI owns the texts in it:
 * whoever destroys the ICI frees them first (tpal_x25_ici_destroy).
 */
#ifndef TPAL_INTF_X25_H
#define TPAL_INTF_X25_H

#include <sim_kernel.h>

#define TpalC_X25_Connect_Ici_Format "x25_connect"
#define TpalC_X25_Data_Ici_Format "x25_data"
#define TpalC_X25_Reset_Ici_Format "x25_reset"

/* Primitives ("primitive"). */
#define TpalC_X25_Call_Req 301
#define TpalC_X25_Call_Ind 302
#define TpalC_X25_Call_Accept 303
#define TpalC_X25_Call_Conn 304
#define TpalC_X25_Clear_Req 305
#define TpalC_X25_Clear_Ind 306
#define TpalC_X25_Data_Req 307
#define TpalC_X25_Data_Ind 308
#define TpalC_X25_Reset_Ind 312
#define TpalC_X25_Data_Conf_Req 313
#define TpalC_X25_Data_Conf_Ind 314

/* "reason" of a clear request. */
#define TpalC_X25_Clear_Reason 241

/* Begins as every name map's entry (TpalT_Name_Map_Head). */
typedef struct TpalT_X25_Map_Entry {
    char *tpal_addr;   /* own copy */
    char *hier_name;   /* own: ".subnet...", up to, not including, the top */
    char *x25_address; /* own copy; NULL in the default entry */
} TpalT_X25_Map_Entry;

/* Appends an entry for the calling module's node (copies of both texts);
 * a failure ends the run through tpal_x25_error. */
TpalT_X25_Map_Entry *tpal_x25_addr_register(const char *tpal_addr, const char *x25_address);
/* The first entry whose TPAL name is name, else the first whose
 * "<name>.<hierarchical name>" is name (two dots after the TPAL name), or
 * NULL. */
TpalT_X25_Map_Entry *tpal_x25_addr_from_name(const char *name);
/* The first entry with a DTE address equal to x25_address, or NULL. */
TpalT_X25_Map_Entry *tpal_x25_addr_to_name(const char *x25_address);
/* Prints the whole map on standard output. */
void tpal_x25_addr_map_print(void);
/* Ends the run with the package's heading and up to three lines (NULL
 * lines are empty). */
PRIM_NORETURN void tpal_x25_error(const char *line1, const char *line2, const char *line3);

/* A private copy of text (NULL for NULL), freed with prim_prg_mem_free. */
char *tpal_x25_text_copy(const char *text);
/* Frees the texts of an X.25 ICI of any of the three formats, then the
 * ICI. */
void tpal_x25_ici_destroy(Ici *ici);

#endif /* TPAL_INTF_X25_H */
