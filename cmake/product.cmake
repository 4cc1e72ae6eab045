# Source lists of the product, shared by the host build and the EFI build, and the
# freestanding rules every product object is compiled under.
set(PRODUCT_ROOT ${CMAKE_SOURCE_DIR})
file(GLOB SUPPORT_SOURCES CONFIGURE_DEPENDS ${PRODUCT_ROOT}/lib/support/*.cpp)
file(GLOB DEVICEPATH_SOURCES CONFIGURE_DEPENDS ${PRODUCT_ROOT}/lib/devicepath/*.cpp)
file(GLOB BOOTPOLICY_SOURCES CONFIGURE_DEPENDS ${PRODUCT_ROOT}/bootpolicy/*.cpp)
file(GLOB PLATFORMINFO_SOURCES CONFIGURE_DEPENDS ${PRODUCT_ROOT}/platforminfo/*.cpp)
file(GLOB BOOTSCREEN_SOURCES CONFIGURE_DEPENDS ${PRODUCT_ROOT}/bootscreen/*.cpp)
set(SUPPORT_EFI_SOURCES ${PRODUCT_ROOT}/lib/support/efi/crt.cpp)
set(HAL_HOST_SOURCES ${PRODUCT_ROOT}/hal/host/hal_host.cpp)
set(HAL_X64_SOURCES ${PRODUCT_ROOT}/hal/x64/hal_x64.cpp)

set(PRODUCT_INCLUDES ${PRODUCT_ROOT}/include ${PRODUCT_ROOT})
set(PRODUCT_HOST_FLAGS -fno-exceptions -fno-rtti -funwind-tables -fasynchronous-unwind-tables -fno-threadsafe-statics -fvisibility=hidden
    -fvisibility-inlines-hidden -Wall -Wextra -Wno-unused-parameter)

# Product code compiled for the host: the same sources, same rules, hidden symbols.
function(product_host_target target)
  target_include_directories(${target} PUBLIC ${PRODUCT_INCLUDES})
  target_compile_options(${target} PRIVATE ${PRODUCT_HOST_FLAGS})
endfunction()

# A driver's host image: a shared object with its own copy of the libraries, exporting
# only its entry point; the HAL's machine calls resolve against the host firmware at load.
function(add_host_image name)
  add_library(${name}_host MODULE ${ARGN} ${SUPPORT_SOURCES} ${HAL_HOST_SOURCES})
  product_host_target(${name}_host)
  set_target_properties(${name}_host PROPERTIES OUTPUT_NAME ${name} PREFIX ""
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/host)
endfunction()
