/*
 * ip_higher_layer_proto_reg.cpp: the higher-layer protocol registry
 * (Ip_Higher_Layer_Protocol_Register, ip_higher_layer_proto_*_find and the
 * registry's warnings).
 *
 * The table is small (a handful of protocols per simulation) and searched
 * linearly in registration order. Its log handle is created on the first
 * registration, with the limit of the simulation attribute "IP Protocol Log
 * Message Limit" when it exists.
 *
 * Per-simulation state: the table with its entries, the automatic counter
 * and the log handle; the library reset releases and restores them.
 */
#include "ip_higher_layer_proto_reg.h"

#include <cstring>

#include "ip_notif_log_support.h"
#include "nmu_notif_log.h"
#include "sim_library.h"

// Keeps one table that pairs the names of higher-layer protocols with integer ids, so that a
// protocol can obtain an id under its name and other code can look up either side. A registration
// searches by name first, then by id, and appends an entry only when the name is new, which keeps
// both names and ids unique. Ids come from the caller or from a counter kept above every id in the
// table. A conflict is logged and answered with a usable id. The reset empties the table and
// restarts the counter.
PrgT_List *Ip_Higher_Layer_Protocol_Id_Table = NULL;

/* The protocol log of the register, created at the first registration. */
#define IP_HIGHER_LAYER_PROTO_LOG_HANDLES(X)                                                                     \
    X(ip_higher_layer_prot_register_warning_loghndl, PRIMC_LOG_PROTOCOL, "IP", "Higher Layer Protocol Register", \
      IpC_Notif_Log_Protocol_Limit_Attr, IpC_Notif_Log_Default_Limit)
NMU_NOTIF_LOG_HANDLES_DEFINE(IP_HIGHER_LAYER_PROTO_LOG_HANDLES, ip_higher_layer_proto)

namespace {

// The next id to hand out. It stays greater than every id in the table: a hand-out increments it,
// and an accepted request at or above it moves it past that request. An automatic id therefore
// needs no search for a clash.
int ip_higher_layer_proto_next_auto_id = IpC_Higher_Layer_Proto_First_Auto_Id;

// Each entry owns its copy of the name, so the name is freed before the entry that points to it,
// and the list goes last, once it is empty. Setting the pointer to NULL makes the next
// registration build a new list.
void ip_higher_layer_proto_reg_reset(void) {
    if (Ip_Higher_Layer_Protocol_Id_Table != NULL) {
        while (prim_prg_list_size(Ip_Higher_Layer_Protocol_Id_Table) > 0) {
            auto *entry = (IpT_Higher_Layer_Protocol_Id_Table_Entry *)prim_prg_list_remove(
                Ip_Higher_Layer_Protocol_Id_Table, PRGC_LISTPOS_HEAD);
            prim_prg_mem_free(entry->protocol_name);
            prim_prg_mem_free(entry);
        }
        prim_prg_list_destroy(Ip_Higher_Layer_Protocol_Id_Table);
    }
    Ip_Higher_Layer_Protocol_Id_Table = NULL;
    ip_higher_layer_proto_next_auto_id = IpC_Higher_Layer_Proto_First_Auto_Id;
}
SIM_LIBRARY_RESET(ip_higher_layer_proto_reg_reset);

// Called by the registration and by both warnings, so the handle exists before anything is written
// to it, even if a warning is issued with no registration before it.
void ip_higher_layer_proto_loghndl_create(void) { ip_higher_layer_proto_log_handles_create(); }

// Compares names exactly, case included. A missing table, a null name and an unknown name all give
// NULL. The entry returned still belongs to the table.
IpT_Higher_Layer_Protocol_Id_Table_Entry *ip_higher_layer_proto_entry_by_name(const char *name) {
    if (Ip_Higher_Layer_Protocol_Id_Table == NULL || name == NULL) return NULL;
    const int n = prim_prg_list_size(Ip_Higher_Layer_Protocol_Id_Table);
    for (int i = 0; i < n; i++) {
        auto *entry =
            (IpT_Higher_Layer_Protocol_Id_Table_Entry *)prim_prg_list_access(Ip_Higher_Layer_Protocol_Id_Table, i);
        if (std::strcmp(entry->protocol_name, name) == 0) return entry;
    }
    return NULL;
}

// Ids are unique in the table, so the first match is the only one.
IpT_Higher_Layer_Protocol_Id_Table_Entry *ip_higher_layer_proto_entry_by_id(int number) {
    if (Ip_Higher_Layer_Protocol_Id_Table == NULL) return NULL;
    const int n = prim_prg_list_size(Ip_Higher_Layer_Protocol_Id_Table);
    for (int i = 0; i < n; i++) {
        auto *entry =
            (IpT_Higher_Layer_Protocol_Id_Table_Entry *)prim_prg_list_access(Ip_Higher_Layer_Protocol_Id_Table, i);
        if (entry->protocol_id == number) return entry;
    }
    return NULL;
}

}  // namespace

