# Source lists of the product, shared by the host build and the EFI build, and the
# freestanding rules every product object is compiled under.
set(PRODUCT_ROOT ${CMAKE_SOURCE_DIR})
file(GLOB SUPPORT_SOURCES CONFIGURE_DEPENDS ${PRODUCT_ROOT}/lib/support/*.cpp)
file(GLOB DEVICEPATH_SOURCES CONFIGURE_DEPENDS ${PRODUCT_ROOT}/lib/devicepath/*.cpp)
set(SUPPORT_EFI_SOURCES ${PRODUCT_ROOT}/lib/support/efi/crt.cpp)
set(HAL_HOST_SOURCES ${PRODUCT_ROOT}/hal/host/hal_host.cpp)
set(HAL_X64_SOURCES ${PRODUCT_ROOT}/hal/x64/hal_x64.cpp)

set(PRODUCT_INCLUDES ${PRODUCT_ROOT}/include ${PRODUCT_ROOT})
set(PRODUCT_HOST_FLAGS -fno-exceptions -fno-rtti -funwind-tables -fasynchronous-unwind-tables -fno-threadsafe-statics -fvisibility=hidden
    -fvisibility-inlines-hidden -Wall -Wextra -Wno-unused-parameter)
# make coverage: only the product code is counted; the host firmware, tools and tests are not.
if(COVERAGE)
  list(APPEND PRODUCT_HOST_FLAGS --coverage)
endif()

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

if(EFI_IMAGES)
  include(${PRODUCT_ROOT}/cmake/efi.cmake)
endif()

# One driver, both images from one source list:
#   add_driver(NAME SOURCES entry.cpp ... LIBS devicepath)
# builds build/host/NAME.so (loaded by the host firmware) and, with EFI_IMAGES, build/efi/NAME.efi.
# SOURCES are relative to the calling folder; LIBS name product libraries (lib/NAME) whose sources
# each image carries a copy of, besides lib/support which every image has. The driver's own
# sources also form the static library NAME_units, for tests that call its routines directly
# (tests/NAME/ links it).
function(add_driver name)
  cmake_parse_arguments(DRIVER "" "" "SOURCES;LIBS" ${ARGN})
  set(sources)
  foreach(src ${DRIVER_SOURCES})
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND sources ${path})
  endforeach()
  set(own ${sources})
  foreach(lib ${DRIVER_LIBS})
    string(TOUPPER ${lib} upper)
    if(NOT DEFINED ${upper}_SOURCES)
      message(FATAL_ERROR "add_driver(${name}): no product library ${lib}")
    endif()
    list(APPEND sources ${${upper}_SOURCES})
  endforeach()
  add_library(${name}_units STATIC ${own})
  product_host_target(${name}_units)
  target_link_libraries(${name}_units PUBLIC support hal_host ${DRIVER_LIBS})
  add_host_image(${name} ${sources})
  # The host firmware loads the image by name: build it whenever the host firmware is built.
  if(TARGET sim)
    add_dependencies(sim ${name}_host)
  endif()
  if(EFI_IMAGES)
    add_efi_image(${name} ${sources})
  endif()
endfunction()
