/*
 * sim_kernel.h: the operations that the simulation kernel offers to process
 * models and pipeline stages.
 *
 * Every model of the library includes this header and nothing else of the
 * kernel. The kernel is written in C++ but its model-facing surface is plain
 * C: handles are small trivially copyable values, records are opaque, and
 * operations that can fail return -1 for success and 0 for failure unless a
 * comment says otherwise.
 *
 * Ownership is stated on every operation that takes or returns a packet, an
 * ICI or a memory block: "consumes" (the caller must not touch it again),
 * "borrows" (the caller keeps it), "returns a new ..." (the caller owns it).
 */
#ifndef SIM_KERNEL_H
#define SIM_KERNEL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define PRIM_NORETURN __attribute__((noreturn))
#define PRIM_EXPORT __attribute__((visibility("default")))
#else
#define PRIM_NORETURN
#define PRIM_EXPORT
#endif

/* ------------------------------------------------------------------ */
/* Handles and codes                                                    */
/* ------------------------------------------------------------------ */

/* Object ids. The top of the model (the network) is object 0, whose parent
 * answers PRIMC_OBJID_TOP_PARENT; no other object has id 0. */
typedef int Objid;
#define PRIMC_OBJID_INVALID ((Objid)0x80000001)
#define PRIMC_OBJID_TOP ((Objid)0)
#define PRIMC_OBJID_TOP_PARENT ((Objid)-3)

/* Process handle: exactly 8 bytes, compared by process id. Process ids
 * start at 1 and are never reused within a run; an all-zero handle is
 * invalid. The second word is the kernel's: only a handle the kernel made
 * (copied whole) names a process, and once that process is destroyed the
 * handle never names another. */
typedef struct Prohandle {
    int pro_id;
    int reserved;
} Prohandle;

/* Event handle: a fixed-size value. An all-zero handle is invalid and not
 * pending. A handle stops being valid and pending when delivery of its
 * event begins or when it is cancelled. */
typedef struct Evhandle {
    uint32_t ev_slot;
    uint32_t ev_gen;
} Evhandle;

/* Statistic handle: 16 bytes, copied byte by byte by library code. An
 * all-zero handle is invalid; writes to it are ignored. */
typedef struct Stathandle {
    int stat_id;
    int reserved[3];
} Stathandle;

/* Simulation-log handle. An all-zero handle is invalid. */
typedef struct Loghandle {
    int log_id;
    int reserved;
} Loghandle;

/* Packet sizes are counted in bits. */
typedef int64_t Pk_Size;

typedef struct Packet Packet;
typedef struct Ici Ici;
typedef struct Distribution Distribution;
typedef struct PrgT_Pool *Pmohandle;
typedef struct PrgT_String_Hash_Table PrgT_String_Hash_Table;

/* A kernel list of void* elements with positional access. The record is
 * public so that callers can embed one; its fields are the kernel's.
 * Positions: 0..size-1, PRGC_LISTPOS_TAIL (-1), PRGC_LISTPOS_HEAD (-2). */
typedef struct PrgT_List {
    void **elems;
    int head;
    int size;
    int capacity;
    unsigned magic;
} PrgT_List;
#define PRGC_LISTPOS_TAIL (-1)
#define PRGC_LISTPOS_HEAD (-2)

/* A list compare procedure answers 1 when its first argument goes first,
 * -1 when it goes after the second, 0 when they are equal. */
typedef int (*PrgT_List_Compare_Proc)(const void *a, const void *b);

/* Interrupt types. */
#define PRIMC_INTRPT_SELF 3
#define PRIMC_INTRPT_STRM 4
#define PRIMC_INTRPT_STAT 6
#define PRIMC_INTRPT_REMOTE 7
#define PRIMC_INTRPT_ENDSIM 9
#define PRIMC_INTRPT_PROCESS 13
/* The begin-simulation invocation of every root process (code 0, stream -1,
 * no ICI, no argument memory, invoker mode 0). */
#define PRIMC_INTRPT_BEGSIM 15
/* Inside a scheduled procedure call: code = the call's code, stream -1, no
 * ICI, source PRIMC_OBJID_INVALID. */
#define PRIMC_INTRPT_CALL 16

/* Invoker modes of prim_pro_invoker. */
#define PRIMC_PRO_INVOKER_KERNEL 0
#define PRIMC_PRO_INVOKER_PROCESS 1

/* Scheduled procedure call time that means "at the end of the simulation". */
#define PRIMC_TIME_ENDSIM (-1.0)

/* A customary size for a text buffer that holds an attribute's value. The
 * text reads take the caller's own size (an array's, in the C++ forms);
 * texts longer than it are cut, always terminated. */
#define PRIMC_TEXT_SIZE 1024
/* Size of a buffer for a packet or ICI format name (names are limited to
 * PRIMC_NAME_SIZE - 1 characters when formats are defined). */
#define PRIMC_NAME_SIZE 64

/* Object types. */
#define PRIMC_OBJTYPE_ANY 0
#define PRIMC_OBJTYPE_SUBNET 1
#define PRIMC_OBJTYPE_NODE 3
#define PRIMC_OBJTYPE_LINK_SIMPLEX 6
#define PRIMC_OBJTYPE_LINK_DUPLEX 7
#define PRIMC_OBJTYPE_LINK_BUS 8
#define PRIMC_OBJTYPE_BUS_TAP 9
#define PRIMC_OBJTYPE_PROCESSOR 10
#define PRIMC_OBJTYPE_QUEUE 12
#define PRIMC_OBJTYPE_ESYS 13
#define PRIMC_OBJTYPE_PT_TX 14
#define PRIMC_OBJTYPE_PT_RX 15
#define PRIMC_OBJTYPE_BUS_TX 16
#define PRIMC_OBJTYPE_BUS_RX 17
#define PRIMC_OBJTYPE_RA_TX 18
#define PRIMC_OBJTYPE_RA_RX 19
#define PRIMC_OBJTYPE_STRM 21
#define PRIMC_OBJTYPE_STATWIRE 22
#define PRIMC_OBJTYPE_PT_TX_CHANNEL 24
#define PRIMC_OBJTYPE_PT_RX_CHANNEL 25
#define PRIMC_OBJTYPE_RA_TX_CHANNEL 28
#define PRIMC_OBJTYPE_RA_RX_CHANNEL 29
#define PRIMC_OBJTYPE_COMPOUND 38
#define PRIMC_OBJTYPE_COMPOUND_ROW 39
/* Association-only codes. */
#define PRIMC_OBJTYPE_LINK 45
#define PRIMC_OBJTYPE_STRM_END_MODULE 46
#define PRIMC_OBJTYPE_PT_TX_MARK 48
#define PRIMC_OBJTYPE_ANY_STRM 50

/* Association directions. */
#define PRIMC_TOPO_ASSOC_IN 0
#define PRIMC_TOPO_ASSOC_OUT 1

/* Simulation attribute types. */
#define PRIMC_SIM_ATTR_DOUBLE 0
#define PRIMC_SIM_ATTR_INTEGER 1
#define PRIMC_SIM_ATTR_STRING 2
#define PRIMC_SIM_ATTR_TOGGLE 3

/* Statistic kinds. */
#define PRIMC_STAT_LOCAL 0
#define PRIMC_STAT_GLOBAL 1

/* Simulation-log categories. */
#define PRIMC_LOG_CONFIG 0
#define PRIMC_LOG_PROTOCOL 1
#define PRIMC_LOG_LOWLEVEL 2
#define PRIMC_LOG_RESULTS 3

/* Packet field and ICI attribute value types. */
#define PRIMC_FD_TYPE_INTEGER 1 /* int */
#define PRIMC_FD_TYPE_DOUBLE 2  /* double */
#define PRIMC_FD_TYPE_OBJID 3   /* Objid */
#define PRIMC_FD_TYPE_PACKET 4  /* Packet* (the packet owns it) */
#define PRIMC_FD_TYPE_STRUCT 5  /* record with copy and free procedures */
#define PRIMC_FD_TYPE_POINTER 6 /* plain pointer, never copied or freed */

/* Structure-field procedures. A copy procedure gets the record and the
 * size given when the field was set, and returns a new record. */
typedef void *(*PrimT_Fd_Copy_Proc)(const void *rec, size_t size);
typedef void (*PrimT_Fd_Free_Proc)(void *rec);

/* What a caller's variable is, in the typed entry points below: the value
 * it passes, or the variable a read writes to. The C++ overloads at the end
 * of this header fill these in from the argument's type, so a C++ caller
 * never names a kind. The kernel converts where no information is lost:
 * an integer is read or stored as a double; a double is read or stored as
 * an integer only when it is a whole number in range; a toggle reads as
 * 1/0. Any other mismatch answers 0 (failure), writes nothing and prints a
 * debugger warning naming the packet format, ICI format or object and the
 * field or attribute. Objid is an int and travels as one. */
