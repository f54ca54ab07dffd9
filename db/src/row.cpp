/*
 * Maps a Value's variant alternative to its SQLite storage-class name, decodes text, boolean, real
 * and integer values, and finds a row's columns by name. A value of the wrong kind throws a decode
 * error that names the column and both storage classes.
 */
#include "row.hpp"

namespace db {

// The case numbers follow the variant's alternative order: Null, int64, double, string, Blob.
std::string_view storage_class(const Value &v) {
  switch (v.index()) {
  case 0:
    return "NULL";
  case 1:
    return "INTEGER";
  case 2:
    return "REAL";
  case 3:
    return "TEXT";
  default:
    return "BLOB";
  }
}

namespace {
[[noreturn]] void mismatch(const Value &v, const std::string &column, std::string_view wanted) {
  throw Error::decode(column, "a value of storage class " + std::string(storage_class(v)) +
                                  " cannot be read as " + std::string(wanted));
}
} // namespace

std::string Decode<std::string>::from(const Value &v, const std::string &column) {
  if (const auto *s = std::get_if<std::string>(&v))
    return *s;
  mismatch(v, column, "text");
}

// Only an INTEGER reads as a boolean, with any nonzero value true (2 gives true); a REAL is a
// mismatch.
bool Decode<bool>::from(const Value &v, const std::string &column) {
  if (const auto *i = std::get_if<std::int64_t>(&v))
    return *i != 0;
  mismatch(v, column, "a boolean");
}

// An INTEGER widens to a real, so 3 reads as 3.0.
double Decode<double>::from(const Value &v, const std::string &column) {
  if (const auto *d = std::get_if<double>(&v))
    return *d;
  if (const auto *i = std::get_if<std::int64_t>(&v))
    return static_cast<double>(*i);
  mismatch(v, column, "a real number");
}

std::int64_t decode_integer(const Value &v, const std::string &column) {
  if (const auto *i = std::get_if<std::int64_t>(&v))
    return *i;
  mismatch(v, column, "an integer");
}

void out_of_range(const Value &v, const std::string &column, std::string_view type) {
  // std::get needs `v` to hold an integer, which a prior decode_integer success ensures.
  throw Error::decode(column, "integer " + std::to_string(std::get<std::int64_t>(v)) +
                                  " is out of range for " + std::string(type));
}

const Value *Row::find(std::string_view column) const {
  const std::size_t n = names_->size();
  for (std::size_t k = 0; k < n; ++k) {
    // The search wraps from where the last hit ended: with names a, b, c and next_ at 2, looking
    // up "a" checks c and then a, leaving next_ at 1. With no columns the loop never runs, so no
    // modulo by zero happens.
    const std::size_t i = (next_ + k) % n;
    if ((*names_)[i] == column) {
      next_ = i + 1;
      return &values_[i];
    }
  }
  return nullptr;
}

const Value &Row::at(const std::string &column) const {
  if (const Value *v = find(column))
    return *v;
  throw Error::no_column(column);
}

} // namespace db
