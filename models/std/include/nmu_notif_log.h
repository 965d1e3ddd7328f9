/*
 * nmu_notif_log.h: what the log packages of the protocols share (inline;
 * no source of its own).
 *
 * Each log package creates its handles once per simulation with limits that
 * a simulation attribute may set, and some of its writers write at most
 * once per simulation.
 */
#ifndef NMU_NOTIF_LOG_H
#define NMU_NOTIF_LOG_H

#include <sim_kernel.h>

/* The limit of a log handle: the integer simulation attribute attr_name
 * when it exists and reads as an integer, else default_limit. */
static inline int nmu_notif_log_limit_get(const char *attr_name, int default_limit) {
    int limit = default_limit;
    if (prim_ima_sim_attr_exists(attr_name)) {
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

/* The text to write for a text argument that may be NULL. */
static inline const char *nmu_notif_log_text(const char *text, const char *if_null) {
    return text != NULL ? text : if_null;
}

#endif /* NMU_NOTIF_LOG_H */