#define PRIMC_VAL_INTEGER 1 /* int (and Objid) */
#define PRIMC_VAL_DOUBLE 2  /* double */
#define PRIMC_VAL_PACKET 4  /* Packet* */
#define PRIMC_VAL_STRUCT 5  /* record with copy and free procedures */
#define PRIMC_VAL_POINTER 6 /* void*; reads of structure fields give the record */
#define PRIMC_VAL_TEXT 7    /* const char* given; a char buffer with its size read */

typedef struct PrimT_Value {
    int kind; /* PRIMC_VAL_* */
    union {
        int i;
        double d;
        Packet *pk;
        void *p;
        const char *text;
    } v;
    /* Structures only: */
    PrimT_Fd_Copy_Proc copy;
    PrimT_Fd_Free_Proc free;
    size_t size;
} PrimT_Value;
/* A print procedure appends new strings (prim_prg_mem_alloc'ed) at the tail
 * of lines; the kernel frees them. */
typedef void (*PrimT_Fd_Print_Proc)(const void *rec, PrgT_List *lines);

/* ------------------------------------------------------------------ */
/* Process-model frame support                                          */
/* ------------------------------------------------------------------ */

/* The state-variable block of the process being run. */
extern PRIM_EXPORT void *SimI_Mod_State_Ptr;
/* Non-zero when the run is traced (the runner's --debug or any trace label). */
extern PRIM_EXPORT int SimE_Debug;
extern PRIM_EXPORT int SimI_Debug_Global_Trace;
extern PRIM_EXPORT int SimI_Event_Mod_Trace;
extern PRIM_EXPORT int SimI_Debug_Pro_Trace;
extern PRIM_EXPORT int SimS_Anim_Active;
/* Livelock guard: the kernel sets it before every invocation; each state
 * entry reads it and stores it minus one; reading 0 is a livelock. */
extern PRIM_EXPORT int SimI_Fsm_Transit_Counter;
#define SIMC_FSM_TRANSIT_LIMIT 10000

int sim_ev_trace_inhibited(void);
/* Prints trace lines: a NULL-terminated list. */
void sim_trace_print(const char *line, ...);
void sim_trace_section(const char *heading);
void sim_obj_aapb_pr_state_update(const char *state_name, int forced, int enter);
PRIM_NORETURN void sim_pro_err_livelock(void);
PRIM_NORETURN void sim_pro_err_transit(const char *state_name, int n_true);

/* Memory categories for state blocks. Register answers 0 on success and -1
 * on failure (unlike most operations). Blocks are zero-filled. */
int Vos_Catmem_Register(const char *name, size_t block_size, void (*release)(void *), void **cat_handle);
void *Vos_Catmem_Alloc(void *cat_handle, size_t count);
void Vos_Catmem_Dealloc(void *block);
void Vos_Vnop(void *unused);
/* Function-stack trace hooks: record nothing, cost nothing. */
void Vos_Stack_Push(const char *function_name);
void Vos_Stack_Pop(void);

/* ------------------------------------------------------------------ */
/* Interrupts and events                                                */
/* ------------------------------------------------------------------ */

int prim_intrpt_type(void);
int prim_intrpt_code(void);
int prim_intrpt_strm(void);
/* Borrows: the ICI that came with the current interrupt, or NULL. */
Ici *prim_intrpt_ici(void);
/* Module that caused the current stream or remote interrupt. */
Objid prim_intrpt_source(void);

/* Times are absolute. A time in the past is delivered at the current time
 * after the events already due. The ICI installed by the caller goes with
 * the interrupt. */
Evhandle prim_intrpt_schedule_self(double time, int code);
Evhandle prim_intrpt_schedule_remote(double time, int code, Objid module);
Evhandle prim_intrpt_schedule_process(Prohandle pro, double time, int code);
typedef void (*PrimT_Call_Proc)(void *arg, int code);
/* time PRIMC_TIME_ENDSIM (-1.0) runs the call at the end of the simulation. */
Evhandle prim_intrpt_schedule_call(double time, int code, PrimT_Call_Proc proc, void *arg);
/* Runs the root process of module at once (nested) with a remote interrupt
 * and the caller's installed ICI, then restores the caller's context. */
void prim_intrpt_force_remote(int code, Objid module);
/* Cancels every pending self interrupt of the calling process. */
void prim_intrpt_clear_self(void);

/* Valid and pending are the same here: a handle is both from scheduling
 * until its delivery begins or it is cancelled (or, for a self interrupt,
 * until its process clears its self interrupts). Both answer 1 or 0. */
int prim_ev_valid(Evhandle ev);
int prim_ev_pending(Evhandle ev);
/* -1 when a pending event was cancelled, 0 (and nothing changes) otherwise. */
int prim_ev_cancel(Evhandle ev);
/* Time of a pending event; -1.0 for an event that is not pending. */
double prim_ev_time(Evhandle ev);

/* ------------------------------------------------------------------ */
/* Processes                                                            */
/* ------------------------------------------------------------------ */

/* Creates a process of the named model in the caller's module; does not run
 * it. An invalid handle when the model is unknown or _init fails. */
Prohandle prim_pro_create(const char *model, void *parent_mem);
/* Runs the process at once with arg_mem as argument memory; it sees the
 * caller's current interrupt. Invoking a process that is running in the
 * current chain ends the run. */
int prim_pro_invoke(Prohandle pro, void *arg_mem);
/* Destroys a process; a process that is running (or is the current process
 * of a scheduled call) is destroyed when that returns. */
int prim_pro_destroy(Prohandle pro);
Prohandle prim_pro_self(void);
int prim_pro_id(Prohandle pro);
/* 1 while the process exists, 0 once it has been destroyed (for ever). */
int prim_pro_valid(Prohandle pro);
/* The number of processes destroyed while running, whose destruction waits
 * for their invocation to return. While it is 0 the check below answers 0
 * without a call: the frame makes that check after every executive. */
extern PRIM_EXPORT int SimI_Pro_Destroys_Pending;
int sim_pro_self_destroy_pending(void);
/* 1 when the current process has been destroyed during its running
 * invocation (by itself or by a process it invoked): it goes when that
 * invocation returns and must run no further executives. */
static inline int prim_pro_self_destroy_pending(void) {
    return SimI_Pro_Destroys_Pending != 0 && sim_pro_self_destroy_pending();
}
Prohandle prim_pro_parent(Prohandle pro);
/* The invoker of the current invocation of pro: mode 1 with the invoking
 * process for prim_pro_invoke, mode 0 with an invalid handle for every
 * delivery by the kernel. */
Prohandle prim_pro_invoker(Prohandle pro, int *mode);
void *prim_pro_argmem_access(void);
void *prim_pro_parmem_access(void);
void prim_pro_modmem_install(void *mem);
void *prim_pro_modmem_access(void);
/* Borrows tag (copies it). */
void prim_pro_tag_set(Prohandle pro, const char *tag);

/* ------------------------------------------------------------------ */
/* Packets                                                              */
/* ------------------------------------------------------------------ */

/* One field of a packet format. size_bits is added to the packet's total
 * size when the field is first set (replacing its value adds nothing); -1
 * (packet fields only) adds the carried packet's total size at that moment.
 * 0 declares a field of variable size: an indexed set (prim_pk_fd_set)
 * gives it the size it passes, a set by name gives an unset field 0 bits
 * and keeps a set field's size. Taking a value out (prim_pk_nfd_get,
 * prim_pk_fd_get) takes what the field counts off the total. */
typedef struct PrimT_Pk_Field_Def {
    const char *name;
    int type; /* PRIMC_FD_TYPE_* */
    int size_bits;
} PrimT_Pk_Field_Def;

/* Defines a packet format (normally from the library's registration code).
 * Defining the same format again identically is accepted; a different
 * definition under a known name ends the run. */
int prim_pk_format_define(const char *name, Pk_Size fixed_size_bits, const PrimT_Pk_Field_Def *fields, int n_fields);
int prim_pk_format_print_proc_set(const char *format, const char *field, PrimT_Fd_Print_Proc print_proc);

/* Returns a new unformatted packet of the given size. */
Packet *prim_pk_create(Pk_Size bits);
/* Returns a new packet of a named format, or NULL for an unknown format
 * (under the runner's strict mode an unknown format ends the run). */
Packet *prim_pk_create_fmt(const char *format);
/* Returns a new copy: structures through their copy procedures, packet
 * fields copied in turn; same creation and stamp times, tree id and
 * attached ICI, new id. A structure with a free procedure but no copy
 * procedure cannot be copied: the run ends naming the format and field. */
Packet *prim_pk_copy(Packet *pk);
/* Consumes pk with its packet fields and structures (their free procedures).
 * An attached ICI is not destroyed. */
void prim_pk_destroy(Packet *pk);
/* Returns the next packet waiting on input stream instrm of the caller's
 * module (the caller owns it), or NULL. */
Packet *prim_pk_get(int instrm);
/* Number of packets waiting on an input stream of the caller's module. */
int prim_strm_pk_count(int instrm);

