/*
 * Builds each database error with its kind and detail, and composes the what() text once in the
 * constructor from a per-kind prefix and the detail. Decoding and missing-column failures are
 * Query errors, while a NULL is a Type error.
 */
#include "error.hpp"

namespace db {

namespace {
std::string text(ErrorKind kind, const std::string &detail) {
  switch (kind) {
  case ErrorKind::Connection:
    return "Connection Error: " + detail;
  case ErrorKind::Execution:
    return "Execution Error: " + detail;
  case ErrorKind::Query:
    return "Query Error: " + detail;
  case ErrorKind::Type:
    return "Type Error: " + detail;
  case ErrorKind::RecordNotFound:
    return "RecordNotFound Error: " + detail;
  case ErrorKind::RecordNotUpdated:
    // This kind ignores its detail and always answers the same text.
    return "None of the records are updated";
  case ErrorKind::Custom:
    return "Custom Error: " + detail;
  }
  // Reached only for a value outside the enumerators, which then shows the bare detail.
  return detail;
}
} // namespace

Error::Error(ErrorKind kind, std::string detail)
    : std::runtime_error(text(kind, detail)), kind_(kind), detail_(std::move(detail)) {}

Error Error::null_value(const std::string &column) {
  return {ErrorKind::Type, "A null value was encountered while decoding " + column};
}

Error Error::decode(const std::string &column, const std::string &why) {
  return query("error occurred while decoding column \"" + column + "\": " + why);
}

Error Error::no_column(const std::string &column) {
  return query("no column found for name: " + column);
}

} // namespace db
