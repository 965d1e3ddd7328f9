/*
 * nmu_notif_log.h: the one shape of a log package, and what the log
 * packages share (inline and macros; no source of its own).
 *
 * A log package lists its handles once, in an X-macro table whose entries
 * are
 *
 *     X(handle, category, subject, log_class, limit_attr, default_limit)
 *
 * (category PRIMC_LOG_*; limit_attr the integer simulation attribute that
 * sets the handle's message limit, or NULL for a fixed default_limit).
 * From the table:
 *
 * - NMU_NOTIF_LOG_HANDLES_DECLARE(TABLE, pkg) declares the handle globals
 *   and the package's pkg_log_handles_create and pkg_log_handles_created
 *   (in the package's header, for the files that write on them);
 * - NMU_NOTIF_LOG_HANDLES_DEFINE(TABLE, pkg) defines them in the package's
 *   source: the handles are all zero (hence invalid: the kernel ignores an
 *   entry written on them) until pkg_log_handles_create() has run in the
 *   simulation, which creates them in the table's order the first time it
 *   is called in a simulation and answers 1, and does nothing and answers
 *   0 later; pkg_log_handles_created() answers whether they exist. A
 *   library reset puts the handles and their flag back;
 * - NMU_NOTIF_LOG_HANDLE_DEFS(TABLE) defines, for handles that each process
 *   creates for itself (one limit per process), a constant
 *   NmuT_Notif_Log_Def per entry under the handle's name, which the
 *   process hands to nmu_notif_log_handle_create.
 *
 * Some writers write at most once per simulation (nmu_notif_log_once), and
 * an optional text shows as empty (nmu_notif_log_text_or_empty) or as the
 * package's stand-in for a missing name (nmu_notif_log_text).
 */
#ifndef NMU_NOTIF_LOG_H
#define NMU_NOTIF_LOG_H

#include <sim_kernel.h>

#include "sim_library.h"

/* The limit of a log handle: the integer simulation attribute attr_name
 * when it exists and reads as an integer, else default_limit (also for a
 * NULL attr_name). */
static inline int nmu_notif_log_limit_get(const char *attr_name, int default_limit) {
    int limit = default_limit;
    if (attr_name != NULL && prim_ima_sim_attr_exists(attr_name)) {
        int value = limit;
        if (prim_ima_sim_attr_get(PRIMC_SIM_ATTR_INTEGER, attr_name, &value)) limit = value;
    }
    return limit;
}

/* For a once-only writer with the flag *written: 0 when it is to write its
 * entry now (the flag is then set), 1 when it has written it already or its
 * package has no handles yet (handles_created 0), so that a call before the
 * handles exist leaves the entry for a later call. */
static inline int nmu_notif_log_once(int *written, int handles_created) {
    if (*written || !handles_created) return 1;
    *written = 1;
    return 0;
}

/* The text to write for a text argument that may be NULL: "" for NULL. */
static inline const char *nmu_notif_log_text_or_empty(const char *text) { return text != NULL ? text : ""; }

/* The text to write for a text argument that may be NULL: the package's
 * stand-in text (as "Unknown") for NULL. */
static inline const char *nmu_notif_log_text(const char *text, const char *missing) {
    return text != NULL ? text : missing;
}

/* One handle as its table's entry gives it. */
typedef struct NmuT_Notif_Log_Def {
    int category;
    const char *subject;
    const char *log_class;
    const char *limit_attr; /* NULL: always default_limit */
    int default_limit;
} NmuT_Notif_Log_Def;

/* Returns a new handle of def, its limit read now (nmu_notif_log_limit_get). */
static inline Loghandle nmu_notif_log_handle_create(const NmuT_Notif_Log_Def *def) {
    return prim_prg_log_handle_create(def->category, def->subject, def->log_class,
                                      nmu_notif_log_limit_get(def->limit_attr, def->default_limit));
}

/* ---- what a table generates ---- */

#define NMU_NOTIF_LOG_HANDLE_EXTERN_(handle, category, subject, log_class, limit_attr, default_limit) \
    extern Loghandle handle;
#define NMU_NOTIF_LOG_HANDLE_GLOBAL_(handle, category, subject, log_class, limit_attr, default_limit) \
    Loghandle handle = {0, 0};
#define NMU_NOTIF_LOG_HANDLE_CLEAR_(handle, category, subject, log_class, limit_attr, default_limit) \
    handle = Loghandle{0, 0};
#define NMU_NOTIF_LOG_HANDLE_MAKE_(handle, category, subject, log_class, limit_attr, default_limit) \
    {                                                                                               \
        const NmuT_Notif_Log_Def def = {category, subject, log_class, limit_attr, default_limit};   \
        handle = nmu_notif_log_handle_create(&def);                                                 \
    }
#define NMU_NOTIF_LOG_HANDLE_DEF_(handle, category, subject, log_class, limit_attr, default_limit) \
    constexpr NmuT_Notif_Log_Def handle = {category, subject, log_class, limit_attr, default_limit};

#define NMU_NOTIF_LOG_HANDLES_DECLARE(TABLE, pkg) \
    TABLE(NMU_NOTIF_LOG_HANDLE_EXTERN_)           \
    int pkg##_log_handles_create(void);           \
    int pkg##_log_handles_created(void);

#define NMU_NOTIF_LOG_HANDLES_DEFINE(TABLE, pkg) \
    NMU_NOTIF_LOG_HANDLES_DECLARE(TABLE, pkg)    \
    TABLE(NMU_NOTIF_LOG_HANDLE_GLOBAL_)          \
    namespace {                                  \
    int pkg##_log_handles_made = 0;              \
    void pkg##_log_handles_reset(void) {         \
        TABLE(NMU_NOTIF_LOG_HANDLE_CLEAR_)       \
        pkg##_log_handles_made = 0;              \
    }                                            \
    SIM_LIBRARY_RESET(pkg##_log_handles_reset);  \
    }                                            \
    int pkg##_log_handles_create(void) {         \
        if (pkg##_log_handles_made) return 0;    \
        pkg##_log_handles_made = 1;              \
        TABLE(NMU_NOTIF_LOG_HANDLE_MAKE_)        \
        return 1;                                \
    }                                            \
    int pkg##_log_handles_created(void) { return pkg##_log_handles_made; }

#define NMU_NOTIF_LOG_HANDLE_DEFS(TABLE) TABLE(NMU_NOTIF_LOG_HANDLE_DEF_)

#endif /* NMU_NOTIF_LOG_H */
