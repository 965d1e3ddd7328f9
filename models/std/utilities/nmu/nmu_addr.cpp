/*
 * nmu_addr.cpp: the address family package (see nmu_addr.h).
 *
 * Address records come from the pool "NMU Address Handles" and family
 * records from "NMU Address Family List"; each family's digit storage from
 * a pool of its own, named after the family, with elements of digit-count
 * bytes. Families are found by a linear search of the short family list.
 */
#include "nmu_addr.h"

#include <cstdio>
#include <cstring>

#include "sim_library.h"

// Handles fixed-length hexadecimal addresses, stored one digit per byte with the most significant
// digit first. After nmu_addr_pkg_init, a family is defined and known to callers by the handle of
// its digit pool, which nmu_addr_create takes to parse text into an address. Each address points
// to its family and is counted there in handles_in_use. That count keeps a family from being
// undefined or released while its addresses exist. Apart from nmu_addr_equal, which gives 1, the
// int functions report success as -1 and failure as 0.
int nmu_addr_pkg_initialized = 0;
Pmohandle nmu_addr_pkg_addr_handles = NULL;
Pmohandle nmu_addr_pkg_addr_categories = NULL;
PrgT_List *nmu_addr_pkg_addr_cat_list = NULL;

namespace {

#define NmuC_Addr_Per_Block 32
#define NmuC_Addr_Family_Per_Block 16

/* Digit value of a digit byte (high four bits). */
inline int nmu_addr_digit(unsigned char d) { return d >> 4; }
/* Writes a digit value, keeping the low four bits. */
inline void nmu_addr_digit_set(unsigned char *d, int v) { *d = (unsigned char)((*d & 0x0f) | ((v & 0x0f) << 4)); }

// The digit pool handle is the key. On a match the list position goes to pos, if given, for a
// later removal; otherwise pos is left alone.
NmuT_Addr_Family *nmu_addr_family_find(Pmohandle pool, int *pos) {
    if (!nmu_addr_pkg_initialized || pool == NULL) return NULL;
    const int n = prim_prg_list_size(nmu_addr_pkg_addr_cat_list);
    for (int i = 0; i < n; ++i) {
        NmuT_Addr_Family *f = static_cast<NmuT_Addr_Family *>(prim_prg_list_access(nmu_addr_pkg_addr_cat_list, i));
        if (f->digit_pool == pool) {
            if (pos) *pos = i;
            return f;
        }
    }
    return NULL;
}

/* The family of a hexadecimal address the package can work on, or NULL. */
const NmuT_Addr_Family *nmu_addr_hex_family(const NmuT_Addr *addr) {
    if (!nmu_addr_pkg_initialized || addr == NULL || addr->family == NULL || addr->digits == NULL) return NULL;
    return addr->family->radix == NmuC_Addr_Radix_Hex ? addr->family : NULL;
}

/* A new address record of the family with fresh digit storage (its count
 * raised), or NULL with nothing taken. */
NmuT_Addr *nmu_addr_alloc(NmuT_Addr_Family *family) {
    NmuT_Addr *addr = static_cast<NmuT_Addr *>(prim_prg_pmo_alloc(nmu_addr_pkg_addr_handles));
    if (addr == NULL) return NULL;
    // The digits are not cleared here, so the caller has to set every one. Whatever the low four
    // bits hold is kept but plays no part in comparing or printing.
    addr->digits = static_cast<unsigned char *>(prim_prg_pmo_alloc(family->digit_pool));
    if (addr->digits == NULL) {
        prim_prg_mem_free(addr);
        return NULL;
    }
    addr->family = family;
    family->handles_in_use++;
    return addr;
}

void nmu_addr_free(NmuT_Addr *addr) {
    // The count is lowered first because the family is reached through the record freed below.
    addr->family->handles_in_use--;
    prim_prg_mem_free(addr->digits);
    prim_prg_mem_free(addr);
}

const char *nmu_addr_radix_text(int radix) {
    switch (radix) {
    case NmuC_Addr_Radix_Bin:
        return "BIN";
    case NmuC_Addr_Radix_Oct:
        return "OCT";
    case NmuC_Addr_Radix_Dec:
        return "DEC";
    case NmuC_Addr_Radix_Hex:
        return "HEX";
    default:
        return NULL;
    }
}

/* Steps the digit values by one (delta +1 or -1) with carry or borrow; the
 * limit digit (15 or 0) is where a digit rolls over. */
int nmu_addr_step(NmuT_Addr *addr, int limit, int rolled, int delta) {
    const NmuT_Addr_Family *f = nmu_addr_hex_family(addr);
    if (f == NULL) return 0;
    // This first scan looks for a digit that can still move. If all are at the limit, as in ffff
    // when counting up, the address stays unchanged and 0 is returned; otherwise the loop below is
    // sure to stop inside the array.
    int i = 0;
    while (i < f->num_digits && nmu_addr_digit(addr->digits[i]) == limit) ++i;
    if (i == f->num_digits) return 0;
    // Works from the last digit towards the first. Counting up from 12ff, both f digits become 0
    // and the 2 becomes 3, giving 1300; counting down from 1300 gives 12ff again.
    for (i = f->num_digits - 1; nmu_addr_digit(addr->digits[i]) == limit; --i)
        nmu_addr_digit_set(&addr->digits[i], rolled);
    nmu_addr_digit_set(&addr->digits[i], nmu_addr_digit(addr->digits[i]) + delta);
    return -1;
}

}  // namespace

