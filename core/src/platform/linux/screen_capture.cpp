// The Linux stand-in for desktop duplication: one RandR monitor of the X server's root window.
// DAMAGE says when the root window's content changed, the image then comes through a shared
// memory segment (or a plain GetImage where MIT-SHM is missing), XFixes announces new pointer
// shapes and hands out their images, and the pointer's position is polled every few
// milliseconds while waiting (X sends no motion events for the whole screen). A RandR screen
// change ends the capture as "access lost", as a mode change does on Windows. The X server has
// already turned a rotated monitor's picture, so images are never rotated here.
#include "platform/screen_capture.hpp"

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "base/byte_array.hpp"
#include "platform/clock.hpp"
#include "platform/linux/randr.hpp"
#include "platform/linux/x_display.hpp"

namespace glw {

namespace {

// The longest wait between two looks at the pointer.
constexpr std::uint64_t POINTER_POLL_US = 4'000;

// Owns one xcb reply and frees it with free() when the scope ends, so the early error returns leak
// nothing; copying is deleted so a reply is never freed twice.
template <class T>
struct Reply {
  T* p = nullptr;
  explicit Reply(T* reply) : p(reply) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() { std::free(p); }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// Straight alpha from XFixes' premultiplied ARGB (B, G, R, A bytes in memory).
void unpremultiply(const std::uint32_t* argb, std::size_t count, std::uint8_t* out) {
  // Each colour channel is scaled by 255 / a, rounded and clamped to 255; a = 0 gives transparent
  // black. For example, a = 128 and v = 64 give (16320 + 64) / 128 = 128.
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t p = argb[i];
    const std::uint32_t a = p >> 24;
    std::uint8_t* o = out + i * 4;
    o[3] = static_cast<std::uint8_t>(a);
    for (int c = 0; c < 3; ++c) {
      // c = 0 is the lowest byte, blue, so the output keeps the B, G, R, A order.
      const std::uint32_t v = (p >> (8 * c)) & 0xFF;
      o[c] = static_cast<std::uint8_t>(a == 0 ? 0 : std::min<std::uint32_t>(255, (v * 255 + a / 2) / a));
    }
  }
}

struct Monitor {
  DesktopRect rect;
  std::uint32_t refresh_numerator = 0;
  std::uint32_t refresh_denominator = 0;
};

// The monitor's place and refresh as RandR gives them now, found by output name.
std::expected<Monitor, DeviceError> find_monitor(const OutputInfo& wanted) {
  // RandR is asked again on every call, so recreate finds the monitor at its current place. The
  // match is by output name, and a miss reports the wanted index together with how many outputs
  // exist now.
  auto outputs = linux_x::randr_outputs();
  if (!outputs) return std::unexpected(outputs.error());
  for (const auto& o : *outputs) {
    if (o.name == wanted.gdi_name) return Monitor{o.rect, o.refresh_numerator, o.refresh_denominator};
  }
  return std::unexpected(DeviceError::no_such_monitor(wanted.index, outputs->size()));
}

// One X connection watching one monitor's part of the root window.
class X11Screen {
 public:
  X11Screen() = default;
  X11Screen(const X11Screen&) = delete;
  X11Screen& operator=(const X11Screen&) = delete;
  // The segment is detached and the damage object destroyed, then a flush sends these requests
  // before disconnecting. The local mapping is dropped last.
  ~X11Screen() {
    if (c_ == nullptr) return;
    if (shm_seg_ != 0) xcb_shm_detach(c_, shm_seg_);
    if (damage_ != 0) xcb_damage_destroy(c_, damage_);
    xcb_flush(c_);
    if (shm_addr_ != nullptr) shmdt(shm_addr_);
    xcb_disconnect(c_);
  }

