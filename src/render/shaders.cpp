/*
 * Builds the descriptors of the four tree shader modules, each a label plus a list of entry
 * points, where every entry pairs a pipeline stage and entry name with the SPIR-V words of the
 * table included above. The functions only describe modules and return them by value; turning a
 * descriptor into a device module is up to the caller. The branch and leaf modules share one
 * vertex stage among several fragment stages, each with its own word table.
 */
#include "render/shaders.hpp"

#include <stdint.h>

namespace render::shaders {

namespace {

// Generated at build time from render/shaders/*.glsl.
#include "branch_fs_depth.spv.h"
#include "branch_fs_glow.spv.h"
#include "branch_fs_main.spv.h"
#include "branch_vs_main.spv.h"
#include "leaf_fs_glow.spv.h"
#include "leaf_fs_main.spv.h"
#include "leaf_spring_cs_main.spv.h"
#include "leaf_vs_main.spv.h"
#include "wind_fs_main.spv.h"
#include "wind_vs_main.spv.h"

// The span only views the words and copies nothing; the included tables sit at namespace scope and
// the names are literals, so both outlive any descriptor built from them.
gpu::ShaderEntryPoint entry(gpu::ShaderStage stage, const char* name,
                            std::span<const uint32_t> words) {
  return gpu::ShaderEntryPoint{stage, name, words};
}

}  // namespace

// Three fragment stages over one vertex stage, so a pipeline chooses fs_main, fs_glow or fs_depth
// by name within this one module.
gpu::ShaderModuleDescriptor branch_module() {
  return {"organism-branch-shader",
          {entry(gpu::ShaderStage::Vertex, "vs_main", k_branch_vs_main_spirv),
           entry(gpu::ShaderStage::Fragment, "fs_main", k_branch_fs_main_spirv),
           entry(gpu::ShaderStage::Fragment, "fs_glow", k_branch_fs_glow_spirv),
           entry(gpu::ShaderStage::Fragment, "fs_depth", k_branch_fs_depth_spirv)}};
}

gpu::ShaderModuleDescriptor leaf_module() {
  return {"organism-leaf-shader",
          {entry(gpu::ShaderStage::Vertex, "vs_main", k_leaf_vs_main_spirv),
           entry(gpu::ShaderStage::Fragment, "fs_main", k_leaf_fs_main_spirv),
           entry(gpu::ShaderStage::Fragment, "fs_glow", k_leaf_fs_glow_spirv)}};
}

gpu::ShaderModuleDescriptor leaf_spring_module() {
  return {"organism-leaf-spring-compute-shader",
          {entry(gpu::ShaderStage::Compute, "cs_main", k_leaf_spring_cs_main_spirv)}};
}

gpu::ShaderModuleDescriptor wind_module() {
  return {"organism-wind-shader",
          {entry(gpu::ShaderStage::Vertex, "vs_main", k_wind_vs_main_spirv),
           entry(gpu::ShaderStage::Fragment, "fs_main", k_wind_fs_main_spirv)}};
}

}  // namespace render::shaders
