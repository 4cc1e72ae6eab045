# The PE32+ images: clang for the x86_64 Windows target, linked by lld-link as EFI boot
# service drivers with no imports. Built with custom commands so CMake's host rules stay out.
# The objects carry the x64 unwind tables and, with EFI_DEBUG_INFO, DWARF; neither goes into
# the shipped NAME.efi, which no firmware needs them in. Both go into NAME.debug beside it: the
# same image linked with them (cmake/efi_link.py checks that its code and data are the image's
# bytes). The host firmware reads the unwind tables from it, to end a boot through the frames of
# a natively running image on a reset or an Exit, and gdb reads the symbols. File data is
# aligned to 32 bytes, not 512: a driver is read from flash, never paged from a disk, so that
# padding would only cost flash. The time stamp is 0, so that a build is the same bytes each time.
option(EFI_DEBUG_INFO "Write DWARF for the PE32+ images into NAME.debug beside each" ON)
find_program(EFI_CXX NAMES clang++ clang++-14 REQUIRED)
find_program(EFI_LINK NAMES lld-link lld-link-14 REQUIRED)
find_program(EFI_OBJCOPY NAMES llvm-objcopy llvm-objcopy-14 REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(EFI_OUT ${CMAKE_BINARY_DIR}/efi)
set(EFI_OBJ ${CMAKE_BINARY_DIR}/efi-obj)
# Flash is counted per module: optimise hard for size (-Os leaves platforminfo a kilobyte over its
# budget) and let the linker drop what nothing calls.
set(EFI_CXXFLAGS --target=x86_64-unknown-windows -std=c++20 -Oz -ffunction-sections -fdata-sections -ffreestanding -fno-exceptions -fno-rtti
    -fno-threadsafe-statics -fno-stack-protector -mno-red-zone -mno-stack-arg-probe -funwind-tables -fno-builtin
    -fno-addrsig -Wall -Wno-unused-parameter -I${PRODUCT_ROOT}/include -I${PRODUCT_ROOT})
# No address-significance table: the unwind tables are taken out of the shipped link's objects,
# which would leave it pointing at symbols that are gone. DWARF names functions as written, not
# by their mangled names, which gdb cannot read for this target.
if(EFI_DEBUG_INFO)
  list(APPEND EFI_CXXFLAGS -gdwarf -mllvm -dwarf-linkage-names=Abstract)
endif()

function(add_efi_image name)
  set(objects)
  foreach(src ${ARGN} ${SUPPORT_SOURCES} ${SUPPORT_EFI_SOURCES} ${HAL_X64_SOURCES})
    file(RELATIVE_PATH rel ${PRODUCT_ROOT} ${src})
    string(REPLACE "/" "_" flat ${rel})
    set(obj ${EFI_OBJ}/${name}/${flat}.obj)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${EFI_OBJ}/${name}
      COMMAND ${EFI_CXX} ${EFI_CXXFLAGS} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src} DEPFILE ${obj}.d COMMENT "EFI ${name}: ${rel}" VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  # Unused functions and data are dropped and identical ones folded (nothing in the product
  # compares function addresses).
  add_custom_command(OUTPUT ${EFI_OUT}/${name}.efi ${EFI_OUT}/${name}.debug
    COMMAND ${CMAKE_COMMAND} -E make_directory ${EFI_OUT}
    COMMAND ${Python3_EXECUTABLE} ${PRODUCT_ROOT}/cmake/efi_link.py --link=${EFI_LINK} --objcopy=${EFI_OBJCOPY}
            --image=${EFI_OUT}/${name}.efi --companion=${EFI_OUT}/${name}.debug --work=${EFI_OBJ}/${name}.link
 --
            /nologo /subsystem:efi_boot_service_driver /entry:DriverEntry /nodefaultlib
            /dynamicbase /opt:ref /opt:icf /filealign:32 /timestamp:0 -- ${objects}
    DEPENDS ${objects} ${PRODUCT_ROOT}/cmake/efi_link.py COMMENT "EFI image ${name}.efi and ${name}.debug" VERBATIM)
  add_custom_target(${name}_efi ALL DEPENDS ${EFI_OUT}/${name}.efi)
  set_property(GLOBAL APPEND PROPERTY EFI_IMAGE_TARGETS ${name}_efi)
endfunction()

# The size of every image, printed after each build that touched one; made once every driver
# has added its image.
function(add_efi_size_table)
  get_property(efi_targets GLOBAL PROPERTY EFI_IMAGE_TARGETS)
  add_custom_target(efi_sizes ALL COMMAND ${CMAKE_COMMAND} -DEFI_OUT=${EFI_OUT} -P ${PRODUCT_ROOT}/cmake/efi_sizes.cmake
                    DEPENDS ${efi_targets} VERBATIM)
endfunction()
cmake_language(DEFER CALL add_efi_size_table)
