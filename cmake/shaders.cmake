# Compiles GLSL shader modules to SPIR-V at build time and embeds them.
#
#   lumivale_shaders(TARGET lumivale_render DIR render/shaders
#     MODULES branch:vert:vs_main,frag:fs_main)
#
# Each module is one source file, DIR/<module>.glsl, holding all its entry
# points. Every entry point is compiled on its own with STAGE_<VERT|FRAG|COMP>
# and ENTRY_<name> defined and its function renamed to main, and comes out as
# a header <module>_<entry>.spv.h declaring the uint32 array
# k_<module>_<entry>_spirv, which the target can include. Modules may
# #include other files of DIR (GL_GOOGLE_include_directive); a module is
# compiled again when a file it includes changes.
find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)

function(lumivale_shaders)
  cmake_parse_arguments(SHADERS "" "TARGET;DIR" "MODULES" ${ARGN})
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/generated/shaders")
  file(MAKE_DIRECTORY "${out_dir}")
  set(outputs "")
  foreach(spec IN LISTS SHADERS_MODULES)
    string(REPLACE ":" ";" parts "${spec}")
    list(POP_FRONT parts module)
    list(JOIN parts ":" rest)
    string(REPLACE "," ";" entries "${rest}")
    set(source "${CMAKE_CURRENT_SOURCE_DIR}/${SHADERS_DIR}/${module}.glsl")
    foreach(entry_spec IN LISTS entries)
      string(REPLACE ":" ";" entry_parts "${entry_spec}")
      list(GET entry_parts 0 stage)
      list(GET entry_parts 1 entry)
      string(TOUPPER "${stage}" stage_upper)
      set(output "${out_dir}/${module}_${entry}.spv.h")
      add_custom_command(
        OUTPUT "${output}"
        COMMAND ${GLSLANG_VALIDATOR} -V --target-env vulkan1.2 -S ${stage}
                -DSTAGE_${stage_upper} -DENTRY_${entry} -D${entry}=main
                -e ${entry} --source-entrypoint main
                -I${CMAKE_CURRENT_SOURCE_DIR}/${SHADERS_DIR}
                --depfile "${output}.d"
                --vn k_${module}_${entry}_spirv -o "${output}" "${source}"
        DEPENDS "${source}"
        DEPFILE "${output}.d"
        COMMENT "Compiling shader ${module}.glsl entry point ${entry}"
        VERBATIM)
      list(APPEND outputs "${output}")
    endforeach()
  endforeach()
  add_custom_target(${SHADERS_TARGET}_spirv DEPENDS ${outputs})
  add_dependencies(${SHADERS_TARGET} ${SHADERS_TARGET}_spirv)
  get_target_property(type ${SHADERS_TARGET} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${SHADERS_TARGET} INTERFACE "${out_dir}")
  else()
    target_include_directories(${SHADERS_TARGET} PRIVATE "${out_dir}")
  endif()
endfunction()
