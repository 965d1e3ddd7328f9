/*
 * tpal_v3.cpp: the TPAL dispatcher process model tpal_v3, the TPAL address
 * list and the server registry (tpal_v3.h).
 *
 * States: pre_init (initial, unforced) sets up the log and waits one
 * zero-delay step; init (unforced) assigns the address, enters the process
 * registry and waits one more step, so every TPAL module of the simulation
 * has its address before any reads it back; init's exit sorts the output
 * streams into applications and transports and creates the children. wait
 * (unforced) routes by the ICI's format and code to reg, open, req or
 * error_trap (forced, all back to wait; req goes on to error_trap when the
 * request names no transport).
 *
 * Ownership: the state block owns tpal_addr, both lists with their records
 * and the module memory (released by the release hook, which is also the
 * termination). The package owns the address list and the server registry
 * (released by the library reset). The children's records are the
 * dispatcher's; the children only borrow them.
 *
 * An interrupt forwarded to no interface that came on a stream leaves no
 * packet behind: the packet is taken and destroyed, so the next data packet
 * on that stream is read as itself.
 */
#include "tpal_v3.h"

#include <stdio.h>
#include <string.h>

#include "nmu_pr.h"
#include "nmu_tan.h"
#include "sim_fsm.h"
#include "sim_library.h"
#include "tpal_intf_rsvp.h"
#include "tpal_notif_log_support.h"

// Registry shared by all TPAL modules of a simulation; it owns its records. Of the texts a record
// points to, only protocol belongs to it: host is the registering module's own address text and
// service_name is the pointer taken from the registration ICI.
PrgT_List *TpalC_Service_List = NULL;
// Says whether the registry and its record pool are set up. The first module to reach init_enter
// creates both and sets this; the library reset clears it so that the next run builds them anew.
int TpalC_Service_List_Init = 0;

namespace {

/* ---- simulation-wide state ---- */

typedef struct TpalT_Addr_Entry {
    // Kept so that an automatic address can be taken away later: the new text has to be written
    // back to this module's attribute, not to that of the module being resolved.
    Objid module;
    char *addr; /* owned; an automatic one in a 20-byte buffer */
    // Nonzero when the address was generated here. Such an address gives way if another module
    // asks for the same text explicitly; an explicit one never does.
    int automatic;
} TpalT_Addr_Entry;

// No two entries hold the same text. tpal_address_resolve settles a clash before it inserts, which
// is why its search can stop at the first match.
PrgT_List *tpal_addr_list = NULL; /* TpalT_Addr_Entry*, in start order */
int tpal_addr_auto_count = 0;
Pmohandle tpal_serv_rec_pool = {};

// Automatic entries need the full size even for a short number, since tpal_addr_auto_next copies
// the whole buffer and may later overwrite the text in place.
#define TpalC_Auto_Addr_Size 20

// Empties both package lists and puts every package variable back to its start value. Records are
// taken from the front until the list is empty, and their owned texts are freed before the records
// themselves.
void tpal_v3_package_reset(void) {
    if (tpal_addr_list != NULL) {
        while (prim_prg_list_size(tpal_addr_list) > 0) {
            TpalT_Addr_Entry *e = static_cast<TpalT_Addr_Entry *>(prim_prg_list_remove(tpal_addr_list, 0));
            prim_prg_mem_free(e->addr);
            prim_prg_mem_free(e);
        }
        prim_prg_list_destroy(tpal_addr_list);
    }
    tpal_addr_list = NULL;
    tpal_addr_auto_count = 0;
    if (TpalC_Service_List != NULL) {
        while (prim_prg_list_size(TpalC_Service_List) > 0) {
            TpalT_Service_Rec *r = static_cast<TpalT_Service_Rec *>(prim_prg_list_remove(TpalC_Service_List, 0));
            // Only the protocol text is freed, because reg_enter copied it. The host and
            // service_name pointers are borrowed and must not be freed here.
            prim_prg_mem_free(r->protocol);
            prim_prg_mem_free(r);
        }
        prim_prg_list_destroy(TpalC_Service_List);
    }
    TpalC_Service_List = NULL;
    TpalC_Service_List_Init = 0;
    // The handle is dropped along with the init flag, so the next init_enter defines a new pool
    // before reg_enter allocates from it.
    tpal_serv_rec_pool = Pmohandle{};
}
SIM_LIBRARY_RESET(tpal_v3_package_reset);

// The added byte keeps the terminating null. The caller owns the copy; the text must not be null,
// as strlen reads it.
char *tpal_text_copy(const char *text) {
    size_t n = strlen(text) + 1;
    return static_cast<char *>(prim_prg_mem_copy_create(text, n));
}

// Linear search by exact text. The address list must already exist, which tpal_address_resolve
// ensures before any call gets here.
bool tpal_addr_taken(const char *text) {
    int n = prim_prg_list_size(tpal_addr_list);
    for (int i = 0; i < n; ++i) {
        const TpalT_Addr_Entry *e = static_cast<const TpalT_Addr_Entry *>(prim_prg_list_access(tpal_addr_list, i));
        if (strcmp(e->addr, text) == 0) return true;
    }
    return false;
}

/* The next automatic address into buf: the next counter value whose text
 * no entry holds (each value tried is used up). */
void tpal_addr_auto_next(char *buf) {
    // The candidate is built in a local buffer because buf may be the address of an entry in the
    // list. That entry keeps its old text during the search, so the old text counts as taken and
    // cannot be handed out again.
    char next[TpalC_Auto_Addr_Size];
    // With the counter at 0 and an explicit "0" in the list, "0" is tried and rejected, "1" is
    // accepted and the counter ends at 2.
    do snprintf(next, sizeof next, "%d", tpal_addr_auto_count++);
    while (tpal_addr_taken(next));
    memcpy(buf, next, sizeof next);
}

/* ---- fatal errors and warnings ---- */

[[noreturn]] void tpal_error(const char *msg) {
    prim_sim_end("Error in transport layer interface process (tpal2):", msg,
                 "Additional information may be found in the Simulation Log.",
                 "If logging was not enabled, enable this and rerun.");
}

// Unlike tpal_error this returns, so the caller must itself leave or carry on in a sensible state.
// The cast null ends the variable argument list as a pointer.
void tpal_warn(const char *msg) {
    prim_prg_odb_print_major("Warning from transport layer interface process (tpal2):", msg,
                             "Additional information may be found in the Simulation Log.", (const char *)NULL);
}

}  // namespace

