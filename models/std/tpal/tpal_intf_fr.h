/*
 * tpal_intf_fr.h: the TPAL Frame Relay interface's package
 * (tpal_intf_fr.cpp): the simulation-wide map from node TPAL addresses to
 * Frame Relay node names, the frames and ICI the interface tpal_intf_fr_v2
 * exchanges with the node's FRAD, and its session record.
 *
 * Every Frame Relay interface registers its node in the map at start-up
 * and looks peers up in it. The first registration of a run appends a
 * default entry for the unspecified host (no node name) before its own.
 * Entries are appended in registration order and kept until the end of
 * the run, when the map is released. Traces run under the debugger with
 * the label "tpal" or "tpal_fr".
 *
 * Frames: "frms_tpal_setup_frame" (96 bits: "Request Type", "Local Port",
 * "Remote Port"; the two TPAL address texts are structures of no size)
 * carries the session signalling, "tpal_fr_encap_pkt" (64 bits of ports
 * plus the carried "Data Packet") the data. Every frame to the FRAD has a
 * "frms_fr_dest_info" ICI attached, which the FRAD reads during the forced
 * send and destroys.
 */
#ifndef TPAL_INTF_FR_H
#define TPAL_INTF_FR_H

#include <sim_kernel.h>

#define TpalC_Fr_Setup_Pk_Format "frms_tpal_setup_frame"
#define TpalC_Fr_Encap_Pk_Format "tpal_fr_encap_pkt"
#define TpalC_Fr_Dest_Ici_Format "frms_fr_dest_info"
#define TpalC_Fr_Appl_Ici_Format "frms_fr_appl_info"

/* "Request Type" of a setup frame. */
#define TpalC_Fr_Req_Abort 1
#define TpalC_Fr_Req_Close 2
#define TpalC_Fr_Req_Close_Conf 3
#define TpalC_Fr_Req_Open 4
#define TpalC_Fr_Req_Open_Conf 6

/* The destination block: four text slots of this size. */
#define TpalC_Fr_Dest_Slot_Size 128
#define TpalC_Fr_Dest_Block_Size (4 * TpalC_Fr_Dest_Slot_Size)

/* Session states. */
enum {
    TpalC_Fr_Idle = 7,
    TpalC_Fr_Open_Wait = 8,
    TpalC_Fr_Xfer = 9,
    TpalC_Fr_Closing_Wait = 10,
    TpalC_Fr_Closing = 11
};

/* Ephemeral local ports run from 0 to this, cyclically. */
#define TpalC_Fr_Port_Last 999999

typedef struct TpalT_Fr_Session {
    Ici *ind_ici; /* "tpal_ind", the interface's */
    Ici *req_ici; /* the application's "tpal_req" of the OPEN */
    int app_strm;
    Objid app_objid;
    int state;
    int local_port;
    int remote_port;
    char *local_tpal_addr;  /* own copy */
    char *remote_tpal_addr; /* own copy */
    int sap;
    int type_of_service;
} TpalT_Fr_Session;

/* The PVC matching record of a frame. */
typedef struct TpalT_Fr_Pvc_Info {
    int value[6];
} TpalT_Fr_Pvc_Info;

/* Begins as every name map's entry (TpalT_Name_Map_Head). */
typedef struct TpalT_Fr_Map_Entry {
    char *tpal_addr; /* own copy */
    char *hier_name; /* own: ".subnet...", up to, not including, the top */
    char *node_name; /* own copy; NULL in the default entry */
} TpalT_Fr_Map_Entry;

/* Appends an entry for the calling module's node (copies of both texts);
 * a failure ends the run through tpal_fr_error. */
TpalT_Fr_Map_Entry *tpal_fr_addr_register(const char *tpal_addr, const char *node_name);
/* The first entry whose TPAL name is name, else the first whose
 * "<name>.<hierarchical name>" is name (two dots after the TPAL name), or
 * NULL. */
TpalT_Fr_Map_Entry *tpal_fr_addr_from_name(const char *name);
/* The first entry with a node name equal to node_name, or NULL. */
TpalT_Fr_Map_Entry *tpal_fr_addr_to_name(const char *node_name);
/* Prints the whole map on standard output. */
void tpal_fr_addr_map_print(void);
/* Ends the run with the package's heading and up to three lines (NULL
 * lines are empty). */
PRIM_NORETURN void tpal_fr_error(const char *line1, const char *line2, const char *line3);

/* The next free ephemeral port for sessions (a list of TpalT_Fr_Session *,
 * borrowed), searched cyclically from *cur_assigned_port, which moves past
 * every port tried; -1 once every port has been tried. */
int tpal_fr_ephemeral_port(PrgT_List *sessions, int *cur_assigned_port);

#endif /* TPAL_INTF_FR_H */
