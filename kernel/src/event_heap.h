// event_heap.h: the event list's priority queue.
//
// A 4-ary min-heap ordered by (time, sequence number). The 16-byte keys and
// the event slots they belong to live in separate arrays, and the key array
// is laid out so that the four children of a node fill one 64-byte cache
// line: a descent touches one line per level. Every move records the
// entry's position in `pos_of` (indexed by slot), so an entry can leave from
// the middle.
//
//   push           O(log n), usually a step or two: new events tend to be late
//   replace_root   O(log n)
//   pop_root       O(log n)
//   remove(pos)    O(log n)
//   top            O(1)
//
// Keys compare as one unsigned 128-bit integer (time bits, sequence): the
// kernel never stores negative times or -0.0, and the bits of non-negative
// doubles order as the numbers do. No branch decides a comparison: the
// comparisons of random times are unpredictable, and a mispredicted branch
// per child would cost more than the comparison itself.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace simk {

class EventHeap {
  public:
    // Laid out so that on a little-endian machine the 16 bytes read as the
    // 128-bit number (time bits, sequence): the comparison needs no shifts.
    struct Key {
        uint64_t seq;
        double time;
    };
    static_assert(sizeof(Key) == 16 && std::endian::native == std::endian::little,
                  "keys compare as one little-endian 128-bit integer");

    explicit EventHeap(std::vector<int32_t> &pos_of) : pos_of_(pos_of) {}
    ~EventHeap() { std::free(keys_); }
    EventHeap(const EventHeap &) = delete;
    EventHeap &operator=(const EventHeap &) = delete;

    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    void clear() { n_ = 0; }
    double top_time() const { return key(0).time; }
    uint32_t top_slot() const { return slots_[0]; }

    void push(const Key &k, uint32_t slot) {
        if (n_ == cap_) grow();
        sift_up(n_++, k, slot);
    }

    // Puts k where the root was. The hole left at the root moves down along
    // the least children to a leaf, then k fills it and moves up: a key
    // nearly always belongs near the bottom, so this does about half the
    // comparisons of a plain sift-down.
    void replace_root(const Key &k, uint32_t slot) { sift_up(descend(0), k, slot); }

    // Removes the least key: the last entry takes the root's place.
    void pop_root() {
        if (--n_ > 0) replace_root(key(n_), slots_[n_]);
    }

    // Removes the entry at pos: the last entry takes its place.
    void remove(size_t pos) {
        if (--n_ == pos) return;
        const Key k = key(n_);
        const uint32_t s = slots_[n_];
        if (pos > 0 && less(k, key((pos - 1) / kArity)))
            sift_up(pos, k, s);
        else
            sift_down(pos, k, s);
    }

    // Removes the entry of slot.
    void remove_slot(uint32_t slot) { remove(static_cast<size_t>(pos_of_[slot])); }

  private:
    static constexpr size_t kArity = 4;
    // Entry pos lives at keys_[pos + kBase]: the children of pos, at
    // 4 * pos + 1 .. 4 * pos + 4, then start on a multiple of four.
    static constexpr size_t kBase = 3;

    static unsigned __int128 order(const Key &k) { return std::bit_cast<unsigned __int128>(k); }
    static bool less(const Key &a, const Key &b) { return order(a) < order(b); }

    const Key &key(size_t pos) const { return keys_[pos + kBase]; }

    void set(size_t pos, const Key &k, uint32_t slot) {
        keys_[pos + kBase] = k;
        slots_[pos] = slot;
        pos_of_[slot] = static_cast<int32_t>(pos);
    }

    // The least of the children first..last-1 (one to four of them). A full
    // group is decided as a small tournament, two comparisons deep.
    size_t min_child(size_t first, size_t last) const {
        if (last - first == kArity) {
            size_t a = less(key(first + 1), key(first)) ? first + 1 : first;
            size_t b = less(key(first + 3), key(first + 2)) ? first + 3 : first + 2;
            return less(key(b), key(a)) ? b : a;
        }
        size_t best = first;
        for (size_t c = first + 1; c < last; ++c) best = less(key(c), key(best)) ? c : best;
        return best;
    }

    // Moves the hole at pos down along the least children; returns the leaf.
    size_t descend(size_t pos) {
        for (;;) {
            size_t first = pos * kArity + 1;
            if (first >= n_) return pos;
            size_t best = min_child(first, first + kArity < n_ ? first + kArity : n_);
            set(pos, key(best), slots_[best]);
            pos = best;
        }
    }

    void sift_up(size_t pos, const Key &k, uint32_t slot) {
        while (pos > 0) {
            size_t parent = (pos - 1) / kArity;
            if (!less(k, key(parent))) break;
            set(pos, key(parent), slots_[parent]);
            pos = parent;
        }
        set(pos, k, slot);
    }

    void sift_down(size_t pos, const Key &k, uint32_t slot) {
        for (;;) {
            size_t first = pos * kArity + 1;
            if (first >= n_) break;
            size_t best = min_child(first, first + kArity < n_ ? first + kArity : n_);
            if (!less(key(best), k)) break;
            set(pos, key(best), slots_[best]);
            pos = best;
        }
        set(pos, k, slot);
    }

    void grow() {
        size_t cap = cap_ ? cap_ * 2 : 1024;
        void *mem = std::aligned_alloc(64, ((cap + kBase) * sizeof(Key) + 63) / 64 * 64);
        if (!mem) throw std::bad_alloc();
        if (keys_) std::memcpy(mem, keys_, (n_ + kBase) * sizeof(Key));
        std::free(keys_);
        keys_ = static_cast<Key *>(mem);
        slots_.resize(cap);
        cap_ = cap;
    }

    Key *keys_ = nullptr;  // 64-byte aligned, cap_ + kBase keys
    std::vector<uint32_t> slots_;
    size_t n_ = 0;
    size_t cap_ = 0;
    std::vector<int32_t> &pos_of_;
};

}  // namespace simk
