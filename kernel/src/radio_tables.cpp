// radio_tables.cpp: the modulation and antenna-pattern tables that the
// radio pipeline's stages read (prim_tbl_*), part of the radio room.
//
// Modulations are built in and live for the process: a name always gives
// the same pointer, so stages may compare pointers. Antenna patterns are
// read from "<name>.gdf" in the run's model directories the first time a
// run asks for them (the radio room asks for every pattern a transceiver
// names when the run begins) and kept for the run; the next run forgets
// them, since its model directories may hold other files.
//
// A pattern is a regular grid of gains (dB) over phi, the angle from the
// pattern's axis (0 to 180 degrees), and theta, the azimuth (-180 to 180):
// every pair of a phi and a theta value appears exactly once. A gain
// between grid points is interpolated linearly along both axes; the cost is
// two binary searches over the axes.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kcore.h"
#include "radio.h"
#include "room.h"

namespace simk {
namespace {

struct Modulation {
    const char *name;
    double (*ber)(double x);  // x = 10^(snr_db / 10); NULL: no errors at any ratio
};

double ber_psk(double x) { return 0.5 * std::erfc(std::sqrt(x)); }
double ber_dpsk(double x) { return 0.5 * std::exp(-x); }

const Modulation kModulations[] = {
    {"bpsk", ber_psk},
    {"qpsk", ber_psk},
    {"dpsk", ber_dpsk},
    {"none", nullptr},
};

struct Pattern {
    std::string name;
    std::vector<double> phi, theta;  // the grid's axes, ascending
    std::vector<double> gain;        // gain[i * theta.size() + j] at (phi[i], theta[j])
};

struct PatternState {
    std::map<std::string, std::unique_ptr<Pattern>, std::less<>> by_name;
    std::vector<const Pattern *> all;  // to check pointers handed in (a run has a few)
};

RoomState<PatternState> g_patterns;

const Modulation *modulation_of(const void *p) {
    for (const Modulation &m : kModulations)
        if (p == &m) return &m;
    return nullptr;
}

const Pattern *pattern_of(const void *p) {
    for (const Pattern *pat : g_patterns->all)
        if (p == pat) return pat;
    return nullptr;
}

[[noreturn]] void malformed(const std::string &name, size_t line, const std::string &what) {
    fatal({"Antenna pattern \"" + name + "\": the file " + name + ".gdf is malformed" +
               (line ? " (data line " + std::to_string(line) + ", comments and blank lines not counted)"
                     : std::string()) +
               ": " + what + ".",
           "A pattern file holds lines \"phi theta gain\" (degrees, degrees, dB) on a regular grid of phi 0 to 180",
           "and theta -180 to 180."});
}

// Parses "phi theta gain"; false when the line is not three numbers.
bool parse_point(const char *text, double out[3]) {
    const char *p = text;
    for (int k = 0; k < 3; ++k) {
        char *end = nullptr;
        errno = 0;
        out[k] = std::strtod(p, &end);
        if (end == p || errno == ERANGE || !std::isfinite(out[k])) return false;
        p = end;
    }
    while (*p == ' ' || *p == '\t') ++p;
    return *p == '\0';
}

// Sorted distinct values.
std::vector<double> axis_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

size_t index_in(const std::vector<double> &axis, double x) {
    return static_cast<size_t>(std::lower_bound(axis.begin(), axis.end(), x) - axis.begin());
}

// Returns a new pattern read from the lines of its file (consumes them);
// a malformed file ends the run.
std::unique_ptr<Pattern> pattern_read(const std::string &name, PrgT_List *lines) {
    std::vector<double> points;
    const int n = prim_prg_list_size(lines);
    std::string fault;
    size_t fault_line = 0;
    for (int i = 0; i < n && fault.empty(); ++i) {
        double pt[3];
        const char *text = static_cast<const char *>(prim_prg_list_access(lines, i));
        if (parse_point(text, pt)) {
            points.insert(points.end(), pt, pt + 3);
        } else {
            fault = "expected three numbers \"phi theta gain\", got \"" + std::string(text) + "\"";
            fault_line = static_cast<size_t>(i) + 1;
        }
    }
    prim_prg_list_free(lines);
    prim_prg_list_destroy(lines);
    if (!fault.empty()) malformed(name, fault_line, fault);

    auto pat = std::make_unique<Pattern>();
    pat->name = name;
    std::vector<double> phis, thetas;
    for (size_t k = 0; k < points.size(); k += 3) phis.push_back(points[k]), thetas.push_back(points[k + 1]);
    pat->phi = axis_of(phis);
    pat->theta = axis_of(thetas);
    if (pat->phi.size() < 2 || pat->phi.front() != 0.0 || pat->phi.back() != 180.0)
        malformed(name, 0, "phi must run from 0 to 180 over at least two values");
    if (pat->theta.size() < 2 || pat->theta.front() != -180.0 || pat->theta.back() != 180.0)
        malformed(name, 0, "theta must run from -180 to 180 over at least two values");
    const size_t cols = pat->theta.size();
    pat->gain.assign(pat->phi.size() * cols, 0.0);
    std::vector<char> seen(pat->gain.size(), 0);
    for (size_t k = 0; k < points.size(); k += 3) {
        const size_t cell = index_in(pat->phi, points[k]) * cols + index_in(pat->theta, points[k + 1]);
        if (seen[cell])
            malformed(name, k / 3 + 1,
                      "the grid point (" + std::to_string(points[k]) + ", " + std::to_string(points[k + 1]) +
                          ") is given twice");
        seen[cell] = 1;
        pat->gain[cell] = points[k + 2];
    }
    if (points.size() / 3 != pat->gain.size())
        malformed(name, 0,
                  "the grid of " + std::to_string(pat->phi.size()) + " phi and " + std::to_string(cols) +
                      " theta values needs " + std::to_string(pat->gain.size()) + " points, the file has " +
                      std::to_string(points.size() / 3));
    return pat;
}

// The cell of axis holding x (clamped to the axis) and x's share of the
// way from its lower to its upper grid value.
size_t cell_of(const std::vector<double> &axis, double x, double &frac) {
    x = std::min(std::max(x, axis.front()), axis.back());
    size_t i = static_cast<size_t>(std::upper_bound(axis.begin(), axis.end(), x) - axis.begin());
    i = i == 0 ? 0 : std::min(i - 1, axis.size() - 2);
    frac = (x - axis[i]) / (axis[i + 1] - axis[i]);
    return i;
}

double wrap_azimuth(double theta) {
    if (theta >= -180.0 && theta <= 180.0) return theta;
    double t = std::fmod(theta + 180.0, 360.0);
    if (t < 0.0) t += 360.0;
    return t - 180.0;
}

}  // namespace

void radio_tables_begin_run() {
    g_patterns->by_name.clear();
    g_patterns->all.clear();
}

std::string radio_modulation_names() {
    std::string s;
    for (const Modulation &m : kModulations) s += (s.empty() ? "" : ", ") + std::string(m.name);
    return s;
}

}  // namespace simk

