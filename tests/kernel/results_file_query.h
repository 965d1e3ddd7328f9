// results_file_query.h: reading a run's results file back in tests.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kt {

using ResultRows = std::vector<std::vector<std::string>>;

// A results file path of this test process for the tag (the caller removes
// the file).
inline std::string results_file_path(const std::string &tag) {
    return (std::filesystem::temp_directory_path() / ("pmsim-" + tag + "-" + std::to_string(getpid()) + ".sqlite"))
        .string();
}

// Every row of a query on the results file at path, each column as text
// ("NULL" for NULL); an unreadable file or a bad query fails the test.
inline ResultRows results_query(const std::string &path, const std::string &sql) {
    sqlite3 *db = nullptr;
    ResultRows rows;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path;
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    } else {
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const unsigned char *t = sqlite3_column_text(st, c);
                row.push_back(t ? reinterpret_cast<const char *>(t) : "NULL");
            }
            rows.push_back(row);
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

}  // namespace kt
