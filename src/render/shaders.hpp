#pragma once

// The four shader modules of the tree renderer, compiled from GLSL to SPIR-V
// when the program is built and embedded in it.

#include "render/gpu/gpu.hpp"

namespace render::shaders {

// "organism-branch-shader": vs_main, fs_main, fs_glow, fs_depth.
gpu::ShaderModuleDescriptor branch_module();
// "organism-leaf-shader": vs_main, fs_main, fs_glow.
gpu::ShaderModuleDescriptor leaf_module();
// "organism-leaf-spring-compute-shader": cs_main.
gpu::ShaderModuleDescriptor leaf_spring_module();
// "organism-wind-shader": vs_main, fs_main.
gpu::ShaderModuleDescriptor wind_module();

}  // namespace render::shaders