using namespace simk;

const void *prim_tbl_mod_find(const char *name) {
    if (!name) return nullptr;
    for (const Modulation &m : kModulations)
        if (std::strcmp(m.name, name) == 0) return &m;
    return nullptr;
}

double prim_tbl_mod_ber(const void *modulation, double snr_db) {
    const Modulation *m = modulation_of(modulation);
    if (!m)
        fatal({"prim_tbl_mod_ber: the modulation is not a table of prim_tbl_mod_find" +
                   std::string(modulation ? "." : " (NULL)."),
               "The receiver's modulation is in slot 44 of the transmission data."});
    if (!m->ber) return 0.0;
    if (std::isnan(snr_db) || snr_db == -HUGE_VAL) return 0.5;
    if (snr_db == HUGE_VAL) return 0.0;
    return m->ber(std::pow(10.0, snr_db / 10.0));
}

const void *prim_tbl_pat_find(const char *name) {
    if (!name || !*name) return nullptr;
    PatternState &st = *g_patterns;
    auto it = st.by_name.find(name);
    if (it != st.by_name.end()) return it->second.get();
    PrgT_List *lines = prim_prg_gdf_read(name);
    if (!lines) return nullptr;
    std::unique_ptr<Pattern> pat = pattern_read(name, lines);
    const Pattern *p = pat.get();
    st.by_name.emplace(name, std::move(pat));
    st.all.push_back(p);
    return p;
}

double prim_tbl_pat_gain(const void *pattern, double angle_deg, double azimuth_deg) {
    const Pattern *pat = pattern_of(pattern);
    if (!pat)
        fatal({"prim_tbl_pat_gain: the pattern is not a table of prim_tbl_pat_find in this run" +
                   std::string(pattern ? "." : " (NULL)."),
               "The antenna patterns are in slots 57 and 60 of the transmission data (unset: none)."});
    if (std::isnan(angle_deg)) angle_deg = 0.0;
    if (std::isnan(azimuth_deg)) azimuth_deg = 0.0;
    double fp = 0.0, ft = 0.0;
    const size_t i = cell_of(pat->phi, angle_deg, fp);
    const size_t j = cell_of(pat->theta, wrap_azimuth(azimuth_deg), ft);
    const size_t cols = pat->theta.size();
    const double *g0 = &pat->gain[i * cols + j], *g1 = g0 + cols;
    const double lower = g0[0] + (g0[1] - g0[0]) * ft;
    const double upper = g1[0] + (g1[1] - g1[0]) * ft;
    return lower + (upper - lower) * fp;
}
