// loader.cpp: opening a model library and finding process models and
// procedures in it by name.
//
// A library is opened once per process and kept: formats it defines and the
// entry points found in it stay valid for every later run. A run may use
// several libraries: a model or procedure is taken from the first that has
// it. After opening,
// the kernel calls the library's optional "sim_library_register" (it defines
// the library's packet and ICI formats); before every run it calls the
// optional "sim_library_reset" (it restores the library's per-simulation
// globals).
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>

#include "core_internal.h"

namespace simk {

namespace {
std::map<std::string, std::unique_ptr<Library>> &libraries() {
    static std::map<std::string, std::unique_ptr<Library>> libs;
    return libs;
}
}  // namespace

std::string library_resolve(const std::string &name, const std::vector<std::string> &dirs) {
    namespace fs = std::filesystem;
    if (name.find('/') != std::string::npos) return fs::exists(name) ? fs::absolute(name).string() : "";
    for (const auto &d : dirs) {
        for (const std::string &file : {"lib" + name + ".so", name + ".so", name}) {
            fs::path p = fs::path(d) / file;
            if (fs::exists(p)) return fs::absolute(p).string();
        }
    }
    return "";
}

Library *library_open(const std::string &path, std::string &error) {
    auto &libs = libraries();
    auto it = libs.find(path);
    if (it != libs.end()) return it->second.get();
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *msg = dlerror();
        error = "cannot load model library " + path + ": " + (msg ? msg : "unknown error");
        return nullptr;
    }
    auto lib = std::make_unique<Library>();
    lib->path = path;
    lib->handle = handle;
    Library *raw = lib.get();
    libs.emplace(path, std::move(lib));
    if (auto reg = reinterpret_cast<void (*)(void)>(dlsym(handle, "sim_library_register"))) {
        try {
            reg();
        } catch (const SimEnd &e) {
            error = "model library " + path + " failed to register its formats:";
            for (const auto &l : e.lines) error += "\n  " + l;
            libs.erase(path);
            return nullptr;
        }
    }
    return raw;
}

void *library_symbol(Library *lib, const std::string &name) {
    if (!lib) return nullptr;
    auto it = lib->symbols.find(name);
    if (it != lib->symbols.end()) return it->second;
    void *sym = dlsym(lib->handle, name.c_str());
    lib->symbols.emplace(name, sym);
    return sym;
}

// Finds the entry points of a model; ends the run naming the model and the
// symbol when one of the five required is missing ("<model>_release" may
// be). NULL for a model not in the library.
const ModelEntry *library_model(Library *lib, const std::string &name) {
    if (!lib) return nullptr;
    auto it = lib->models.find(name);
    if (it != lib->models.end()) return &it->second;
    void *fsm = library_symbol(lib, name);
    if (!fsm) return nullptr;
    ModelEntry m;
    m.name = name;
    m.fsm = reinterpret_cast<void (*)(void)>(fsm);
    auto need = [&](const char *suffix) {
        void *s = library_symbol(lib, name + suffix);
        if (!s)
            fatal({"Process model \"" + name + "\" is incomplete in the model library " + lib->path + ".",
                   "The library has no entry point \"" + name + suffix + "\"."});
        return s;
    };
    m.init = reinterpret_cast<int (*)(void **)>(need("_init"));
    m.diag = reinterpret_cast<void (*)(void)>(need("_diag"));
    m.terminate = reinterpret_cast<void (*)(void)>(need("_terminate"));
    m.svar = reinterpret_cast<void (*)(void *, const char *, void **)>(need("_svar"));
    m.release = reinterpret_cast<void (*)(void)>(library_symbol(lib, name + "_release"));
    return &lib->models.emplace(name, std::move(m)).first->second;
}

const ModelEntry *run_model(const std::string &name) {
    std::string paths;
    for (Library *lib : run_state().libs) {
        if (const ModelEntry *m = library_model(lib, name)) return m;
        paths += (paths.empty() ? "" : ", ") + lib->path;
    }
    fatal({"Process model \"" + name + "\" is not in the model libraries (" + paths + ").",
           "No library has an entry point \"" + name + "\"."});
}

void *run_symbol(const std::string &name) {
    for (Library *lib : run_state().libs)
        if (void *sym = library_symbol(lib, name)) return sym;
    return nullptr;
}

}  // namespace simk
