// tm_ip_rte_long_name.cpp: the IP routing process under two more names, one
// of 19 characters ("tm_ip_rte_v4_alias1", the longest that fits the
// router's 20-byte proc_model_name) and one of 20 ("tm_ip_rte_v4_alias20").
//
// Every entry point forwards to the model library's ip_rte_v4, so a module
// whose "process model" names one of them runs the router itself, which
// then reads that name as its own "process model" value. Used by the
// router's start-up tests.
#include <sim_kernel.h>

extern "C" {
void ip_rte_v4(void);
int ip_rte_v4_init(void **block_out);
void ip_rte_v4_terminate(void);
void ip_rte_v4_diag(void);
void ip_rte_v4_svar(void *block, const char *name, void **addr_out);
void ip_rte_v4_release(void);
}

#define TM_IP_RTE_ALIAS(name)                                                                      \
    extern "C" PRIM_EXPORT void name(void) { ip_rte_v4(); }                                        \
    extern "C" PRIM_EXPORT int name##_init(void **block_out) { return ip_rte_v4_init(block_out); } \
    extern "C" PRIM_EXPORT void name##_terminate(void) { ip_rte_v4_terminate(); }                  \
    extern "C" PRIM_EXPORT void name##_diag(void) { ip_rte_v4_diag(); }                            \
    extern "C" PRIM_EXPORT void name##_svar(void *block, const char *var, void **addr_out) {       \
        ip_rte_v4_svar(block, var, addr_out);                                                      \
    }                                                                                              \
    extern "C" PRIM_EXPORT void name##_release(void) { ip_rte_v4_release(); }

TM_IP_RTE_ALIAS(tm_ip_rte_v4_alias1)
TM_IP_RTE_ALIAS(tm_ip_rte_v4_alias20)
