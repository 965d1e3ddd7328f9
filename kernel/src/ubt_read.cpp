// ubt_read.cpp: the task-file reader (ubt.h).
//
// One pass over the actions in file order checks each one's own keys and
// values; a second resolves the dependents' names, then "first"; a depth-
// first walk refuses a cycle of dependents. The first broken rule ends the
// reading with a message naming the file, the entry (tiers[i], or
// actions[i] with the action's name) and the key, as the scenario reader's
// errors do.
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json_read.h"
#include "ubt.h"

namespace simk {

const char *const kUbtActionTypes[6] = {"open", "close", "send", "wait", "final response", "done"};

namespace {

using Json = nlohmann::ordered_json;

constexpr int kOpen = 0, kClose = 1, kSend = 2, kWait = 3;
constexpr int kMaxBytes = 268435455;  // bytes x 8 fits a 32-bit integer
constexpr int kMaxConnection = 2147483647;

// The keys of the file and of an action, and the names of the lists by selector.
const char *const kTopKeys[] = {"description", "tiers", "first", "actions"};
const char *const kActionKeys[] = {"name",  "type",    "source",    "destination",   "connection",
                                   "bytes", "seconds", "at source", "at destination"};
const char *const kListKeys[2] = {"at destination", "at source"};

struct ReadError {
    std::string message;
};

std::string in_quotes(const std::string &s) { return "\"" + s + "\""; }

// A short rendering of a JSON value for messages.
std::string shown(const Json &j) {
    std::string s = j.dump();
    return s.size() > 60 ? s.substr(0, 57) + "..." : s;
}

// Where a fault lies: the file, and the entry in it ("" for the top).
struct Entry {
    const std::string &file;
    std::string entry;

    [[noreturn]] void fail(const std::string &what) const {
        throw ReadError{file + ": " + (entry.empty() ? "" : entry + ": ") + what};
    }
    [[noreturn]] void fail(const char *key, const std::string &what) const { fail(in_quotes(key) + ": " + what); }
};

const Json *member(const Json &obj, const char *key) {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

template <size_t N>
void check_keys(const Json &obj, const char *const (&known)[N], const Entry &at) {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        bool found = false;
        for (const char *k : known) found = found || it.key() == k;
        if (!found) at.fail("unknown key " + in_quotes(it.key()));
    }
}

// The list under key: missing, not a list or empty is refused.
const Json &nonempty_list(const Json &top, const char *key, const Entry &at, const char *why) {
    const Json *j = member(top, key);
    if (!j) at.fail(key, "missing");
    if (!j->is_array()) at.fail(key, "expected a list, got " + shown(*j));
    if (j->empty()) at.fail(key, std::string("empty (") + why + ")");
    return *j;
}

std::string text_of(const Json &j, const char *key, const Entry &at) {
    if (!j.is_string()) at.fail(key, "expected a string, got " + shown(j));
    return j.get<std::string>();
}

// An integer from low to high: a JSON integer, not a number with a
// fraction or an exponent.
int integer_of(const Json &j, const char *key, int64_t low, int64_t high, const Entry &at) {
    if (!j.is_number_integer()) at.fail(key, "expected an integer, got " + shown(j));
    const bool fits = j.is_number_unsigned() ? j.get<uint64_t>() <= static_cast<uint64_t>(high) &&
                                                   static_cast<int64_t>(j.get<uint64_t>()) >= low
                                             : j.get<int64_t>() >= low && j.get<int64_t>() <= high;
    if (!fits)
        at.fail(key, shown(j) + " is out of range (an integer from " + std::to_string(low) + " to " +
                         std::to_string(high) + " expected)");
    return static_cast<int>(j.get<int64_t>());
}

class Reader {
  public:
    Reader(const std::string &path, UbtFile &out) : path_(path), out_(out) {}

    void read(const std::string &text) {
        Json top;
        std::string error;
        if (!json_parse(text, path_, top, error)) throw ReadError{error};
        const Entry at{path_, ""};
        if (!top.is_object()) at.fail("task file: expected an object, got " + shown(top));
        check_keys(top, kTopKeys, at);
        if (const Json *d = member(top, "description")) text_of(*d, "description", at);
        read_tiers(nonempty_list(top, "tiers", at, "a task has at least one tier"));
        const Json &actions = nonempty_list(top, "actions", at, "a task has at least one action");
        for (size_t i = 0; i < actions.size(); ++i) read_action(actions[i], i);
        for (size_t i = 0; i < actions.size(); ++i) resolve_dependents(i);
        out_.first = 0;
        if (const Json *f = member(top, "first")) out_.first = action_named(text_of(*f, "first", at), "first", at);
        refuse_cycles();
    }