void nmu_addr_pkg_init(void) {
    if (nmu_addr_pkg_initialized) return;
    nmu_addr_pkg_addr_handles = prim_prg_pmo_define("NMU Address Handles", sizeof(NmuT_Addr), NmuC_Addr_Per_Block);
    nmu_addr_pkg_addr_categories =
        prim_prg_pmo_define("NMU Address Family List", sizeof(NmuT_Addr_Family), NmuC_Addr_Family_Per_Block);
    nmu_addr_pkg_addr_cat_list = prim_prg_list_create();
    nmu_addr_pkg_initialized = 1;
}

// Defining a known name again returns its existing pool, and num_digits is then ignored, so the
// family keeps its first length.
Pmohandle nmu_addr_family_define(const char *name, int radix, int num_digits) {
    if (!nmu_addr_pkg_initialized || name == NULL || radix != NmuC_Addr_Radix_Hex) return NULL;
    const int n = prim_prg_list_size(nmu_addr_pkg_addr_cat_list);
    for (int i = 0; i < n; ++i) {
        NmuT_Addr_Family *f = static_cast<NmuT_Addr_Family *>(prim_prg_list_access(nmu_addr_pkg_addr_cat_list, i));
        if (strcmp(f->name, name) == 0) return f->digit_pool;
    }
    /* A name another pool bears would share that pool's storage. */
    if (num_digits < 1 || prim_prg_pmo_lookup(name) != NULL) return NULL;
    NmuT_Addr_Family *f = static_cast<NmuT_Addr_Family *>(prim_prg_pmo_alloc(nmu_addr_pkg_addr_categories));
    if (f == NULL) return NULL;
    // Only the pointer is kept, so the caller's string must stay valid and unchanged for as long
    // as the family exists.
    f->name = name;
    f->radix = NmuC_Addr_Radix_Hex;
    f->num_digits = num_digits;
    f->handles_in_use = 0;
    f->digit_pool = prim_prg_pmo_define(name, (size_t)num_digits, NmuC_Addr_Per_Block);
    prim_prg_list_insert(nmu_addr_pkg_addr_cat_list, f, PRGC_LISTPOS_TAIL);
    return f->digit_pool;
}

int nmu_addr_family_undefine(Pmohandle family) {
    int pos = -1;
    NmuT_Addr_Family *f = nmu_addr_family_find(family, &pos);
    if (f == NULL || f->handles_in_use > 0) return 0;
    // The pool has to be released before the record is dropped; if that does not succeed, the
    // family stays in the list.
    if (prim_prg_pmo_release(f->digit_pool) != PRGC_PMO_RELEASED) return 0;
    prim_prg_list_remove(nmu_addr_pkg_addr_cat_list, pos);
    prim_prg_mem_free(f);
    return -1;
}

// The result reflects the last family in the list; an empty list gives 0.
int nmu_addr_families_print(void) {
    if (!nmu_addr_pkg_initialized) return 0;
    const int n = prim_prg_list_size(nmu_addr_pkg_addr_cat_list);
    int last_printed = 0;
    for (int i = 0; i < n; ++i) {
        const NmuT_Addr_Family *f =
            static_cast<const NmuT_Addr_Family *>(prim_prg_list_access(nmu_addr_pkg_addr_cat_list, i));
        const char *radix = nmu_addr_radix_text(f->radix);
        last_printed = radix != NULL;
        if (radix != NULL) printf("  %-50s\t%-5s\t%-6d\t%-6d\n", f->name, radix, f->num_digits, f->handles_in_use);
    }
    return last_printed ? -1 : 0;
}

// Short text is padded with leading zeros, while empty or overlong text is refused. In a family of
// 4 digits, "1A" has a lead of 2 and reads back as 001a.
NmuT_Addr *nmu_addr_create(Pmohandle family, const char *text) {
    NmuT_Addr_Family *f = nmu_addr_family_find(family, NULL);
    if (f == NULL || text == NULL) return NULL;
    const size_t n = strlen(text);
    if (n < 1 || n > (size_t)f->num_digits || f->radix != NmuC_Addr_Radix_Hex) return NULL;
    NmuT_Addr *addr = nmu_addr_alloc(f);
    if (addr == NULL) return NULL;
    const int lead = f->num_digits - (int)n;
    for (int i = 0; i < lead; ++i) nmu_addr_digit_set(&addr->digits[i], 0);
    for (size_t k = 0; k < n; ++k) {
        if (!chartohex(text[k], &addr->digits[lead + (int)k])) {
            // Undoes the whole allocation, the family's count included, so a bad character leaves
            // nothing behind.
            nmu_addr_free(addr);
            return NULL;
        }
    }
    return addr;
}

