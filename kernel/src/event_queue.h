// event_queue.h: the event list's priority queue.
//
// A monotone radix queue over the bits of event times. Simulated time never
// goes back (every event is scheduled at or after the current time), and
// the bits of non-negative doubles order as the numbers do, so an entry can
// be filed by the highest 6-bit digit in which its time differs from
// `last_`, a time no later than any queued one outside bucket 0:
//
//   bucket 0            times up to last_, in order, served from its head
//   bucket 64 p + v     times whose highest digit differing from last_ is
//                       digit p (1..11, bits 6p-6 .. 6p-1) and whose value
//                       there is v (1..63: always above last_'s digit)
//
// Every time in a bucket is below every time in any bucket with a higher
// index, so the least time is in bucket 0 or else in the lowest non-empty
// bucket. Each bucket's least time is kept as entries come in. Once bucket
// 0 is used up, the lowest bucket is emptied: a small one (at most kSort
// entries) is sorted into bucket 0 and its greatest time becomes last_; a
// larger one's least time becomes last_ and its entries are filed again,
// each into a lower bucket, in one pass. An entry moves a few times in its
// life: in a hold of a thousand entries, under twice.
//
//   push          O(1): one append; a time below bucket 0's last is put in
//                 its place there, moving at most kShift entries, or else
//                 last_ comes down to it (see lower_last())
//   front, pop    O(1) amortized (the refiling and sorting above)
//   compact       O(entries)
//   trim          O(buckets)
//
// Equal times come out in the order they went in: entries of one time are
// always in the same bucket, in arrival order (taking one out keeps the
// order of the rest), a bucket is refiled in order into buckets that are
// empty at that moment, its sorting keeps the order of equal times, and a
// time put into bucket 0 goes after those equal to it.
//
// Entries are never removed from the middle for a cancellation: a cancelled
// event leaves its entry behind, recognised by a generation that no longer
// matches its record, and the owner compacts the queue once such entries
// pile up.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace simk {

class EventQueue {
  public:
    struct Entry {
        uint64_t key;  // the time's bits
        uint32_t slot;
        uint32_t gen;  // the record's generation when it was scheduled
    };

    static uint64_t key_of(double time) { return std::bit_cast<uint64_t>(time); }
    static double time_of(uint64_t key) { return std::bit_cast<double>(key); }

    EventQueue() { clear(); }

    // Number of entries, those of cancelled events included.
    size_t size() const { return n_; }

    void clear() {
        for (auto &b : buckets_) b.clear();
        for (auto &m : least_) m = kNoKey;
        head0_ = 0;
        summary_ = 0;
        for (auto &w : mask_) w = 0;
        last_ = 0;
        n_ = 0;
    }

    // Files an entry. `time` must be a non-negative number other than -0.0,
    // and no earlier than the last time taken from the front. An earlier one
    // (only the end of a run, when timed events no longer fire, makes one)
    // goes ahead of the others, which keep their order.
    void push(double time, uint32_t slot, uint32_t gen) {
        const uint64_t k = key_of(time);
        n_++;
        if (k > last_) {
            put(index_of(k, last_), Entry{k, slot, gen});
            return;
        }
        std::vector<Entry> &b = buckets_[0];
        // A chain of events at one time stays here: no key in bucket 0 is
        // later than last_. (Entries already taken are no later than one
        // pushed, but for an earlier one.)
        if (k == last_ || b.empty() || b.back().key <= k) {
            b.push_back(Entry{k, slot, gen});
            return;
        }
        insert_first(k, slot, gen);
    }

    // Finds the least entry (front() then answers it). False when the queue
    // is empty. fetch(slot) is called for every entry a refiling of a bucket
    // of at most kFetch entries moves, and for every entry sorted into
    // bucket 0: for prefetching what they point to, read soon after when
    // they are served.
    template <class Fetch>
    bool settle(Fetch fetch) {
        if (head0_ < buckets_[0].size()) return true;
        if (summary_ == 0) return false;
        const unsigned i = lowest_marked();
        std::vector<Entry> &b = buckets_[i];
        unmark(i);
        const uint64_t m = least_[i];
        least_[i] = kNoKey;
        if (b.size() <= kSort) {
            sort_into_first(b, fetch);
            b.clear();
            return true;
        }
        last_ = m;
        // Every entry goes to a bucket below the emptied one: the summary of
        // the marks is brought up once, at the end.
        const bool fetching = b.size() <= kFetch;
        for (const Entry &e : b) {
            if (fetching) fetch(e.slot);
            const unsigned j = index_of(e.key, m);
            buckets_[j].push_back(e);
            least_[j] = e.key < least_[j] ? e.key : least_[j];
            mask_[j / 64] |= uint64_t{j != 0} << (j % 64);
        }
        for (unsigned w = 0; w <= i / 64; ++w) summary_ |= uint64_t{mask_[w] != 0} << w;
        b.clear();
        return true;
    }

    bool settle() {
        return settle([](uint32_t) {});
    }

