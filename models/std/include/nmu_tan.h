/*
 * nmu_tan.h: topology and naming functions shared by the models.
 *
 * Finding the packet streams between two modules of a node, following a
 * point-to-point link from an output stream to the module at its far end,
 * composing and resolving dotted hierarchical object names, turning such
 * names into statistic-friendly text, locating the first model directory and
 * recognising IP multicast address names. The functions only read the
 * model's topology through the kernel; the package keeps no state.
 *
 * A hierarchical name is the "name" of an object preceded by the names of
 * its ancestors, outermost first, joined by '.': a module ip of node server
 * in subnet campus is campus.server.ip. The top of the model is not part of
 * any name.
 */
#ifndef NMU_TAN_H
#define NMU_TAN_H

#include <sim_kernel.h>

#include "nmu_text.h"

/* Limit of the running count that ends the composition of a hierarchical
 * name (see nmu_tan_hname_get), and the buffer size callers normally give. */
#define NmuC_Tan_Hname_Size 1024

/* The packet streams that join own_module and neighbor_module, in either
 * direction. *out_strm_ptr receives the "src stream" of the first packet
 * stream from own_module to the neighbour, or -1 when there is none;
 * *in_strm_ptr the "dest stream" of the first packet stream from the
 * neighbour to own_module, or -1. Answers -1 when at least one stream joins
 * them, else 0. */
int nmu_tan_neighbor_streams_find(Objid own_module, Objid neighbor_module, int *in_strm_ptr, int *out_strm_ptr);

/* The link reached from an output stream of module: the first outgoing
 * packet stream of the module whose "src stream" is out_strm (or, with
 * out_strm -1, the object module itself taken as the stream), its
 * point-to-point transmitter and that transmitter's link. An index that no
 * outgoing stream carries ends the simulation. */
Objid nmu_tan_connected_link_objid_obtain(Objid module, int out_strm);

/* The module and input stream at the far end of the point-to-point link
 * reached from output stream out_strm of module: the link's receiver that is
 * not in the module's own node, its first outgoing packet stream, the module
 * at that stream's end and the stream's "dest stream". Answers -1. */
int nmu_tan_destination_info_obtain(Objid module, int out_strm, Objid *dest_module_ptr, int *dest_strm_ptr);

/* Writes the hierarchical name of obj into buf. Composition stops, keeping
 * the name composed so far, once the running count of composed characters
 * exceeds NmuC_Tan_Hname_Size; a name longer than buf is cut (never written
 * past buf.size, always terminated). */
void nmu_tan_hname_get(Objid obj, NmuT_Text_Buf buf);

/* The object of type obj_type named by the dotted name hname below parent:
 * every component but the last is looked up with object type 0 under the
 * object found before it (the first under parent), the last with obj_type.
 * An undotted name is looked up directly with obj_type. PRIMC_OBJID_INVALID
 * when a component is not found. */
Objid nmu_tan_objid_from_hname_get(Objid parent, int obj_type, const char *hname);

/* Copies the first directory of the environment attribute "mod_dirs" into
 * buf and answers 1; answers 0 (buf holds an empty text when it has room)
 * when the attribute cannot be read, its first entry is missing or empty,
 * or the directory does not fit in buf. */
int nmu_tan_primary_model_dir_name_get(NmuT_Text_Buf buf);

/* Replaces every '.' of text by '_', in place; answers text. */
char *nmu_tan_dotted_hname_to_underscores(char *text);

/* 1 when name contains a '.', else 0. */
int nmu_tan_name_is_heirachical(const char *name);

/* 1 when name is a dotted IP multicast address: it contains a '.', its
 * first component reads 224 to 239 and each further component (up to the
 * fourth) reads 0 to 255, every component read as a decimal integer (text
 * without digits reads 0); else 0. */
int nmu_tan_name_is_ip_mcast_addr(const char *name);

#endif /* NMU_TAN_H */