int nmu_addr_destroy(NmuT_Addr *addr) {
    const NmuT_Addr_Family *f = nmu_addr_hex_family(addr);
    if (f == NULL || f->handles_in_use <= 0) return 0;
    nmu_addr_free(addr);
    return -1;
}

// The buffer needs room for the family's digit count plus one byte for the terminator. On failure
// it is not written.
int nmu_addr_to_string(const NmuT_Addr *addr, char *buf) {
    const NmuT_Addr_Family *f = nmu_addr_hex_family(addr);
    if (f == NULL || buf == NULL) return 0;
    for (int i = 0; i < f->num_digits; ++i) hextochar(&addr->digits[i], &buf[i]);
    buf[f->num_digits] = '\0';
    return -1;
}

int nmu_addr_print(const NmuT_Addr *addr) {
    const NmuT_Addr_Family *f = nmu_addr_hex_family(addr);
    if (f == NULL) return 0;
    /* Digit by digit: any digit count fits. */
    putchar('\'');
    for (int i = 0; i < f->num_digits; ++i) {
        char c;
        hextochar(&addr->digits[i], &c);
        putchar(c);
    }
    fputs("'\n", stdout);
    return -1;
}

// The copy has digit storage of its own and counts as another address of the family, so it needs
// its own nmu_addr_destroy. The second argument is ignored.
NmuT_Addr *nmu_addr_copy(const NmuT_Addr *addr, int) {
    const NmuT_Addr_Family *f = nmu_addr_hex_family(addr);
    if (f == NULL) return NULL;
    NmuT_Addr *copy = nmu_addr_alloc(addr->family);
    if (copy == NULL) return NULL;
    for (int i = 0; i < f->num_digits; ++i) nmu_addr_digit_set(&copy->digits[i], nmu_addr_digit(addr->digits[i]));
    return copy;
}

int nmu_addr_equal(const NmuT_Addr *a, const NmuT_Addr *b) {
    const NmuT_Addr_Family *f = nmu_addr_hex_family(a);
    // Addresses of different families are unequal even if their digits match, and so are two NULL
    // addresses.
    if (f == NULL || b == NULL || b->family != f || b->digits == NULL) return 0;
    for (int i = 0; i < f->num_digits; ++i)
        if (nmu_addr_digit(a->digits[i]) != nmu_addr_digit(b->digits[i])) return 0;
    return 1;
}

int nmu_addr_increment(NmuT_Addr *addr) { return nmu_addr_step(addr, 15, 0, +1); }

int nmu_addr_decrement(NmuT_Addr *addr) { return nmu_addr_step(addr, 0, 15, -1); }

// Takes both letter cases: 'b' and 'B' each give 1 + 10 = 11, stored in the high four bits. Any
// other character sets the digit to 0 and returns 0.
int chartohex(char c, unsigned char *digit) {
    if (digit == NULL) return 0;
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    nmu_addr_digit_set(digit, v < 0 ? 0 : v);
    return v < 0 ? 0 : -1;
}

int hextochar(const unsigned char *digit, char *c) {
    if (digit == NULL || c == NULL) return 0;
    *c = "0123456789abcdef"[nmu_addr_digit(*digit)];
    return -1;
}

void nmu_addr_pkg_release(void) {
    if (!nmu_addr_pkg_initialized) return;
    // Runs from the tail so that removing a family does not shift the positions still to be
    // visited.
    for (int i = prim_prg_list_size(nmu_addr_pkg_addr_cat_list) - 1; i >= 0; --i) {
        NmuT_Addr_Family *f = static_cast<NmuT_Addr_Family *>(prim_prg_list_access(nmu_addr_pkg_addr_cat_list, i));
        if (f->handles_in_use > 0 || prim_prg_pmo_release(f->digit_pool) != PRGC_PMO_RELEASED) continue;
        prim_prg_list_remove(nmu_addr_pkg_addr_cat_list, i);
        prim_prg_mem_free(f);
    }
    /* Families whose addresses are still held stay, with the package, so
     * those addresses keep working. */
    if (prim_prg_list_size(nmu_addr_pkg_addr_cat_list) > 0) return;
    // Reached only with no family left. Clearing the flag lets a later nmu_addr_pkg_init set
    // everything up again.
    prim_prg_list_destroy(nmu_addr_pkg_addr_cat_list);
    nmu_addr_pkg_addr_cat_list = NULL;
    nmu_addr_pkg_addr_handles = NULL;
    nmu_addr_pkg_addr_categories = NULL;
    nmu_addr_pkg_initialized = 0;
}
SIM_LIBRARY_RESET(nmu_addr_pkg_release);
