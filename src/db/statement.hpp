// Prepared statements and the rows they return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3_stmt;

namespace quenvart::db {

class Connection;
class Statement;

// A row of a result, valid until the statement steps again.
class Row {
 public:
  Row(sqlite3_stmt* stmt, const std::vector<std::string>* names) : stmt_(stmt), names_(names) {}

  int column_count() const;
  // The index of the column with this name; throws ColumnNotFound.
  int index_of(std::string_view name) const;

  // Positional reads, taking the value as SQLite converts it to the type
  // asked for; NULL and text that is not UTF-8 are decode errors.
  std::string text_at(int index) const;
  double real_at(int index) const;

  // Reads by name that demand the stored type to fit.
  std::string text(std::string_view name) const;
  std::optional<std::string> optional_text(std::string_view name) const;

  // The same reads into texts that exist already (a record read row after
  // row keeps the room of its texts).
  void text_at(int index, std::string& into) const;
  void text(std::string_view name, std::string& into) const;
  void optional_text(std::string_view name, std::optional<std::string>& into) const;
  std::optional<std::int64_t> optional_integer(std::string_view name) const;

  // How a record's field is read from its column: text(), optional_text(),
  // text_at(), real_at() or optional_integer().
  enum class Read { Text, OptionalText, AnyText, Real, OptionalInteger };
  // Writes the value that reading column `index` (or, for the reads by name,
  // the column `name`, looked for at `index` first) gives as JSON text, as
  // record::write_text would write it; throws the read's own errors.
  void write_json(int index, Read how, std::string_view name, std::string& out) const;

  // Raw reads without checks (bookkeeping).
  std::int64_t integer_at(int index) const;
  std::vector<unsigned char> blob_at(int index) const;

 private:
  std::string name_of(int index) const;
  int index_near(std::string_view name, int hint) const;
  void checked_text(int index, std::string& into) const;
  void checked_json(int index, std::string& out) const;
  sqlite3_stmt* stmt_;
  const std::vector<std::string>* names_;  // the statement's column names
};

// A prepared statement with positional parameters (1-based). The connection
// keeps it for the next statement of the same text.
class Statement {
 public:
  Statement(Connection& conn, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bind(int index, double value);
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, const std::optional<std::int64_t>& value);
  Statement& bind(int index, std::nullptr_t);
  Statement& bind_blob(int index, const void* data, std::size_t size);

  template <class... Args>
  Statement& bind_all(const Args&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // Steps once: true with a row, false when done. Throws DbError.
  bool step();
  // The current row; valid after step() returned true.
  Row row() const;
  // Steps to the end; returns the number of rows changed.
  std::int64_t run();
  void reset();

 private:
  Connection& conn_;
  sqlite3_stmt* stmt_ = nullptr;
  bool kept_ = false;  // the connection's own, given back instead of finalized
  // Column names, copied at the first row of a run (a step may prepare the
  // statement afresh, which ends the life of SQLite's own name texts).
  mutable std::vector<std::string> names_;
  mutable bool names_read_ = false;
};

}  // namespace quenvart::db
