# Precompiled headers for the host firmware and the tests: much of a file's compile time there is
# reading the same standard library and GoogleTest headers again. Only those: a precompiled
# header counts as a system header, and the firmware's own headers must keep their warnings. The
# test folders are compiled with the same options and share one, which test_precompiled (an empty
# program built like them) makes. Product code is freestanding and never sees them.
set(HOST_PRECOMPILED <algorithm> <cstdint> <cstdio> <cstdlib> <cstring> <functional> <list> <map> <memory> <optional>
    <set> <string> <string_view> <unordered_map> <utility> <vector>)
target_precompile_headers(sim PRIVATE ${HOST_PRECOMPILED})

get_property(test_targets DIRECTORY ${CMAKE_SOURCE_DIR}/tests PROPERTY BUILDSYSTEM_TARGETS)
list(FILTER test_targets INCLUDE REGEX "^test_")
if(test_targets)
  file(WRITE ${CMAKE_BINARY_DIR}/test_precompiled.cpp "int main() { return 0; }\n")
  add_executable(test_precompiled ${CMAKE_BINARY_DIR}/test_precompiled.cpp)
  target_include_directories(test_precompiled PRIVATE ${PRODUCT_INCLUDES} ${CMAKE_SOURCE_DIR})
  target_compile_options(test_precompiled PRIVATE -O0)
  target_link_libraries(test_precompiled PRIVATE GTest::gtest sim)
  target_precompile_headers(test_precompiled PRIVATE <gtest/gtest.h> ${HOST_PRECOMPILED} <fstream> <sstream>)
  foreach(target ${test_targets})
    target_precompile_headers(${target} REUSE_FROM test_precompiled)
  endforeach()
endif()
