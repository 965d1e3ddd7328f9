// json_read.cpp: the strict JSON parser and the whole-file read that the
// kernel's readers share (json_read.h).
#include "json_read.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_set>
#include <utility>
#include <vector>

namespace simk {

namespace {

using Json = nlohmann::ordered_json;

// Builds the document from the parser's events (the library's own builder
// keeps only the last of two equal keys; this one refuses the second).
class DocBuilder {
  public:
    explicit DocBuilder(Json &root) : root_(root) {}

    std::string duplicate;  // a key given twice in one object
    size_t error_byte = 0;  // syntax error: where and why
    std::string error_what;

    bool null() { return add(nullptr) != nullptr; }
    bool boolean(bool v) { return add(v) != nullptr; }
    bool number_integer(Json::number_integer_t v) { return add(v) != nullptr; }
    bool number_unsigned(Json::number_unsigned_t v) { return add(v) != nullptr; }
    bool number_float(Json::number_float_t v, const Json::string_t &) { return add(v) != nullptr; }
    bool string(Json::string_t &v) { return add(std::move(v)) != nullptr; }
    bool binary(Json::binary_t &) { return false; }
    bool start_object(size_t) {
        keys_.emplace_back();
        return open(Json::object());
    }
    bool end_object() {
        keys_.pop_back();
        open_.pop_back();
        return true;
    }
    bool start_array(size_t) { return open(Json::array()); }
    bool end_array() {
        open_.pop_back();
        return true;
    }
    bool key(Json::string_t &k) {
        if (!keys_.back().insert(k).second) {
            duplicate = k;
            return false;
        }
        key_ = k;
        return true;
    }
    bool parse_error(size_t byte, const std::string &, const Json::exception &e) {
        error_byte = byte;
        error_what = e.what();
        return false;
    }

  private:
    Json &root_;
    std::vector<Json *> open_;  // the open objects and lists, innermost last
    std::vector<std::unordered_set<std::string>> keys_;
    std::string key_;

    Json *add(Json v) {
        if (open_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Json &c = *open_.back();
        if (c.is_array()) {
            c.push_back(std::move(v));
            return &c.back();
        }
        Json &slot = c[key_];
        slot = std::move(v);
        return &slot;
    }
    bool open(Json v) {
        open_.push_back(add(std::move(v)));
        return true;
    }
};

// The line and column of a byte offset (1-based).
std::pair<size_t, size_t> line_column(const std::string &text, size_t byte) {
    const size_t end = std::min(byte > 0 ? byte - 1 : 0, text.size());
    size_t line = 1, column = 1;
    for (size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {line, column};
}

}  // namespace

bool json_parse(const std::string &text, const std::string &file, Json &doc, std::string &error) {
    doc = Json();
    DocBuilder builder(doc);
    if (Json::sax_parse(text, &builder)) return true;
    doc = Json();
    if (!builder.duplicate.empty()) {
        error = file + ": key \"" + builder.duplicate + "\" given twice in one object";
        return false;
    }
    auto [line, column] = line_column(text, builder.error_byte);
    std::string reason = builder.error_what;
    size_t colon = reason.find(": ", reason.find("column"));
    if (colon != std::string::npos) reason = reason.substr(colon + 2);
    if (reason.rfind("[json.exception.", 0) == 0 && reason.find("] ") != std::string::npos)
        reason = reason.substr(reason.find("] ") + 2);  // a number out of range: no position in the text
    error = file + ": JSON syntax error at line " + std::to_string(line) + ", column " + std::to_string(column) +
            " (byte " + std::to_string(builder.error_byte) + "): " + reason;
    return false;
}

bool read_file(const std::string &path, std::string &text, std::string &why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = std::strerror(errno);
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) {
        why = "read error";
        return false;
    }
    text = ss.str();
    return true;
}

}  // namespace simk
