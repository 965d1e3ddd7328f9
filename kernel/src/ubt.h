// ubt.h: task files, as the task-characterisation operations hold them.
//
// A task file (docs/task-files.md) is read once per run into a UbtFile: its
// tiers by index and its actions by position, each action with its two
// lists of dependents. The reader (ubt_read.cpp) checks every rule of the
// format, so the operations (ubt.cpp) answer from a UbtFile without checks
// of their own. The reader needs no run: the tests and the fuzz target
// call it on a text.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace simk {

// Selectors of an action's two ends (and of its two lists of dependents).
constexpr int kUbtDestination = 0;
constexpr int kUbtSource = 1;

struct UbtFileAction {
    int type;            // 0 open .. 5 done, as the names of kUbtActionTypes
    int tier[2];         // by selector: the destination's and the source's tier index
    int connection;      // open, close and send; -1 for the other types
    int bytes;           // send; 0 for the other types
    double seconds;      // wait; 0.0 for the other types
    int child_start[2];  // by selector: where the list begins in UbtFile::dependents
    int child_count[2];  // by selector: its length
};

struct UbtFile {
    std::vector<std::string> tiers;
    std::vector<UbtFileAction> actions;
    std::vector<int> dependents;  // action indexes of every list, one after the other
    int first = 0;                // the action where replay starts
};

// The action types' names in a task file, by type.
extern const char *const kUbtActionTypes[6];

// Reads a task file's text; `path` names the file in messages. True with
// the checked task in out, or false with one message in error, in the
// scenario reader's form ("<path>: <entry>: <key>: <reason>").
bool ubt_file_read(const std::string &text, const std::string &path, UbtFile &out, std::string &error);

// The records the table of live instances holds room for (the tests check
// that it follows the instances alive).
size_t ubt_instance_slots();

}  // namespace simk
