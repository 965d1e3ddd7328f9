// files.cpp: the run's model directories and the data files read from them.
//
// A data file "<name>.gdf" is looked for in each model directory in order;
// the first directory that has it wins. The name must be a plain file name
// (no '/', no ".."), so a model can never read a file from outside the model
// directories. Empty directory entries are skipped. Task files
// ("<name>.task.json", ubt.cpp) are found by the same rule.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kcore.h"
#include "room.h"
#include "util.h"

namespace simk {
namespace {

constexpr int kEnvKindList = 1;

// The directories and the list of their names that prg_env_attr_value_get
// hands out (kernel-owned, rebuilt by every env_set_mod_dirs).
struct ModDirs {
    std::vector<std::string> dirs;
    PrgT_List list{};
};

RoomState<ModDirs> g_mod_dirs;
ModDirs &mod_dirs() { return *g_mod_dirs; }

bool plain_name(const char *name) { return name && *name && !std::strchr(name, '/') && !std::strstr(name, ".."); }

bool blank_or_comment(const std::string &line) {
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') continue;
        return c == '#';
    }
    return true;
}

// Returns a new list of new strings, the kept lines of the open file.
PrgT_List *read_lines(std::ifstream &in) {
    PrgT_List *lines = prim_prg_list_create();
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && line.back() == '\r') line.pop_back();
        if (blank_or_comment(line)) continue;
        prim_prg_list_insert(lines, prim_prg_mem_copy_create(line.c_str(), line.size() + 1), PRGC_LISTPOS_TAIL);
    }
    return lines;
}

}  // namespace

void env_set_mod_dirs(const std::vector<std::string> &dirs) {
    ModDirs &m = mod_dirs();
    m.dirs = dirs;
    prim_prg_list_init(&m.list);
    for (const std::string &d : m.dirs) prim_prg_list_insert(&m.list, const_cast<char *>(d.c_str()), PRGC_LISTPOS_TAIL);
}

std::string data_file_find(const char *name, const char *extension) {
    if (!plain_name(name)) return "";
    const std::string file = std::string(name) + extension;
    for (const std::string &dir : mod_dirs().dirs) {
        if (dir.empty()) continue;
        std::string path = dir + "/" + file;
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec)) return path;
    }
    return "";
}

namespace {
void files_begin_run(const RunSetup &setup) { env_set_mod_dirs(setup.mod_dirs); }
}  // namespace

const Room files_room = {"data files", files_begin_run, nullptr, nullptr, nullptr};

}  // namespace simk

extern "C" {

// kind 1, "mod_dirs": writes the kernel's PrgT_List* of const char* (valid
// until the next run starts) into *(PrgT_List **)out and answers -1. Every
// other attribute answers 0.
int prg_env_attr_value_get(int kind, const char *name, void *out) {
    if (kind != simk::kEnvKindList || !name || !out || std::strcmp(name, "mod_dirs") != 0) return 0;
    *static_cast<PrgT_List **>(out) = &simk::mod_dirs().list;
    return -1;
}

// Returns a new list of new strings: the file's lines without their line
// ends, blank lines and comment lines ('#' first after blanks) removed; NULL
// when the name is not a plain file name or no model directory has the file.
PrgT_List *prim_prg_gdf_read(const char *name) {
    if (!simk::plain_name(name)) return nullptr;
    const std::string file = std::string(name) + ".gdf";
    for (const std::string &dir : simk::mod_dirs().dirs) {
        if (dir.empty()) continue;
        const std::string path = dir + "/" + file;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) continue;
        std::ifstream in(path, std::ios::binary);
        if (in) return simk::read_lines(in);
    }
    return nullptr;
}

}  // extern "C"
