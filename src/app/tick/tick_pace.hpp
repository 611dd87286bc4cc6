#pragma once

// The three paces of the frame tick and what each means for its timer and
// its time step. On a GPU the orchard's frame costs a few percent of a core;
// on a CPU adapter (a software Vulkan, as in virtual machines and remote
// desktops) every pixel is shaded by the processor, so trees that only sway
// are drawn at half the frame rate there. Motion follows the real elapsed
// time at every pace, so a tree moves at the same speed at either rate.

#include <chrono>
#include <optional>
#include <string_view>

namespace app {

// What kind of device draws the trees.
enum class AdapterKind {
  Gpu,  // a discrete, integrated or virtual GPU (or one of unknown kind)
  Cpu,  // the processor itself
};

enum class TickPace {
  Frames,   // the full frame rate
  Ambient,  // every other frame: trees that only sway on a CPU adapter
  Rest,     // the slow tick: nothing on screen moves
};

std::string_view tick_pace_name(TickPace pace);

// The slow tick: a new tree shows at most this late.
inline constexpr std::chrono::milliseconds kIdleTickInterval{250};
// The ambient pace draws one frame of every this many.
inline constexpr int kAmbientFrameDivisor = 2;

// The timer's interval at `pace` for a frame interval of `frame_interval`.
std::chrono::milliseconds tick_interval(TickPace pace, std::chrono::milliseconds frame_interval);

// The longest time step of one tick: a tick after a stall (a suspended
// machine, a debugger) advances this far only. At the full rate it is one and
// a half frames; the ambient pace's is one and a half of its own intervals.
inline constexpr float kMaxFrameDt = 0.05f;
inline constexpr float kMaxAmbientFrameDt = 0.1f;

// The longest time step of a tick at `pace`.
float max_frame_dt(TickPace pace);

// The leaf springs' longest step for the renderer at `pace`: the ambient
// limit, or none to keep the renderer's own at the full rate.
std::optional<float> renderer_time_step_limit(TickPace pace);

}  // namespace app