/* Named fields (typed: C++ callers use prim_pk_nfd_set/_get/_access below).
 * A name that the packet's format does not define (any name on an
 * unformatted packet) fails; under the runner's strict mode it ends the run
 * instead, naming the caller's process model, the format and the name:
 * where a packet may lack a field, ask prim_pk_nfd_is_set first.
 * Set stores *value (consumes a packet or structure on success; a packet
 * value that is NULL or pk itself is refused). The copy procedure of a
 * structure may be NULL only when its free procedure is NULL too
 * (prim_pk_copy refuses to share a record that each copy would free). */
int prim_pk_nfd_set_value(Packet *pk, const char *field, const PrimT_Value *value);
/* Takes the value out into out (a variable of `kind`); packets and
 * structures then belong to the caller, and the packet's total size loses
 * what setting the field added. 0 when unset or on a kind mismatch. */
int prim_pk_nfd_get_value(Packet *pk, const char *field, int kind, void *out);
/* Reads without taking out; a structure stays the packet's. */
int prim_pk_nfd_access_value(Packet *pk, const char *field, int kind, void *out);
/* 1 when the field holds a value, 0 when it is unset or unknown (never
 * ends the run, strict or not). */
int prim_pk_nfd_is_set(Packet *pk, const char *field);
/* A field name that keeps its position in the last two formats it was used
 * with: a model that names a field per packet keeps one (static,
 * PRIM_NFD_NAME("Accept")) and passes it instead of the text, so a packet of
 * those formats skips the name lookup. The operations below act as their
 * text-named forms (unknown names fail or, under strict mode, end the run
 * the same way); only a known name is kept. */
typedef struct PrimT_Nfd_Name {
    const char *name;    /* borrowed: a string literal */
    uint64_t format[2];  /* the formats it was resolved in, latest first (0: none) */
    int index[2];        /* its position in each */
} PrimT_Nfd_Name;
#define PRIM_NFD_NAME(text) {(text), {0, 0}, {-1, -1}}
int prim_pk_nfd_name_set_value(Packet *pk, PrimT_Nfd_Name *field, const PrimT_Value *value);
int prim_pk_nfd_name_get_value(Packet *pk, PrimT_Nfd_Name *field, int kind, void *out);
int prim_pk_nfd_name_access_value(Packet *pk, PrimT_Nfd_Name *field, int kind, void *out);
/* Indexed fields. On a formatted packet, type must be the field's own type;
 * a field declared with a size keeps it (size_bits is ignored), a field
 * declared with 0 bits takes size_bits. On an unformatted packet, index
 * 0..63 takes type (PRIMC_FD_TYPE_*) and size_bits. A size_bits that
 * applies is 0 or more, or -1 (the carried packet's total, packet fields
 * only), else the set fails; it is what the field counts in the total,
 * also when the set replaces a value (the old value's bits are taken off). */
int prim_pk_fd_set_value(Packet *pk, int index, int type, const PrimT_Value *value, int size_bits);
int prim_pk_fd_get_value(Packet *pk, int index, int kind, void *out);
int prim_pk_fd_access_value(Packet *pk, int index, int kind, void *out);

Pk_Size prim_pk_total_size_get(Packet *pk);
int prim_pk_total_size_set(Packet *pk, Pk_Size bits);
Pk_Size prim_pk_bulk_size_get(Packet *pk);
int prim_pk_bulk_size_set(Packet *pk, Pk_Size bits);
/* Writes the format name into name_out (PRIMC_NAME_SIZE bytes); "" for an
 * unformatted packet. */
void prim_pk_format(Packet *pk, char *name_out);
int prim_pk_id(Packet *pk);
int prim_pk_tree_id(Packet *pk);
double prim_pk_creation_time_get(Packet *pk);
void prim_pk_stamp(Packet *pk);
double prim_pk_stamp_time_get(Packet *pk);
/* Attaches (borrows) an ICI; NULL detaches. */
void prim_pk_ici_set(Packet *pk, Ici *ici);
/* The attached ICI, or NULL when none is attached or it has been destroyed
 * since (a later ICI reusing its record is not returned). */
Ici *prim_pk_ici_get(Packet *pk);
void prim_pk_encap_flag_set(Packet *pk, int flag);
/* Whether the flag is set on pk or on a packet it carries. */
int prim_pk_encap_flag_is_set(Packet *pk, int flag);
/* Returns a new copy of the first carried packet of that format. */
int prim_pk_encap_pk_get(Packet *pk, const char *format, Packet **out);
void prim_pk_print(Packet *pk);

/* ------------------------------------------------------------------ */
/* ICIs                                                                 */
/* ------------------------------------------------------------------ */

typedef struct PrimT_Ici_Attr_Def {
    const char *name;
    int type; /* PRIMC_FD_TYPE_INTEGER, _DOUBLE, _OBJID or _POINTER */
    int int_default;
    double dbl_default;
} PrimT_Ici_Attr_Def;

int prim_ici_format_define(const char *name, const PrimT_Ici_Attr_Def *attrs, int n_attrs);
/* Returns a new ICI with every attribute at its default, or NULL for an
 * unknown format (under the runner's strict mode the run ends instead). */
Ici *prim_ici_create(const char *format);
/* Consumes ici; it is also uninstalled wherever it is installed, and
 * interrupts that captured it deliver NULL. */
void prim_ici_destroy(Ici *ici);
/* Typed (C++ callers use prim_ici_attr_set/_get below): integer, double,
 * Objid and pointer attributes, converted as the value kinds say. An
 * attribute that the ICI's format does not define fails; under the runner's
 * strict mode it ends the run instead, naming the caller's process model,
 * the format and the attribute: where an ICI may lack an attribute, ask
 * prim_ici_attr_exists first. */
int prim_ici_attr_set_value(Ici *ici, const char *attr, const PrimT_Value *value);
int prim_ici_attr_get_value(Ici *ici, const char *attr, int kind, void *out);
/* 1 when the ICI's format has the attribute, 0 otherwise (no warning; never
 * ends the run, strict or not). */
int prim_ici_attr_exists(Ici *ici, const char *attr);
/* Installs ici (borrowed, may be NULL) for the calling process: it goes with
 * every later send, interrupt and call of that process until another or none
 * is installed. Returns the ICI installed before. */
Ici *prim_ici_install(Ici *ici);
void prim_ici_format(Ici *ici, char *name_out);
void prim_ici_print(Ici *ici);

/* ------------------------------------------------------------------ */
/* Streams and subqueues                                                */
/* ------------------------------------------------------------------ */

/* All sends consume pk. The caller's installed ICI goes with the packet when
 * the receiver is a module of the same node. */
void prim_pk_send(Packet *pk, int outstrm);
void prim_pk_send_delayed(Packet *pk, int outstrm, double delay);
/* The receiving process runs before the call returns. */
void prim_pk_send_forced(Packet *pk, int outstrm);
/* The packet waits on the receiver's input stream; no interrupt. */
void prim_pk_send_quiet(Packet *pk, int outstrm);
/* Destroys the packets waiting on an input stream of the caller's module. */
void prim_strm_flush(int instrm);

/* Packet subqueues of the caller's module. Subqueues have no capacity
 * limit: insert answers 0 when the packet was inserted (consumed), 1 when
 * no process is current, the packet is NULL or the subqueue negative. */
int prim_subq_pk_insert(int subq, Packet *pk, int pos);
Packet *prim_subq_pk_access(int subq, int pos);
Packet *prim_subq_pk_remove(int subq, int pos);
int prim_subq_pk_count(int subq);
int prim_q_empty(void);

/* ------------------------------------------------------------------ */
/* Attributes, topology and object ids                                  */
/* ------------------------------------------------------------------ */

/* Object attributes (typed: C++ callers use prim_ima_obj_attr_get/_set
 * below). A read converts the attribute's value to the caller's kind:
 * integer, toggle (1/0), object id and compound (the compound object's id)
 * attributes read as integers or doubles, double attributes as doubles or
 * (whole numbers) integers; text reads take string attributes, "name", and
 * the symbol of an integer attribute with symbols, cut to `size` bytes and
 * always terminated (size is used by PRIMC_VAL_TEXT only). 0 when the
 * object or attribute is unknown or the kinds do not fit (with a debugger
 * warning for the latter). */
int prim_ima_obj_attr_get_value(Objid obj, const char *attr, int kind, void *out, size_t size);
int prim_ima_obj_attr_text_get(Objid obj, const char *attr, char *buf, size_t size);
/* Writes an attribute: integers into integer, toggle (non-zero is 1) and
 * object-id attributes, integers and doubles into double attributes, whole
 * doubles into integer attributes, texts into string attributes and
 * "name". A compound attribute cannot be written. */
