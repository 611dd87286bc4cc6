// The entry point of every test program: the tests run in an environment of
// their own (support/suite_environment.hpp), made before anything reads it.

#include <gtest/gtest.h>

#include "support/suite_environment.hpp"

int main(int argc, char** argv) {
  // Static, so that the scratch folder goes on an early exit() as well.
  static const test_support::SuiteEnvironment environment(LUMIVALE_TEST_CACHE_DIR);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
