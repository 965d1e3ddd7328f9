// json_read.h: reading JSON files, shared by the scenario reader
// (scenario.cpp) and the task-file reader (ubt_read.cpp).
//
// The parser is strict where the library's own document builder is not: a
// key given twice in one object is an error, not a silent replacement. Its
// messages begin with the file's name, as every reader error does.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace simk {

// Parses text, read from `file`, into doc: true, or false with one message
// in error: "<file>: JSON syntax error at line L, column C (byte B): why"
// or "<file>: key "k" given twice in one object".
bool json_parse(const std::string &text, const std::string &file, nlohmann::ordered_json &doc, std::string &error);

// Reads the whole file at path into text: true, or false with the reason
// (the system's text of the error) in why.
bool read_file(const std::string &path, std::string &text, std::string &why);

}  // namespace simk