int prim_ima_obj_attr_set_value(Objid obj, const char *attr, const PrimT_Value *value);
/* An attribute name that keeps the attribute's position in the attribute
 * list of the last object that had it: a model that names an attribute per
 * event keeps one (static, PRIM_ATTR_NAME("signal lock")) and passes it
 * instead of the text. Objects made from one definition list their
 * attributes in one order, so the kept position usually holds the name; it
 * is checked there on every use, and looked up again (and kept) when it is
 * elsewhere. The operations below act as their text-named forms ("name",
 * unknown names and kinds that do not fit included). */
typedef struct PrimT_Attr_Name {
    const char *name; /* borrowed: a string literal */
    size_t length;    /* the name's length, once it has been found */
    int index;        /* its position in the last object that had it (-1: none) */
} PrimT_Attr_Name;
#define PRIM_ATTR_NAME(text) {(text), 0, -1}
int prim_ima_obj_attr_name_get_value(Objid obj, PrimT_Attr_Name *attr, int kind, void *out, size_t size);
int prim_ima_obj_attr_name_set_value(Objid obj, PrimT_Attr_Name *attr, const PrimT_Value *value);
/* -1 when the object has the attribute (or it is "name"), 0 otherwise. */
int prim_ima_obj_attr_exists(Objid obj, const char *attr);
/* Simulation attributes by type: 0 double (double, integer and toggle
 * attributes), 1 integer (integer and toggle attributes; whole doubles),
 * 2 text (string attributes and symbols), 3 toggle as 1/0 (toggle and
 * integer attributes, non-zero is 1, and strings enabled/disabled, on/off,
 * true/false in any case). kind must fit the type: PRIMC_VAL_DOUBLE for 0,
 * PRIMC_VAL_INTEGER for 1 and 3, PRIMC_VAL_TEXT for 2. */
int prim_ima_sim_attr_get_value(int type, const char *name, int kind, void *out, size_t size);
int prim_ima_sim_attr_text_get(const char *name, char *buf, size_t size);
/* -1 when the simulation attribute exists, 0 otherwise. */
int prim_ima_sim_attr_exists(const char *name);
/* Address of a state variable of the root process of module (through the
 * model's _svar), or NULL. */
void prim_ima_obj_svar_get(Objid module, const char *svar, void **addr_out);

/* One word of user state per object, for the models: NULL for every object
 * when a run starts, kept until its end (the kernel never frees it). A
 * write to an unknown object is ignored; a read answers NULL. */
void *prim_ima_obj_state_get(Objid obj);
void prim_ima_obj_state_set(Objid obj, void *state);
/* Announces to obj (kind 0, the only kind served: a busy period of a
 * transmitter channel) that it was busy from start to end carrying bits
 * and packets of traffic that is not modelled packet by packet. The kernel
 * adds the period's length (end - start, 0 when negative), bits and packets
 * to the object's totals and writes each new total, at end, to the local
 * statistics of the object "Background.Busy Time (sec)",
 * "Background.Bits" and "Background.Packets" (the last value of each is
 * the run's total). Another kind, an unknown object or a value that is not
 * finite is refused with a console warning. */
void prim_ima_obj_event_notify(Objid obj, int kind, double start, double end, double bits, double packets);

Objid prim_id_self(void);
Objid prim_id_from_name(Objid parent, int type, const char *name);
int prim_id_to_type(Objid obj);

Objid prim_topo_parent(Objid obj);
Objid prim_topo_child(Objid obj, int type, int index);
int prim_topo_child_count(Objid obj, int type);
Objid prim_topo_assoc(Objid obj, int dir, int type, int index);
int prim_topo_assoc_count(Objid obj, int dir, int type);
Objid prim_topo_connect(Objid from, Objid to, int type, int index);
int prim_topo_connect_count(Objid from, Objid to, int type);
int prim_topo_object_count(int type);
Objid prim_topo_object(int type, int index);

/* ------------------------------------------------------------------ */
/* Statistics and the simulation log                                    */
/* ------------------------------------------------------------------ */

/* name is "Group.Statistic"; index -1 for a scalar; kind local or global.
 * Registering the same name, index and kind again in the same module (or
 * anywhere, for global) returns the same statistic. */
Stathandle prim_stat_reg(const char *name, int index, int kind);
int prim_stat_valid(Stathandle stat);
void prim_stat_write(Stathandle stat, double value);
void prim_stat_write_t(Stathandle stat, double value, double time);
void prim_stat_annotate(Stathandle stat, const char *text);
void prim_stat_rename(Stathandle stat, const char *name);

