// log_text_expectations.h: the expected log texts of the log packages'
// golden tests, read from a file of "key<TAB>text" lines in tests/data
// (written from the message texts document by an extraction script, not by
// the packages), and the entry a writer must write with given values.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "results.h"

namespace mt {

// The text with its written escapes resolved: \n, \t, and \" and \\ for the
// character itself.
inline std::string log_text_unescape(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        switch (c) {
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

// The texts of an expectations file by key.
inline std::map<std::string, std::string> log_texts_read(const std::string &path) {
    std::map<std::string, std::string> texts;
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::string line;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        texts[line.substr(0, tab)] = log_text_unescape(line.substr(tab + 1));
    }
    return texts;
}

// The expected entry: the text of key with its %d, %s and %f conversions
// (also with a one-digit precision, "%.1f") replaced, in order, by the given values. An unknown key or a count
// mismatch is reported as a failure.
inline std::string log_text_filled(const std::map<std::string, std::string> &texts, const std::string &key,
                                   const std::vector<std::string> &values) {
    auto it = texts.find(key);
    if (it == texts.end()) {
        ADD_FAILURE() << "no expected text for " << key;
        return "";
    }
    const std::string &fmt = it->second;
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < fmt.size(); ++i) {
        size_t conv = i + 1;  // past an optional precision (".1")
        if (fmt[i] == '%' && conv + 1 < fmt.size() && fmt[conv] == '.' && isdigit((unsigned char)fmt[conv + 1]))
            conv += 2;
        if (fmt[i] == '%' && conv < fmt.size() && (fmt[conv] == 'd' || fmt[conv] == 's' || fmt[conv] == 'f')) {
            if (next < values.size())
                out += values[next];
            else
                ADD_FAILURE() << key << ": more conversions than values";
            ++next;
            i = conv;
        } else {
            out += fmt[i];
        }
    }
    if (next != values.size())
        ADD_FAILURE() << key << ": " << values.size() << " values for " << next << " conversions";
    return out;
}

// The log handle's record, or NULL for an invalid handle.
inline const simk::LogHandleRecord *log_handle_record(Loghandle h) {
    const auto &handles = simk::log_handles();
    if (h.log_id < 1 || static_cast<size_t>(h.log_id) > handles.size()) return nullptr;
    return &handles[h.log_id - 1];
}

// Runs body once, in the first invocation of a one-module simulation (the
// hook module `module`) with the given simulation attributes (JSON members).
inline simk::RunResult log_run_in_sim(const char *module, const std::function<void()> &body,
                                      const std::string &attributes = "") {
    tm_hooks()[module] = [body](TmHookCtx &c) {
        if (c.invocation == 0) body();
    };
    kt::Scenario s;
    s.module(module);
    s.extra_attributes = attributes;
    return kt::run(s);
}

}  // namespace mt
