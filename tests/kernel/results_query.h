// Reading a results file back in tests: every row of a query, each column
// as text ("NULL" for NULL).
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace kt {

inline std::vector<std::vector<std::string>> results_query(const std::string &path, const std::string &sql) {
    sqlite3 *db = nullptr;
    std::vector<std::vector<std::string>> rows;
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

// The values of the statistic of that id (text, as the file holds it), in
// write order: a run with every value kept.
inline std::vector<double> results_stat_values(const std::string &path, const std::string &stat_id) {
    std::vector<double> out;
    for (const auto &row :
         results_query(path, "SELECT value FROM stat_value WHERE stat_id = " + stat_id + " ORDER BY rowid"))
        out.push_back(std::stod(row[0]));
    return out;
}

}  // namespace kt
