# Sourced by scripts/test and scripts/run: the one configuration of build/.
# Both use it, so running one after the other builds only what changed
# instead of reconfiguring the folder and rebuilding everything.
build_options=(-G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG")
