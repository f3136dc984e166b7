#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw {

// A tiny owner of one SQLite connection: prepared statements with text and integer parameters
// (NULL for a missing text), closed with the object.
class BpSqliteDb {
 public:
  using Param = std::variant<std::monostate, std::string, long long>;
  using Row = std::vector<std::optional<std::string>>;  // NULL columns as none

  BpSqliteDb() = default;
  ~BpSqliteDb();
  BpSqliteDb(const BpSqliteDb&) = delete;
  BpSqliteDb& operator=(const BpSqliteDb&) = delete;

  // Opens or creates the file; false (and closed) on failure.
  bool open(const std::filesystem::path& file);
  void close();
  bool isOpen() const { return mDb != nullptr; }

  // Runs one statement to its end; true when it completed.
  bool exec(std::string_view sql, const std::vector<Param>& params = {});
  // Runs a query; none on error, else every row with its columns as text.
  std::optional<std::vector<Row>> query(std::string_view sql,
                                        const std::vector<Param>& params = {});

 private:
  sqlite3_stmt* prepare(std::string_view sql, const std::vector<Param>& params);

  sqlite3* mDb = nullptr;
};

}  // namespace tw
