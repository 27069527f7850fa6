// Every call of the session makes the CUDA context current for its own duration, so the
// session may be opened on one thread and fed on another. The session outlives its watches;
// the decoder, the stream and the textures' registrations belong to one watch.
#include "platform/win/nvdec_decoder_session.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "platform/detail/cuda_context.hpp"
#include "platform/detail/nvdec_decoder.hpp"
#include "platform/win/cuda_interop.hpp"
#include "platform/win/d3d_plane_slot.hpp"

namespace glw {

namespace {

// Pairs a plane slot, known only by its address and not owned, with its luma and chroma
// registrations; the slot must outlive its attachment.
struct SlotRegistration {
  const PlaneSlot* slot;
  RegisteredTexture luma;
  RegisteredTexture chroma;
};

// Holds one CUDA context for its whole life, plus per watch an optional stream, an optional
// decoder and the slot registrations. recreate and attach_slots each create the stream if there is
// none, and end_watch drops all three.
class NvdecDecoderSession final : public DecoderSession {
 public:
  NvdecDecoderSession(CudaContext context, DecoderCaps caps) : context_(std::move(context)), caps_(caps) {}
  ~NvdecDecoderSession() override {
    // Registrations, the decoder and the stream go while the context is current.
    auto guard = push_cuda_context(context_);
    // Runs even if pushing the context failed, since the guard is not checked here.
    release_watch();
  }

  DecoderCaps caps() const override { return caps_; }

  std::expected<void, GpuError> recreate(std::uint32_t max_width, std::uint32_t max_height) override {
    auto guard = push_cuda_context(context_);
    if (!guard) return std::unexpected(std::move(guard.error()));
    // The old decoder goes before the new one is made, so a failed create leaves no decoder and
    // has_decoder returns false.
    decoder_.reset();
    // The stream survives recreate and is reused; only release_watch drops it.
    if (!stream_) {
      auto stream = create_cuda_stream();
      if (!stream) return std::unexpected(std::move(stream.error()));
      stream_ = std::move(*stream);
    }
    auto decoder = nvdec::create_nv_decoder(context_, max_width, max_height);
    if (!decoder) return std::unexpected(std::move(decoder.error()));
    decoder_.emplace(std::move(*decoder));
    return {};
  }

  bool has_decoder() const override { return decoder_.has_value(); }

  std::expected<std::optional<DecodedPicture>, GpuError> feed(std::span<const std::uint8_t> access_unit,
                                                              std::int64_t timestamp) override {
    // Checked before pushing the context, so feeding before recreate fails without touching CUDA.
    if (!decoder_) return std::unexpected(GpuError::text_only("no decoder yet"));
    auto guard = push_cuda_context(context_);
    if (!guard) return std::unexpected(std::move(guard.error()));
    auto fed = nvdec::decode_access_unit(*decoder_, access_unit, timestamp);
    if (!fed) return std::unexpected(std::move(fed.error()));
    // A successful feed with no picture ready gives an empty optional, not an error.
    if (!*fed) return std::optional<DecodedPicture>();
    const nvdec::DecoderState& state = decoder_->state();
    // Width and height come from the decoder's current state at the time of the feed.
    return DecodedPicture{(*fed)->timestamp, (*fed)->picture_index, (*fed)->progressive != 0, state.width,
                          state.height};
  }

  // Without a decoder these report 0 failures and not too large.
  std::uint32_t decode_failures() const override { return decoder_ ? decoder_->decode_failures() : 0; }
  bool too_large() const override { return decoder_ && decoder_->too_large(); }

  std::expected<void, GpuError> copy_to_slot(const DecodedPicture& picture, PlaneSlot& slot) override {
    // Only checks the slot's type here; the textures used come from the registration found by
    // address below.
    auto* d3d_slot = dynamic_cast<D3dPlaneSlot*>(&slot);
    if (d3d_slot == nullptr) return std::unexpected(GpuError::text_only("not a plane slot of textures"));
    // CUDA would write past the textures' rows.
    if (picture.width > slot.width() || picture.height > slot.height()) {
      return std::unexpected(GpuError::text_only("picture larger than the plane slot"));
    }
    if (!decoder_) return std::unexpected(GpuError::text_only("no decoder yet"));
    auto guard = push_cuda_context(context_);
    if (!guard) return std::unexpected(std::move(guard.error()));
    // The slot must have been passed to the latest attach_slots call. Lookup is a linear search by
    // address, so a different slot with equal textures does not match.
    const SlotRegistration* registration = attached(slot);
    if (registration == nullptr) return std::unexpected(GpuError::text_only("the plane slot is not attached"));
    // progressive narrows from bool to 0 or 1.
    const nvdec::DecodedPicture nv{picture.timestamp, picture.index, static_cast<std::uint8_t>(picture.progressive)};
    auto mapped = nvdec::map_picture(*decoder_, nv, stream_->get());
    if (!mapped) return std::unexpected(std::move(mapped.error()));
    // The mapping and the copy use the same stream, so the copy is ordered after the map.
    return copy_nv12_to_textures(*stream_, registration->luma, registration->chroma, *mapped);
  }