  private:
    const std::string &path_;
    UbtFile &out_;
    std::unordered_map<std::string, int> tier_index_;
    std::unordered_map<std::string, int> action_index_;
    std::vector<std::string> action_names_;
    std::vector<std::string> entries_;                                 // by action: "actions[i] "name""
    std::vector<std::array<std::vector<std::string>, 2>> dependents_;  // by action and selector: the names listed

    // One action on the cycle walk's path.
    struct Step {
        int action;
        int next;  // the next link to follow: the source list's, then the destination list's
    };

    Entry action_entry(size_t i) const { return {path_, entries_[i]}; }

    void read_tiers(const Json &tiers) {
        for (size_t i = 0; i < tiers.size(); ++i) {
            const Entry at{path_, "tiers[" + std::to_string(i) + "]"};
            if (!tiers[i].is_string()) at.fail("expected a string, got " + shown(tiers[i]));
            const std::string name = tiers[i].get<std::string>();
            if (name.empty()) at.fail("empty name");
            auto [it, added] = tier_index_.emplace(name, static_cast<int>(i));
            if (!added) at.fail(in_quotes(name) + " named twice (also tiers[" + std::to_string(it->second) + "])");
            out_.tiers.push_back(name);
        }
    }

    int tier_of(const Json &a, const char *key, const Entry &at) {
        const Json *j = member(a, key);
        if (!j) at.fail(key, "missing");
        const std::string name = text_of(*j, key, at);
        auto it = tier_index_.find(name);
        if (it == tier_index_.end()) at.fail(key, "unknown tier " + in_quotes(name));
        return it->second;
    }

    // The value under key, which actions of the type have (required) or
    // have not (refused); NULL when they have not.
    static const Json *typed_member(const Json &a, const char *key, bool has, const std::string &kind, const Entry &at,
                                    const std::string &when_missing, const char *when_refused) {
        const Json *j = member(a, key);
        if (has && !j) at.fail(key, "missing (" + when_missing + ")");
        if (!has && j) at.fail(key, "not allowed on " + kind + " (" + when_refused + ")");
        return j;
    }

    void read_action(const Json &a, size_t i) {
        std::string segment = "actions[" + std::to_string(i) + "]";
        const Json *n = a.is_object() ? member(a, "name") : nullptr;
        if (n && n->is_string() && !n->get<std::string>().empty()) segment += " " + in_quotes(n->get<std::string>());
        entries_.push_back(segment);
        const Entry at{path_, segment};
        if (!a.is_object()) at.fail("expected an object, got " + shown(a));
        check_keys(a, kActionKeys, at);

        if (!n) at.fail("name", "missing");
        const std::string name = text_of(*n, "name", at);
        if (name.empty()) at.fail("name", "empty");
        auto [it, added] = action_index_.emplace(name, static_cast<int>(i));
        if (!added) at.fail("name", in_quotes(name) + " named twice (also " + entries_[it->second] + ")");
        action_names_.push_back(name);

        UbtFileAction act{};
        const Json *t = member(a, "type");
        if (!t) at.fail("type", "missing");
        const std::string type = text_of(*t, "type", at);
        act.type = -1;
        for (int k = 0; k < 6; ++k)
            if (type == kUbtActionTypes[k]) act.type = k;
        if (act.type < 0)
            at.fail("type", "unknown type " + in_quotes(type) +
                                " (types: \"open\", \"close\", \"send\", \"wait\", \"final response\", \"done\")");
        act.tier[kUbtSource] = tier_of(a, "source", at);
        act.tier[kUbtDestination] = tier_of(a, "destination", at);

        const bool connected = act.type == kOpen || act.type == kClose || act.type == kSend;
        const std::string kind = std::string(act.type == kOpen ? "an " : "a ") + kUbtActionTypes[act.type] + " action";
        act.connection = -1;
        if (const Json *c = typed_member(a, "connection", connected, kind, at, kind + " names its connection",
                                         "only open, close and send actions have one"))
            act.connection = integer_of(*c, "connection", 0, kMaxConnection, at);
        if (connected && act.tier[kUbtSource] == act.tier[kUbtDestination])
            at.fail("destination", in_quotes(out_.tiers[act.tier[kUbtSource]]) + " is the source tier too (" + kind +
                                       " joins two different tiers)");
        if (const Json *b = typed_member(a, "bytes", act.type == kSend, kind, at, "a send action gives its size",
                                         "only a send action has bytes"))
            act.bytes = integer_of(*b, "bytes", 1, kMaxBytes, at);
        if (const Json *s = typed_member(a, "seconds", act.type == kWait, kind, at, "a wait action gives its time",
                                         "only a wait action has seconds")) {
            if (!s->is_number()) at.fail("seconds", "expected a number, got " + shown(*s));
            act.seconds = s->get<double>();
            if (!(act.seconds >= 0.0)) at.fail("seconds", shown(*s) + " is out of range (a number from 0 expected)");
        }

        dependents_.emplace_back();
        for (int sel : {kUbtSource, kUbtDestination}) {
            const char *key = kListKeys[sel];
            const Json *list = member(a, key);
            if (!list) continue;
            if (!list->is_array()) at.fail(key, "expected a list of action names, got " + shown(*list));
            for (const Json &d : *list) {
                if (!d.is_string()) at.fail(key, "expected a list of action names, got " + shown(*list));
                dependents_[i][sel].push_back(d.get<std::string>());
            }
        }
        out_.actions.push_back(act);
    }