  // The steps run in a fixed order: connect, find the root, check the pixel layout, set the
  // rectangle, then the required extensions, and finally shared memory or a plain buffer sized for
  // the monitor.
  std::expected<void, DeviceError> open(const Monitor& monitor) {
    int screen_number = 0;
    auto connected = linux_x::connect_display(screen_number);
    if (!connected) return std::unexpected(connected.error());
    c_ = *connected;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return std::unexpected(linux_x::display_error("no such screen"));
    root_ = screens.data->root;
    if (auto ok = check_pixel_format(screens.data->root_depth); !ok) return ok;

    x_ = monitor.rect.left;
    y_ = monitor.rect.top;
    mode_.width = static_cast<std::uint32_t>(monitor.rect.right - monitor.rect.left);
    mode_.height = static_cast<std::uint32_t>(monitor.rect.bottom - monitor.rect.top);
    // Keeping both sizes between 1 and 32767 lets grab() pass them through its 16-bit casts
    // unchanged.
    if (mode_.width == 0 || mode_.height == 0 || mode_.width > 32767 || mode_.height > 32767) {
      return std::unexpected(linux_x::display_error(
          fmt::format("the monitor's size {}x{} is outside 1 to 32767", mode_.width, mode_.height)));
    }
    // The server's refresh is kept only when it rounds to at least 1 Hz; otherwise mode_ keeps its
    // own default. For example, (148500000 + 1237500) / 2475000 = 60, so it is kept.
    if (monitor.refresh_numerator != 0 && monitor.refresh_denominator != 0 &&
        (monitor.refresh_numerator + monitor.refresh_denominator / 2) / monitor.refresh_denominator != 0) {
      mode_.refresh_numerator = monitor.refresh_numerator;
      mode_.refresh_denominator = monitor.refresh_denominator;
    }

    // XFixes and DAMAGE are required. RandR is optional: without it randr_event_ stays 0, and a
    // screen change never ends the capture.
    if (auto ok = start_xfixes(); !ok) return ok;
    if (auto ok = start_damage(); !ok) return ok;
    xcb_randr_select_input(c_, root_, XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
    if (const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c_, &xcb_randr_id); randr && randr->present) {
      randr_event_ = randr->first_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY;
    }
    // A failure in start_shm falls back silently to GetImage, using a buffer of width × height × 4
    // bytes; 1920 × 1080 needs 8294400 bytes.
    start_shm();
    if (shm_addr_ == nullptr) {
      auto image = ByteArray::allocate(std::size_t{mode_.width} * mode_.height * 4);
      if (!image) return std::unexpected(DeviceError::text_only("out of memory for the desktop's image"));
      image_bytes_ = std::move(*image);
    }
    // Sends the queued requests that expect no reply (the event selections and damage creation)
    // now, instead of at the first round trip.
    xcb_flush(c_);
    return {};
  }

  const DesktopMode& mode() const { return mode_; }

  // Each pass drains events, grabs when damaged, fetches the shape when one is pending, and looks
  // at the pointer. It returns as soon as anything is new; otherwise it sleeps on the socket for
  // at most 4 ms until the deadline.
  std::expected<AcquireResult, DeviceError> acquire(std::uint32_t timeout_ms) {
    const std::uint64_t deadline = now_us() + std::uint64_t{timeout_ms} * 1000;
    for (;;) {
      if (auto ok = drain_events(); !ok) return std::unexpected(ok.error());
      // lost_ is never cleared, so every acquire after a screen change reports AccessLost until
      // recreate replaces this object.
      if (lost_) return AcquireResult{AcquireStatus::AccessLost, {}};

      AcquireResult result{AcquireStatus::Frame, {}};
      bool news = false;
      if (dirty_) {
        if (auto ok = grab(); !ok) return std::unexpected(ok.error());
        dirty_ = false;
        result.frame.present_us = now_us();
        news = true;
      }
      if (shape_pending_) {
        if (auto ok = fetch_shape(); !ok) return std::unexpected(ok.error());
        shape_pending_ = false;
        result.frame.shape_bytes = static_cast<std::uint32_t>(shape_.size());
        news = true;
      }
      // The pointer is read on every pass. With a new image or shape, its position is included
      // even when it has not moved, but pointer_update_us is set only on a move.
      if (auto moved = poll_pointer(); !moved) {
        return std::unexpected(moved.error());
      } else if (*moved || news) {
        if (*moved) result.frame.pointer_update_us = now_us();
        result.frame.pointer_x = pointer_x_;
        result.frame.pointer_y = pointer_y_;
        result.frame.pointer_visible = pointer_visible_;
        if (*moved) news = true;
      }
      if (news) return result;

      // Replies read since the last drain may have pulled events off the socket into xcb's
      // queue, where poll() cannot see them.
      if (auto ok = drain_events(); !ok) return std::unexpected(ok.error());
      // An event found by this second drain restarts the pass without sleeping.
      if (dirty_ || shape_pending_ || lost_) continue;
      const std::uint64_t now = now_us();
      if (now >= deadline) return AcquireResult{AcquireStatus::Timeout, {}};
      // The sleep is rounded up to whole milliseconds. For example, 4000 µs gives 4 ms, and 1500
      // µs left before the deadline gives 2 ms.
      const std::uint64_t wait_us = std::min(deadline - now, POINTER_POLL_US);
      pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>((wait_us + 999) / 1000));
    }
  }

