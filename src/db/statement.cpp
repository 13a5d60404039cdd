/*
 * Runs SQL through SQLite's prepared statements and reads the results with checks. A Statement
 * takes its handle from the connection's kept ones or prepares a new one, then parameters are
 * bound, step() or run() drives it, and row() gives access to the current row. A Row owns nothing:
 * it points at the statement's handle and at its list of column names, so it must not outlive the
 * Statement. Failed binds and steps become DbErrors built from the connection, while values that
 * do not fit the read become decode errors.
 */
#include "db/statement.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include "db/mod.hpp"
#include "platform/utf8.hpp"
#include "record/record.hpp"

namespace quenvart::db {

namespace {

// Used in decode messages: an integer column read through text() reports "expected TEXT, found
// INTEGER".
const char* storage_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

}  // namespace

// ---------------------------------------------------------------- statements

Statement::Statement(Connection& conn, std::string_view sql) : conn_(conn) {
  // A borrowed handle skips the preparation, and kept_ makes the destructor return it rather than
  // finalize it.
  if ((stmt_ = conn.borrow(sql))) {
    kept_ = true;
    return;
  }
  // The length is passed because a string_view need not end in a zero byte. With no tail pointer
  // asked for, only the first statement of the text is compiled.
  if (sqlite3_prepare_v2(conn.raw(), sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
    throw DbError::from_connection(conn.raw());
  // A text of no statement at all (blanks, a comment) prepares to null.
  kept_ = stmt_ && conn.keep(sql, stmt_);
}

// The names are copied once per run and shared by its rows; reset() clears the flag so that the
// next run reads them again.
Row Statement::row() const {
  if (!names_read_) {
    const int n = sqlite3_column_count(stmt_);
    names_.clear();
    names_.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      // SQLite returns null here when it runs out of memory; the column then gets an empty name,
      // which keeps the indexes aligned.
      const char* name = sqlite3_column_name(stmt_, i);
      names_.emplace_back(name ? name : "");
    }
    names_read_ = true;
  }
  return Row(stmt_, &names_);
}

// A kept handle belongs to the connection, so finalizing it here would leave the connection with a
// dangling pointer. A null handle needs neither path.
Statement::~Statement() {
  if (kept_)
    conn_.give_back(stmt_);
  else if (stmt_)
    sqlite3_finalize(stmt_);
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may end before the first
// step. A view whose data pointer is null binds NULL, not an empty text.
Statement& Statement::bind(int index, std::string_view text) {
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    throw DbError::from_connection(conn_.raw());
  return *this;
}

// An absent value binds NULL, while a present but empty string stays an empty text.
Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind(index, nullptr);
}

Statement& Statement::bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) throw DbError::from_connection(conn_.raw());
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) throw DbError::from_connection(conn_.raw());
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind(index, nullptr);
}

Statement& Statement::bind(int index, std::nullptr_t) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) throw DbError::from_connection(conn_.raw());
  return *this;
}

Statement& Statement::bind_blob(int index, const void* data, std::size_t size) {
  if (sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT) != SQLITE_OK)
    throw DbError::from_connection(conn_.raw());
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw DbError::from_connection(conn_.raw());
}

// Rows that the statement yields are discarded. The count is the connection's latest from an
// INSERT, UPDATE or DELETE, so after a SELECT it still tells of an earlier change.
std::int64_t Statement::run() {
  while (step()) {
  }
  return sqlite3_changes64(conn_.raw());
}

// sqlite3_reset keeps the bound values, hence the separate clearing: a parameter not bound again
// reads as NULL. Its result is ignored because it only repeats the failure of the last step.
void Statement::reset() {
  names_read_ = false;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

// ---------------------------------------------------------------- rows

int Row::column_count() const { return static_cast<int>(names_->size()); }

std::string Row::name_of(int index) const { return (*names_)[static_cast<std::size_t>(index)]; }

// The comparison is exact, case included, and the first of several equal names wins.
int Row::index_of(std::string_view name) const {
  for (std::size_t i = 0; i < names_->size(); ++i)
    if ((*names_)[i] == name) return static_cast<int>(i);
  throw DbError::column_not_found(name);
}

// The text is validated before it is assigned, so a decode error leaves the target as it was.
void Row::checked_text(int index, std::string& into) const {
  const auto* p = sqlite3_column_text(stmt_, index);
  const int n = sqlite3_column_bytes(stmt_, index);
  if (!p) {
    into.clear();
    return;
  }
  const std::string_view text(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
  if (!platform::valid_utf8(text)) throw DbError::decode(name_of(index), "invalid utf-8 sequence");
  into.assign(text);
}

void Row::text_at(int index, std::string& into) const {
  if (index >= column_count()) throw DbError::column_not_found(std::to_string(index));
  // The type is asked for before the text, since SQLite leaves it undefined once a value has been
  // converted.
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) throw DbError::decode(name_of(index), "unexpected null");
  checked_text(index, into);
}

std::string Row::text_at(int index) const {
  std::string out;
  text_at(index, out);
  return out;
}

// Other storage types are converted: the text '3.5' gives 3.5 and 'abc' gives 0.
double Row::real_at(int index) const {
  if (index >= column_count()) throw DbError::column_not_found(std::to_string(index));
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) throw DbError::decode(name_of(index), "unexpected null");
  return sqlite3_column_double(stmt_, index);
}

