# One static library per layer. Every .cpp directly in the layer's folders belongs to
# it, so adding a module never needs an edit here.
#
#   lumivale_layer(NAME base DIRS base EXTRA_SOURCES paths.cpp DEPS fmt::fmt)
function(lumivale_layer)
  cmake_parse_arguments(LAYER "" "NAME" "DIRS;EXTRA_SOURCES;DEPS" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS LAYER_DIRS)
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  foreach(file IN LISTS LAYER_EXTRA_SOURCES)
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
      list(APPEND sources "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
    endif()
  endforeach()
  set(target lumivale_${LAYER_NAME})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${LAYER_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${LAYER_DEPS})
  endif()
endfunction()

# One test executable per layer from every .cpp under tests/<dir>. LABELS mark
# tests that need a GPU or a display, which the sanitizer run leaves out.
#
#   lumivale_layer_tests(NAME base DIRS base DEPS lumivale_base LABELS unit)
function(lumivale_layer_tests)
  cmake_parse_arguments(TESTS "" "NAME" "DIRS;DEPS;LABELS" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS TESTS_DIRS)
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    return()
  endif()
  if(LUMIVALE_UNIT_TESTS_ONLY AND ("gpu" IN_LIST TESTS_LABELS OR "gui" IN_LIST TESTS_LABELS))
    return()
  endif()
  set(target test_${TESTS_NAME})
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # The tests spend their time in the program's code, which keeps its
  # optimisation; their own code is compiled without it, which about halves
  # what a build of the tests costs.
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-O0>)
  target_link_libraries(${target} PRIVATE ${TESTS_DEPS} lumivale_test_support lumivale_test_main GTest::gtest GTest::gmock)
  if(NOT TESTS_LABELS)
    set(TESTS_LABELS unit)
  endif()
  if(NOT "gpu" IN_LIST TESTS_LABELS AND NOT "gui" IN_LIST TESTS_LABELS)
    set_property(GLOBAL APPEND PROPERTY LUMIVALE_UNIT_TEST_TARGETS ${target})
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${TESTS_LABELS}" TIMEOUT 300)
endfunction()
