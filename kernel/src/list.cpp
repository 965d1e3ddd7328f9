// list.cpp: kernel lists of void* elements.
//
// A list is a growable circular buffer: `elems` holds `capacity` slots (a
// power of two, so a logical index maps to a slot with a mask), the first
// element sits at slot `head`, and `size` slots from there are in use.
//
//   operation                      cost
//   access by position             O(1)
//   insert / remove at head, tail  O(1) (amortised: the buffer doubles)
//   insert / remove at position i  O(min(i, size - i)): the shorter side moves
//   sorted insertion               O(log n) compares + the move above
//   binary search                  O(log n) compares
//
// Positions are 0..size-1, PRGC_LISTPOS_TAIL (-1) and PRGC_LISTPOS_HEAD
// (-2). Access and removal at any other position answer NULL. Insertion
// accepts 0..size (size appends); at any other position nothing is inserted
// and the element stays the caller's.
//
// `magic` marks an initialised record. A record that was never initialised
// but is all zero (a zero-filled block) also works as an empty list; any
// other record without the mark is a fatal error in the mutating operations.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "kcore.h"
#include "util.h"

namespace simk {
namespace {

constexpr unsigned kListMagic = 0x4c737421u;
constexpr int kMinCapacity = 8;

bool zero_record(const PrgT_List *l) { return !l->elems && l->size == 0 && l->capacity == 0 && l->head == 0; }

void check(const PrgT_List *l, const char *op) {
    if (l->magic != kListMagic && !zero_record(l))
        fatal({std::string(op) + ": the list record was never initialised (prim_prg_list_init)"});
}

int slot(const PrgT_List *l, int k) { return (l->head + k) & (l->capacity - 1); }

void *&at(const PrgT_List *l, int k) { return l->elems[slot(l, k)]; }

// Makes room for at least `need` elements, keeping their order.
void reserve(PrgT_List *l, int need) {
    if (need <= l->capacity) return;
    int cap = l->capacity > 0 ? l->capacity : kMinCapacity;
    while (cap < need) {
        if (cap > (1 << 29)) fatal({"prim_prg_list: list too long"});
        cap *= 2;
    }
    auto *store = static_cast<void **>(std::malloc(sizeof(void *) * static_cast<size_t>(cap)));
    if (!store) fatal({"prim_prg_list: out of memory"});
    for (int k = 0; k < l->size; k++) store[k] = at(l, k);
    std::free(l->elems);
    l->elems = store;
    l->head = 0;
    l->capacity = cap;
    l->magic = kListMagic;
}

// Index of an existing element for access and removal, -1 when none.
int existing_index(const PrgT_List *l, int pos) {
    if (pos == PRGC_LISTPOS_TAIL) return l->size - 1;
    if (pos == PRGC_LISTPOS_HEAD) return l->size > 0 ? 0 : -1;
    return (pos >= 0 && pos < l->size) ? pos : -1;
}

// Index at which an insertion goes, -1 when the position is out of range.
int insert_index(const PrgT_List *l, int pos) {
    if (pos == PRGC_LISTPOS_TAIL) return l->size;
    if (pos == PRGC_LISTPOS_HEAD) return 0;
    return (pos >= 0 && pos <= l->size) ? pos : -1;
}

// Borrows elem into the list at index i (0 <= i <= size).
void insert_at(PrgT_List *l, void *elem, int i) {
    if (l->size == l->capacity) reserve(l, l->size + 1);
    const int mask = l->capacity - 1;
    if (i < l->size / 2) {
        l->head = (l->head - 1) & mask;
        for (int k = 0; k < i; k++) at(l, k) = at(l, k + 1);
    } else {
        for (int k = l->size; k > i; k--) at(l, k) = at(l, k - 1);
    }
    at(l, i) = elem;
    l->size++;
}

// Takes out the element at index i (0 <= i < size); the caller gets it back.
void *remove_at(PrgT_List *l, int i) {
    void *elem = at(l, i);
    if (i < l->size / 2) {
        for (int k = i; k > 0; k--) at(l, k) = at(l, k - 1);
        l->head = (l->head + 1) & (l->capacity - 1);
    } else {
        for (int k = i; k < l->size - 1; k++) at(l, k) = at(l, k + 1);
    }
    l->size--;
    if (l->size == 0) l->head = 0;
    return elem;
}

// First index whose element `elem` goes before (cmp(elem, e) > 0): the
// place after every element that goes before elem or equals it.
int upper_index(const PrgT_List *l, const void *elem, PrgT_List_Compare_Proc cmp) {
    int lo = 0, hi = l->size;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (cmp(elem, at(l, mid)) > 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// Puts the elements in slots 0..size-1 (head 0), keeping their order.
void linearise(PrgT_List *l) {
    if (l->head == 0) return;
    std::rotate(l->elems, l->elems + l->head, l->elems + l->capacity);
    l->head = 0;
}

}  // namespace

// Releases the element storage (not the elements); the record stays, empty.
void list_storage_release(PrgT_List *l) {
    if (l->magic == kListMagic) std::free(l->elems);
    l->elems = nullptr;
    l->head = 0;
    l->size = 0;
    l->capacity = 0;
    l->magic = kListMagic;
}

}  // namespace simk

using simk::at;

extern "C" {

// Returns a new empty list; the caller owns it (prim_prg_list_destroy, or
// prim_prg_mem_free).
PrgT_List *prim_prg_list_create(void) { return simk::list_record_alloc(); }

// An initialised list's storage is released first; its elements are not
// freed.
void prim_prg_list_init(PrgT_List *list) {
    if (list) simk::list_storage_release(list);
}

int prim_prg_list_size(const PrgT_List *list) { return list ? list->size : 0; }

// Borrows: the element stays in the list. NULL when pos names no element.
void *prim_prg_list_access(const PrgT_List *list, int pos) {
    if (!list) return nullptr;
    int i = simk::existing_index(list, pos);
    return i < 0 ? nullptr : at(list, i);
}

// The list borrows elem. Out-of-range positions insert nothing.
void prim_prg_list_insert(PrgT_List *list, void *elem, int pos) {
    if (!list) return;
    simk::check(list, "prim_prg_list_insert");
    int i = simk::insert_index(list, pos);
    if (i >= 0) simk::insert_at(list, elem, i);
}

// After every element that goes before elem or equals it; with no compare
// procedure at the tail.
void prim_prg_list_insert_sorted(PrgT_List *list, void *elem, PrgT_List_Compare_Proc cmp) {
    if (!list) return;
    simk::check(list, "prim_prg_list_insert_sorted");
    simk::insert_at(list, elem, cmp ? simk::upper_index(list, elem, cmp) : list->size);
}

// The caller gets the element back; NULL when pos names no element.
void *prim_prg_list_remove(PrgT_List *list, int pos) {
    if (!list) return nullptr;
    simk::check(list, "prim_prg_list_remove");
    int i = simk::existing_index(list, pos);
    return i < 0 ? nullptr : simk::remove_at(list, i);
}

// Consumes every element (prim_prg_mem_free); the list stays, empty.
void prim_prg_list_free(PrgT_List *list) {
    if (!list) return;
    simk::check(list, "prim_prg_list_free");
    for (int k = 0; k < list->size; k++) prim_prg_mem_free(at(list, k));
    list->size = 0;
    list->head = 0;
}

// Consumes a list of prim_prg_list_create with its storage; the elements
// stay the caller's.
void prim_prg_list_destroy(PrgT_List *list) { prim_prg_mem_free(list); }

// Borrows: the element found stays in the list. When several elements
// equal the key, any one of them is found.
void *prim_prg_list_elem_find(const PrgT_List *list, PrgT_List_Compare_Proc cmp, const void *key, int *low, int *high) {
    int lo = 0, hi = list && cmp ? list->size - 1 : -1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        void *e = at(list, mid);
        int c = cmp(key, e);
        if (c == 0) {
            if (low) *low = mid;
            if (high) *high = mid;
            return e;
        }
        if (c > 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    // lo is where key would go: the element before it is the last one that
    // goes before key.
    if (low) *low = lo - 1;
    if (high) *high = lo;
    return nullptr;
}

// dst borrows the same pointers; copying a list onto itself doubles it.
void prim_prg_list_elems_copy(const PrgT_List *src, PrgT_List *dst) {
    if (!src || !dst) return;
    simk::check(dst, "prim_prg_list_elems_copy");
    const int n = src->size;
    simk::reserve(dst, dst->size + n);
    for (int k = 0; k < n; k++) at(dst, dst->size++) = at(src, k);
}

void prim_prg_list_sort(PrgT_List *list, PrgT_List_Compare_Proc cmp) {
    if (!list || !cmp || list->size < 2) return;
    simk::check(list, "prim_prg_list_sort");
    simk::linearise(list);
    std::stable_sort(list->elems, list->elems + list->size, [cmp](void *a, void *b) { return cmp(a, b) > 0; });
}

}  // extern "C"