    int action_named(const std::string &name, const char *key, const Entry &at) const {
        auto it = action_index_.find(name);
        if (it == action_index_.end()) at.fail(key, "unknown action " + in_quotes(name));
        return it->second;
    }

    void resolve_dependents(size_t i) {
        const Entry at = action_entry(i);
        UbtFileAction &act = out_.actions[i];
        for (int sel : {kUbtSource, kUbtDestination}) {
            const char *key = kListKeys[sel];
            act.child_start[sel] = static_cast<int>(out_.dependents.size());
            act.child_count[sel] = static_cast<int>(dependents_[i][sel].size());
            for (const std::string &name : dependents_[i][sel]) {
                const int d = action_named(name, key, at);
                for (int k = act.child_start[sel]; k < static_cast<int>(out_.dependents.size()); ++k)
                    if (out_.dependents[k] == d) at.fail(key, in_quotes(name) + " listed twice");
                out_.dependents.push_back(d);
            }
        }
    }

    // Depth first from every action in file order (iterative: a chain of
    // any length fits). A link back to an action on the walk's path closes
    // a cycle, which the message shows from that action on.
    void refuse_cycles() const {
        const size_t n = out_.actions.size();
        enum : char { kNew, kOnPath, kDone };
        std::vector<char> mark(n, kNew);
        std::vector<Step> path;
        for (size_t root = 0; root < n; ++root) {
            if (mark[root] != kNew) continue;
            path.push_back({static_cast<int>(root), 0});
            mark[root] = kOnPath;
            while (!path.empty()) {
                Step &step = path.back();
                const UbtFileAction &act = out_.actions[step.action];
                const int from_source = act.child_count[kUbtSource];
                const int links = from_source + act.child_count[kUbtDestination];
                if (step.next == links) {
                    mark[step.action] = kDone;
                    path.pop_back();
                    continue;
                }
                const int sel = step.next < from_source ? kUbtSource : kUbtDestination;
                const int pos = sel == kUbtSource ? step.next : step.next - from_source;
                const int to = out_.dependents[act.child_start[sel] + pos];
                ++step.next;
                if (mark[to] == kOnPath) cycle(path, to, sel);
                if (mark[to] == kNew) {
                    mark[to] = kOnPath;
                    path.push_back({to, 0});
                }
            }
        }
    }

    // Ends the reading: the link of list sel from the last action of path
    // leads back to `to`, which is on the path. A long cycle is shown by
    // its first and last actions and its length.
    [[noreturn]] void cycle(const std::vector<Step> &path, int to, int sel) const {
        constexpr size_t kShownEnds = 5;
        size_t from = 0;
        while (path[from].action != to) ++from;
        const size_t length = path.size() - from;
        std::string shown_cycle;
        for (size_t k = from; k < path.size(); ++k) {
            if (length > 2 * kShownEnds + 2 && k == from + kShownEnds) {
                shown_cycle += "... -> ";
                k = path.size() - kShownEnds;
            }
            shown_cycle += action_names_[path[k].action] + " -> ";
        }
        shown_cycle += action_names_[to];
        if (length > 2 * kShownEnds + 2) shown_cycle += " (" + std::to_string(length) + " actions)";
        action_entry(path.back().action).fail(kListKeys[sel], "cycle " + shown_cycle);
    }
};

}  // namespace

bool ubt_file_read(const std::string &text, const std::string &path, UbtFile &out, std::string &error) {
    out = UbtFile{};
    try {
        Reader(path, out).read(text);
        return true;
    } catch (const ReadError &e) {
        error = e.message;
        out = UbtFile{};
        return false;
    }
}

}  // namespace simk