/* ---- address list ---- */

void tpal_address_resolve(Objid module, const char *attr_name) {
    // Gives one module its unique address and records it. An "Auto Assigned" attribute is replaced
    // by a generated number; an explicit text is kept, displacing an automatic holder of the same
    // text or ending the simulation if the holder is explicit too. Because of the displacement, an
    // address is final only when all modules have been through here.
    if (tpal_addr_list == NULL) {
        tpal_addr_list = prim_prg_list_create();
        if (tpal_addr_list == NULL) prim_sim_end("Unable to allocate list.", NULL, NULL, NULL);
    }
    char text[256];
    if (!prim_ima_obj_attr_text_get(module, attr_name, text, sizeof text)) return; /* init's exit reports it */
    TpalT_Addr_Entry *entry = static_cast<TpalT_Addr_Entry *>(prim_prg_mem_alloc(sizeof(TpalT_Addr_Entry)));
    entry->module = module;
    if (strcmp(text, "Auto Assigned") == 0) {
        entry->automatic = 1;
        entry->addr = static_cast<char *>(prim_prg_mem_alloc(TpalC_Auto_Addr_Size));
        tpal_addr_auto_next(entry->addr);
        // The attribute is what init_exit reads back later, so the generated text must be stored
        // there and not only in the list.
        if (!prim_ima_obj_attr_set(module, attr_name, (const char *)entry->addr)) {
            prim_prg_mem_free(entry->addr);
            prim_prg_mem_free(entry);
            prim_sim_end("Unable to update address attribute.", NULL, NULL, NULL);
        }
    } else {
        entry->automatic = 0;
        entry->addr = tpal_text_copy(text);
        int n = prim_prg_list_size(tpal_addr_list);
        for (int i = 0; i < n; ++i) {
            TpalT_Addr_Entry *other = static_cast<TpalT_Addr_Entry *>(prim_prg_list_access(tpal_addr_list, i));
            // The new entry is not in the list yet, so a module never clashes with itself.
            if (strcmp(other->addr, text) != 0) continue;
            // Start order does not matter to an explicit address. If one module was given "0"
            // automatically and a second one asks for "0", the first moves to the next free
            // number, say "1", its attribute is rewritten, and the second keeps "0".
            if (other->automatic) {
                tpal_addr_auto_next(other->addr);
                if (!prim_ima_obj_attr_set(other->module, attr_name, (const char *)other->addr)) {
                    prim_prg_mem_free(entry->addr);
                    prim_prg_mem_free(entry);
                    prim_sim_end("Unable to update address attribute.", NULL, NULL, NULL);
                }
                break;
            }
            // Both addresses were set explicitly, so neither can be changed here; the clash is
            // logged and ends the run.
            tpal_auto_addr_dup_log_write(text, other->module);
            char line1[400];
            snprintf(line1, sizeof line1, "Tpal modules (object IDs %d and %d) have the same Tpal address (%s).",
                     (int)other->module, (int)module, text);
            prim_prg_mem_free(entry->addr);
            prim_prg_mem_free(entry);
            prim_sim_end(
                line1, "Tpal addresses must be unique within an Velmar subnet.  One of the addresses must be changed,",
                "so that the Tpal models will run properly.", "Check the Simulation Log for additional information.");
        }
    }
    prim_prg_list_insert(tpal_addr_list, entry, PRGC_LISTPOS_TAIL);
}

/* ---- server selection ---- */

int tpal_serv_select_walk(const double *popularities, int n, double draw) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        sum += popularities[i];
        // The strict comparison keeps an entry of popularity zero at the front from winning on a
        // draw of 0.
        if (sum > draw) return i;
    }
    // Reached when the draw equals or exceeds the sum, for example when all popularities are zero;
    // the last entry is then taken.
    return n - 1;
}

