#include "core/conflict_error.h"

namespace brisel {

std::string_view side_name(Side side) {
  switch (side) {
    case Side::Base: return "Base";
    case Side::Ours: return "Ours";
    case Side::Theirs: return "Theirs";
  }
  return "Ours";
}

ConflictError ConflictError::side_missing(std::string path, Side side) {
  ConflictError e;
  e.kind = Kind::SideMissing;
  e.path = std::move(path);
  e.side = side;
  return e;
}

ConflictError ConflictError::write_failed(std::string path, std::string reason) {
  ConflictError e;
  e.kind = Kind::WriteFailed;
  e.path = std::move(path);
  e.reason = std::move(reason);
  return e;
}

std::string conflict_error_message(const ConflictError& error) {
  switch (error.kind) {
    case ConflictError::Kind::Git: return error.message;
    case ConflictError::Kind::SideMissing:
      return error.path + " does not exist on that side (" + std::string(side_name(error.side)) +
             "), so taking it would mean deleting the file — do that explicitly";
    case ConflictError::Kind::WriteFailed: return "could not write " + error.path + ": " + error.reason;
  }
  return error.message;
}

}  // namespace brisel