    // The entry that will most likely be the front at the next settle()
    // (unless an earlier one is pushed first), or NULL when there is none.
    // Changes nothing: for prefetching what that entry points to.
    const Entry *likely_next() const {
        if (head0_ < buckets_[0].size()) return &buckets_[0][head0_];
        if (summary_ == 0) return nullptr;
        return buckets_[lowest_marked()].data();
    }

    // The least entry; settle() must have answered true, with no push since.
    const Entry &front() const { return buckets_[0][head0_]; }

    // Takes the least entry out; settle() must have answered true, with no
    // push since. Bucket 0 is emptied as soon as it is used up (a chain of
    // events at one time would otherwise keep it from ever running dry).
    void pop_front() {
        n_--;
        if (++head0_ == buckets_[0].size()) {
            buckets_[0].clear();
            head0_ = 0;
        }
    }

    // Drops the entries for which keep(entry) is false, keeping the order
    // of the others. Answers how many went. settle() must run before the
    // next front().
    template <class Keep>
    size_t compact(Keep keep) {
        size_t dropped = 0;
        for (unsigned i = 0; i < kBuckets; ++i) {
            std::vector<Entry> &b = buckets_[i];
            const size_t from = i == 0 ? head0_ : 0;
            size_t out = 0;
            for (size_t j = from; j < b.size(); ++j)
                if (keep(b[j])) b[out++] = b[j];
            dropped += b.size() - from - out;
            b.resize(out);
            least_[i] = least_of(b);
            if (out == 0 && i != 0) unmark(i);
        }
        head0_ = 0;
        n_ -= dropped;
        return dropped;
    }

    // Gives back the storage of empty buckets once all buckets together
    // have room for many more entries than are queued. A bucket keeps the
    // largest room it has needed, and over a long run the rooms of buckets
    // each filled once add up (a steady wireless run of 700 entries had room
    // for 44,000 at 60 s and 100,000 at 600 s). Meant to be called now and
    // then (the event loop calls it every 65,536 events): it looks at every
    // bucket. Bucket 0, which is served from, keeps its room.
    void trim() {
        if (room() <= kTrimFactor * n_ + kTrimSlack) return;
        for (unsigned i = 1; i < kBuckets; ++i)
            if (buckets_[i].empty() && buckets_[i].capacity() > kTrimKeep) std::vector<Entry>().swap(buckets_[i]);
    }

    // The entries all buckets have room for.
    size_t room() const {
        size_t room = 0;
        for (const auto &b : buckets_) room += b.capacity();
        return room;
    }

  private:
    // trim() acts when the room exceeds kTrimFactor entries per queued one
    // plus kTrimSlack, and leaves an empty bucket room for kTrimKeep.
    static constexpr size_t kTrimFactor = 8;
    static constexpr size_t kTrimSlack = 16384;
    static constexpr size_t kTrimKeep = 64;
    // Six-bit digits. Eight-bit ones move the entries of a large queue
    // fewer times, but spread a small one over more buckets (more cache
    // lines touched per event): the wireless runs came out slower.
    static constexpr unsigned kDigitBits = 6;
    static constexpr unsigned kDigits = (64 + kDigitBits - 1) / kDigitBits;
    static constexpr unsigned kBuckets = (kDigits + 1) << kDigitBits;
    static constexpr unsigned kWords = (kBuckets + 63) / 64;
    static_assert(kWords <= 64, "one summary word covers the bucket marks");
    // Buckets this small are sorted into bucket 0 rather than refiled:
    // cheaper than moving their entries into buckets of one or two each and
    // serving those one by one, and short enough that a time put among
    // them later is cheap to place.
    static constexpr size_t kSort = 32;
    // A time put into bucket 0 moves at most this many entries.
    static constexpr size_t kShift = 16;
    // Buckets of at most this many entries are served within the next few
    // thousand events when refiled, so what their entries point to is
    // fetched then: a few hundred kilobytes of records at most, which stay
    // in the processor's second-level cache until they are read. The
    // largest buckets hold most of a big queue; fetching for them would
    // push lines out again before they are read.
    static constexpr size_t kFetch = 4096;

    // Moves the entries of a small lowest bucket into bucket 0 (empty),
    // sorted by key, equal keys in their order; its greatest key becomes
    // last_. Later times up to that one are put in their place there.
    template <class Fetch>
    [[gnu::noinline]] void sort_into_first(const std::vector<Entry> &b, Fetch fetch) {
        // Each entry's place is the number of entries that go before it
        // (lower keys, and equal keys that came first): comparisons that do
        // not branch, cheaper at these sizes than an insertion sort's.
        const size_t n = b.size();
        uint64_t keys[kSort];
        for (size_t i = 0; i < n; ++i) {
            keys[i] = b[i].key;
            fetch(b[i].slot);
        }
        std::vector<Entry> &to = buckets_[0];
        to.resize(n);
        Entry *d = to.data();
        for (size_t j = 0; j < n; ++j) {
            const uint64_t k = keys[j];
            size_t at = 0;
            for (size_t i = 0; i < j; ++i) at += keys[i] <= k;
            for (size_t i = j + 1; i < n; ++i) at += keys[i] < k;
            d[at] = b[j];
        }
        last_ = d[n - 1].key;
    }