  // Empty until the first grab. The data is overwritten by the next grab, in shared memory or in
  // the plain buffer, and the stride is width × 4.
  DesktopImage image() const {
    if (!have_image_) return {};
    const std::uint8_t* data = shm_addr_ != nullptr ? static_cast<const std::uint8_t*>(shm_addr_) : image_bytes_.data();
    return {data, std::size_t{mode_.width} * 4, mode_.width, mode_.height, DesktopFormat::Bgra8};
  }

  // The buffer only ever grows. The shape is straight-alpha BGRA with a stride of width × 4, and
  // the hot spot is already taken out of the pointer position.
  std::expected<PointerShape, DeviceError> pointer_shape(std::vector<std::uint8_t>& buffer) {
    if (buffer.size() < shape_.size()) buffer.resize(shape_.size());
    std::copy(shape_.begin(), shape_.end(), buffer.begin());
    return PointerShape{shape_width_, shape_height_, shape_width_ * 4, PointerShapeKind::Color};
  }

 private:
  // A request that gave no reply: a lost connection, or the call's own failure.
  DeviceError request_failed(const char* call) const { return linux_x::request_failed(c_, call); }
  static DeviceError missing_extension(const char* name) {
    return linux_x::display_error(fmt::format("it has no {} extension", name));
  }

