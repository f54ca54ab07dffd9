// The database errors and their texts.
//
// A failing store command answers the error's what(): a kind prefix and a
// detail ("Execution Error: " + the engine's message). The pages and the
// tests compare these texts, so every failure of the query layer is built
// here.
#pragma once

#include <stdexcept>
#include <string>

namespace db {

enum class ErrorKind {
  Connection,       // the file cannot be opened
  Execution,        // an insert, update, delete, schema or transaction step failed
  Query,            // a reading statement failed, or a stored value does not decode
  Type,             // NULL where the record needs a value
  RecordNotFound,   // no row found
  RecordNotUpdated, // an update by key touched no row
  Custom,           // a failure detected by our own code (migration bookkeeping)
};

class Error : public std::runtime_error {
public:
  Error(ErrorKind kind, std::string detail);

  ErrorKind kind() const noexcept { return kind_; }
  const std::string &detail() const noexcept { return detail_; }

  static Error connection(std::string detail) { return {ErrorKind::Connection, std::move(detail)}; }
  static Error execution(std::string detail) { return {ErrorKind::Execution, std::move(detail)}; }
  static Error query(std::string detail) { return {ErrorKind::Query, std::move(detail)}; }
  static Error null_value(const std::string &column);
  static Error not_found(std::string detail) {
    return {ErrorKind::RecordNotFound, std::move(detail)};
  }
  static Error not_updated() { return {ErrorKind::RecordNotUpdated, {}}; }
  static Error custom(std::string detail) { return {ErrorKind::Custom, std::move(detail)}; }
  // A stored value of `column` that the field's kind cannot take.
  static Error decode(const std::string &column, const std::string &why);
  static Error no_column(const std::string &column);

private:
  ErrorKind kind_;
  std::string detail_;
};

} // namespace db
