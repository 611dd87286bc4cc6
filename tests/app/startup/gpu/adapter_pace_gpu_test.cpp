// The adapter start-up hands the delegate is the machine's own Vulkan device.

#include <gtest/gtest.h>

#include "../startup_sandbox.hpp"
#include "render/organism.hpp"

namespace app {
namespace {

using testing::quiet_options;
using testing::run_headless;
using testing::StartupSandbox;

TEST(AdapterAtStart, TheDelegateLearnsTheKindOfTheDeviceThatDraws) {
  auto context = render::organism::GraphicsContext::create();
  ASSERT_TRUE(context.ok()) << context.error().to_string();
  const render::gpu::DeviceType type = (*context)->adapter().info().device_type;

  StartupSandbox sandbox;
  auto run = run_headless(quiet_options(1, true));
  ASSERT_TRUE(run.status.ok()) << run.status.error().chain();
  EXPECT_EQ(run.platform->delegate_setup().adapter, adapter_kind(type));
}

}  // namespace
}  // namespace app