  // Requires least-significant-byte-first images and a pixmap format that stores the depth in 32
  // bits, so every pixel takes the four bytes that image()'s stride assumes. Only the first format
  // listed for the depth decides.
  std::expected<void, DeviceError> check_pixel_format(std::uint8_t depth) {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
      return std::unexpected(
          linux_x::display_error("its images are most significant byte first; capture needs least first"));
    }
    if (depth != 24 && depth != 32) return std::unexpected(linux_x::depth_error(depth));
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
      if (it.data->depth == depth) {
        if (it.data->bits_per_pixel == 32) {
          depth_ = depth;
          return {};
        }
        break;
      }
    }
    return std::unexpected(linux_x::display_error(
        fmt::format("its {}-bit screen does not keep 32 bits per pixel; capture needs 32", depth)));
  }

  std::expected<void, DeviceError> start_xfixes() {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_xfixes_id);
    if (ext == nullptr || !ext->present) return std::unexpected(missing_extension("XFixes"));
    // The XFixes protocol requires a client to announce its version before making other requests,
    // so a failed query ends the setup.
    Reply version(xcb_xfixes_query_version_reply(c_, xcb_xfixes_query_version(c_, 4, 0), nullptr));
    if (!version) return std::unexpected(request_failed("xcb_xfixes_query_version"));
    // An event code is the extension's base plus the event's offset; drain_events compares
    // incoming types against it.
    xfixes_event_ = ext->first_event + XCB_XFIXES_CURSOR_NOTIFY;
    // DISPLAY_CURSOR notifies whenever the cursor shown on screen changes its image.
    xcb_xfixes_select_cursor_input(c_, root_, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    return {};
  }

  std::expected<void, DeviceError> start_damage() {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_damage_id);
    if (ext == nullptr || !ext->present) return std::unexpected(missing_extension("DAMAGE"));
    Reply version(xcb_damage_query_version_reply(c_, xcb_damage_query_version(c_, 1, 1), nullptr));
    if (!version) return std::unexpected(request_failed("xcb_damage_query_version"));
    damage_event_ = ext->first_event + XCB_DAMAGE_NOTIFY;
    damage_ = xcb_generate_id(c_);
    // NON_EMPTY sends one notify when the damage region goes from empty to non-empty, and no more
    // until grab() subtracts it; so a notify means only "something changed", and the whole monitor
    // is fetched again.
    xcb_damage_create(c_, damage_, root_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    return {};
  }

  // Shared memory when the server offers it; without it every grab copies through the socket.
  void start_shm() {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_shm_id);
    if (ext == nullptr || !ext->present) return;
    const std::size_t bytes = std::size_t{mode_.width} * mode_.height * 4;
    // A private segment of width × height × 4 bytes, readable and writable only by the owner.
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return;
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return;
    }
    const xcb_shm_seg_t seg = xcb_generate_id(c_);
    // The checked form, awaited with xcb_request_check, returns the server's answer here instead
    // of leaving the error for the event queue.
    xcb_generic_error_t* error = xcb_request_check(c_, xcb_shm_attach_checked(c_, seg, static_cast<std::uint32_t>(id), 0));
    // Both sides are attached (or the server refused): the segment goes away with the last one.
    shmctl(id, IPC_RMID, nullptr);
    if (error != nullptr) {
      std::free(error);
      shmdt(addr);
      return;
    }
    shm_seg_ = seg;
    shm_addr_ = addr;
  }

  std::expected<void, DeviceError> drain_events() {
    // Masking with 0x7F drops the sent-by-SendEvent bit. Each comparison also requires a non-zero
    // code, so an absent extension (code 0) never matches error packets, whose type is 0.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
      const std::uint8_t type = event->response_type & 0x7F;
      if (type == damage_event_ && damage_event_ != 0) {
        dirty_ = true;
      } else if (type == xfixes_event_ && xfixes_event_ != 0) {
        shape_pending_ = true;
      } else if (type == randr_event_ && randr_event_ != 0) {
        lost_ = true;
      }
      std::free(event);
    }
    // The connection is checked once the queue is empty, so a dead socket ends the capture instead
    // of leaving acquire to wait forever.
    if (linux_x::connection_lost(c_)) return std::unexpected(linux_x::lost_connection());
    return {};
  }

  std::expected<void, DeviceError> grab() {
    // Repair first, so anything drawn after this point raises a new notify.
    xcb_damage_subtract(c_, damage_, XCB_NONE, XCB_NONE);
    const auto x = static_cast<std::int16_t>(x_);
    const auto y = static_cast<std::int16_t>(y_);
    const auto w = static_cast<std::uint16_t>(mode_.width);
    const auto h = static_cast<std::uint16_t>(mode_.height);
    if (shm_addr_ != nullptr) {
      // The plane mask ~0u asks for all planes. The pixels go into the segment at offset 0; the
      // reply carries no pixel data, but waiting for it ensures the pixels are in place.
      Reply reply(xcb_shm_get_image_reply(
          c_, xcb_shm_get_image(c_, root_, x, y, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, shm_seg_, 0), nullptr));
      if (!reply) return std::unexpected(request_failed("xcb_shm_get_image"));
    } else {
      Reply reply(xcb_get_image_reply(c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, x, y, w, h, ~0u), nullptr));
      if (!reply) return std::unexpected(request_failed("xcb_get_image"));
      const int length = xcb_get_image_data_length(reply.p);
      // The length is in bytes and must cover width × height × 4.
      if (length < 0 || static_cast<std::size_t>(length) < image_bytes_.size()) {  // never for a 32-bit format
        return std::unexpected(linux_x::display_error("xcb_get_image gave a short image"));
      }
      std::memcpy(image_bytes_.data(), xcb_get_image_data(reply.p), image_bytes_.size());
    }
    have_image_ = true;
    return {};
  }

  // The hot spot is kept so that poll_pointer can report where the shape image's top-left corner
  // lies. The length is checked before reading width × height pixels.
  std::expected<void, DeviceError> fetch_shape() {
    Reply reply(xcb_xfixes_get_cursor_image_reply(c_, xcb_xfixes_get_cursor_image(c_), nullptr));
    if (!reply) return std::unexpected(request_failed("xcb_xfixes_get_cursor_image"));
    shape_width_ = reply->width;
    shape_height_ = reply->height;
    hot_x_ = reply->xhot;
    hot_y_ = reply->yhot;
    const std::size_t count = std::size_t{shape_width_} * shape_height_;
    if (static_cast<std::size_t>(xcb_xfixes_get_cursor_image_cursor_image_length(reply.p)) < count) {
      return std::unexpected(linux_x::display_error("xcb_xfixes_get_cursor_image gave a short image"));
    }
    shape_.resize(count * 4);
    unpremultiply(xcb_xfixes_get_cursor_image_cursor_image(reply.p), count, shape_.data());
    return {};
  }

  // True when the pointer's drawn position or visibility changed since the last look.
  std::expected<bool, DeviceError> poll_pointer() {
    // The position is taken relative to the monitor's top-left corner. It counts as visible only
    // when the pointer is on this screen and inside the monitor. For example, a monitor at x 1920
    // with root_x 2000 and hot_x 4 gives rx 80 and px 76.
    Reply reply(xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr));
    if (!reply) return std::unexpected(request_failed("xcb_query_pointer"));
    const std::int32_t rx = reply->root_x - x_;
    const std::int32_t ry = reply->root_y - y_;
    const bool visible = reply->same_screen != 0 && rx >= 0 && ry >= 0 && rx < static_cast<std::int32_t>(mode_.width) &&
                         ry < static_cast<std::int32_t>(mode_.height);
    const std::int32_t px = rx - hot_x_;
    const std::int32_t py = ry - hot_y_;
    // The first call always reports a change, so the first frame carries the pointer.
    const bool changed = !pointer_known_ || px != pointer_x_ || py != pointer_y_ || visible != pointer_visible_;
    pointer_known_ = true;
    pointer_x_ = px;
    pointer_y_ = py;
    pointer_visible_ = visible;
    return changed;
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  std::uint8_t depth_ = 24;
  std::int32_t x_ = 0, y_ = 0;
  DesktopMode mode_;
  xcb_damage_damage_t damage_ = 0;
  std::uint8_t damage_event_ = 0, xfixes_event_ = 0, randr_event_ = 0;
  xcb_shm_seg_t shm_seg_ = 0;
  void* shm_addr_ = nullptr;
  ByteArray image_bytes_;  // without shared memory
  bool have_image_ = false;
  bool dirty_ = true;          // the first acquire always brings an image
  bool shape_pending_ = true;  // ... and the current pointer shape
  bool lost_ = false;
  std::vector<std::uint8_t> shape_;
  std::uint32_t shape_width_ = 0, shape_height_ = 0;
  std::int32_t hot_x_ = 0, hot_y_ = 0;
  bool pointer_known_ = false;
  std::int32_t pointer_x_ = 0, pointer_y_ = 0;
  bool pointer_visible_ = false;
};

