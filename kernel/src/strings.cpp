// strings.cpp: splitting text into tokens, the string-keyed hash table and
// the kernel's printf-style text lines.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kcore.h"
#include "sim_kernel.h"
#include "util.h"

namespace {

// Hashing that accepts string views, so lookups by a C string build no
// std::string.
struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Returns a new string (prim_prg_mem_alloc) holding text[0, len).
char *token_copy(const char *text, size_t len) {
    auto *s = static_cast<char *>(prim_prg_mem_alloc(len + 1));
    if (!s) simk::fatal({"prg_str_decomp: out of memory"});
    std::memcpy(s, text, len);
    return s;
}

// A hash map keeps the lookups O(1); the size hints only presize it.
constexpr long kMaxPresize = 1L << 16;

}  // namespace

struct PrgT_String_Hash_Table {
    std::unordered_map<std::string, void *, KeyHash, std::equal_to<>> map;
};

extern "C" {

// Returns a new list of new strings; a NULL text gives an empty list and a
// NULL delimiter set keeps the whole text as one token.
PrgT_List *prg_str_decomp(const char *text, const char *delims) {
    PrgT_List *list = prim_prg_list_create();
    if (!text) return list;
    bool is_delim[256] = {};
    if (delims)
        for (const char *d = delims; *d; d++) is_delim[static_cast<unsigned char>(*d)] = true;
    const char *p = text;
    while (*p) {
        while (*p && is_delim[static_cast<unsigned char>(*p)]) p++;
        const char *start = p;
        while (*p && !is_delim[static_cast<unsigned char>(*p)]) p++;
        if (p > start) prim_prg_list_insert(list, token_copy(start, static_cast<size_t>(p - start)), PRGC_LISTPOS_TAIL);
    }
    return list;
}

PrgT_List *prim_prg_str_decomp(const char *text, const char *delims) { return prg_str_decomp(text, delims); }

// Returns a new table; size1 * size2 is a hint of the number of keys.
PrgT_String_Hash_Table *prg_string_hash_table_create(int size1, int size2) {
    auto *t = new PrgT_String_Hash_Table();
    long hint = static_cast<long>(size1 > 0 ? size1 : 1) * static_cast<long>(size2 > 0 ? size2 : 1);
    if (hint > 1) t->map.reserve(static_cast<size_t>(hint < kMaxPresize ? hint : kMaxPresize));
    return t;
}

// The table borrows value (it never frees it, except through the free
// procedure of prg_string_hash_table_destroy); key is copied.
void *prg_string_hash_table_item_insert(PrgT_String_Hash_Table *table, const char *key, void *value) {
    if (!table || !key) return nullptr;
    auto it = table->map.find(std::string_view(key));
    if (it == table->map.end()) {
        table->map.emplace(key, value);
        return nullptr;
    }
    void *old = it->second;
    it->second = value;
    return old;
}

void *prg_string_hash_table_item_get(const PrgT_String_Hash_Table *table, const char *key) {
    if (!table || !key) return nullptr;
    auto it = table->map.find(std::string_view(key));
    return it == table->map.end() ? nullptr : it->second;
}

// The caller gets the value back (NULL when the key is unknown).
void *prg_string_hash_table_item_remove(PrgT_String_Hash_Table *table, const char *key) {
    if (!table || !key) return nullptr;
    auto it = table->map.find(std::string_view(key));
    if (it == table->map.end()) return nullptr;
    void *value = it->second;
    table->map.erase(it);
    return value;
}

// Consumes the table; free_proc, when given, is called on every non-NULL
// value.
void prg_string_hash_table_destroy(PrgT_String_Hash_Table *table, void (*free_proc)(void *)) {
    if (!table) return;
    if (free_proc)
        for (auto &[key, value] : table->map)
            if (value) free_proc(value);
    delete table;
}

}  // extern "C"

std::string simk::line_printf(const char *fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return "";
    if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n), '\0');
    va_start(ap, fmt);
    std::vsnprintf(out.data(), out.size() + 1, fmt, ap);
    va_end(ap);
    return out;
}