Loghandle prim_prg_log_handle_create(int category, const char *subject, const char *log_class, int limit);
/* Formats printf-style; entries past the handle's limit are counted only. */
void prim_prg_log_entry_write(Loghandle log, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* ------------------------------------------------------------------ */
/* Debugger and console output                                          */
/* ------------------------------------------------------------------ */

int prim_sim_debug(void);
/* Whether a trace label was switched on (any text). */
int prim_prg_odb_ltrace_active(const char *label);
int prim_prg_odb_trace_active(void);
int prim_prg_odb_pktrace_active(Packet *pk);
/* NULL-terminated lists of lines. */
void prim_prg_odb_print_major(const char *line, ...);
void prim_prg_odb_print_minor(const char *line, ...);
void prim_prg_odb_bkpt(const char *name);
void prim_sim_message(const char *line1, const char *line2);
/* Prints the lines (up to four, the list ends at the first NULL), records the
 * results collected so far and ends the run with a failure status. */
PRIM_NORETURN void prim_sim_end(const char *line1, const char *line2, const char *line3, const char *line4);
double prim_sim_time(void);

/* ------------------------------------------------------------------ */
/* Memory, pools, lists, strings                                        */
/* ------------------------------------------------------------------ */

/* Returns a new zero-filled block, or NULL. */
void *prim_prg_mem_alloc(size_t bytes);
/* Frees a block of prim_prg_mem_alloc, prim_prg_mem_copy_create, a pool
 * object, or a list of prim_prg_list_create (with its element storage). */
void prim_prg_mem_free(void *block);
void *prim_prg_mem_copy_create(const void *src, size_t bytes);
void prim_prg_mem_copy(const void *src, void *dst, size_t bytes);

/* Named pools of zero-filled objects; defining a known name again returns
 * the same pool. Objects are freed with prim_prg_mem_free. */
Pmohandle prim_prg_pmo_define(const char *name, size_t obj_size, int per_block);
void *prim_prg_pmo_alloc(Pmohandle pool);
/* Objects of the pool currently allocated. */
int prim_prg_pmo_in_use(Pmohandle pool);
/* Results of prim_prg_pmo_release. */
#define PRGC_PMO_RELEASED (-1)
#define PRGC_PMO_KEPT 0
/* A pool with no object in use is released: PRGC_PMO_RELEASED, its name
 * may be defined again (with any object size) and the old handle is dead,
 * so any later use of it ends the run naming the pool. Otherwise (objects
 * in use, or NULL) PRGC_PMO_KEPT and nothing changes. */
int prim_prg_pmo_release(Pmohandle pool);
/* The live pool of that name, or NULL. */
Pmohandle prim_prg_pmo_lookup(const char *name);

PrgT_List *prim_prg_list_create(void);
/* Makes *list an empty list without freeing its elements. */
void prim_prg_list_init(PrgT_List *list);
int prim_prg_list_size(const PrgT_List *list);
void *prim_prg_list_access(const PrgT_List *list, int pos);
void prim_prg_list_insert(PrgT_List *list, void *elem, int pos);
/* Inserts after every element that goes before it or compares equal. */
void prim_prg_list_insert_sorted(PrgT_List *list, void *elem, PrgT_List_Compare_Proc cmp);
void *prim_prg_list_remove(PrgT_List *list, int pos);
/* Frees every element with prim_prg_mem_free; the list stays, empty. */
void prim_prg_list_free(PrgT_List *list);
/* Releases a list of prim_prg_list_create (not its elements). */
void prim_prg_list_destroy(PrgT_List *list);
/* Binary search of a sorted list: cmp(key, elem). Returns an element equal
 * to key and its position in *low and *high (both may be NULL), or NULL,
 * with *low and *high at the positions around the place key would go. */
void *prim_prg_list_elem_find(const PrgT_List *list, PrgT_List_Compare_Proc cmp, const void *key, int *low, int *high);
/* Appends the elements of src (the same pointers) to dst. */
void prim_prg_list_elems_copy(const PrgT_List *src, PrgT_List *dst);
/* Stable sort. */
void prim_prg_list_sort(PrgT_List *list, PrgT_List_Compare_Proc cmp);

/* Returns a new list of new strings: text split at any of the delimiter
 * characters; empty tokens are dropped. */
PrgT_List *prg_str_decomp(const char *text, const char *delims);
PrgT_List *prim_prg_str_decomp(const char *text, const char *delims);

PrgT_String_Hash_Table *prg_string_hash_table_create(int size1, int size2);
/* Inserts or replaces; returns the previous value (or NULL). The key is copied. */
void *prg_string_hash_table_item_insert(PrgT_String_Hash_Table *table, const char *key, void *value);
void *prg_string_hash_table_item_get(const PrgT_String_Hash_Table *table, const char *key);
void *prg_string_hash_table_item_remove(PrgT_String_Hash_Table *table, const char *key);
/* Frees the table; free_proc (may be NULL) is called on every value. */
void prg_string_hash_table_destroy(PrgT_String_Hash_Table *table, void (*free_proc)(void *));

/* Environment attributes. "mod_dirs" with kind 1 writes a PrgT_List* of
 * const char* directories (the kernel's; do not free). */
int prg_env_attr_value_get(int kind, const char *name, void *out);
/* Kind 15: a new list of new strings, the names prim_dist_load serves. */
PrgT_List *prg_tfile_name_list_get(int kind);

/* ------------------------------------------------------------------ */
/* Distributions, data files                                            */
/* ------------------------------------------------------------------ */

/* Arguments: constant(value), uniform(min, max) in [min, max),
 * uniform_int(min, max), exponential(mean), normal(mean, variance),
 * lognormal(mean, variance), pareto(location, shape), poisson(mean),
 * erlang(order, mean), weibull(shape, scale), chi_square(degrees).
 * Returns a new distribution, or NULL for an unknown name. */
Distribution *prim_dist_load(const char *name, double arg1, double arg2);
double prim_dist_outcome(Distribution *dist);
void prim_dist_unload(Distribution *dist);
/* Uniform draw in [0, limit). */
double prim_dist_uniform(double limit);

/* G/G/1 waiting-time estimator: the time a packet arriving at a server waits
 * behind background jobs that are described only by a rate and by three
 * procedures of the model (each gets the work state passed to the estimate):
 *   job_work(state, time)             the work (s) of one background job
 *                                     arriving at time
 *   interarrival(state, rate)         the time to the next background job
 *   interval_work(state, start, end, r)
 *                                     the background work (s) left in the
 *                                     queue at end, after an interval that
 *                                     began with r seconds of work at start
 * The handle carries the work left at the last estimate, which drains at
 * rate 1. An estimate at time t with job rate lambda fills the gap since
 * the last estimate: a gap of at most long_gap mean interarrival times
 * (long_gap / lambda) job by job (interarrival, then job_work for each job
 * that arrives by t; the server drains in between), a longer gap at once
 * with interval_work; so does the rest of a gap once max_jobs jobs have
 * been drawn in it (max_jobs below 1: every gap at once). When the work carried into such an interval outlasts
 * it (r >= end - start), the part not yet served, r - (end - start), is
 * added to what interval_work answers. A rate of 0 or less drains the
 * carried work only. The answer is the work then in the queue (the wait);
 * the packet's own service time then joins the carried work. A time before
 * the last estimate is taken as the last estimate's time. A procedure
 * answer that is negative or not finite counts as 0. The procedures are the
 * only source of randomness, so a seed gives the same estimates. */
typedef double (*PrimT_Qwait_Job_Work_Proc)(void *work_state, double time);
typedef double (*PrimT_Qwait_Interarrival_Proc)(void *work_state, double rate);
typedef double (*PrimT_Qwait_Interval_Work_Proc)(void *work_state, double start, double end, double r);
/* Held by value by its owner; the estimates update it in place. */
typedef struct PrimT_Qwait_Handle {
    double busy_until; /* first time value: when the carried work drains */
    PrimT_Qwait_Job_Work_Proc job_work;
    PrimT_Qwait_Interarrival_Proc interarrival;
    PrimT_Qwait_Interval_Work_Proc interval_work;
    double last_time; /* second time value: the time of the last estimate */
    int max_jobs;     /* jobs drawn one by one in one gap at most (default 150) */
    int long_gap;     /* mean interarrival times beyond which a gap is long (default 100) */
    double work;      /* work (s) carried at last_time */
} PrimT_Qwait_Handle;
/* A handle with no carried work (busy_until and last_time as given). */
PrimT_Qwait_Handle prim_dist_qwait_gg1_handle_create(double busy_until, PrimT_Qwait_Job_Work_Proc job_work,
                                                     PrimT_Qwait_Interarrival_Proc interarrival,
                                                     PrimT_Qwait_Interval_Work_Proc interval_work, double last_time,
                                                     int max_jobs, int long_gap);
/* The estimated wait (s) at time of a packet whose own service takes
 * service_time, with background jobs arriving at rate per second; 0.0 for
 * a NULL handle. */
double prim_dist_qwait_est(double time, double rate, void *work_state, double service_time, PrimT_Qwait_Handle *handle);

/* Returns a new list of new strings: the lines of "<name>.gdf" found in the
 * model directories, without comment lines; NULL when there is none. */
PrgT_List *prim_prg_gdf_read(const char *name);

/* ------------------------------------------------------------------ */
/* Imported traffic matrix                                              */
/* ------------------------------------------------------------------ */

/* The scenario's "traffic_matrix" (docs/scenario-format.md): flows of
 * traffic from one node to another, each a list of intervals [start, end]
 * (seconds) with the bits and packets sent in them, in time order. Its
 * locations are the nodes named in the flows, with ids 0 .. n-1 in order of
 * first appearance (a flow's source before its destination); a location's
 * name is the node's hierarchical name ("subnet.node", as nmu_tan_hname_get
 * writes it). A source's destinations are indexed 0 .. count-1 in flow
 * order. A bad id or index answers 0 with every output zeroed (an empty
 * name). Outputs may be NULL. */

/* -1 when the scenario has a traffic matrix with at least one flow, else 0. */
int prim_tim_init(void);
int prim_tim_num_locations_get(void);
/* -1 with *id the location of that name; 0 (and *id 0) when the name is no
 * location. */
int prim_tim_location_id_get(const char *name, int *id);
/* -1 with the location's name in name (size bytes, cut to fit). */
int prim_tim_location_name_get(int id, char *name, size_t size);
/* 1 for a location that is the source of a flow, 0 otherwise. */
int prim_tim_is_source_id(int id);
/* Number of destinations of a source; 0 for any other location. */
int prim_tim_num_destinations_get(int source);
/* -1 with *destination the location id of the source's index-th destination. */
int prim_tim_destination_id_get(int source, int index, int *destination);
/* -1 with *interval_count the number of intervals of the flow from source to
 * destination (possibly 0); 0 when there is no such flow. */
int prim_tim_traffic_header_get(int source, int destination, int *interval_count);
/* -1 with the index-th interval of that flow. */
int prim_tim_traffic_index_get(int source, int destination, int index, double *start, double *end, double *bits,
                               double *packets);

/* ------------------------------------------------------------------ */
/* Segmentation and reassembly buffers                                  */
/* ------------------------------------------------------------------ */

/* A buffer holds bits of packets (its originals) and cuts them into segment
 * packets, or rebuilds originals from segments. Sizes and positions are in
 * bits. Kinds:
 *   0  segmentation source: packets appended whole, each as a new original;
 *      segments cut from the front
 *   1  sequence-labelled: segments (or whole packets) appended under a
 *      32-bit label; cut or flushed from the front, flushed in the middle
 *   2  whole-packet reassembly: segments in any order, copies, duplicates
 *      and bits of many originals mixed; complete originals come out
 * Kinds 0 and 1 are first in, first out in insertion order (a label is
 * never a sort key).
 *
 * A segment is an unformatted packet (format "") whose total size is the
 * bits cut and whose creation time is the time it was cut. It refers to the
 * originals it carries bits of; originals are shared by reference, counted,
 * and freed when the last segment, copy or buffer piece referring to them
 * is destroyed. prim_pk_copy of a segment keeps its creation time, its
 * segment status and its references (no payload is copied). Indexed fields
 * work on segments, but only the bits it carries travel on when a segment
 * is inserted into a kind-1 or kind-2 buffer. Cutting from a buffer that
 * holds segments gives segments of the same originals: only
 * prim_sar_segbuf_pk_insert makes its packet (segment or not) an original.
 *
 * Options 0, 1 and 4 are accepted and behave alike. Any other kind or
 * option, a NULL or destroyed handle, an operation on a buffer of the wrong
 * kind, or a NULL packet ends the run with a message naming the operation
 * and the value; sizes and ranges out of bounds give the failure answers
 * stated below. Buffers still alive when a run ends are released with
 * their contents by the kernel and counted ("leaked SAR buffers"). */
typedef struct PrimT_Sar_Buffer *Sarhandle;

/* Returns a new empty buffer (the caller destroys it). */
Sarhandle prim_sar_buf_create(int kind, int option);
/* Destroys the buffer with its contents; the handle is dead afterwards (a
 * second destroy ends the run). */
void prim_sar_buf_destroy(Sarhandle buf);
/* Bits held. Kinds 0 and 1 count every bit held; kind 2 counts each bit
 * position of an original once, however often it arrived. */
Pk_Size prim_sar_buf_size(Sarhandle buf);
/* Prints one line per held piece on standard output: original packet id,
 * format, bit range within the original, and the label (kind 1) or the
 * bits received (kind 2). Prints nothing for an empty buffer. */
void prim_sar_buf_print(Sarhandle buf);

/* Kind 0. Consumes pk: appends it as a new original, even when it is itself
 * a segment cut by another buffer. option: 0, 1 or 4, as for the buffer. */
void prim_sar_segbuf_pk_insert(Sarhandle buf, Packet *pk, int option);
/* Kinds 0 and 1. Returns a new segment of the first min(bits, size) bits
 * (it may span several originals), removed from the buffer; NULL when the
 * buffer is empty or bits <= 0. */
Packet *prim_sar_srcbuf_seg_remove(Sarhandle buf, Pk_Size bits);
/* Kinds 0 and 1. The same segment, leaving the buffer unchanged. */
Packet *prim_sar_srcbuf_seg_access(Sarhandle buf, Pk_Size bits);
/* Kinds 0 and 1. Removes min(bits, size) bits from the front: -1 when that
 * many were held, 0 when fewer were (the buffer is then empty); negative
 * bits answer 0 and remove nothing. */
int prim_sar_srcbuf_bits_flush(Sarhandle buf, Pk_Size bits);

/* Kind 1. Consumes seg: appends a segment, or a whole packet taken as one
 * segment of itself, under label. A segment stays a piece of its
 * originals. */
void prim_sar_rsgbuf_seg_insert(Sarhandle buf, Packet *seg, uint32_t label);
/* Kind 1. -1 when the buffer still holds bits of a piece inserted under
 * label (the most recent such insertion when several share it), with
 * *start = the offset of its first remaining bit from the buffer's front
 * and *len = its remaining bits; 0 otherwise, with both -1. A label stays
 * with whatever part of its piece a flush or cut leaves. start and len may
 * be NULL. */
int prim_sar_rsgbuf_lbl_seg_range_get(Sarhandle buf, uint32_t label, Pk_Size *start, Pk_Size *len);
/* Kind 1. Removes `bits` bits beginning `start` bits after the front; the
 * bits behind them move up. -1, or 0 (nothing removed) when start or bits
 * is negative or the range passes the end. */
int prim_sar_rsgbuf_bits_flush_abs(Sarhandle buf, Pk_Size start, Pk_Size bits);

/* Kind 2. Consumes seg: a segment (any cut, copy or duplicate, of any
 * original), or a whole packet, complete at once. */
void prim_sar_rsmbuf_seg_insert(Sarhandle buf, Packet *seg);
/* Kind 2. Complete originals held. */
int prim_sar_rsmbuf_pk_count(Sarhandle buf);
/* Kind 2. Returns the complete original whose first bit arrived earliest
 * (the caller owns it), or NULL when none is complete; incomplete originals
 * never hold back complete ones. It is the packet as inserted at the
 * source buffer (format, fields, total size, creation and stamp times, tree
 * id): an independent copy while other segments or buffers still refer to
 * that original, else the original itself. */
Packet *prim_sar_rsmbuf_pk_remove(Sarhandle buf);

/* 1 for a packet cut by a buffer (or a copy of one), 0 for a whole packet
 * and for NULL. */
int prim_sar_pk_is_segment(Packet *pk);

/* ------------------------------------------------------------------ */
/* Task characterisation                                                */
/* ------------------------------------------------------------------ */

/* Task files ("<name>.task.json", docs/task-files.md) describe a task as
 * tiers and actions; each create makes a new instance of a file, which the
 * task-replay models play tier by tier.
 *
 * Unlike the rest of this header, these operations answer 0 for a valid
 * handle or a success and -1 for an invalid handle or a failure (as
 * Vos_Catmem_Register does): `if (ubt_task_valid(t))` is wrong, compare
 * with -1. A query of an invalid handle answers -1 (integers), -1.0 (the
 * delay), NULL (texts, the state) or the all-zero handle, and never ends
 * the run; so does a selector, tier or child index out of range. Only a
 * bad task file ends the run. Every call is O(1), except the first create
 * of a name in a run (which reads the file) and ubt_task_tier_index_get
 * (linear in the tier count).
 *
 * An instance is valid from its create until each of its tiers has been
 * marked done, or until it is released; then it has ended for good. What
 * it stored is forgotten then, not freed (the state belongs to the
 * caller), and the kernel's record of it is given back, so the kernel's
 * memory follows the instances alive. Everything about its tiers and
 * actions stays answerable after it has ended, until the run ends: those
 * queries need only the handle's file part. Loaded files are kept until
 * the run ends; instances still valid then are ended by the kernel and
 * counted ("leaked task instances"). */

/* Handles: values, copied whole; all-zero is invalid. A handle names its
 * file for the rest of the run, also after its instance has ended. */
typedef struct UbtT_Task {
    int file_id;     /* the run's loaded files, from 1 in order of first load */
    int instance_id; /* from 1 in creation order, never reused within a run */
} UbtT_Task;         /* 8 bytes */
typedef struct UbtT_Action {
    int file_id;
    int instance_id;
    int action_index; /* position in the file's "actions", from 0 */
    int reserved;     /* 0 */
} UbtT_Action;        /* exactly 16 bytes */

/* Action types (ubt_action_type_get) and tier selectors. */
enum {
    UbtC_Action_Connection_Open = 0,
    UbtC_Action_Connection_Close = 1,
    UbtC_Action_Msg_Send = 2,
    UbtC_Action_Wait = 3,
    UbtC_Action_Final_Response = 4,
    UbtC_Action_Done = 5
};
#define UbtC_Selector_Destination 0
#define UbtC_Selector_Source 1

/* A new instance of the task file "<name>.task.json": valid, no state
 * stored, no tier done. The file is looked for as prim_prg_gdf_read looks
 * for "<name>.gdf": in each model directory in order, the first that has
 * it as a regular file wins, and only for a plain name (not NULL, not
 * empty, no '/', no ".."): the bare name, without directory or extension.
 * The first create of a name in a run reads and checks the file and keeps
 * it for the run; later creates reuse it. A name that no directory has, or
 * that is not a plain name, answers the all-zero handle, also for every
 * later create of that name in the run (the directories are not searched
 * again). A file that exists but cannot be read, is not valid JSON or
 * breaks a rule of the format ends the run with one message naming the
 * file, the action and the key. */
UbtT_Task ubt_task_create(const char *name);
/* 0 while the instance is valid; -1 for the all-zero handle and for an
 * instance that has ended. */
int ubt_task_valid(UbtT_Task task);
/* Ends a valid instance at once (0), as marking its last tier does; -1
 * when it was not valid. */
int ubt_task_release(UbtT_Task task);
/* Stores state with a valid instance, replacing an earlier one (0); -1 for
 * an instance that is not valid. Borrows state: the kernel never reads,
 * copies or frees what it points to. */
int ubt_task_state_set(UbtT_Task task, void *state);
/* The pointer last stored with a valid instance; NULL when none was stored
 * or the instance is not valid. */
void *ubt_task_state_get(UbtT_Task task);
/* Marks the tier of a valid instance done (0; a tier marked again changes
 * nothing and answers 0 too); -1 when the instance is not valid or tier is
 * outside 0 .. count - 1. When every tier is marked the instance ends. */
int ubt_task_tier_done(UbtT_Task task, int tier);

/* From the file, whether or not the instance is still valid. */
/* The number of tiers ("tiers"). */
int ubt_task_tier_count_get(UbtT_Task task);
/* The tier's name, borrowed (the kernel's text, valid until the run ends);
 * NULL outside 0 .. count - 1. */
const char *ubt_task_tier_name_get(UbtT_Task task, int tier);
/* The index of the tier of that name, compared exactly; -1 for no such
 * tier or a NULL name. */
int ubt_task_tier_index_get(UbtT_Task task, const char *name);
/* The action where replay starts ("first"), in the task's instance. */
UbtT_Action ubt_task_first_action_get(UbtT_Task task);
/* 0 for a handle the kernel made in this run (copied whole: a loaded
 * file, an index in range, the fourth word 0), -1 otherwise; its instance
 * need not be valid. */
int ubt_action_valid(UbtT_Action action);
/* The task handle of the action's file and instance: the instance it was
 * reached from (first action, child, or a copy carried in a packet or an
 * ICI). Mark tiers done and ask for the state with this one. */
UbtT_Task ubt_action_task_get(UbtT_Action action);
/* 0 .. 5, as the action types above. */
int ubt_action_type_get(UbtT_Action action);
/* Selector 1: the source tier's index, 0: the destination's; -1 for
 * another selector. */
int ubt_action_tier_get(UbtT_Action action, int selector);
/* The "connection" of an open, close or message send; -1 for the other
 * types. */
int ubt_action_conn_index_get(UbtT_Action action);
/* The "bytes" of a message send; 0 for the other types. */
int ubt_action_msg_size_get(UbtT_Action action);
/* The "seconds" of a wait; 0.0 for the other types. */
double ubt_action_appl_delay_get(UbtT_Action action);
/* Selector 1: the number of dependents at the source end ("at source"),
 * 0: at the destination end ("at destination"); -1 for another selector. */
int ubt_action_child_count_get(UbtT_Action action, int selector);
/* The i-th dependent (0 first) of that list, in the same instance; the
 * all-zero handle for a selector or i out of range. */
UbtT_Action ubt_action_child_get(UbtT_Action action, int selector, int i);

/* ------------------------------------------------------------------ */
/* Process diagnostics                                                  */
/* ------------------------------------------------------------------ */

/* Runs the diagnostic entry point of pro (borrowed) with pro current and
 * the caller's interrupt visible; what it prints goes to standard output.
 * The caller is current again afterwards. -1, or 0 (nothing run) for a
 * destroyed or invalid process. */
int prim_pro_diag(Prohandle pro);

/* ------------------------------------------------------------------ */
/* Interrupt registration of child processes                            */
/* ------------------------------------------------------------------ */

/* kind 0 (input stream): the stream interrupts of input stream `index` of
 * the caller's module (plain, delayed and forced sends alike) go to the
 * calling process instead of the module's root process; prim_pro_invoker
 * answers mode 0 for them. The latest registration for a stream wins; when
 * the registered process is destroyed the stream goes back to the root.
 * Another kind, an index the module has no input stream for, or a call
 * with no process current ends the run. */
void prim_intrpt_port_register(int kind, int index);

/* ------------------------------------------------------------------ */
/* Radio links: transmission data, tables, pipeline stages             */
/* ------------------------------------------------------------------ */

/* Transmission data: slots 0 to PRIMC_TD_SLOTS - 1 that a packet carries
 * through the radio pipeline, one set per reception (one packet at one
 * receiver channel). Each slot holds an int, a double or a pointer, and a
 * flag that says whether it was set. An unset slot reads 0, 0.0 or NULL;
 * a number slot read as the other kind of number is converted (a double
 * read as an int is truncated towards zero); a pointer slot reads 0 as a
 * number, a number slot NULL as a pointer. A slot outside the range, a
 * NULL packet or a packet without transmission data ends the run.
 *
 * The slots of a reception ("kernel": the kernel fills it before the
 * transmission-start stages; stages are named after their attributes):
 *
 *   slot    kind     meaning                                              written by
 *   2       int      the link's id (link models)                          link model
 *   3       int      other packets overlapped at the receiver             inoise
 *   4       double   transmission delay (s): the transmission's duration  txdel
 *   6       int      object id of the receiver channel                    kernel
 *   7       double   distance at the start of the transmission (m)        kernel
 *   8       int      closure: 1 reachable, 0 ends the reception           closure
 *   9       double   propagation delay at the start (s)                   propdel
 *   10      double   time at which the reception ends                     kernel, after propdel
 *   11      double   received power (W); set before power: the path loss  power (never the kernel)
 *   13      double   queue insert time (link models)                      link model
 *   19, 20  double   transmitter base frequency, bandwidth (Hz)           kernel
 *   21      double   transmitter data rate (bit/s)                        kernel
 *   22      double   transmitter power (W)                                kernel
 *   23      double   transmitter spreading code                           kernel
 *   24, 25  double   receiver base frequency, bandwidth (Hz)              kernel
 *   26      double   receiver data rate (bit/s)                           kernel
 *   27      double   receiver spreading code                              kernel
 *   30-32   double   transmitter position x, y, z at the start (m)        kernel
 *   35-37   double   receiver position x, y, z at the start (m)           kernel
 *   41      int      bit errors accumulated                               error
 *   42      int      1: reached error correction, to be delivered         ecc
 *   43      pointer  transmitter modulation (prim_tbl_mod_ber)            kernel
 *   44      pointer  receiver modulation                                  kernel
 *   45      int      match status: 0 valid, 1 noise, 2 ignore             chanmatch, propdel, power
 *   46      double   receiver noise figure (ratio)                        kernel
 *   47      double   background noise power (W)                           bkgnoise
 *   48      double   interference power (W), accumulated                  inoise; the kernel takes
 *                                                                         an ended interferer's 11 off
 *   49      double   signal-to-noise ratio (dB)                           snr
 *   50      double   time of the last signal-to-noise computation         snr
 *   51      double   receiver processing gain (dB)                        kernel
 *   52      double   bit error rate                                       ber
 *   53      double   receiver error-correction threshold                  kernel
 *   54      double   actual bit error rate of the last segment            error
 *   55      double   distance at the end of the transmission (m)          kernel
 *   56      double   propagation delay at the end (s)                     propdel
 *   57      pointer  transmitter antenna pattern (unset: none)            kernel
 *   58      double   transmitter antenna gain (dB)                        tagain
 *   59      double   receiver antenna gain (dB)                           ragain
 *   60      pointer  receiver antenna pattern (unset: none)               kernel
 *   61-64   double   transmitter pointing angles 1-4 (degrees)            kernel
 *   65-68   double   receiver pointing angles 1-4 (degrees)               kernel
 *   69      flag     never received when set (stages test it)             never the kernel
 *
 * The kernel reads 3, 4, 8, 9, 42, 45, 54 and 56. */
#define PRIMC_TD_SLOTS 70
double prim_td_get_dbl(Packet *pk, int slot);
int prim_td_get_int(Packet *pk, int slot);
void *prim_td_get_ptr(Packet *pk, int slot);
void prim_td_set_dbl(Packet *pk, int slot, double value);
void prim_td_set_int(Packet *pk, int slot, int value);
/* Borrows ptr: the slot keeps the pointer, never frees or copies what it
 * points to. */
void prim_td_set_ptr(Packet *pk, int slot, void *ptr);
/* 1 when the slot was set, 0 when not. */
int prim_td_is_set(Packet *pk, int slot);
/* Gives pk transmission data of its own with every slot unset; any it had
 * is dropped. For link models and tests: a packet on a radio link gets its
 * data from the kernel. prim_pk_copy gives the copy its own copy of the
 * slots, prim_pk_destroy frees them. A stage must not call it on the packet
 * it was given. */
void prim_td_attach(Packet *pk);

/* Modulation tables: the bit error rate at a signal-to-noise ratio in dB,
 * for x = 10^(snr_db / 10): "bpsk" and "qpsk" 0.5 erfc(sqrt(x)), "dpsk"
 * 0.5 e^(-x), "none" always 0. An SNR of -infinity or NaN gives 0.5,
 * +infinity 0 (except "none", which is 0 throughout). modulation is a
 * pointer of prim_tbl_mod_find (slots 43 and 44); anything else ends the
 * run. */
double prim_tbl_mod_ber(const void *modulation, double snr_db);
/* The modulation table of that name, or NULL; the same name always gives
 * the same pointer. */
const void *prim_tbl_mod_find(const char *name);
/* Antenna patterns, read from "<name>.gdf" in the model directories: lines
 * "phi theta gain" on a regular grid of phi 0 to 180 and theta -180 to 180
 * (degrees), gain in dB. The gain at an angle from the pattern's axis
 * (phi) and an azimuth (theta), interpolated linearly between grid points;
 * angles outside the grid are clamped (phi) or wrapped (theta). pattern is
 * a pointer of prim_tbl_pat_find (slots 57 and 60); anything else ends the
 * run. */
double prim_tbl_pat_gain(const void *pattern, double angle_deg, double azimuth_deg);
/* The pattern of that name (read the first time it is asked for in a run),
 * or NULL when no model directory has the file; the same name gives the
 * same pointer for the whole run. A malformed file ends the run. */
const void *prim_tbl_pat_find(const char *name);

/* The pipeline stages a radio link names, found by function name in the
 * model libraries when the run starts (see docs/architecture.md for the
 * order in which the kernel calls them). The receiver-group stage answers
 * 1 when the receiver channel hears the transmitter channel; the
 * interference stage gets the reception in progress, then the one that
 * arrives; every other stage gets the packet of one reception (its
 * transmission data that reception's). A stage borrows the packet: it may
 * read and set fields and slots, but must not destroy it or send it. */
typedef int (*PrimT_Ra_Rxgroup_Proc)(Objid tx_channel, Objid rx_channel);
typedef void (*PrimT_Ra_Inoise_Proc)(Packet *in_reception, Packet *arriving);
typedef void (*PrimT_Ra_Stage_Proc)(Packet *pk);

/* Inside a statistic interrupt (PRIMC_INTRPT_STAT, no ICI): the input
 * statistic index of the wire that raised it, the same as
 * prim_intrpt_code(); -1 in any other interrupt. */
int prim_intrpt_stat(void);

#ifdef __cplusplus
}