// Collects the registered servers that fit the request, then draws one weighted by popularity. The
// result is the record's own host text, not a copy, so the caller must not free it. It is null
// when there is no registry, no transport record or no fitting server.
const char *tpal_serv_select(const TpalT_Trans_Rec *trans_rec, const char *host_spec, const char *service, int port,
                             const char *own_addr) {
    if (TpalC_Service_List == NULL || trans_rec == NULL) return NULL;
    // Holds borrowed records only; destroying this list leaves the registry's records in place.
    PrgT_List *cands = prim_prg_list_create();
    int n = prim_prg_list_size(TpalC_Service_List);
    for (int i = 0; i < n; ++i) {
        TpalT_Service_Rec *r = static_cast<TpalT_Service_Rec *>(prim_prg_list_access(TpalC_Service_List, i));
        if (r == NULL) {
            prim_prg_list_destroy(cands);
            tpal_warn("Unable to access service record for server selection.");
            return TpalC_Host_Unspec;
        }
        // Text comparison works because both sides hold the key form of the protocol name:
        // reg_enter converts it before storing, and the transport record takes it from the
        // descriptor.
        if (strcmp(r->protocol, trans_rec->protocol) != 0) continue;
        // A given service name decides alone and the port is ignored; without a name, the port
        // must match. A server registered without a name can thus be found only by port.
        if (service != NULL ? (r->service_name == NULL || strcmp(r->service_name, service) != 0) : r->port != port)
            continue;
        // A server of type 0 on the caller's own address is left out, so the caller is not paired
        // with itself; other types stay eligible. A null own_addr turns this filter off.
        if (r->server_type == 0 && own_addr != NULL && strcmp(r->host, own_addr) == 0) continue;
        // The host specifications are compared by pointer, not by text, so the caller must pass
        // the constants themselves. TpalC_Host_Random meets neither test and leaves both subnets
        // in the draw.
        if (host_spec == TpalC_Host_Random_Local && r->subnet_objid != trans_rec->subnet_objid) continue;
        if (host_spec == TpalC_Host_Random_Remote && r->subnet_objid == trans_rec->subnet_objid) continue;
        prim_prg_list_insert(cands, r, PRGC_LISTPOS_TAIL);
    }
    int m = prim_prg_list_size(cands);
    const char *chosen = NULL;
    if (m > 0) {
        double *pops = static_cast<double *>(prim_prg_mem_alloc(sizeof(double) * (size_t)m));
        double total = 0.0;
        for (int i = 0; i < m; ++i) {
            pops[i] = static_cast<TpalT_Service_Rec *>(prim_prg_list_access(cands, i))->popularity;
            total += pops[i];
        }
        // The draw ranges over the total popularity of the candidates alone, so servers filtered
        // out above do not distort the shares of the rest.
        int pick = tpal_serv_select_walk(pops, m, prim_dist_uniform(total));
        chosen = static_cast<TpalT_Service_Rec *>(prim_prg_list_access(cands, pick))->host;
        prim_prg_mem_free(pops);
    }
    prim_prg_list_destroy(cands);
    return chosen;
}