// Used both for the first open and by recreate: it finds the monitor by name as RandR shows it
// now, then connects anew.
std::expected<std::unique_ptr<X11Screen>, DeviceError> open_screen(const OutputInfo& monitor) {
  auto found = find_monitor(monitor);
  if (!found) return std::unexpected(found.error());
  auto screen = std::make_unique<X11Screen>();
  if (auto ok = screen->open(*found); !ok) return std::unexpected(ok.error());
  return screen;
}

// The capture of one monitor; recreating it after a screen change opens a fresh connection
// on the monitor as RandR now places it.
class X11Capture final : public ScreenCapture {
 public:
  // The monitor description is kept so that recreate can look up the same output again.
  X11Capture(OutputInfo monitor, std::unique_ptr<X11Screen> screen)
      : monitor_(std::move(monitor)), screen_(std::move(screen)) {}

  const DesktopMode& mode() const override { return screen_->mode(); }
  std::expected<AcquireResult, DeviceError> acquire(std::uint32_t timeout_ms) override {
    return screen_->acquire(timeout_ms);
  }
  // The new screen is fully opened before it replaces the old one, so a failure leaves the old,
  // lost screen in place.
  std::expected<void, DeviceError> recreate() override {
    auto screen = open_screen(monitor_);
    if (!screen) return std::unexpected(screen.error());
    screen_ = std::move(*screen);
    return {};
  }
  DesktopImage image() const override { return screen_->image(); }
  std::expected<PointerShape, DeviceError> pointer_shape(std::vector<std::uint8_t>& buffer) override {
    return screen_->pointer_shape(buffer);
  }

 private:
  OutputInfo monitor_;
  std::unique_ptr<X11Screen> screen_;
};

}  // namespace

// The monitor is copied into the capture, which keeps it for later recreates.
std::expected<std::unique_ptr<ScreenCapture>, DeviceError> open_screen_capture(const OutputInfo& monitor) {
  auto screen = open_screen(monitor);
  if (!screen) return std::unexpected(screen.error());
  return std::make_unique<X11Capture>(monitor, std::move(*screen));
}

}  // namespace glw
