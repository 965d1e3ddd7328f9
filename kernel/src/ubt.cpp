// ubt.cpp: the task-characterisation operations (ubt_*) and the room of
// task instances.
//
// Task files are found in the model directories as data files are
// (files.cpp) and read at the first create of their name in a run
// (ubt_read.cpp); the run keeps them, by file id, until its end. A name that
// no directory has is remembered too, so it is never searched for again in
// the run. A live instance is a small record in a table keyed by instance
// id: the state pointer it stores for the models and one mark per tier.
// Ending the instance (its last tier marked, or released) takes the record
// out, so the table follows the live instances, whatever number were made.
//
//   operation                          cost
//   create (name loaded or failed)     one hash of the name, one insert
//   create (first of its name)         reads and checks the file
//   valid, state, tier done, release   one probe of the instance table
//   tier and action queries            O(1), from the file
//   tier index of a name               linear in the tier count
//
// The table is open addressing with linear probing on a multiplicative hash
// of the id, at most half full and at least an eighth (above its smallest
// size); a removal shifts the entries behind it back, so the table holds no
// tombstones. Tier and action queries need only the handle's file part, so
// they answer for an ended instance as for a live one.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json_read.h"
#include "kcore.h"
#include "room.h"
#include "sim_kernel.h"
#include "ubt.h"
#include "util.h"

static_assert(sizeof(UbtT_Task) == 8, "a task handle is two ints");
static_assert(sizeof(UbtT_Action) == 16, "an action handle is four ints (records copy it as 16 bytes)");

namespace simk {

namespace {

// A live instance.
struct Instance {
    int id = 0;  // 0: the table slot is empty
    int file = 0;
    void *state = nullptr;                   // borrowed from the models
    int undone = 0;                          // tiers not yet marked
    uint64_t marks = 0;                      // the tiers marked, for a task of at most 64 tiers
    std::unique_ptr<uint64_t[]> wide_marks;  // for more tiers

    bool mark(int tier) {
        uint64_t &word = wide_marks ? wide_marks[tier / 64] : marks;
        const uint64_t bit = uint64_t{1} << (tier % 64);
        if (word & bit) return false;
        word |= bit;
        return true;
    }
};

class InstanceTable {
  public:
    Instance *find(int id) {
        if (slots_.empty() || id <= 0) return nullptr;
        for (size_t i = home(id);; i = (i + 1) & mask()) {
            if (slots_[i].id == id) return &slots_[i];
            if (slots_[i].id == 0) return nullptr;
        }
    }

    // A new record for an id not in the table.
    Instance &insert(int id) {
        if (2 * (live_ + 1) > slots_.size()) resize(slots_.empty() ? kMinSlots : 2 * slots_.size());
        ++live_;
        return place(id);
    }

    void erase(Instance *in) {
        size_t hole = static_cast<size_t>(in - slots_.data());
        slots_[hole] = Instance{};
        --live_;
        // Shift back every entry of the run behind the hole that the hole
        // lies between its home and itself.
        for (size_t i = (hole + 1) & mask(); slots_[i].id != 0; i = (i + 1) & mask()) {
            const size_t h = home(slots_[i].id);
            if (((i - h) & mask()) >= ((i - hole) & mask())) {
                slots_[hole] = std::move(slots_[i]);
                slots_[i] = Instance{};
                hole = i;
            }
        }
        if (slots_.size() > kMinSlots && 8 * live_ < slots_.size()) resize(slots_.size() / 2);
    }

    size_t size() const { return live_; }
    size_t slots() const { return slots_.size(); }

    // Forgets every record and gives the storage back.
    void clear() {
        std::vector<Instance>().swap(slots_);
        live_ = 0;
    }

  private:
    static constexpr size_t kMinSlots = 64;
    std::vector<Instance> slots_;  // a power of two in size, or empty
    size_t live_ = 0;
    int shift_ = 64;

