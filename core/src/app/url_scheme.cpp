#include "app/url_scheme.hpp"

#include "app/log.hpp"
#include "base/utf.hpp"
#include "platform/system.hpp"
#include "platform/url_scheme.hpp"

namespace glw {

void ensure_url_scheme() {
  auto exe = current_exe_path();
  if (!exe) {
    GLW_WARN("no exe path for the glw:// scheme: {}", exe.error().text);
    return;
  }
  auto written = register_url_scheme(*exe);
  if (!written) {
    GLW_WARN("registering glw:// links: {}", written.error().text);
  } else if (*written) {
    GLW_INFO("glw:// links now open {}", path_to_utf8(*exe));
  }
}

}  // namespace glw
