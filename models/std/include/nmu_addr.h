/*
 * nmu_addr.h: addresses that are fixed-length strings of digits, grouped
 * into named families (IPX network and node numbers, for instance).
 *
 * A family fixes the radix and the number of digits of its addresses; its
 * identity is the kernel pool its digit storage comes from, which bears the
 * family's name. An address is created from text, copied, compared, stepped
 * up or down by one, written as text and destroyed. Only radix 16 is
 * implemented: every operation answers the codes of the other radices, and
 * any other number, as a failure.
 *
 * One byte per digit, most significant first; the digit value lives in the
 * high four bits. The low four bits are not part of the value: every write
 * of a digit keeps them, every read ignores them. The text form is exactly
 * digit-count lower-case hexadecimal characters, leading zeros kept.
 *
 * Results: -1 success, 0 failure, NULL for a failed creation; nmu_addr_equal
 * answers 1 for true. No operation logs, traces or ends the run, and every
 * NULL argument is a failure. Every operation but nmu_addr_pkg_init fails
 * until the package has been initialised in the simulation.
 *
 * The package state belongs to one simulation: at the end of every run (and
 * before the next) nmu_addr_pkg_release gives back every family that has no
 * live address, so a next run defines its families afresh.
 */
#ifndef NMU_ADDR_H
#define NMU_ADDR_H

#include <sim_kernel.h>

#define NmuC_Addr_Radix_Bin 2
#define NmuC_Addr_Radix_Oct 8
#define NmuC_Addr_Radix_Dec 10
#define NmuC_Addr_Radix_Hex 16

typedef struct NmuT_Addr_Family {
    const char *name; /* the definer's text, by reference; also the digit pool's name */
    int radix;        /* always 16 */
    int num_digits;
    int handles_in_use; /* live addresses of the family */
    Pmohandle digit_pool;
} NmuT_Addr_Family;

typedef struct NmuT_Addr {
    unsigned char *digits; /* num_digits bytes from the family's digit pool */
    NmuT_Addr_Family *family;
} NmuT_Addr;

/* Package state. */
extern int nmu_addr_pkg_initialized;
extern Pmohandle nmu_addr_pkg_addr_handles;    /* "NMU Address Handles" */
extern Pmohandle nmu_addr_pkg_addr_categories; /* "NMU Address Family List" */
extern PrgT_List *nmu_addr_pkg_addr_cat_list;  /* NmuT_Addr_Family *, in definition order */

/* Once per simulation; later calls return at once. */
void nmu_addr_pkg_init(void);
/* Radix 16: the family of that name when one exists (its digit count is not
 * compared with the request), else a new one with a digit pool of that
 * name. Returns the family's digit pool, or NULL for another radix, a digit
 * count below 1, or a name that is already another pool's. Borrows name for
 * the family's lifetime. */
Pmohandle nmu_addr_family_define(const char *name, int radix, int num_digits);
/* -1: the family had no live address and is gone (its pool released); 0:
 * live addresses, or no family has that handle. */
int nmu_addr_family_undefine(Pmohandle family);
/* One line per family on standard output; -1 when the last family got a
 * line, else 0. */
int nmu_addr_families_print(void);
/* Returns a new address from a right-aligned text of 1 to digit-count
 * hexadecimal characters (leading digits 0), or NULL. */
NmuT_Addr *nmu_addr_create(Pmohandle family, const char *text);
/* Consumes addr when its family counts live addresses: -1; else 0 and
 * nothing is freed. */
int nmu_addr_destroy(NmuT_Addr *addr);
/* Writes the text form and a NUL into buf (digit count + 1 characters). */
int nmu_addr_to_string(const NmuT_Addr *addr, char *buf);
/* Prints "'<text>'\n" on standard output. */
int nmu_addr_print(const NmuT_Addr *addr);
/* Returns a new address of the same family and digit values, or NULL. The
 * second argument is not read. */
NmuT_Addr *nmu_addr_copy(const NmuT_Addr *addr, int unused);
/* 1 for the same family record and equal digit values, else 0. */
int nmu_addr_equal(const NmuT_Addr *a, const NmuT_Addr *b);
/* Adds / subtracts one: -1; 0 and unchanged at all digits 15 / all 0. */
int nmu_addr_increment(NmuT_Addr *addr);
int nmu_addr_decrement(NmuT_Addr *addr);
/* Sets the digit value of *digit from a hexadecimal character (-1), or to
 * 0 for any other character (0); the low four bits stay. */
int chartohex(char c, unsigned char *digit);
/* Writes the lower-case character of the digit value: -1. */
int hextochar(const unsigned char *digit, char *c);

/* Gives back every family without live addresses (record and digit pool);
 * when none is left, the package is as before its initialisation. Run at
 * the end of every run and before the next; a second call does nothing. */
void nmu_addr_pkg_release(void);

#endif /* NMU_ADDR_H */
