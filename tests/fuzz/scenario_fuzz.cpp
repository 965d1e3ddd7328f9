// Fuzz target for the scenario reader: any input must end in a loaded
// database or in an error message, without a crash, a sanitizer report or
// a leak, and a failed load must leave the database empty.
//
// The input is a scenario text; what follows a NUL byte (which no scenario
// holds) is a list of command-line settings NAME=VALUE, one a line, so the
// settings' conversions are fuzzed too.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "objdb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    // Include files are read from the file system: an input naming a device
    // or a kernel file (an endless /dev/zero) tests the machine, not the
    // reader.
    for (const char *dir : {"/dev", "/proc", "/sys"})
        if (input.find(dir) != std::string::npos) return -1;
    const size_t nul = input.find('\0');
    const std::string text = input.substr(0, nul);
    std::vector<std::pair<std::string, std::string>> sets;
    if (nul != std::string::npos) {
        for (size_t pos = nul + 1; pos <= input.size();) {
            size_t end = input.find('\n', pos);
            if (end == std::string::npos) end = input.size();
            const std::string line = input.substr(pos, end - pos);
            const size_t eq = line.find('=');
            if (eq != std::string::npos) sets.emplace_back(line.substr(0, eq), line.substr(eq + 1));
            pos = end + 1;
        }
    }
    std::string error;
    const bool ok = simk::scenario_load_text(text, "fuzz/input.json", sets, error);
    const simk::ObjDb &db = simk::objdb();
    if (!ok && (error.empty() || !db.objects.empty() || !db.sim_attrs.empty())) std::abort();
    if (ok && db.objects.empty()) std::abort();
    simk::objdb() = simk::ObjDb{};
    return 0;
}