/* ------------------------------------------------------------------ */
/* Typed value passing for C++ callers                                  */
/* ------------------------------------------------------------------ */

/* The names the models call, one overload per kind of value: int (and
 * Objid), unsigned (carried as the int of the same bits, as addresses
 * are), double, Packet*, a structure (record, copy, free, size), any other
 * pointer; reads into int*, unsigned*, double*, Packet**, T** (pointers and
 * structure records) and char arrays (their size is taken from the array).
 * A call that fits no overload does not compile. Each is an inline
 * forwarder to the typed entry point above: no lookup is added. */

#include <cstddef>
#include <type_traits>

namespace prim_value {
inline PrimT_Value of(int i) {
    PrimT_Value v{};
    v.kind = PRIMC_VAL_INTEGER;
    v.v.i = i;
    return v;
}
inline PrimT_Value of(unsigned u) { return of(static_cast<int>(u)); }
inline PrimT_Value of(double d) {
    PrimT_Value v{};
    v.kind = PRIMC_VAL_DOUBLE;
    v.v.d = d;
    return v;
}
inline PrimT_Value of(Packet *pk) {
    PrimT_Value v{};
    v.kind = PRIMC_VAL_PACKET;
    v.v.pk = pk;
    return v;
}
inline PrimT_Value of(std::nullptr_t) {
    PrimT_Value v{};
    v.kind = PRIMC_VAL_POINTER;
    return v;
}
template <class T>
inline PrimT_Value of(T *p) {
    static_assert(!std::is_function<T>::value, "a function pointer is not a field value");
    PrimT_Value v{};
    v.kind = PRIMC_VAL_POINTER;
    v.v.p = const_cast<void *>(static_cast<const volatile void *>(p));
    return v;
}
inline PrimT_Value of_struct(void *rec, PrimT_Fd_Copy_Proc copy, PrimT_Fd_Free_Proc free, size_t size) {
    PrimT_Value v{};
    v.kind = PRIMC_VAL_STRUCT;
    v.v.p = rec;
    v.copy = copy;
    v.free = free;
    v.size = size;
    return v;
}
inline PrimT_Value of_text(const char *text) {
    PrimT_Value v{};
    v.kind = PRIMC_VAL_TEXT;
    v.v.text = text;
    return v;
}

/* The kind of variable a read writes to. */
template <class T>
struct out_kind;
template <>
struct out_kind<int> {
    static constexpr int value = PRIMC_VAL_INTEGER;
};
template <>
struct out_kind<unsigned> {
    static constexpr int value = PRIMC_VAL_INTEGER;
};
template <>
struct out_kind<double> {
    static constexpr int value = PRIMC_VAL_DOUBLE;
};
template <>
struct out_kind<Packet *> {
    static constexpr int value = PRIMC_VAL_PACKET;
};
template <class T>
struct out_kind<T *> {
    static constexpr int value = PRIMC_VAL_POINTER;
};

/* The number variables that attributes are read into and written from. */
template <class T>
inline constexpr bool is_number =
    std::is_same<T, int>::value || std::is_same<T, unsigned>::value || std::is_same<T, double>::value;
}  // namespace prim_value