namespace {

/* ---- the process ---- */

struct TpalT_V3_Sv {
    int fsm_position;
    Objid tpal_objid;
    char *tpal_addr; /* owned */
    // The remote host of the latest OPEN: either the pointer read from its ICI or one of the
    // random-host constants. It is not owned, and open_enter sets it anew for each request.
    const char *host_spec;
    PrgT_List *transport_list; /* owned, with its TpalT_Trans_Rec */
    PrgT_List *app_list;       /* owned, with its TpalT_App_Rec */
    NmuPrT_Process_Record *own_process_record_handle;
    // This and the four load and throughput fields are updated through pointers in the transport
    // records. All transports point to the same fields, so the figures are totals for the module,
    // and the block must stay in place while its children run.
    int num_sessions;
    double packet_thru;
    double bit_thru;
    double packet_load;
    double bit_load;
    // Worked out once at the end of init_exit; open_enter uses it to decide whether a random host
    // may be sought on other nodes.
    int node_connected;
    TpalT_Mod_Mem *mod_shared_mem_ptr; /* owned */
    // One child shared by the TCP and UDP transports. It stays invalid on a module that has
    // neither.
    Prohandle rsvp_prohandle;
};

// The result of wait_exit. TpalC_Route_None matches none of the conditions that lead out of wait,
// so such an interrupt reaches no handler state.
enum { TpalC_Route_None, TpalC_Route_Reg, TpalC_Route_Open, TpalC_Route_Req, TpalC_Route_Trap };

struct TpalT_V3_Temps {
    int route = TpalC_Route_None;
    // Set by req_enter when the request names no transport; it makes the transition out of req
    // lead to error_trap.
    int to_trap = 0;
};

using Sv = TpalT_V3_Sv;
using Tv = TpalT_V3_Temps;

// The self interrupt at the current time brings the process to init in a later event of the same
// instant, after the log has been set up.
void pre_init_enter(Sv *, Tv *) {
    tpal_notification_log_init();
    prim_intrpt_schedule_self(prim_sim_time(), 0);
}

// Resolves the address, registers the process and creates the empty lists. Neighbouring modules
// are not looked at yet; that waits for init_exit, one event later.
void init_enter(Sv *sv, Tv *) {
    sv->tpal_objid = prim_id_self();
    // Starts out invalid: tpal_transport_attach tests the handle to decide whether the shared
    // child still has to be created.
    sv->rsvp_prohandle = Prohandle{0, 0};
    tpal_address_resolve(sv->tpal_objid, "Address");
    char model[256] = "tpal_v3";
    prim_ima_obj_attr_text_get(sv->tpal_objid, "process model", model, sizeof model);
    sv->own_process_record_handle =
        nmu_pr_process_register(prim_topo_parent(sv->tpal_objid), sv->tpal_objid, prim_pro_self(), model);
    nmu_pr_attr_set(sv->own_process_record_handle, "protocol", NmuPrC_String, "tpal", "module id", NmuPrC_Objid,
                    sv->tpal_objid, (const char *)NULL);
    sv->app_list = prim_prg_list_create();
    sv->transport_list = prim_prg_list_create();
    // The registry must exist before any module can handle a registration, and it must be created
    // once only, since a second creation would lose the records of the first.
    if (!TpalC_Service_List_Init) {
        TpalC_Service_List = prim_prg_list_create();
        tpal_serv_rec_pool = prim_prg_pmo_define("TPAL Service Record", sizeof(TpalT_Service_Rec), 8);
        TpalC_Service_List_Init = 1;
    }
    prim_intrpt_schedule_self(prim_sim_time(), 0);
}

// Expects the descriptor's key, not the protocol name as registered, because the comparison is
// exact.
bool tpal_is_tcp_or_udp(const char *key) { return strcmp(key, "tcp") == 0 || strcmp(key, "udp") == 0; }

// Builds the record for one attached transport and starts its interface child. The shared
// counters, the RSVP child and the module memory are prepared first, so the record is complete
// when the child receives it.
void tpal_transport_attach(Sv *sv, const char *p, int strm_index, Objid module) {
    char msg[300];
    const TpalT_Trans_Desc *desc = tpal_trans_desc_from_protocol(p);
    if (desc == NULL) {
        snprintf(msg, sizeof msg, "Protocol %s is unsupported. ", p);
        tpal_error(msg);
    }
    // The check uses the key, so two different protocol names that map to the same key collide as
    // well. One record per key is what lets requests be routed by protocol name.
    if (tpal_trans_rec_from_name(sv->transport_list, desc->key) != NULL) {
        snprintf(msg, sizeof msg, "Multiple connections to (%s) transport protocol exist.", desc->key);
        tpal_error(msg);
    }
    TpalT_Trans_Rec *rec = static_cast<TpalT_Trans_Rec *>(prim_prg_mem_alloc(sizeof(TpalT_Trans_Rec)));
    if (rec == NULL) tpal_error("Unable to allocate transport record.");
    rec->protocol = desc->key;
    rec->intf_prohandle = Prohandle{0, 0};
    rec->rsvp_prohandle = Prohandle{0, 0};
    rec->strm_index = strm_index;
    rec->module_objid = module;
    // From module to node to subnet. tpal_serv_select compares this with the subnet of a
    // registered server to tell local from remote.
    rec->subnet_objid = prim_topo_parent(prim_topo_parent(sv->tpal_objid));
    sv->num_sessions = 0;
    sv->packet_thru = sv->bit_thru = sv->packet_load = sv->bit_load = 0.0;
    rec->num_sessions_ptr = &sv->num_sessions;
    rec->packet_thru_ptr = &sv->packet_thru;
    rec->bit_thru_ptr = &sv->bit_thru;
    rec->packet_load_ptr = &sv->packet_load;
    rec->bit_load_ptr = &sv->bit_load;
    prim_prg_list_insert(sv->transport_list, rec, PRGC_LISTPOS_TAIL);
    if (tpal_is_tcp_or_udp(desc->key)) {
        // Only the first of TCP and UDP creates the RSVP child and the module memory; the second
        // reuses both. The child is merely created here and is first invoked at the end of
        // init_exit.
        if (!prim_pro_valid(sv->rsvp_prohandle)) {
            sv->rsvp_prohandle = prim_pro_create("tpal_intf_rsvp", NULL);
            if (!prim_pro_valid(sv->rsvp_prohandle))
                tpal_error("Unable to create transport interface process (tpal_intf_rsvp).");
            sv->mod_shared_mem_ptr = static_cast<TpalT_Mod_Mem *>(prim_prg_mem_alloc(sizeof(TpalT_Mod_Mem)));
            if (sv->mod_shared_mem_ptr == NULL) tpal_error("Unable to allocate TPAL module memory.");
            // Installed before the interface child below is created and invoked, so the memory is
            // in place by the time that child first runs.
            prim_pro_modmem_install(sv->mod_shared_mem_ptr);
        }
        rec->rsvp_prohandle = sv->rsvp_prohandle;
    }
    // The child gets the record itself, not a copy, so the record must stay allocated for as long
    // as the child uses it.
    rec->intf_prohandle = prim_pro_create(desc->intf_model, rec);
    if (!prim_pro_valid(rec->intf_prohandle)) {
        snprintf(msg, sizeof msg, "Unable to create transport interface process (%s).", desc->intf_model);
        tpal_error(msg);
    }
    // The first invocation hands over the module's address, so init_exit must have filled
    // tpal_addr before it attaches any transport.
    if (!prim_pro_invoke(rec->intf_prohandle, sv->tpal_addr))
        tpal_error("Unable to invoke newly created transport interface.");
}

// A node with a PRIMC_OBJTYPE_RA_TX or PRIMC_OBJTYPE_BUS_TX child counts as connected at once. A
// PRIMC_OBJTYPE_PT_TX child counts only if a link leaves it: with two of them and only the second
// linked, the loop returns 1 at its second step.
int tpal_node_connected(Objid node) {
    if (prim_topo_child_count(node, PRIMC_OBJTYPE_RA_TX) > 0 || prim_topo_child_count(node, PRIMC_OBJTYPE_BUS_TX) > 0)
        return 1;
    int n = prim_topo_child_count(node, PRIMC_OBJTYPE_PT_TX);
    for (int i = 0; i < n; ++i) {
        Objid tx = prim_topo_child(node, PRIMC_OBJTYPE_PT_TX, i);
        if (prim_topo_assoc(tx, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_LINK, 0) != PRIMC_OBJID_INVALID) return 1;
    }
    return 0;
}

// Reads back the final address, then sorts each output stream's far module by its process registry
// entry. The transport modules must therefore have registered before this runs, or they would be
// taken for applications.
void init_exit(Sv *sv, Tv *) {
    char text[256];
    // The attribute is read rather than the value from init_enter, since another module may have
    // displaced an automatic address in between.
    if (!prim_ima_obj_attr_text_get(sv->tpal_objid, "Address", text, sizeof text) || text[0] == '\0')
        tpal_error("Unable to get TPAL address from object attribute.");
    sv->tpal_addr = tpal_text_copy(text);
    int n = prim_topo_assoc_count(sv->tpal_objid, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_STRM);
    if (n < 0) tpal_error("Unable to get number of attached output streams.");
    for (int i = 0; i < n; ++i) {
        Objid strm = prim_topo_assoc(sv->tpal_objid, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_STRM, i);
        if (strm == PRIMC_OBJID_INVALID) tpal_error("Unable to get object ID of attached output stream.");
        int strm_index = -1;
        if (!prim_ima_obj_attr_get(strm, "src stream", &strm_index))
            tpal_error("Unable to get source index of attached output stream.");
        Objid far = prim_topo_assoc(strm, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_STRM_END_MODULE, 0);
        if (far == PRIMC_OBJID_INVALID) tpal_error("Unable to get object ID of module through output stream.");
        PrgT_List *found = prim_prg_list_create();
        nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "module objid", NmuPrC_Objid, far, (const char *)NULL);
        int entries = prim_prg_list_size(found);
        char protocol[256];
        NmuPrT_Process_Record *first =
            entries > 0 ? static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)) : NULL;
        NmuT_Text_Buf pbuf = NMU_TEXT_BUF(protocol);
        // A far module is an application if it has no registry entry or if its first entry has no
        // protocol attribute. Otherwise the call has filled the protocol buffer, which is passed
        // on below.
        const bool is_app = first == NULL || !nmu_pr_attr_get(first, "protocol", NmuPrC_String, &pbuf);
        // The list is needed only to look at the first entry, so it goes before the branches; the
        // count was saved for the check further down.
        prim_prg_list_destroy(found);
        if (is_app) {
            TpalT_App_Rec *app = static_cast<TpalT_App_Rec *>(prim_prg_mem_alloc(sizeof(TpalT_App_Rec)));
            if (app == NULL) tpal_error("Unable to allocate application record.");
            app->module_objid = far;
            app->strm_index = strm_index;
            prim_prg_list_insert(sv->app_list, app, PRGC_LISTPOS_TAIL);
            continue;
        }
        // Checked for transports only. With several entries it would be unclear which one
        // describes the protocol, so the run ends; an application may have more than one.
        if (entries > 1) tpal_error("A protocol module has registered more than once. ");
        tpal_transport_attach(sv, protocol, strm_index, far);
    }
    // Invoked after the loop, so that every TCP or UDP transport of the module is attached before
    // the shared child runs for the first time.
    if (prim_pro_valid(sv->rsvp_prohandle) && !prim_pro_invoke(sv->rsvp_prohandle, NULL))
        tpal_error("Unable to invoke RSVP interface process for request.");
    sv->node_connected = tpal_node_connected(prim_topo_parent(sv->tpal_objid));
}

