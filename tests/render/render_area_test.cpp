// Render passes confined to a render area: clears and draws touch only its
// pixels, the rest of the attachment keeps what it held.

#include <gtest/gtest.h>

#include <cstring>

#include "render/gpu_test_support.hpp"

namespace {

namespace gpu = render::gpu;
using render_test::GpuTest;

// Checks that a render pass given a render area clears only the pixels inside it. The whole 8×8
// target is first cleared red with no area, then cleared blue by a pass limited to a small
// rectangle, and the texture is copied out through a staging buffer and read back pixel by pixel.
// read_texture does the copy and unpacks the padded rows, so the test can index pixel (x, y) at (y
// * 8 + x) * 4.
constexpr std::uint32_t kAreaTargetSize = 8;
// Rows are 256 bytes apart in the staging buffer, but only the first 8 * 4 = 32 bytes of each hold
// pixels; the rest is padding that is skipped when unpacking.
constexpr std::uint32_t kAreaRowBytes = 256;

// Copies mip level 0 of an 8×8 RGBA8 texture into a staging buffer, submits the copy, reads the
// buffer back and returns tightly packed RGBA bytes.
std::vector<std::uint8_t> read_texture(const render::organism::GraphicsContext& context,
                                       const gpu::Texture& texture) {
  gpu::Buffer staging = context.device().create_buffer(
      gpu::BufferDescriptor{"render-area-readback", kAreaRowBytes * kAreaTargetSize,
                            gpu::BufferUsage::CopySrc | gpu::BufferUsage::CopyDst});
  gpu::CommandEncoder encoder = context.device().create_command_encoder("render-area-copy");
  encoder.copy_texture_to_buffer(
      gpu::ImageCopyTexture{texture, 0, gpu::Origin3d{}},
      gpu::ImageCopyBuffer{staging, gpu::ImageDataLayout{0, kAreaRowBytes, kAreaTargetSize}},
      gpu::Extent3d{kAreaTargetSize, kAreaTargetSize, 1});
  std::vector<gpu::CommandBuffer> commands;
  commands.push_back(encoder.finish());
  context.queue().submit(std::move(commands));
  auto bytes = render_test::read_buffer(context, staging, kAreaRowBytes * kAreaTargetSize);
  // Unpacks the padded rows: row r starts at byte r * 256 in the staging data and at byte r * 32
  // in the result, so the result holds 8 * 8 * 4 = 256 bytes.
  std::vector<std::uint8_t> rgba(std::size_t{kAreaTargetSize} * kAreaTargetSize * 4);
  for (std::uint32_t row = 0; row < kAreaTargetSize; ++row) {
    std::memcpy(rgba.data() + std::size_t{row} * kAreaTargetSize * 4,
                bytes.data() + row * kAreaRowBytes, kAreaTargetSize * 4);
  }
  return rgba;
}

TEST_F(GpuTest, ClearsStayInsideTheRenderArea) {
  gpu::Texture texture = context().device().create_texture(gpu::TextureDescriptor{
      "render-area-target", gpu::Extent3d{kAreaTargetSize, kAreaTargetSize, 1}, 1, 1,
      gpu::TextureFormat::Rgba8Unorm,
      gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc});
  gpu::TextureView view = texture.create_view();
  // Read by the check below as x, y, width, height: columns 2 to 4 and rows 1 to 4, which is 12 of
  // the 64 pixels.
  const gpu::PixelRect area{2, 1, 3, 4};
  gpu::CommandEncoder encoder = context().device().create_command_encoder("render-area-passes");
  auto clear_pass = [&](gpu::Color color, std::optional<gpu::PixelRect> render_area) {
    return encoder.begin_render_pass(gpu::RenderPassDescriptor{
        "render-area-clear",
        {gpu::RenderPassColorAttachment{view, gpu::LoadOp::Clear, color, gpu::StoreOp::Store}},
        std::nullopt,
        render_area,
        std::nullopt});
  };
  // With no render area this pass clears every pixel red; it is ended at once, so the confined
  // pass that follows starts from a fully red attachment.
  clear_pass(gpu::Color{1, 0, 0, 1}, std::nullopt).end();
  {
    gpu::RenderPassEncoder pass = clear_pass(gpu::Color{0, 0, 1, 1}, area);
    // Inside the area and the attachment: accepted without a message.
    pass.set_scissor_rect(3, 2, 1, 1);
    // The viewport covers the whole attachment, wider than the area; no draw is issued, so only
    // the clear decides the pixels.
    pass.set_viewport(0.0f, 0.0f, 8.0f, 8.0f, 0.0f, 1.0f);
    pass.end();
  }
  std::vector<gpu::CommandBuffer> commands;
  commands.push_back(encoder.finish());
  context().queue().submit(std::move(commands));

  std::vector<std::uint8_t> rgba = read_texture(context(), texture);
  for (std::uint32_t y = 0; y < kAreaTargetSize; ++y) {
    for (std::uint32_t x = 0; x < kAreaTargetSize; ++x) {
      // Example: (2, 1) is inside because 2 < 2 + 3 and 1 < 1 + 4; (5, 1) is outside because 5 is
      // not below 5.
      bool inside =
          x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height;
      const std::uint8_t* pixel = rgba.data() + (std::size_t{y} * kAreaTargetSize + x) * 4;
      // Red is 0 where the blue clear replaced the first clear and 255 where the first clear
      // stayed; blue is the reverse. The coordinates are streamed so a failure names the pixel.
      EXPECT_EQ(pixel[0], inside ? 0 : 255) << x << "," << y;
      EXPECT_EQ(pixel[2], inside ? 255 : 0) << x << "," << y;
    }
  }
}

}  // namespace