/* Packet fields: set. */
template <class V>
inline auto prim_pk_nfd_set(Packet *pk, const char *field, V value) -> decltype(prim_value::of(value), int()) {
    const PrimT_Value v = prim_value::of(value);
    return prim_pk_nfd_set_value(pk, field, &v);
}
inline int prim_pk_nfd_set(Packet *pk, const char *field, void *rec, PrimT_Fd_Copy_Proc copy, PrimT_Fd_Free_Proc free,
                           size_t size) {
    const PrimT_Value v = prim_value::of_struct(rec, copy, free, size);
    return prim_pk_nfd_set_value(pk, field, &v);
}
template <class V>
inline auto prim_pk_nfd_set(Packet *pk, PrimT_Nfd_Name *field, V value) -> decltype(prim_value::of(value), int()) {
    const PrimT_Value v = prim_value::of(value);
    return prim_pk_nfd_name_set_value(pk, field, &v);
}
inline int prim_pk_nfd_set(Packet *pk, PrimT_Nfd_Name *field, void *rec, PrimT_Fd_Copy_Proc copy,
                           PrimT_Fd_Free_Proc free, size_t size) {
    const PrimT_Value v = prim_value::of_struct(rec, copy, free, size);
    return prim_pk_nfd_name_set_value(pk, field, &v);
}
template <class V>
inline auto prim_pk_fd_set(Packet *pk, int index, int type, V value, int size_bits)
    -> decltype(prim_value::of(value), int()) {
    const PrimT_Value v = prim_value::of(value);
    return prim_pk_fd_set_value(pk, index, type, &v, size_bits);
}
inline int prim_pk_fd_set(Packet *pk, int index, int type, void *rec, PrimT_Fd_Copy_Proc copy, PrimT_Fd_Free_Proc free,
                          size_t size, int size_bits) {
    const PrimT_Value v = prim_value::of_struct(rec, copy, free, size);
    return prim_pk_fd_set_value(pk, index, type, &v, size_bits);
}