    size_t mask() const { return slots_.size() - 1; }
    size_t home(int id) const {
        return static_cast<size_t>((static_cast<uint64_t>(id) * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    Instance &place(int id) {
        size_t i = home(id);
        while (slots_[i].id != 0) i = (i + 1) & mask();
        slots_[i].id = id;
        return slots_[i];
    }
    void resize(size_t n) {
        std::vector<Instance> old(n);
        old.swap(slots_);
        shift_ = 64;
        for (size_t s = n; s > 1; s /= 2) --shift_;
        for (Instance &in : old)
            if (in.id != 0) place(in.id) = std::move(in);
    }
};

struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

struct UbtState {
    std::vector<std::unique_ptr<UbtFile>> files;                            // by file id - 1
    std::unordered_map<std::string, int, NameHash, std::equal_to<>> names;  // file id; 0: not found
    InstanceTable instances;
    int last_instance = 0;  // the id of the run's latest instance
    int64_t ended = 0;      // instances the teardowns ended, every run so far
};

RoomState<UbtState> g_ubt;
UbtState &st() { return *g_ubt; }

// Ends the instances still valid (counted) and forgets the files and names.
void forget() {
    UbtState &s = st();
    s.ended += static_cast<int64_t>(s.instances.size());
    s.instances.clear();
    s.files.clear();
    s.names.clear();
    s.last_instance = 0;
}

void ubt_begin_run(const RunSetup &) { forget(); }
void ubt_teardown() { forget(); }
int64_t ubt_counted() { return static_cast<int64_t>(st().instances.size()) + st().ended; }

// The file id of name, read at its first create; 0 when no model
// directory has it. A file that cannot be read or breaks a rule of the
// format ends the run.
int file_id_of(const char *name) {
    UbtState &s = st();
    auto it = s.names.find(std::string_view(name));
    if (it != s.names.end()) return it->second;
    const std::string path = data_file_find(name, ".task.json");
    int id = 0;
    if (!path.empty()) {
        std::string text, error;
        if (!read_file(path, text, error)) fatal({path + ": cannot read the task file (" + error + ")"});
        auto file = std::make_unique<UbtFile>();
        if (!ubt_file_read(text, path, *file, error)) fatal({error});
        s.files.push_back(std::move(file));
        id = static_cast<int>(s.files.size());
    }
    s.names.emplace(name, id);
    return id;
}

// The file of a handle the kernel made in this run, or NULL.
const UbtFile *file_of(int file_id, int instance_id) {
    const UbtState &s = st();
    if (file_id < 1 || file_id > static_cast<int>(s.files.size())) return nullptr;
    if (instance_id < 1 || instance_id > s.last_instance) return nullptr;
    return s.files[file_id - 1].get();
}

const UbtFileAction *action_of(const UbtT_Action &a) {
    const UbtFile *f = file_of(a.file_id, a.instance_id);
    if (!f || a.reserved != 0 || a.action_index < 0 || a.action_index >= static_cast<int>(f->actions.size()))
        return nullptr;
    return &f->actions[a.action_index];
}

// The record of a valid instance, or NULL.
Instance *live(const UbtT_Task &t) {
    Instance *in = st().instances.find(t.instance_id);
    return in && in->file == t.file_id ? in : nullptr;
}

void end_instance(Instance *in) { st().instances.erase(in); }

bool is_selector(int selector) { return selector == UbtC_Selector_Destination || selector == UbtC_Selector_Source; }

}  // namespace

size_t ubt_instance_slots() { return st().instances.slots(); }

const Room ubt_room = {"task instances", ubt_begin_run, ubt_teardown, ubt_counted, "leaked task instances"};

}  // namespace simk

using namespace simk;

extern "C" {

UbtT_Task ubt_task_create(const char *name) {
    if (!name) return {};
    const int file_id = file_id_of(name);
    if (file_id == 0) return {};
    UbtState &s = st();
    if (s.last_instance == std::numeric_limits<int>::max())
        fatal({"ubt_task_create: more than 2147483647 task instances in one run"});
    const int tiers = static_cast<int>(s.files[file_id - 1]->tiers.size());
    Instance &in = s.instances.insert(++s.last_instance);
    in.file = file_id;
    in.undone = tiers;
    if (tiers > 64) in.wide_marks = std::make_unique<uint64_t[]>((tiers + 63) / 64);
    return {file_id, in.id};
}

int ubt_task_valid(UbtT_Task task) { return live(task) ? 0 : -1; }

int ubt_task_release(UbtT_Task task) {
    Instance *in = live(task);
    if (!in) return -1;
    end_instance(in);
    return 0;
}

int ubt_task_state_set(UbtT_Task task, void *state) {
    Instance *in = live(task);
    if (!in) return -1;
    in->state = state;
    return 0;
}

void *ubt_task_state_get(UbtT_Task task) {
    const Instance *in = live(task);
    return in ? in->state : nullptr;
}

int ubt_task_tier_done(UbtT_Task task, int tier) {
    Instance *in = live(task);
    if (!in || tier < 0 || tier >= static_cast<int>(st().files[task.file_id - 1]->tiers.size())) return -1;
    if (in->mark(tier) && --in->undone == 0) end_instance(in);
    return 0;
}

int ubt_task_tier_count_get(UbtT_Task task) {
    const UbtFile *f = file_of(task.file_id, task.instance_id);
    return f ? static_cast<int>(f->tiers.size()) : -1;
}

const char *ubt_task_tier_name_get(UbtT_Task task, int tier) {
    const UbtFile *f = file_of(task.file_id, task.instance_id);
    if (!f || tier < 0 || tier >= static_cast<int>(f->tiers.size())) return nullptr;
    return f->tiers[tier].c_str();
}

int ubt_task_tier_index_get(UbtT_Task task, const char *name) {
    const UbtFile *f = file_of(task.file_id, task.instance_id);
    if (!f || !name) return -1;
    for (size_t i = 0; i < f->tiers.size(); ++i)
        if (f->tiers[i] == name) return static_cast<int>(i);
    return -1;
}

UbtT_Action ubt_task_first_action_get(UbtT_Task task) {
    const UbtFile *f = file_of(task.file_id, task.instance_id);
    if (!f) return {};
    return {task.file_id, task.instance_id, f->first, 0};
}

int ubt_action_valid(UbtT_Action action) { return action_of(action) ? 0 : -1; }

UbtT_Task ubt_action_task_get(UbtT_Action action) {
    if (!action_of(action)) return {};
    return {action.file_id, action.instance_id};
}

int ubt_action_type_get(UbtT_Action action) {
    const UbtFileAction *a = action_of(action);
    return a ? a->type : -1;
}

int ubt_action_tier_get(UbtT_Action action, int selector) {
    const UbtFileAction *a = action_of(action);
    return a && is_selector(selector) ? a->tier[selector] : -1;
}

int ubt_action_conn_index_get(UbtT_Action action) {
    const UbtFileAction *a = action_of(action);
    return a ? a->connection : -1;
}

int ubt_action_msg_size_get(UbtT_Action action) {
    const UbtFileAction *a = action_of(action);
    return a ? a->bytes : -1;
}

double ubt_action_appl_delay_get(UbtT_Action action) {
    const UbtFileAction *a = action_of(action);
    return a ? a->seconds : -1.0;
}

int ubt_action_child_count_get(UbtT_Action action, int selector) {
    const UbtFileAction *a = action_of(action);
    return a && is_selector(selector) ? a->child_count[selector] : -1;
}

UbtT_Action ubt_action_child_get(UbtT_Action action, int selector, int i) {
    const UbtFileAction *a = action_of(action);
    if (!a || !is_selector(selector) || i < 0 || i >= a->child_count[selector]) return {};
    const int child = st().files[action.file_id - 1]->dependents[a->child_start[selector] + i];
    return {action.file_id, action.instance_id, child, 0};
}

}  // extern "C"