/* ---- dispatch ---- */

void wait_exit(Sv *, Tv *tv) {
    const int strm = prim_intrpt_type() == PRIMC_INTRPT_STRM;
    // The code is read only for interrupts that did not come on a stream; -1 stands in for the
    // others.
    const int code = strm ? -1 : prim_intrpt_code();
    Ici *ici = prim_intrpt_ici();
    if (ici == NULL) tpal_error("No ICI accompanying received interrupt.");
    char format[128] = "";
    prim_ici_format(ici, format);
    if (strcmp(format, TpalC_Serv_Reg_Ici_Format) == 0)
        tv->route = code == TpalC_App_Serv_Reg ? TpalC_Route_Reg : TpalC_Route_None;
    else if (strcmp(format, TpalC_Req_Ici_Format) == 0)
        tv->route = code == TpalC_App_Open ? TpalC_Route_Open : TpalC_Route_Req;
    else if (strcmp(format, TpalC_Rsvp_Ind_Ici_Format) == 0)
        tv->route = TpalC_Route_Req;
    else
        tv->route = TpalC_Route_Trap;
}

bool is_reg(const Sv *, const Tv *tv) { return tv->route == TpalC_Route_Reg; }
bool is_open(const Sv *, const Tv *tv) { return tv->route == TpalC_Route_Open; }
bool is_req(const Sv *, const Tv *tv) { return tv->route == TpalC_Route_Req; }
bool is_trap(const Sv *, const Tv *tv) { return tv->route == TpalC_Route_Trap; }
bool to_trap(const Sv *, const Tv *tv) { return tv->to_trap != 0; }

/* ---- registration ---- */

void reg_enter(Sv *sv, Tv *) {
    Ici *ici = prim_intrpt_ici();
    TpalT_Service_Rec *rec = static_cast<TpalT_Service_Rec *>(prim_prg_pmo_alloc(tpal_serv_rec_pool));
    if (rec == NULL) tpal_error("Unable to allocate service record.");
    // Borrowed from the state block, so all servers registered through this module share one
    // address text.
    rec->host = sv->tpal_addr;
    const char *protocol = NULL, *service = NULL;
    // The tests run in order and stop at the first failure. The service name may be null, which
    // leaves the server reachable by port only; a null protocol is refused, since it is converted
    // and copied below.
    if (!prim_ici_attr_get(ici, TpalC_Reg_Protocol, &protocol) ||
        !prim_ici_attr_get(ici, TpalC_Reg_Service_Name, &service) ||
        !prim_ici_attr_get(ici, TpalC_Reg_Port, &rec->port) ||
        !prim_ici_attr_get(ici, TpalC_Reg_Popularity, &rec->popularity) ||
        !prim_ici_attr_get(ici, TpalC_Reg_Server_Type, &rec->server_type) || protocol == NULL) {
        prim_prg_mem_free(rec);
        tpal_error("Unable to get service information from ICI.");
    }
    rec->service_name = service;
    // Stored in key form, so that lookups here and in tpal_serv_select can compare texts directly.
    // The record owns the copy.
    rec->protocol = tpal_text_copy(tpal_trans_key_from_protocol(protocol));
    rec->node_objid = prim_topo_parent(sv->tpal_objid);
    const TpalT_Trans_Rec *trans = tpal_trans_rec_from_name(sv->transport_list, rec->protocol);
    // A server on a protocol this node lacks is logged and dropped, and the simulation goes on
    // without it.
    if (trans == NULL) {
        tpal_reg_prot_unsupport_log_write(protocol, service);
        tpal_warn("Transport protocol specified was not found on this node.");
        prim_prg_mem_free(rec->protocol);
        prim_prg_mem_free(rec);
        return;
    }
    rec->subnet_objid = trans->subnet_objid;
    prim_prg_list_insert(TpalC_Service_List, rec, PRGC_LISTPOS_TAIL);
}