/* Packet fields: take out (get) or read (access). */
template <class T>
inline int prim_pk_nfd_get(Packet *pk, const char *field, T *out) {
    return prim_pk_nfd_get_value(pk, field, prim_value::out_kind<T>::value, out);
}
template <class T>
inline int prim_pk_nfd_access(Packet *pk, const char *field, T *out) {
    return prim_pk_nfd_access_value(pk, field, prim_value::out_kind<T>::value, out);
}
template <class T>
inline int prim_pk_nfd_get(Packet *pk, PrimT_Nfd_Name *field, T *out) {
    return prim_pk_nfd_name_get_value(pk, field, prim_value::out_kind<T>::value, out);
}
template <class T>
inline int prim_pk_nfd_access(Packet *pk, PrimT_Nfd_Name *field, T *out) {
    return prim_pk_nfd_name_access_value(pk, field, prim_value::out_kind<T>::value, out);
}
template <class T>
inline int prim_pk_fd_get(Packet *pk, int index, T *out) {
    return prim_pk_fd_get_value(pk, index, prim_value::out_kind<T>::value, out);
}
template <class T>
inline int prim_pk_fd_access(Packet *pk, int index, T *out) {
    return prim_pk_fd_access_value(pk, index, prim_value::out_kind<T>::value, out);
}

/* ICI attributes. */
template <class V>
inline auto prim_ici_attr_set(Ici *ici, const char *attr, V value) -> decltype(prim_value::of(value), int()) {
    const PrimT_Value v = prim_value::of(value);
    return prim_ici_attr_set_value(ici, attr, &v);
}
template <class T>
inline int prim_ici_attr_get(Ici *ici, const char *attr, T *out) {
    return prim_ici_attr_get_value(ici, attr, prim_value::out_kind<T>::value, out);
}

/* Object attributes. */
template <class T>
inline auto prim_ima_obj_attr_get(Objid obj, const char *attr, T *out)
    -> std::enable_if_t<prim_value::is_number<T>, int> {
    return prim_ima_obj_attr_get_value(obj, attr, prim_value::out_kind<T>::value, out, sizeof(T));
}
template <size_t N>
inline int prim_ima_obj_attr_get(Objid obj, const char *attr, char (&buf)[N]) {
    return prim_ima_obj_attr_get_value(obj, attr, PRIMC_VAL_TEXT, buf, N);
}
template <class V>
inline auto prim_ima_obj_attr_set(Objid obj, const char *attr, V value)
    -> std::enable_if_t<std::is_arithmetic<V>::value, int> {
    const PrimT_Value v = prim_value::of(value);
    return prim_ima_obj_attr_set_value(obj, attr, &v);
}
inline int prim_ima_obj_attr_set(Objid obj, const char *attr, const char *text) {
    const PrimT_Value v = prim_value::of_text(text);
    return prim_ima_obj_attr_set_value(obj, attr, &v);
}
/* With a kept name (deduced, so that a null name still means the text forms). */
template <class T, class A>
inline auto prim_ima_obj_attr_get(Objid obj, A *attr, T *out)
    -> std::enable_if_t<std::is_same<A, PrimT_Attr_Name>::value && prim_value::is_number<T>, int> {
    return prim_ima_obj_attr_name_get_value(obj, attr, prim_value::out_kind<T>::value, out, sizeof(T));
}
template <class V, class A>
inline auto prim_ima_obj_attr_set(Objid obj, A *attr, V value)
    -> std::enable_if_t<std::is_same<A, PrimT_Attr_Name>::value && std::is_arithmetic<V>::value, int> {
    const PrimT_Value v = prim_value::of(value);
    return prim_ima_obj_attr_name_set_value(obj, attr, &v);
}

/* Simulation attributes. */
template <class T>
inline auto prim_ima_sim_attr_get(int type, const char *name, T *out)
    -> std::enable_if_t<prim_value::is_number<T>, int> {
    return prim_ima_sim_attr_get_value(type, name, prim_value::out_kind<T>::value, out, sizeof(T));
}
template <size_t N>
inline int prim_ima_sim_attr_get(int type, const char *name, char (&buf)[N]) {
    return prim_ima_sim_attr_get_value(type, name, PRIMC_VAL_TEXT, buf, N);
}
#endif

#endif /* SIM_KERNEL_H */
