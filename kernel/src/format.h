// format.h: what packets (packet.cpp) and ICIs (ici.cpp) share: the name
// lookup of fields and attributes and the record and array pools.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kcore.h"
#include "sim_kernel.h"

namespace simk {

// Name of a PRIMC_FD_TYPE_* code, for printing.
inline const char *fd_type_name(int type) {
    switch (type) {
    case PRIMC_FD_TYPE_INTEGER:
        return "integer";
    case PRIMC_FD_TYPE_DOUBLE:
        return "double";
    case PRIMC_FD_TYPE_OBJID:
        return "objid";
    case PRIMC_FD_TYPE_PACKET:
        return "packet";
    case PRIMC_FD_TYPE_STRUCT:
        return "structure";
    case PRIMC_FD_TYPE_POINTER:
        return "pointer";
    default:
        return "unknown";
    }
}

// What a caller does with a named field or attribute: an unknown name is
// refused under strict mode for reads and writes, never for asking.
enum class NameUse { Read, Write, Ask };

struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Maps names to small indexes (the fields of a packet format, the attributes
// of an ICI format, the formats themselves).
//
// Call sites pass string literals, so the same name usually arrives through
// the same pointer. find() first looks in a small direct-mapped cache keyed
// by that pointer and confirms the hit with one strcmp (the pointer may be a
// reused buffer holding another name); on a miss it asks the hash map and
// refills the cache slot. No per-field comparison chain.
class NameIndex {
  public:
    // Adds a copy of name with its index; false when the name is known.
    bool add(const char *name, int index) { return map_.emplace(std::string(name), index).second; }

    // Index of name (borrowed), or -1 when unknown.
    int find(const char *name) const {
        if (name == nullptr) return -1;
        const Slot &s = cache_[slot_of(name)];
        if (s.key == name && std::strcmp(name, s.canon) == 0) return s.index;
        return find_slow(name);
    }

    // Forgets every name.
    void clear() {
        cache_ = {};
        map_.clear();
    }

    size_t size() const { return map_.size(); }

  private:
    struct Slot {
        const char *key = nullptr;    // the caller's pointer
        const char *canon = nullptr;  // the map's own copy of the name
        int index = -1;
    };
    // 64 slots: the call sites that name one format's fields per packet (a
    // MAC and its radio stages, dozens of them) then rarely evict each
    // other, and a repeated lookup from one site stays a cache hit.
    static constexpr unsigned kSlotBits = 6;

    static size_t slot_of(const char *p) {
        uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)) * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(h >> (64 - kSlotBits));
    }

    // Out of line, so that a hit costs no more than a few instructions.
    [[gnu::noinline]] int find_slow(const char *name) const {
        auto it = map_.find(std::string_view(name));
        if (it == map_.end()) return -1;
        cache_[slot_of(name)] = Slot{name, it->first.c_str(), it->second};
        return it->second;
    }

    // Map nodes never move, so the cached canon pointers stay valid until
    // clear(), which also empties the cache.
    mutable std::array<Slot, size_t{1} << kSlotBits> cache_{};
    std::unordered_map<std::string, int, NameHash, std::equal_to<>> map_;
};

// The formats of one kind (packet or ICI formats) by name. A format is
// defined once; a second definition must be identical (`same`) or it ends
// the run with `conflict`. Forgotten formats are kept aside, not freed, so
// records still alive that use them stay valid.
template <class Format>
class FormatRegistry {
  public:
    // Borrows name. The format of that name, or NULL.
    Format *find(const char *name) const {
        int i = index_.find(name);
        return i < 0 ? nullptr : formats_[static_cast<size_t>(i)].get();
    }

    // Consumes f. Registers it under its name; an identical known format is
    // kept instead. `same` compares two formats; `conflict` are the lines of
    // the fatal error for a different one.
    template <class Same>
    void define(std::unique_ptr<Format> f, Same same, const std::vector<std::string> &conflict) {
        if (const Format *known = find(f->name.c_str())) {
            if (same(*known, *f)) return;
            fatal(conflict);
        }
        index_.add(f->name.c_str(), static_cast<int>(formats_.size()));
        formats_.push_back(std::move(f));
    }

    // Forgets every format.
    void clear() {
        for (auto &f : formats_) retired_.push_back(std::move(f));
        formats_.clear();
        index_.clear();
    }

  private:
    std::vector<std::unique_ptr<Format>> formats_;  // by registry index
    NameIndex index_;                               // format name -> registry index
    std::vector<std::unique_ptr<Format>> retired_;
};

// Fixed-size records handed out from blocks that are never returned to the
// operating system: a released record goes back to the free list only, so
// reading a released record (an ICI's generation, a packet's live flag)
// stays defined for the whole process.
template <class T, int kBlock = 256>
class SlabPool {
  public:
    // Returns a record (as it was left by its last user, or default-built).
    T *take() {
        if (free_.empty()) grow();
        T *r = free_.back();
        free_.pop_back();
        ++in_use_;
        return r;
    }

    // Takes back a record of this pool.
    void give(T *r) {
        free_.push_back(r);
        --in_use_;
    }

    int in_use() const { return in_use_; }

    // Calls f on every record of the pool, in use or free.
    template <class F>
    void for_each_record(F f) {
        for (auto &block : blocks_)
            for (int i = 0; i < kBlock; ++i) f(&block[i]);
    }

  private:
    void grow() {
        blocks_.push_back(std::make_unique<T[]>(kBlock));
        T *b = blocks_.back().get();
        free_.reserve(blocks_.size() * kBlock);
        for (int i = kBlock - 1; i >= 0; --i) free_.push_back(&b[i]);
    }

    std::vector<std::unique_ptr<T[]>> blocks_;
    std::vector<T *> free_;  // capacity covers every record, so give() never allocates
    int in_use_ = 0;
};

// Arrays of T in power-of-two size classes (16, 32, 64, ...), each class
// with its own free list. Arrays are kept for the process.
template <class T>
class ArrayPool {
  public:
    // Returns an array of at least n elements (holding whatever its last user left) and
    // writes its capacity to *cap.
    T *take(int n, int *cap) {
        size_t c = class_of(n);
        if (c >= free_.size()) free_.resize(c + 1);
        *cap = kMin << c;
        std::vector<T *> &fl = free_[c];
        if (!fl.empty()) {
            T *a = fl.back();
            fl.pop_back();
            return a;
        }
        owned_.push_back(std::make_unique<T[]>(static_cast<size_t>(*cap)));
        return owned_.back().get();
    }

    // Takes back an array of take() with the capacity it reported.
    void give(T *a, int cap) { free_[class_of(cap)].push_back(a); }

  private:
    static constexpr int kMin = 16;

    static size_t class_of(int n) {
        size_t c = 0;
        while ((kMin << c) < n) ++c;
        return c;
    }

    std::vector<std::vector<T *>> free_;  // by size class
    std::vector<std::unique_ptr<T[]>> owned_;
};

}  // namespace simk