/* ---- OPEN ---- */

bool tpal_host_is_random(const char *host) {
    return host == TpalC_Host_Random || host == TpalC_Host_Random_Local || host == TpalC_Host_Random_Remote;
}

// Settles the transport, the remote host and, for a named service, the remote port, writes them
// into the ICI and then invokes the transport's interface child. A request that cannot be served
// returns early, mostly with a log entry, and no child sees it.
void open_enter(Sv *sv, Tv *) {
    Ici *ici = prim_intrpt_ici();
    if (ici == NULL) tpal_error("No ICI accompanying received interrupt.");
    const char *protocol = NULL, *service = NULL;
    if (!prim_ici_attr_get(ici, TpalC_Req_Protocol, &protocol) || protocol == NULL || protocol[0] == '\0')
        tpal_error("Unable to get transport protocol name from ICI.");
    int rem_port = TpalC_Port_Unspec, flags = 0;
    sv->host_spec = NULL;
    if (!prim_ici_attr_get(ici, TpalC_Req_Remote_Address, &sv->host_spec) || sv->host_spec == NULL ||
        !prim_ici_attr_get(ici, TpalC_Req_Service, &service) ||
        !prim_ici_attr_get(ici, TpalC_Req_Remote_Port, &rem_port) || !prim_ici_attr_get(ici, TpalC_Req_Flags, &flags))
        tpal_error("Unable to get remote TPAL address from ICI.");
    // An empty address means that any server will do. Replacing it by the constant lets the
    // pointer test below recognise it.
    if (sv->host_spec[0] == '\0') {
        sv->host_spec = TpalC_Host_Random;
        tpal_remote_host_set_to_random_log_write(service);
    }
    const char *key = tpal_trans_key_from_protocol(protocol);
    // Taken from the protocol name as the application gave it, before the conversion to a key
    // matters: "aal5" gives 5, "aal2" gives 2, and others such as "tcp" give 0.
    int aal_type = strcmp(protocol, "aal5") == 0 ? 5 : strcmp(protocol, "aal2") == 0 ? 2 : 0;
    prim_ici_attr_set(ici, TpalC_Req_Aal_Type, aal_type);
    TpalT_Trans_Rec *trans = tpal_trans_rec_from_name(sv->transport_list, key);
    if (trans == NULL) {
        if (service != NULL) {
            tpal_open_prot_unsupport_log_write(key, service);
        } else {
            // Without a service name the log entry identifies the application by its local port
            // instead.
            int local_port = TpalC_Port_Unspec;
            prim_ici_attr_get(ici, TpalC_Req_Local_Port, &local_port);
            char app[64];
            snprintf(app, sizeof app, "Unknown app on port# %d", local_port);
            tpal_open_prot_unsupport_log_write(key, app);
        }
        return;
    }
    const char *chosen = sv->host_spec;
    if (tpal_host_is_random(sv->host_spec)) {
        // An unconnected node can reach no other server, so its own address is used without a
        // draw. A connected node passes its own address so that servers of type 0 on it are left
        // out.
        chosen = sv->node_connected ? tpal_serv_select(trans, sv->host_spec, service, rem_port, sv->tpal_addr)
                                    : sv->tpal_addr;
        if (!prim_ici_attr_set(ici, TpalC_Req_Remote_Address, (void *)chosen))
            tpal_warn("Unable to set remote hostname in tpal ICI.");
    }
    if (chosen == NULL) {
        tpal_random_host_not_found_log_write(sv->host_spec, service, rem_port, key);
        return;
    }
    // A multicast address belongs to no single server, so it skips the registry lookup and the
    // check for an unspecified port.
    bool passed = nmu_tan_name_is_ip_mcast_addr(chosen) != 0;
    // An active OPEN for a named service must find a registered server on the chosen host and
    // protocol, by service name or, failing that, by port.
    if (!passed && service != NULL && (flags & TpalC_Flag_Active)) {
        int n = prim_prg_list_size(TpalC_Service_List);
        for (int i = 0; i < n; ++i) {
            const TpalT_Service_Rec *r =
                static_cast<const TpalT_Service_Rec *>(prim_prg_list_access(TpalC_Service_List, i));
            if (strcmp(r->host, chosen) != 0 || strcmp(r->protocol, key) != 0) continue;
            if (r->service_name != NULL && strcmp(r->service_name, service) == 0) {
                passed = true;
                // The registered port replaces the requested one. If the service is registered on
                // that host at port 21 and the request left the port unspecified, the child finds
                // 21 in the ICI.
                if (!prim_ici_attr_set(ici, TpalC_Req_Remote_Port, r->port))
                    tpal_error("Unable to set remote port in ICI.");
                break;
            }
            // A match by port does not end the search, since a later record may still match by
            // name and then sets the port.
            if (r->port == rem_port) passed = true;
        }
        if (!passed) {
            tpal_host_not_found_log_write(chosen, service, rem_port, key);
            return;
        }
    }
    // Without a registry match or a multicast address, an unspecified remote port is acceptable
    // only for a passive OPEN, which waits for a peer. Other such requests end here without a log
    // entry.
    if (!passed && rem_port == TpalC_Port_Unspec && !(flags & TpalC_Flag_Passive)) return;
    TpalT_App_Rec *app = NULL;
    // The application is identified by the module that sent the interrupt, so it is known only if
    // it is on one of this module's output streams.
    const Objid source = prim_intrpt_source();
    int n = prim_prg_list_size(sv->app_list);
    for (int i = 0; i < n && app == NULL; ++i) {
        TpalT_App_Rec *a = static_cast<TpalT_App_Rec *>(prim_prg_list_access(sv->app_list, i));
        if (a->module_objid == source) app = a;
    }
    // The warning does not stop the OPEN; the child is invoked with a null application record.
    if (app == NULL) tpal_warn("Received OPEN request from unknown application.");
    if (!prim_pro_invoke(trans->intf_prohandle, app))
        tpal_error("Unable to invoke transport protocol dispatcher process for OPEN request.");
}