  // The stream and every slot's luma and chroma texture registered with CUDA, in slot order.
  std::expected<void, GpuError> attach_slots(std::span<PlaneSlot* const> slots) override {
    auto guard = push_cuda_context(context_);
    if (!guard) return std::unexpected(std::move(guard.error()));
    // Attaching replaces all earlier registrations; a slot attached before and absent from this
    // span is no longer attached.
    release_registrations();
    if (!stream_) {
      auto stream = create_cuda_stream();
      if (!stream) return std::unexpected(std::move(stream.error()));
      stream_ = std::move(*stream);
    }
    for (PlaneSlot* slot : slots) {
      auto registered = register_slot(slot);
      if (!registered) {
        // A failure drops the registrations made in this call too, leaving no slot attached; the
        // stream stays.
        release_registrations();
        return std::unexpected(std::move(registered.error()));
      }
      registrations_.push_back(std::move(*registered));
    }
    return {};
  }

  void end_watch() override {
    // Without CUDA there is nothing to unregister; the Direct3D references go all the same.
    auto guard = push_cuda_context(context_);
    release_watch();
  }

 private:
  static std::expected<SlotRegistration, GpuError> register_slot(const PlaneSlot* slot) {
    // A failed cast or a failed registration returns an error; a luma registration already made is
    // released with it.
    const auto* d3d_slot = dynamic_cast<const D3dPlaneSlot*>(slot);
    if (d3d_slot == nullptr) return std::unexpected(GpuError::text_only("not a plane slot of textures"));
    auto luma = register_cuda_texture(d3d_slot->luma());
    if (!luma) return std::unexpected(std::move(luma.error()));
    auto chroma = register_cuda_texture(d3d_slot->chroma());
    if (!chroma) return std::unexpected(std::move(chroma.error()));
    return SlotRegistration{slot, std::move(*luma), std::move(*chroma)};
  }

  const SlotRegistration* attached(const PlaneSlot& slot) const {
    for (const SlotRegistration& r : registrations_)
      if (r.slot == &slot) return &r;
    return nullptr;
  }

  // Last slot first, each slot's chroma before its luma: the reverse of registering.
  void release_registrations() {
    while (!registrations_.empty()) registrations_.pop_back();
  }

  // Everything of one watch, while the context is current: decoder, registrations, stream.
  void release_watch() {
    // The decoder goes first, before the registered textures and the stream its mappings used.
    decoder_.reset();
    release_registrations();
    stream_.reset();
  }

  CudaContext context_;
  DecoderCaps caps_;
  std::optional<CudaStream> stream_;
  std::optional<nvdec::NvDecoder> decoder_;
  std::vector<SlotRegistration> registrations_;
};

}  // namespace

std::expected<std::unique_ptr<DecoderSession>, GpuError> open_nvdec_decoder_session(const OutputInfo& output) {
  // The context is retained for the session's life; caps are queried under a temporary push that
  // ends at the closing brace.
  auto context = retain_cuda_context(output);
  if (!context) return std::unexpected(std::move(context.error()));
  DecoderCaps caps;
  {
    auto guard = push_cuda_context(*context);
    if (!guard) return std::unexpected(std::move(guard.error()));
    auto queried = nvdec::query_decoder_caps();
    if (!queried) return std::unexpected(std::move(queried.error()));
    caps = DecoderCaps{queried->supported, queried->max_width, queried->max_height};
  }
  // Built with no stream, no decoder and no registrations; recreate must be called before feed.
  return std::make_unique<NvdecDecoderSession>(std::move(*context), caps);
}

}  // namespace glw
