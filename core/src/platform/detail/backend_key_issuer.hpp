#pragma once
// For backend code only: the one place that makes BackendKeys.
#include "platform/backend_key.hpp"

namespace glw {

struct BackendKeyIssuer {
  static BackendKey issue() { return BackendKey(); }
};

}  // namespace glw
