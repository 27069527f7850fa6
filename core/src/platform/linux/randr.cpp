/*
 * Asks the X server's RandR for the screen's current resources, then for each output and its CRTC.
 * For every connected output that drives a CRTC it returns the name, desktop rectangle, rotation,
 * refresh fraction and preferred mode size. Each call opens its own X connection, and the local
 * Connection guard closes it on every return. Each reply is owned by Reply, whose deleter frees it
 * with free().
 */
#include "platform/linux/randr.hpp"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "platform/linux/x_display.hpp"

namespace glw::linux_x {

namespace {

// xcb allocates replies with malloc, so free() is the matching release.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

struct Connection {
  xcb_connection_t* c = nullptr;
  ~Connection() {
    if (c != nullptr) xcb_disconnect(c);
  }
};

// The 90, 180 and 270 bits are tested in that order and the first one set wins; ROTATE_0 and the
// reflection bits alone give Identity.
Rotation rotation_of(std::uint16_t randr_rotation) {
  if (randr_rotation & XCB_RANDR_ROTATION_ROTATE_90) return Rotation::Rotate90;
  if (randr_rotation & XCB_RANDR_ROTATION_ROTATE_180) return Rotation::Rotate180;
  if (randr_rotation & XCB_RANDR_ROTATION_ROTATE_270) return Rotation::Rotate270;
  return Rotation::Identity;
}

}  // namespace

std::expected<std::vector<RandrOutput>, DeviceError> randr_outputs() {
  Connection x;
  int screen_number = 0;
  auto connected = connect_display(screen_number);
  if (!connected) return std::unexpected(connected.error());
  x.c = *connected;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x.c));
  // Steps forward to the screen number that connect_display chose; rem reaching 0 means the server
  // has fewer screens than that.
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return std::unexpected(display_error("no such screen"));
  const xcb_window_t root = screens.data->root;

  // The "current" form returns the configuration the server already knows and does not make it
  // probe the outputs again.
  Reply<xcb_randr_get_screen_resources_current_reply_t> resources(xcb_randr_get_screen_resources_current_reply(
      x.c, xcb_randr_get_screen_resources_current(x.c, root), nullptr));
  if (!resources) return std::unexpected(request_failed(x.c, "xcb_randr_get_screen_resources_current"));
  const xcb_randr_output_t* ids = xcb_randr_get_screen_resources_current_outputs(resources.get());
  const int id_count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
  const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(resources.get());
  const int mode_count = xcb_randr_get_screen_resources_current_modes_length(resources.get());

  std::vector<RandrOutput> outputs;
  for (int i = 0; i < id_count; ++i) {
    Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
        x.c, xcb_randr_get_output_info(x.c, ids[i], resources->config_timestamp), nullptr));
    if (!info) return std::unexpected(request_failed(x.c, "xcb_randr_get_output_info"));
    // Outputs that are disconnected, or connected but not driving a CRTC, are left out.
    if (info->connection != XCB_RANDR_CONNECTION_CONNECTED || info->crtc == XCB_NONE) continue;
    Reply<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
        x.c, xcb_randr_get_crtc_info(x.c, info->crtc, resources->config_timestamp), nullptr));
    if (!crtc) return std::unexpected(request_failed(x.c, "xcb_randr_get_crtc_info"));

    RandrOutput out;
    const auto* name = reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get()));
    out.name.assign(name, static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info.get())));
    // Right and bottom are exclusive. For example, a CRTC at x 1920 with width 2560 gives left
    // 1920 and right 4480.
    out.rect = {crtc->x, crtc->y, crtc->x + crtc->width, crtc->y + crtc->height};
    out.rotation = rotation_of(crtc->rotation);
    for (int m = 0; m < mode_count; ++m) {
      if (modes[m].id == crtc->mode) {
        // For example, dot clock 148500000 with htotal 2200 and vtotal 1125 gives 148500000 /
        // 2475000, which is 60 Hz. When the CRTC's mode is not in the list, both stay 0.
        out.refresh_numerator = modes[m].dot_clock;
        out.refresh_denominator = std::uint32_t{modes[m].htotal} * modes[m].vtotal;
      }
    }
    if (info->num_preferred > 0) {
      // RandR lists an output's preferred modes first, so entry 0 is the preferred one; its size
      // is looked up in the screen's mode table.
      const xcb_randr_mode_t preferred = xcb_randr_get_output_info_modes(info.get())[0];
      for (int m = 0; m < mode_count; ++m) {
        if (modes[m].id == preferred) out.preferred = {modes[m].width, modes[m].height};
      }
    }
    outputs.push_back(std::move(out));
  }
  return outputs;
}

}  // namespace glw::linux_x
