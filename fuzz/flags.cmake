# Compiler flags of the fuzzing build, set before the engine is added so that
# the engine carries libFuzzer's coverage hooks and both sanitizers.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "SEALBOX_FUZZ needs clang (e.g. -DCMAKE_CXX_COMPILER=clang++-14)")
endif()
if(SEALBOX_SANITIZE)
  message(FATAL_ERROR "SEALBOX_FUZZ brings its own sanitizers; leave SEALBOX_SANITIZE off")
endif()

add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer -gline-tables-only)
add_link_options(-fsanitize=address,undefined)

# libstdc++ 12 declares std::expected only for compilers with C++20's
# conditionally trivial special members, which clang 14 lacks.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-std=c++2b")
check_cxx_source_compiles("#include <expected>
int main() { std::expected<int, int> e(1); return *e - 1; }" SEALBOX_HAVE_STD_EXPECTED)
unset(CMAKE_REQUIRED_FLAGS)
if(NOT SEALBOX_HAVE_STD_EXPECTED)
  include_directories(BEFORE SYSTEM "${CMAKE_CURRENT_LIST_DIR}/compat")
endif()