void Ip_Higher_Layer_Protocol_Register(const char *name, int *number_ptr) {
    ip_higher_layer_proto_loghndl_create();
    if (Ip_Higher_Layer_Protocol_Id_Table == NULL) Ip_Higher_Layer_Protocol_Id_Table = prim_prg_list_create();

    // number_ptr carries the wish in and the result out, so the caller has to read it back. If a
    // name is stored with id 5 and registered again with 9, a warning is logged and 5 comes back;
    // with 5 or IpC_Higher_Layer_Proto_Id_None it gets 5 without a warning.
    const int requested = *number_ptr;
    IpT_Higher_Layer_Protocol_Id_Table_Entry *known = ip_higher_layer_proto_entry_by_name(name);
    if (known != NULL) {
        /* What the table holds wins; the counter stays. */
        if (requested != IpC_Higher_Layer_Proto_Id_None && requested != known->protocol_id)
            ipnl_protwarn_higher_layer_proto_already_registered(name, known->protocol_id, requested);
        *number_ptr = known->protocol_id;
        return;
    }

    auto *entry = (IpT_Higher_Layer_Protocol_Id_Table_Entry *)prim_prg_mem_alloc(
        sizeof(IpT_Higher_Layer_Protocol_Id_Table_Entry));
    if (entry == NULL)
        prim_sim_end("Error in IP datagram support code: ",
                     "Could not allocate memory for IpT_Higher_Layer_Protocol_Id_Table_Entry data structure.", NULL,
                     NULL);
    // The table keeps its own copy, so the caller may reuse its buffer afterwards; the extra byte
    // takes in the terminating zero.
    entry->protocol_name = (char *)prim_prg_mem_copy_create(name, std::strlen(name) + 1);
    if (entry->protocol_name == NULL)
        prim_sim_end("Error in IP datagram support code: ",
                     "Could not allocate memory for higher layer protocol label field.", NULL, NULL);

    if (requested == IpC_Higher_Layer_Proto_Id_None) {
        entry->protocol_id = ip_higher_layer_proto_next_auto_id++;
    } else {
        // The name is known to be new here, so any holder of the id is a different protocol. The
        // holder keeps its id and the newcomer gets an automatic one.
        IpT_Higher_Layer_Protocol_Id_Table_Entry *holder = ip_higher_layer_proto_entry_by_id(requested);
        if (holder != NULL) {
            entry->protocol_id = ip_higher_layer_proto_next_auto_id++;
            ipnl_protwarn_higher_layer_proto_register_id_exists(name, requested, holder->protocol_name,
                                                                entry->protocol_id);
        } else {
            entry->protocol_id = requested;
            // Keeps the counter above all stored ids. With the counter at 100, a request for 120
            // moves it to 121, while a free id of 50 leaves it at 100.
            if (requested >= ip_higher_layer_proto_next_auto_id) ip_higher_layer_proto_next_auto_id = requested + 1;
        }
    }
    // The entry joins the table only when its id is settled, so the search by id above cannot meet
    // a half-filled entry.
    prim_prg_list_insert(Ip_Higher_Layer_Protocol_Id_Table, entry, PRGC_LISTPOS_TAIL);
    *number_ptr = entry->protocol_id;
}

int ip_higher_layer_proto_id_find(const char *name) {
    IpT_Higher_Layer_Protocol_Id_Table_Entry *entry = ip_higher_layer_proto_entry_by_name(name);
    return entry != NULL ? entry->protocol_id : IpC_Higher_Layer_Proto_Id_None;
}

// The string returned is the table's own: callers must not free it, and it is gone after the
// library reset.
const char *ip_higher_layer_proto_name_find(int number) {
    IpT_Higher_Layer_Protocol_Id_Table_Entry *entry = ip_higher_layer_proto_entry_by_id(number);
    return entry != NULL ? entry->protocol_name : NULL;
}

// stored_id is the id that remains in force. The arguments repeat the name and that id in the
// order of the placeholders, so text and argument list have to change together.
void ipnl_protwarn_higher_layer_proto_already_registered(const char *name, int stored_id, int requested_id) {
    ip_higher_layer_proto_loghndl_create();
    prim_prg_log_entry_write(ip_higher_layer_prot_register_warning_loghndl,
                             "WARNING(S):\n Can not register the higher layer\n protocol %s with the given protocol\n"
                             " id [%d].\n\nPOSSIBLE CAUSE(S):\n Higher layer protocol %s is\n already registered "
                             "with %d as its\n protocol id.\n\nACTION(S):\n Returning [%d] as the protocol id\n for "
                             "the higher layer protocol %s.\n\nSUGGESTION(S):\n For the higher layer protocol %s,\n"
                             " use [%d] as the protocol id.\n\n",
                             name, requested_id, name, stored_id, stored_id, name, name, stored_id);
}

// Issued after the replacement id has been chosen, because the text names it: requested_id belongs
// to other_name, and assigned_id is what the new protocol received.
void ipnl_protwarn_higher_layer_proto_register_id_exists(const char *name, int requested_id, const char *other_name,
                                                         int assigned_id) {
    ip_higher_layer_proto_loghndl_create();
    prim_prg_log_entry_write(ip_higher_layer_prot_register_warning_loghndl,
                             "WARNING(S):\n Can not register the given higher layer\n protocol %s with the given \n"
                             " protocol id of [%d].\n\nPOSSIBLE CAUSE(S):\n Protocol id [%d] is assigned to a\n"
                             " different higher layer protocol,\n [%s].\n\nACTION(S):\n Assigning %d as the "
                             "protocol id\n to the higher layer protocol\n %s and returning this id.\n\n"
                             "SUGGESTION(S):\n For the higher layer protocol %s,\n use [%d] as the protocol id.\n\n",
                             name, requested_id, requested_id, other_name, assigned_id, name, name, assigned_id);
}
