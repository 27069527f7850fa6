// The IoError values every backend makes of a failed call.
#include <fmt/format.h>

#include "base/utf.hpp"
#include "platform/files.hpp"

namespace glw {

// Sorts the code into a kind by comparing it with portable errc conditions, so system and generic
// codes both match; a code outside these eight keeps the IoError's default kind. The number and
// message are kept in every case, e.g. "<message> (os error 2)".
IoError io_error_from_std(const std::error_code& ec) {
  IoError e;
  if (ec == std::errc::no_such_file_or_directory) e.kind = IoError::Kind::NotFound;
  else if (ec == std::errc::file_exists) e.kind = IoError::Kind::AlreadyExists;
  else if (ec == std::errc::permission_denied) e.kind = IoError::Kind::PermissionDenied;
  else if (ec == std::errc::timed_out) e.kind = IoError::Kind::TimedOut;
  else if (ec == std::errc::operation_would_block || ec == std::errc::resource_unavailable_try_again)
    e.kind = IoError::Kind::WouldBlock;
  else if (ec == std::errc::connection_reset) e.kind = IoError::Kind::ConnectionReset;
  else if (ec == std::errc::interrupted) e.kind = IoError::Kind::Interrupted;
  else if (ec == std::errc::invalid_argument) e.kind = IoError::Kind::InvalidInput;
  e.code = ec.value();
  e.text = fmt::format("{} (os error {})", ec.message(), ec.value());
  return e;
}

// Only the text changes: the UTF-8 path goes in front, and kind and code pass through as they
// were.
IoError io_error_at(const std::filesystem::path& path, IoError e) {
  e.text = fmt::format("{}: {}", path_to_utf8(path), e.text);
  return e;
}

}  // namespace glw