void Row::text(std::string_view name, std::string& into) const {
  int i = index_of(name);
  int type = sqlite3_column_type(stmt_, i);
  if (type == SQLITE_NULL) throw DbError::decode(name, "unexpected null");
  // Unlike text_at(), this refuses a stored integer 42 instead of returning "42".
  if (type != SQLITE_TEXT) throw DbError::decode(name, fmt::format("expected TEXT, found {}", storage_name(type)));
  checked_text(i, into);
}

std::string Row::text(std::string_view name) const {
  std::string out;
  text(name, out);
  return out;
}

void Row::optional_text(std::string_view name, std::optional<std::string>& into) const {
  int i = index_of(name);
  int type = sqlite3_column_type(stmt_, i);
  if (type == SQLITE_NULL) {
    into.reset();
    return;
  }
  if (type != SQLITE_TEXT) throw DbError::decode(name, fmt::format("expected TEXT, found {}", storage_name(type)));
  // A string already present is kept and overwritten, so its buffer serves the next row.
  if (!into) into.emplace();
  checked_text(i, *into);
}

std::optional<std::string> Row::optional_text(std::string_view name) const {
  std::optional<std::string> out;
  optional_text(name, out);
  return out;
}

// The hint only saves the search: its name is compared first, so a wrong or negative hint falls
// back to index_of().
int Row::index_near(std::string_view name, int hint) const {
  if (hint >= 0 && hint < column_count() && (*names_)[static_cast<std::size_t>(hint)] == name) return hint;
  return index_of(name);
}

void Row::checked_json(int index, std::string& out) const {
  // The length after the text: asking for the text may convert the value.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  const std::string_view text =
      p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))) : std::string_view();
  if (!record::text::append_valid_string(out, text)) throw DbError::decode(name_of(index), "invalid utf-8 sequence");
}

// Appends to the output. Text and OptionalText use the index as a hint for the name, AnyText and
// Real go by index alone, and OptionalInteger goes by name alone.
void Row::write_json(int index, Read how, std::string_view name, std::string& out) const {
  switch (how) {
    case Read::Text:
    case Read::OptionalText: {
      const int i = index_near(name, index);
      const int type = sqlite3_column_type(stmt_, i);
      if (type == SQLITE_NULL) {
        if (how == Read::Text) throw DbError::decode(name, "unexpected null");
        out += "null";
        return;
      }
      if (type != SQLITE_TEXT) throw DbError::decode(name, fmt::format("expected TEXT, found {}", storage_name(type)));
      checked_json(i, out);
      return;
    }
    case Read::AnyText:
    case Read::Real:
      if (index >= column_count()) throw DbError::column_not_found(std::to_string(index));
      if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) throw DbError::decode(name_of(index), "unexpected null");
      if (how == Read::Real)
        record::text::append_number(out, sqlite3_column_double(stmt_, index));
      else
        checked_json(index, out);
      return;
    case Read::OptionalInteger: {
      const auto value = optional_integer(name);
      if (value)
        record::text::append_integer(out, *value);
      else
        out += "null";
      return;
    }
  }
}

std::optional<std::int64_t> Row::optional_integer(std::string_view name) const {
  int i = index_of(name);
  int type = sqlite3_column_type(stmt_, i);
  if (type == SQLITE_NULL) return std::nullopt;
  // Only integer storage is taken, so a stored real 3.0 is an error too.
  if (type != SQLITE_INTEGER)
    throw DbError::decode(name, fmt::format("expected INTEGER, found {}", storage_name(type)));
  return sqlite3_column_int64(stmt_, i);
}

// A NULL reads as 0 here.
std::int64_t Row::integer_at(int index) const { return sqlite3_column_int64(stmt_, index); }

std::vector<unsigned char> Row::blob_at(int index) const {
  const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, index));
  const int n = sqlite3_column_bytes(stmt_, index);
  // SQLite gives a null pointer for a blob of length zero as well as for NULL, so both become an
  // empty vector.
  return p ? std::vector<unsigned char>(p, p + n) : std::vector<unsigned char>{};
}

}  // namespace quenvart::db
