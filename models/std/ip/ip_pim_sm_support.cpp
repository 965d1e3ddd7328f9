/*
 * ip_pim_sm_support.cpp: the PIM-SM support package (ip_pim_sm_support.h).
 *
 * Pools are defined on the first allocation of their record and their
 * handles kept until the library reset; the "ip_pim_sm" format is defined
 * when the library loads. The rendezvous-point validation runs once per
 * run: the reset sets its flag again.
 */
#include "ip_pim_sm_support.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "ip_rtab.h"
#include "nmu_text.h"
#include "sim_library.h"

namespace {

/* One pool: its name, record size and per-block count, its handle once
 * defined, and the record named in an allocation failure. */
struct IpT_Pim_Sm_Pool {
    // The three name and text fields are string literals, so a pool owns no memory of its own. The
    // size must be that of the record type the pool serves, because the typed allocator casts the
    // result without checking it.
    const char *name;
    size_t size;
    int per_block;
    const char *line1;
    const char *line2;
    // NULL means "not defined yet". The first allocation fills it in and the library reset sets it
    // back to NULL.
    Pmohandle handle;
};

// The record name is turned into text and joined to its neighbouring literals, so IpT_Pim_Sm_Msg
// gives the pool name "IpT_Pim_Sm_Msg data structures". The values are positional and must stay in
// the field order of IpT_Pim_Sm_Pool.
#define IP_PIM_SM_POOL(rec, per_block)                                                                           \
    IpT_Pim_Sm_Pool {                                                                                            \
#rec " data structures", sizeof(rec), per_block, "Couldn't allocate memory for " #rec " data structure", \
            "from the pooled memory", NULL                                                                       \
    }

IpT_Pim_Sm_Pool ip_pim_sm_rte_entry_pool = IP_PIM_SM_POOL(IpT_Pim_Sm_Rte_Entry, 64);
IpT_Pim_Sm_Pool ip_pim_sm_dr_entry_pool = IP_PIM_SM_POOL(IpT_Pim_Sm_Dr_Entry, 32);
IpT_Pim_Sm_Pool ip_pim_sm_hello_msg_pool = IP_PIM_SM_POOL(IpT_Pim_Sm_Hello_Msg, 32);
IpT_Pim_Sm_Pool ip_pim_sm_register_msg_pool = IP_PIM_SM_POOL(IpT_Pim_Sm_Register_Msg, 64);
IpT_Pim_Sm_Pool ip_pim_sm_join_prune_msg_pool = IP_PIM_SM_POOL(IpT_Pim_Sm_Join_Prune_Msg, 32);
IpT_Pim_Sm_Pool ip_pim_sm_msg_pool = IP_PIM_SM_POOL(IpT_Pim_Sm_Msg, 64);
IpT_Pim_Sm_Pool ip_pim_sm_join_prune_list_elem_pool = IP_PIM_SM_POOL(IpT_Pim_Sm_Join_Prune_List_Elem, 32);
IpT_Pim_Sm_Pool ip_pim_sm_join_prune_src_pool = IP_PIM_SM_POOL(IpT_Pim_Sm_Join_Prune_Src, 32);
IpT_Pim_Sm_Pool ip_pim_sm_rp_info_pool = IP_PIM_SM_POOL(IpT_Pim_Sm_Rp_Info, 8);
// Written out by hand because its failure text breaks at a different place from the macro's: line1
// stops after the record name and line2 begins with "data structure".
IpT_Pim_Sm_Pool ip_pim_sm_out_intf_table_entry_pool = {"IpT_Pim_Sm_Out_Intf_Table_Entry data structures",
                                                       sizeof(IpT_Pim_Sm_Out_Intf_Table_Entry),
                                                       64,
                                                       "Couldn't allocate memory for IpT_Pim_Sm_Out_Intf_Table_Entry",
                                                       "data structure from the pooled memory",
                                                       NULL};
IpT_Pim_Sm_Pool ip_pim_sm_pkt_count_entry_pool = IP_PIM_SM_POOL(IpT_Pim_Sm_Pkt_Count_Entry, 64);

// The reset walks this table and nothing else, so a new pool has to be added here as well. A pool
// left out would carry its old handle past the reset.
IpT_Pim_Sm_Pool *const ip_pim_sm_pools[] = {&ip_pim_sm_rte_entry_pool,
                                            &ip_pim_sm_dr_entry_pool,
                                            &ip_pim_sm_hello_msg_pool,
                                            &ip_pim_sm_register_msg_pool,
                                            &ip_pim_sm_join_prune_msg_pool,
                                            &ip_pim_sm_msg_pool,
                                            &ip_pim_sm_join_prune_list_elem_pool,
                                            &ip_pim_sm_join_prune_src_pool,
                                            &ip_pim_sm_rp_info_pool,
                                            &ip_pim_sm_out_intf_table_entry_pool,
                                            &ip_pim_sm_pkt_count_entry_pool};

// Starts at 1 and drops to 0 on the first call of ip_pim_sm_rp_addr_validate, whatever list that
// call is given.
int ip_pim_sm_rp_validation_pending = 1;
// Becomes 1 once ip_pim_sm_msg_create has attached the print procedure to the format's message
// field.
int ip_pim_sm_msg_print_proc_set = 0;

// Puts the file's mutable state back to its load-time values. It releases no records: it only
// forgets the handles, so the next allocation from each pool defines that pool again.
void ip_pim_sm_support_reset(void) {
    for (IpT_Pim_Sm_Pool *pool : ip_pim_sm_pools) pool->handle = NULL;
    ip_pim_sm_rp_validation_pending = 1;
    ip_pim_sm_msg_print_proc_set = 0;
}
SIM_LIBRARY_RESET(ip_pim_sm_support_reset);

void ip_pim_sm_formats_register(void) {
    // The message field is declared as a plain structure here. Its print procedure is attached
    // later, by the first ip_pim_sm_msg_create.
    static const PrimT_Pk_Field_Def fields[] = {{IpC_Pim_Sm_Type_Field, PRIMC_FD_TYPE_INTEGER, 0},
                                                {IpC_Pim_Sm_Message_Field, PRIMC_FD_TYPE_STRUCT, 0},
                                                {IpC_Pim_Sm_Data_Pkt_Field, PRIMC_FD_TYPE_PACKET, 0}};
    // The last argument is the number of rows in the table above and has to change with it.
    prim_pk_format_define(IpC_Pim_Sm_Format, 32, fields, 3);
}
SIM_LIBRARY_REGISTRATION(ip_pim_sm_formats_register);

template <class T>
T *ip_pim_sm_pool_alloc(IpT_Pim_Sm_Pool &pool) {
    // Defining the pool on demand means no set-up call is needed before the first allocation, and
    // it is also what makes the reset to NULL sufficient.
    if (pool.handle == NULL) pool.handle = prim_prg_pmo_define(pool.name, pool.size, pool.per_block);
    T *rec = static_cast<T *>(prim_prg_pmo_alloc(pool.handle));
    // ip_pim_sm_support_error does not return, so callers use the record without testing it for
    // NULL.
    if (rec == NULL) ip_pim_sm_support_error(pool.line1, pool.line2, NULL);
    return rec;
}

/* Appends one line to a print procedure's list. */
void ip_pim_sm_line_add(PrgT_List *lines, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats in two passes, first to measure and then to write, so a line can have any length. The
// text is allocated separately for each line and handed over to the list, so whoever empties the
// list must free it.
void ip_pim_sm_line_add(PrgT_List *lines, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // With no buffer, vsnprintf only returns the length without the terminator. Text "ab" gives 2,
    // so 3 bytes are allocated below.
    const int n = std::vsnprintf(NULL, 0, fmt, args);
    va_end(args);
    char *line = static_cast<char *>(prim_prg_mem_alloc((size_t)n + 1));
    if (line == NULL) ip_pim_sm_support_error("Could not allocate memory for a print line.", NULL, NULL);
    // The measuring pass has used up the argument list, so it must be started again before the
    // arguments can be read a second time.
    va_start(args, fmt);
    std::vsnprintf(line, (size_t)n + 1, fmt, args);
    va_end(args);
    prim_prg_list_insert(lines, line, PRGC_LISTPOS_TAIL);
}

// Returning a string copies the text out of the local buffer. Callers pass c_str() of the
// temporary straight to the line formatter, which is valid because the temporary lives until the
// end of that statement.
std::string ip_pim_sm_dotted(IpT_Address addr) {
    char text[IpC_Address_Text_Size];
    ip_address_print(NMU_TEXT_BUF(text), addr);
    return text;
}

// Shared by the default branches of the message copy, destroy and print switches. As it never
// returns, the code after those switches runs only for a known type.
PRIM_NORETURN void ip_pim_sm_msg_type_error(void) {
    ip_pim_sm_support_error("Error in function ip_pim_sm_msg_copy.",
                            "Unknown message is stored in IpT_Pim_Sm_Msg data structure.", NULL);
}

/* Frees every element of a list with its own free procedure, then the
 * list. NULL is ignored. */
template <class T>
void ip_pim_sm_list_destroy(PrgT_List *list, void (*dealloc)(T *)) {
    if (list == NULL) return;
    while (prim_prg_list_size(list) > 0) dealloc(static_cast<T *>(prim_prg_list_remove(list, PRGC_LISTPOS_HEAD)));
    // The elements are gone by now, so only the list itself is left to release.
    prim_prg_list_destroy(list);
}

/* Appends copies of every source of src to dst. */
void ip_pim_sm_src_list_copy(const PrgT_List *src, PrgT_List *dst) {
    // Order is kept, and anything already in dst stays in front of the copies.
    for (int i = 0; i < prim_prg_list_size(src); i++) {
        // Each source gets its own record, so either list can later be destroyed without touching
        // the other. The assignment that follows replaces the defaults set by the allocator.
        IpT_Pim_Sm_Join_Prune_Src *copy = ip_pim_sm_join_prune_src_alloc();
        *copy = *static_cast<const IpT_Pim_Sm_Join_Prune_Src *>(prim_prg_list_access(src, i));
        prim_prg_list_insert(dst, copy, PRGC_LISTPOS_TAIL);
    }
}

// The name format must contain exactly one %d, which receives the zero-based position of the
// source.
void ip_pim_sm_src_list_print(const PrgT_List *list, int count, const char *name_fmt, PrgT_List *lines) {
    // The stored count and the real list length are separate values, so the smaller one limits the
    // loop. A count of 3 with 2 sources in the list prints 2, and a count of 0 prints none.
    const int n = count < prim_prg_list_size(list) ? count : prim_prg_list_size(list);
    for (int k = 0; k < n; k++) {
        const auto *src = static_cast<const IpT_Pim_Sm_Join_Prune_Src *>(prim_prg_list_access(list, k));
        // Large enough for both formats passed in by the join/prune printer: the longer result,
        // with a ten-digit index, is 31 characters plus the terminator. Index 0 gives 22
        // characters for either format, which keeps the columns aligned.
        char name[32];
        std::snprintf(name, sizeof name, name_fmt, k);
        ip_pim_sm_line_add(lines, "%s ip_addr      %-16s(32)", name, ip_pim_sm_dotted(src->src_addr).c_str());
        ip_pim_sm_line_add(lines, "         WC-bit         int          %-16d(1)", src->wc_bit);
        ip_pim_sm_line_add(lines, "         RPT-bit        int          %-16d(1)", src->rpt_bit);
    }
}

}  // namespace

// Ends the simulation with a common heading. Callers pass NULL for the lines they do not need, and
// may rely on control not coming back.
PRIM_NORETURN void ip_pim_sm_support_error(const char *line1, const char *line2, const char *line3) {
    prim_sim_end("Error in PIM-SM support code: ", line1, line2, line3);
}

/* ---- allocation ---- */

IpT_Pim_Sm_Rte_Entry *ip_pim_sm_rte_entry_alloc(void) {
    auto *e = ip_pim_sm_pool_alloc<IpT_Pim_Sm_Rte_Entry>(ip_pim_sm_rte_entry_pool);
    e->src_addr = IpC_Address_Invalid;
    e->grp_addr = IpC_Address_Invalid;
    // An undefined incoming interface matches every interface in
    // ip_pim_sm_support_mcast_rte_entry_get, so set it before the entry is meant to be selective.
    e->in_intf = VMC_INT_UNDEF;
    // The entry owns this table and its elements. Both are released by
    // ip_pim_sm_rte_entry_dealloc.
    e->out_intf_table = prim_prg_list_create();
    return e;
}

// Frees the entry together with everything in its two lists. It does not take the entry out of a
// route list, so the caller must have removed it from there first.
void ip_pim_sm_rte_entry_dealloc(IpT_Pim_Sm_Rte_Entry *entry) {
    if (entry == NULL) return;
    ip_pim_sm_list_destroy(entry->out_intf_table, ip_pim_sm_out_intf_table_entry_dealloc);
    // The allocator creates no packet count list, so this pointer may be NULL here, which the
    // helper accepts.
    ip_pim_sm_list_destroy(entry->pkt_count_lptr, ip_pim_sm_pkt_count_entry_dealloc);
    prim_prg_mem_free(entry);
}

IpT_Pim_Sm_Dr_Entry *ip_pim_sm_dr_entry_alloc(void) {
    auto *e = ip_pim_sm_pool_alloc<IpT_Pim_Sm_Dr_Entry>(ip_pim_sm_dr_entry_pool);
    e->dr_addr = IpC_Address_Invalid;
    // Lookup by interface compares this value exactly, so the entry is not found under a real
    // interface until the index is set.
    e->intf_index = VMC_INT_UNDEF;
    return e;
}

void ip_pim_sm_dr_entry_dealloc(IpT_Pim_Sm_Dr_Entry *entry) {
    if (entry != NULL) prim_prg_mem_free(entry);
}

IpT_Pim_Sm_Rp_Info *ip_pim_sm_rp_info_alloc(void) {
    auto *r = ip_pim_sm_pool_alloc<IpT_Pim_Sm_Rp_Info>(ip_pim_sm_rp_info_pool);
    // Both addresses start invalid. Until rp_addr is set, ip_pim_sm_rp_addr_get returns the same
    // value for this group as for a group with no entry.
    r->grp_addr = IpC_Address_Invalid;
    r->rp_addr = IpC_Address_Invalid;
    return r;
}

void ip_pim_sm_rp_info_dealloc(IpT_Pim_Sm_Rp_Info *info) {
    if (info != NULL) prim_prg_mem_free(info);
}

IpT_Pim_Sm_Out_Intf_Table_Entry *ip_pim_sm_out_intf_table_entry_alloc(void) {
    auto *e = ip_pim_sm_pool_alloc<IpT_Pim_Sm_Out_Intf_Table_Entry>(ip_pim_sm_out_intf_table_entry_pool);
    e->intf_index = VMC_INT_UNDEF;
    return e;
}

void ip_pim_sm_out_intf_table_entry_dealloc(IpT_Pim_Sm_Out_Intf_Table_Entry *entry) {
    if (entry != NULL) prim_prg_mem_free(entry);
}

IpT_Pim_Sm_Pkt_Count_Entry *ip_pim_sm_pkt_count_entry_alloc(void) {
    auto *e = ip_pim_sm_pool_alloc<IpT_Pim_Sm_Pkt_Count_Entry>(ip_pim_sm_pkt_count_entry_pool);
    e->src_addr = IpC_Address_Invalid;
    return e;
}

void ip_pim_sm_pkt_count_entry_dealloc(IpT_Pim_Sm_Pkt_Count_Entry *entry) {
    if (entry != NULL) prim_prg_mem_free(entry);
}

IpT_Pim_Sm_Join_Prune_List_Elem *ip_pim_sm_join_prune_list_elem_alloc(void) {
    auto *e = ip_pim_sm_pool_alloc<IpT_Pim_Sm_Join_Prune_List_Elem>(ip_pim_sm_join_prune_list_elem_pool);
    e->grp_addr = IpC_Address_Invalid;
    // Both lists exist from the start, so the message copy can append to them directly. The
    // element owns them and the sources they hold.
    e->join_list = prim_prg_list_create();
    e->prune_list = prim_prg_list_create();
    return e;
}

void ip_pim_sm_join_prune_list_elem_dealloc(IpT_Pim_Sm_Join_Prune_List_Elem *elem) {
    if (elem == NULL) return;
    // Sources are freed along with their lists, so a source record must not be shared between two
    // lists or two elements.
    ip_pim_sm_list_destroy(elem->join_list, ip_pim_sm_join_prune_src_dealloc);
    ip_pim_sm_list_destroy(elem->prune_list, ip_pim_sm_join_prune_src_dealloc);
    prim_prg_mem_free(elem);
}

IpT_Pim_Sm_Join_Prune_Src *ip_pim_sm_join_prune_src_alloc(void) {
    auto *s = ip_pim_sm_pool_alloc<IpT_Pim_Sm_Join_Prune_Src>(ip_pim_sm_join_prune_src_pool);
    s->src_addr = IpC_Address_Invalid;
    return s;
}

void ip_pim_sm_join_prune_src_dealloc(IpT_Pim_Sm_Join_Prune_Src *src) {
    if (src != NULL) prim_prg_mem_free(src);
}

/* ---- messages ---- */

IpT_Pim_Sm_Msg *ip_pim_sm_msg_create(void) {
    // Done on the first message after load or reset. Copies are also made through this function,
    // so they too find the print procedure attached.
    if (!ip_pim_sm_msg_print_proc_set) {
        prim_pk_format_print_proc_set(IpC_Pim_Sm_Format, IpC_Pim_Sm_Message_Field, ip_pim_sm_msg_print);
        ip_pim_sm_msg_print_proc_set = 1;
    }
    auto *m = ip_pim_sm_pool_alloc<IpT_Pim_Sm_Msg>(ip_pim_sm_msg_pool);
    // A placeholder only. The caller has to set type and msg_body to a matching pair, because
    // copy, destroy and print pick the body's cast from type and end the simulation on an unknown
    // one.
    m->type = -1;
    return m;
}

// Makes a deep copy: the body is duplicated by the procedure for its type, so the two messages can
// be destroyed independently. The size argument is ignored. The message must not be NULL, though
// its body may be, and then the copy's body is NULL too.
void *ip_pim_sm_msg_copy(const void *msg, size_t) {
    const auto *m = static_cast<const IpT_Pim_Sm_Msg *>(msg);
    void *body = NULL;
    switch (m->type) {
    case IpC_Pim_Sm_Msg_Hello:
        body = ip_pim_sm_hello_msg_copy(static_cast<const IpT_Pim_Sm_Hello_Msg *>(m->msg_body));
        break;
    case IpC_Pim_Sm_Msg_Register:
        body = ip_pim_sm_register_msg_copy(static_cast<const IpT_Pim_Sm_Register_Msg *>(m->msg_body));
        break;
    case IpC_Pim_Sm_Msg_Join_Prune:
        body = ip_pim_sm_join_prune_msg_copy(static_cast<const IpT_Pim_Sm_Join_Prune_Msg *>(m->msg_body));
        break;
    default:
        ip_pim_sm_msg_type_error();
    }
    IpT_Pim_Sm_Msg *copy = ip_pim_sm_msg_create();
    copy->type = m->type;
    copy->msg_body = body;
    return copy;
}

// Frees the body first, as its type is recorded only in the wrapper. Changing type while a body is
// attached would send that body to the wrong destroy procedure.
void ip_pim_sm_msg_destroy(void *msg) {
    auto *m = static_cast<IpT_Pim_Sm_Msg *>(msg);
    if (m == NULL) return;
    switch (m->type) {
    case IpC_Pim_Sm_Msg_Hello:
        ip_pim_sm_hello_msg_destroy(static_cast<IpT_Pim_Sm_Hello_Msg *>(m->msg_body));
        break;
    case IpC_Pim_Sm_Msg_Register:
        ip_pim_sm_register_msg_destroy(static_cast<IpT_Pim_Sm_Register_Msg *>(m->msg_body));
        break;
    case IpC_Pim_Sm_Msg_Join_Prune:
        ip_pim_sm_join_prune_msg_destroy(static_cast<IpT_Pim_Sm_Join_Prune_Msg *>(m->msg_body));
        break;
    default:
        ip_pim_sm_msg_type_error();
    }
    prim_prg_mem_free(m);
}

// Appends to the given list without clearing it. The message itself must not be NULL, while a NULL
// body simply adds no lines.
void ip_pim_sm_msg_print(const void *msg, PrgT_List *lines) {
    const auto *m = static_cast<const IpT_Pim_Sm_Msg *>(msg);
    switch (m->type) {
    case IpC_Pim_Sm_Msg_Hello:
        ip_pim_sm_hello_msg_print(static_cast<const IpT_Pim_Sm_Hello_Msg *>(m->msg_body), lines);
        break;
    case IpC_Pim_Sm_Msg_Register:
        ip_pim_sm_register_msg_print(static_cast<const IpT_Pim_Sm_Register_Msg *>(m->msg_body), lines);
        break;
    case IpC_Pim_Sm_Msg_Join_Prune:
        ip_pim_sm_join_prune_msg_print(static_cast<const IpT_Pim_Sm_Join_Prune_Msg *>(m->msg_body), lines);
        break;
    default:
        ip_pim_sm_msg_type_error();
    }
}

IpT_Pim_Sm_Hello_Msg *ip_pim_sm_hello_msg_create(void) {
    auto *h = ip_pim_sm_pool_alloc<IpT_Pim_Sm_Hello_Msg>(ip_pim_sm_hello_msg_pool);
    h->OptionType = VMC_INT_UNDEF;
    h->OptionValue = -1.0;
    return h;
}

IpT_Pim_Sm_Hello_Msg *ip_pim_sm_hello_msg_copy(const IpT_Pim_Sm_Hello_Msg *msg) {
    if (msg == NULL) return NULL;
    // The assignment below overwrites every default that create has set, so all values, including
    // OptionLength, come from the original.
    IpT_Pim_Sm_Hello_Msg *copy = ip_pim_sm_hello_msg_create();
    *copy = *msg;
    return copy;
}

void ip_pim_sm_hello_msg_destroy(IpT_Pim_Sm_Hello_Msg *msg) {
    if (msg != NULL) prim_prg_mem_free(msg);
}

void ip_pim_sm_hello_msg_print(const IpT_Pim_Sm_Hello_Msg *msg, PrgT_List *lines) {
    if (msg == NULL) return;
    ip_pim_sm_line_add(lines, "      OptionType        int         %-16d(16)", msg->OptionType);
    ip_pim_sm_line_add(lines, "      OptionLength      int         %-16d(16)", msg->OptionLength);
    ip_pim_sm_line_add(lines, "      OptionValue       double      %-16.6f(32)", msg->OptionValue);
}

IpT_Pim_Sm_Register_Msg *ip_pim_sm_register_msg_create(void) {
    // No defaults are set here, unlike the other create procedures, so the caller fills in the
    // bits.
    return ip_pim_sm_pool_alloc<IpT_Pim_Sm_Register_Msg>(ip_pim_sm_register_msg_pool);
}

IpT_Pim_Sm_Register_Msg *ip_pim_sm_register_msg_copy(const IpT_Pim_Sm_Register_Msg *msg) {
    if (msg == NULL) return NULL;
    IpT_Pim_Sm_Register_Msg *copy = ip_pim_sm_register_msg_create();
    *copy = *msg;
    return copy;
}

void ip_pim_sm_register_msg_destroy(IpT_Pim_Sm_Register_Msg *msg) {
    if (msg != NULL) prim_prg_mem_free(msg);
}

void ip_pim_sm_register_msg_print(const IpT_Pim_Sm_Register_Msg *msg, PrgT_List *lines) {
    if (msg == NULL) return;
    ip_pim_sm_line_add(lines, "      Border_bit        int         %-16d(1)", msg->Border_bit);
    ip_pim_sm_line_add(lines, "      Null_bit          int         %-16d(1)", msg->Null_bit);
}

IpT_Pim_Sm_Join_Prune_Msg *ip_pim_sm_join_prune_msg_create(void) {
    auto *j = ip_pim_sm_pool_alloc<IpT_Pim_Sm_Join_Prune_Msg>(ip_pim_sm_join_prune_msg_pool);
    j->Upstream_Neighbor = IpC_Address_Invalid;
    j->Holdtime = -1.0;
    // The message owns this list, its group elements and, through them, their source lists.
    j->grp_list = prim_prg_list_create();
    return j;
}

IpT_Pim_Sm_Join_Prune_Msg *ip_pim_sm_join_prune_msg_copy(const IpT_Pim_Sm_Join_Prune_Msg *msg) {
    if (msg == NULL) return NULL;
    // Copied field by field on purpose. Assigning the whole structure would replace the new
    // grp_list with the original's pointer, and destroying both messages would then free the same
    // list twice.
    IpT_Pim_Sm_Join_Prune_Msg *copy = ip_pim_sm_join_prune_msg_create();
    copy->Upstream_Neighbor = msg->Upstream_Neighbor;
    copy->Num_Groups = msg->Num_Groups;
    copy->Holdtime = msg->Holdtime;
    for (int i = 0; i < prim_prg_list_size(msg->grp_list); i++) {
        const auto *elem = static_cast<const IpT_Pim_Sm_Join_Prune_List_Elem *>(prim_prg_list_access(msg->grp_list, i));
        // The same care is needed one level down: the element's own join and prune lists must be
        // filled, not replaced by the original's pointers.
        IpT_Pim_Sm_Join_Prune_List_Elem *e = ip_pim_sm_join_prune_list_elem_alloc();
        e->grp_addr = elem->grp_addr;
        // The counts are taken over as stored, not recomputed from the lists, so a difference
        // between count and list length survives the copy.
        e->Num_Join_Srcs = elem->Num_Join_Srcs;
        e->Num_Prune_Srcs = elem->Num_Prune_Srcs;
        ip_pim_sm_src_list_copy(elem->join_list, e->join_list);
        ip_pim_sm_src_list_copy(elem->prune_list, e->prune_list);
        prim_prg_list_insert(copy->grp_list, e, PRGC_LISTPOS_TAIL);
    }
    return copy;
}

void ip_pim_sm_join_prune_msg_destroy(IpT_Pim_Sm_Join_Prune_Msg *msg) {
    if (msg == NULL) return;
    // Releases three levels: each group element frees its join and prune sources before itself,
    // and the message goes last.
    ip_pim_sm_list_destroy(msg->grp_list, ip_pim_sm_join_prune_list_elem_dealloc);
    prim_prg_mem_free(msg);
}

void ip_pim_sm_join_prune_msg_print(const IpT_Pim_Sm_Join_Prune_Msg *msg, PrgT_List *lines) {
    if (msg == NULL) return;
    ip_pim_sm_line_add(lines, "      Upstream_Neighbor ip_addr     %-16s(32)",
                       ip_pim_sm_dotted(msg->Upstream_Neighbor).c_str());
    ip_pim_sm_line_add(lines, "      Num_Groups        int         %-16d(8)", msg->Num_Groups);
    ip_pim_sm_line_add(lines, "      Holdtime          double      %-16.6f(16)", msg->Holdtime);
    const int groups = prim_prg_list_size(msg->grp_list);
    // Bounded by both the stored count and the real length. With Num_Groups at 3 and 2 elements in
    // the list, two groups are printed.
    for (int i = 0; i < msg->Num_Groups && i < groups; i++) {
        const auto *elem = static_cast<const IpT_Pim_Sm_Join_Prune_List_Elem *>(prim_prg_list_access(msg->grp_list, i));
        ip_pim_sm_line_add(lines, "      Mcast_Grp_Addr    ip_addr      %-16s(32)",
                           ip_pim_sm_dotted(elem->grp_addr).c_str());
        ip_pim_sm_line_add(lines, "      Num_Join_Srcs     int          %-16d(16)", elem->Num_Join_Srcs);
        ip_pim_sm_line_add(lines, "      Num_Prune_Srcs    int          %-16d(16)", elem->Num_Prune_Srcs);
        // The trailing space in this name makes up for "Join" being one letter shorter than
        // "Prune".
        ip_pim_sm_src_list_print(elem->join_list, elem->Num_Join_Srcs, "      Join_Src_Addr_%d ", lines);
        ip_pim_sm_src_list_print(elem->prune_list, elem->Num_Prune_Srcs, "      Prune_Src_Addr_%d", lines);
    }
}

/* ---- lookups ---- */

IpT_Pim_Sm_Rte_Entry *ip_pim_sm_support_mcast_rte_entry_get(IpT_Address group, IpT_Address source, int in_intf,
                                                            const PrgT_List *rte_list) {
    // The first entry that fits wins, so the order of the route list decides between a
    // source-specific and a wildcard entry for the same group. A NULL list counts as empty.
    const int n = rte_list != NULL ? prim_prg_list_size(rte_list) : 0;
    for (int i = 0; i < n; i++) {
        auto *e = static_cast<IpT_Pim_Sm_Rte_Entry *>(prim_prg_list_access(rte_list, i));
        if (e->grp_addr != group) continue;
        // An undefined interface on either side matches anything. An entry on interface 2 fits a
        // request for 2 or for undefined, but not one for 3.
        const bool same_intf = e->in_intf == VMC_INT_UNDEF || in_intf == VMC_INT_UNDEF || e->in_intf == in_intf;
        // A wildcard entry is chosen by group and interface alone; its source address is never
        // compared. If the interface differs, the search goes on.
        if (e->wc_bit == 1) {
            if (same_intf) return e;
            continue;
        }
        if (e->src_addr != source) continue;
        if (same_intf) return e;
        // The right source on the wrong interface ends the search when spt_bit is 1, so a later
        // wildcard entry is not used as a fallback. Take a source entry on interface 2 followed by
        // a wildcard entry on 3, and a request for 3: spt_bit 1 gives NULL, spt_bit 0 gives the
        // wildcard entry.
        if (e->spt_bit == 1) return NULL;
    }
    return NULL;
}

IpT_Pim_Sm_Dr_Entry *ip_pim_sm_dr_entry_get(const PrgT_List *dr_list, int intf_index) {
    const int n = dr_list != NULL ? prim_prg_list_size(dr_list) : 0;
    for (int i = 0; i < n; i++) {
        auto *e = static_cast<IpT_Pim_Sm_Dr_Entry *>(prim_prg_list_access(dr_list, i));
        // An exact comparison: undefined is not a wildcard here, unlike in the route lookup. The
        // first of several entries for one interface is returned.
        if (e->intf_index == intf_index) return e;
    }
    return NULL;
}

IpT_Pim_Sm_Rp_Info *ip_pim_sm_rp_info_get(const PrgT_List *rp_list, IpT_Address group) {
    const int n = rp_list != NULL ? prim_prg_list_size(rp_list) : 0;
    for (int i = 0; i < n; i++) {
        auto *r = static_cast<IpT_Pim_Sm_Rp_Info *>(prim_prg_list_access(rp_list, i));
        // Groups match only by equality, with no ranges or masks, and the first of any duplicates
        // is used. The result points into the list, so it is valid only as long as the entry is.
        if (r->grp_addr == group) return r;
    }
    return NULL;
}

// The invalid address stands both for "no entry" and for an entry whose address was never set. Use
// ip_pim_sm_rp_info_get where the two must be told apart.
IpT_Address ip_pim_sm_rp_addr_get(const PrgT_List *rp_list, IpT_Address group) {
    const IpT_Pim_Sm_Rp_Info *r = ip_pim_sm_rp_info_get(rp_list, group);
    return r != NULL ? r->rp_addr : IpC_Address_Invalid;
}

// Hands back the same list it was given, so a call can be wrapped around the list where it is
// used. It returns only if no bad address was found or the check has already run.
PrgT_List *ip_pim_sm_rp_addr_validate(PrgT_List *rp_list, Loghandle log) {
    if (!ip_pim_sm_rp_validation_pending) return rp_list;
    // Cleared before the check, so a later call passes its list through unchecked, even if it is a
    // different list.
    ip_pim_sm_rp_validation_pending = 0;
    std::string invalid;
    int count = 0;
    // The loop runs through the whole list and collects every bad address, so one run reports them
    // all. A NULL list has none.
    for (int i = 0; rp_list != NULL && i < prim_prg_list_size(rp_list); i++) {
        const auto *r = static_cast<const IpT_Pim_Sm_Rp_Info *>(prim_prg_list_access(rp_list, i));
        if (ip_rtab_addr_exists(r->rp_addr)) continue;
        // The counter is raised before it is printed, so the report numbers from 1, and a nonzero
        // count afterwards means at least one address failed.
        invalid += "\t" + std::to_string(++count) + ".\t" + ip_pim_sm_dotted(r->rp_addr) + "\n";
    }
    if (count == 0) return rp_list;
    // Written before the simulation is ended, since the closing message sends the user to this log
    // entry for the list of addresses.
    prim_prg_log_entry_write(log,
                             "ERROR(S):\n The following Rendezvous Point (RP) IP\n address(s) are invalid.\n%s\n"
                             "ACTION(S):\n Terminating the simulation.\n\nSUGGESTION(S):\n Make sure that the above "
                             "IP address(s) are valid.\n A valid IP address is one which is assigned to\n any valid "
                             "IP interface in the network. A valid\n IP interface is one which is attached to a "
                             "link.\n\n",
                             invalid.c_str());
    prim_sim_end("Error in PIM-SM support code: ", "Invalid Rendezvous Point address(s) specified.",
                 "Check simulation log messages from the PIM-SM model for more information.",
                 "Simulation Logging can be enabled/disabled in the Simulation Editor.");
}