/* ---- requests and indications ---- */

void req_enter(Sv *sv, Tv *tv) {
    Ici *ici = prim_intrpt_ici();
    char format[128] = "";
    prim_ici_format(ici, format);
    if (strcmp(format, TpalC_Rsvp_Ind_Ici_Format) == 0) {
        if (!prim_pro_invoke(sv->rsvp_prohandle, NULL))
            tpal_error("Unable to invoke RSVP interface process for request.");
        return;
    }
    /* A request whose ICI has no "Transport ID" (asked first) goes to the
     * error trap. */
    TpalT_Trans_Rec *trans = NULL;
    if (!prim_ici_attr_exists(ici, TpalC_Req_Transport_Id) || !prim_ici_attr_get(ici, TpalC_Req_Transport_Id, &trans) ||
        trans == NULL) {
        // The state makes no attempt to find the transport another way; error_trap does that for
        // the same interrupt, using its source and protocol.
        tv->to_trap = 1;
        return;
    }
    if (!prim_pro_invoke(trans->intf_prohandle, NULL))
        tpal_error("Unable to invoke transport protocol interface process for request.");
}

/* Takes and destroys the packet of a stream interrupt that no interface
 * receives. */
void tpal_unrouted_pk_discard(void) {
    if (prim_intrpt_type() != PRIMC_INTRPT_STRM) return;
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    if (pk != NULL) prim_pk_destroy(pk);
}

// Looks for the transport of an interrupt in three steps: by the record in the ICI, by the module
// that sent it, and by protocol name. The first hit gets the interrupt. When all fail, the event
// is logged and a waiting packet discarded.
void error_trap_enter(Sv *sv, Tv *) {
    Ici *ici = prim_intrpt_ici();
    const Objid source = prim_intrpt_source();
    if (prim_prg_odb_ltrace_active("tpal")) {
        char line1[200], line2[200];
        snprintf(line1, sizeof line1, "The ICI accompanying the interrupt from Objid (%d) arriving at the",
                 (int)source);
        snprintf(line2, sizeof line2, "tpal module (Objid %d) is not of format \"tpal_req\" or \"tpal_serv_req\".",
                 (int)sv->tpal_objid);
        prim_prg_odb_print_minor(line1, line2, "Forwarding the interrupt to the appropriate child process.",
                                 (const char *)NULL);
    }
    /* Indications of the transports (TCP's "tcp_status_ind", ...) carry
     * neither "Transport ID" nor "Protocol": only an ICI whose format has
     * the attribute is read, so they pass without a kernel warning. */
    TpalT_Trans_Rec *trans = NULL;
    if (prim_ici_attr_exists(ici, TpalC_Req_Transport_Id) && prim_ici_attr_get(ici, TpalC_Req_Transport_Id, &trans) &&
        trans != NULL) {
        if (!prim_pro_invoke(trans->intf_prohandle, NULL))
            tpal_error("Unable to invoke transport protocol interface process for request.");
        return;
    }
    // Finds indications that come up from a transport module. Requests sent on from req usually
    // come from an application, match no record here and fall through to the protocol name.
    int n = prim_prg_list_size(sv->transport_list);
    for (int i = 0; i < n; ++i) {
        TpalT_Trans_Rec *r = static_cast<TpalT_Trans_Rec *>(prim_prg_list_access(sv->transport_list, i));
        if (r->module_objid != source) continue;
        if (!prim_pro_invoke(r->intf_prohandle, NULL))
            tpal_error("Unable to invoke transport protocol interface for indication.");
        return;
    }
    const char *protocol = NULL;
    if (prim_ici_attr_exists(ici, TpalC_Req_Protocol) && prim_ici_attr_get(ici, TpalC_Req_Protocol, &protocol) &&
        protocol != NULL && protocol[0] != '\0') {
        // The name is converted to its key first, since the records are listed by key.
        trans = tpal_trans_rec_from_name(sv->transport_list, tpal_trans_key_from_protocol(protocol));
        if (trans != NULL) {
            if (!prim_pro_invoke(trans->intf_prohandle, NULL))
                tpal_error("Unable to invoke transport protocol interface process for request.");
            return;
        }
        // A protocol name was given but no attached transport has it, so the log names the
        // protocol; the case below has only the source to report.
        tpal_bad_prot_ind_log_write(protocol, source);
        tpal_warn("Transport record not located by protocol.");
        tpal_unrouted_pk_discard();
        return;
    }
    tpal_bad_source_ind_log_write(source);
    tpal_warn("Transport record not located by source ID.");
    tpal_unrouted_pk_discard();
}