    // Puts an entry into bucket 0 after those of its key or less, below
    // its greatest key. Where that would move more than kShift entries
    // (many times filed just ahead of the front), last_ comes down instead.
    [[gnu::noinline]] void insert_first(uint64_t key, uint32_t slot, uint32_t gen) {
        std::vector<Entry> &b = buckets_[0];
        const Entry e{key, slot, gen};
        const size_t n = b.size();
        const size_t stop = n - head0_ > kShift ? n - kShift : head0_;
        size_t at = n - 1;  // the last entry is later than key
        while (at > stop && b[at - 1].key > key) --at;
        if (at == n - kShift && at > head0_ && b[at - 1].key > key) {
            lower_last(key < b[head0_].key ? key : b[head0_].key);
            if (key > last_) {
                put(index_of(key, last_), e);
            } else {
                b.push_back(e);  // after those of its key, all bucket 0 holds
            }
            return;
        }
        b.push_back(b.back());
        Entry *d = b.data();
        std::copy_backward(d + at, d + n - 1, d + n);
        d[at] = e;
    }

    // Makes `low` (no later than any queued key) last_: bucket 0 keeps the
    // entries of that key, and its later ones and those of the buckets
    // whose place depends on the digits in which last_ and `low` differ
    // (those below the highest such digit) are filed again, in order, into
    // buckets that are empty once they are taken out.
    void lower_last(uint64_t low) {
        std::vector<Entry> &b = buckets_[0];
        b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(head0_));
        head0_ = 0;
        size_t keep = 0;
        while (keep < b.size() && b[keep].key == low) ++keep;
        std::vector<Entry> moving(b.begin() + static_cast<std::ptrdiff_t>(keep), b.end());
        b.resize(keep);
        const unsigned d = (static_cast<unsigned>(std::bit_width(low ^ last_)) + kDigitBits - 1) / kDigitBits;
        for (unsigned w = 1; w < d; ++w) {
            for (uint64_t bits = mask_[w]; bits != 0; bits &= bits - 1) {
                std::vector<Entry> &from = buckets_[w * 64 + static_cast<unsigned>(std::countr_zero(bits))];
                moving.insert(moving.end(), from.begin(), from.end());
                from.clear();
                least_[w * 64 + static_cast<unsigned>(std::countr_zero(bits))] = kNoKey;
            }
            mask_[w] = 0;
            summary_ &= ~(uint64_t{1} << w);
        }
        last_ = low;
        for (const Entry &e : moving) put(index_of(e.key, low), e);
    }

    // The bucket of key k relative to last (k >= last). No branch: the
    // digit's position follows from the highest differing bit.
    static unsigned index_of(uint64_t k, uint64_t last) {
        const unsigned p = (static_cast<unsigned>(std::bit_width(k ^ last)) + kDigitBits - 1) / kDigitBits;
        const unsigned shift = (p * kDigitBits - kDigitBits) & 63;
        const unsigned v = static_cast<unsigned>(k >> shift) & ((1u << kDigitBits) - 1);
        return p == 0 ? 0 : (p << kDigitBits) + v;
    }

    // The lowest marked bucket; some bucket must be marked.
    unsigned lowest_marked() const {
        const unsigned w = static_cast<unsigned>(std::countr_zero(summary_));
        return w * 64 + static_cast<unsigned>(std::countr_zero(mask_[w]));
    }

    // Files an entry into bucket i, not bucket 0, which is never marked:
    // settle() reads it first and looks at the marks only once it is used
    // up (pop_front() empties it then).
    void put(unsigned i, const Entry &e) {
        buckets_[i].push_back(e);
        least_[i] = e.key < least_[i] ? e.key : least_[i];
        mask_[i / 64] |= uint64_t{1} << (i % 64);
        summary_ |= uint64_t{1} << (i / 64);
    }

    static uint64_t least_of(const std::vector<Entry> &b) {
        uint64_t m = kNoKey;
        for (const Entry &e : b) m = e.key < m ? e.key : m;
        return m;
    }

    void unmark(unsigned i) {
        mask_[i / 64] &= ~(uint64_t{1} << (i % 64));
        if (mask_[i / 64] == 0) summary_ &= ~(uint64_t{1} << (i / 64));
    }

    static constexpr uint64_t kNoKey = ~uint64_t{0};

    // Bucket 0 is read from head0_ on.
    std::vector<Entry> buckets_[kBuckets];
    // The least key in each bucket (kNoKey when empty; bucket 0's is not
    // read): a refiling starts from it without a pass of its own.
    uint64_t least_[kBuckets];
    uint64_t mask_[kWords] = {};
    uint64_t summary_ = 0;
    size_t head0_ = 0;
    uint64_t last_ = 0;
    size_t n_ = 0;
};

}  // namespace simk