/* ---- diagnostics and release ---- */

void tpal_v3_diagnose(Sv *sv) {
    printf("TPAL address: %s\n", sv->tpal_addr != NULL ? sv->tpal_addr : "");
    printf("Transport Interfaces:\n");
    int n = sv->transport_list != NULL ? prim_prg_list_size(sv->transport_list) : 0;
    for (int i = 0; i < n; ++i) {
        const TpalT_Trans_Rec *r = static_cast<const TpalT_Trans_Rec *>(prim_prg_list_access(sv->transport_list, i));
        if (r == NULL)
            printf("*** record inaccessible ***\n");
        else
            printf("Protocol (%s) through stream index (%d) to objid (%d)\n", r->protocol, r->strm_index,
                   (int)r->module_objid);
    }
    // The registry covers the whole simulation and can be long, so it is printed only under the
    // "tpal" trace; otherwise the user is told how to ask for it.
    if (prim_prg_odb_ltrace_active("tpal")) {
        printf("\nService registry:\n");
        int m = TpalC_Service_List != NULL ? prim_prg_list_size(TpalC_Service_List) : 0;
        for (int i = 0; i < m; ++i) {
            const TpalT_Service_Rec *r =
                static_cast<const TpalT_Service_Rec *>(prim_prg_list_access(TpalC_Service_List, i));
            printf("Service (%s) on (%s), %s port %d: popularity %g\n", r->service_name ? r->service_name : "", r->host,
                   r->protocol, r->port, r->popularity);
        }
    } else {
        printf("\nUse \"proldiag %d tpal\" to view contents of server registry.\n", prim_pro_id(prim_pro_self()));
    }
}

// Frees the records first and the list after them. This suits records that own no further memory,
// as is the case for transport and application records here; a record with an owned text would
// need its own loop, as in the package reset.
void tpal_list_release(PrgT_List *list) {
    if (list == NULL) return;
    prim_prg_list_free(list);
    prim_prg_list_destroy(list);
}

/* Frees what the block owns (termination and end of run alike). */
void tpal_v3_release(Sv *sv) {
    tpal_list_release(sv->transport_list);
    tpal_list_release(sv->app_list);
    sv->transport_list = sv->app_list = NULL;
    if (sv->tpal_addr != NULL) prim_prg_mem_free(sv->tpal_addr);
    sv->tpal_addr = NULL;
    if (sv->mod_shared_mem_ptr != NULL) prim_prg_mem_free(sv->mod_shared_mem_ptr);
    sv->mod_shared_mem_ptr = NULL;
}

enum { St_Pre_Init, St_Init, St_Wait, St_Reg, St_Open, St_Req, St_Error_Trap };
using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr pre_init_tr[] = {{nullptr, nullptr, St_Init}};
constexpr Tr init_tr[] = {{nullptr, nullptr, St_Wait}};
// The order of these entries does not matter, as the route holds a single value and at most one
// condition is true.
constexpr Tr wait_tr[] = {{is_reg, nullptr, St_Reg},
                          {is_open, nullptr, St_Open},
                          {is_req, nullptr, St_Req},
                          {is_trap, nullptr, St_Error_Trap}};
constexpr Tr back_tr[] = {{nullptr, nullptr, St_Wait}};
// The conditional entry must come first: the second has no condition and would otherwise cover
// every case.
constexpr Tr req_tr[] = {{to_trap, nullptr, St_Error_Trap}, {nullptr, nullptr, St_Wait}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Pre_Init, "pre_init", SimC_Fsm_Unforced, pre_init_enter, nullptr, pre_init_tr},
    {St_Init, "init", SimC_Fsm_Unforced, init_enter, init_exit, init_tr},
    {St_Wait, "wait", SimC_Fsm_Unforced, nullptr, wait_exit, wait_tr},
    {St_Reg, "reg", SimC_Fsm_Forced, reg_enter, nullptr, back_tr},
    {St_Open, "open", SimC_Fsm_Forced, open_enter, nullptr, back_tr},
    {St_Req, "req", SimC_Fsm_Forced, req_enter, nullptr, req_tr},
    {St_Error_Trap, "error_trap", SimC_Fsm_Forced, error_trap_enter, nullptr, back_tr},
};
constexpr SimT_Fsm_Svar svars[] = {
    SIM_FSM_SVAR(Sv, tpal_objid),         SIM_FSM_SVAR(Sv, tpal_addr),      SIM_FSM_SVAR(Sv, host_spec),
    SIM_FSM_SVAR(Sv, transport_list),     SIM_FSM_SVAR(Sv, app_list),       SIM_FSM_SVAR(Sv, own_process_record_handle),
    SIM_FSM_SVAR(Sv, num_sessions),       SIM_FSM_SVAR(Sv, packet_thru),    SIM_FSM_SVAR(Sv, bit_thru),
    SIM_FSM_SVAR(Sv, packet_load),        SIM_FSM_SVAR(Sv, bit_load),       SIM_FSM_SVAR(Sv, node_connected),
    SIM_FSM_SVAR(Sv, mod_shared_mem_ptr), SIM_FSM_SVAR(Sv, rsvp_prohandle),
};
// The same function serves as terminate and release, so the state block is cleaned up whether the
// process ends by itself or with the run.
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Pre_Init,
                                          .diag = tpal_v3_diagnose,
                                          .terminate = tpal_v3_release,
                                          .release = tpal_v3_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(tpal_v3, model)
