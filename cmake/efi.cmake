# The PE32+ images: clang for the x86_64 Windows target, linked by lld-link as EFI boot
# service drivers with no imports. Built with custom commands so CMake's host rules stay out.
# The images carry the x64 unwind tables (.pdata), as the x64 calling convention expects of
# every function with a frame: debuggers walk them, and so does the host firmware when a reset
# or an Exit unwinds through a natively running image. File data is aligned to 32 bytes, not
# 512: a driver is read from flash, never paged from a disk, so that padding would only cost
# flash (it pays for the unwind tables).
find_program(EFI_CXX NAMES clang++ clang++-14 REQUIRED)
find_program(EFI_LINK NAMES lld-link lld-link-14 REQUIRED)
set(EFI_OUT ${CMAKE_BINARY_DIR}/efi)
set(EFI_OBJ ${CMAKE_BINARY_DIR}/efi-obj)
# Flash is counted per module: optimise hard for size (-Os leaves platforminfo a kilobyte over its
# budget) and let the linker drop what nothing calls.
set(EFI_CXXFLAGS --target=x86_64-unknown-windows -std=c++20 -Oz -ffunction-sections -fdata-sections -ffreestanding -fno-exceptions -fno-rtti
    -fno-threadsafe-statics -fno-stack-protector -mno-red-zone -mno-stack-arg-probe -funwind-tables -fno-builtin
    -Wall -Wno-unused-parameter -I${PRODUCT_ROOT}/include -I${PRODUCT_ROOT})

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
  add_custom_command(OUTPUT ${EFI_OUT}/${name}.efi
    COMMAND ${CMAKE_COMMAND} -E make_directory ${EFI_OUT}
    COMMAND ${EFI_LINK} /nologo /subsystem:efi_boot_service_driver /entry:DriverEntry /nodefaultlib
            /dynamicbase /opt:ref /opt:icf /filealign:32 /out:${EFI_OUT}/${name}.efi ${objects}
    DEPENDS ${objects} COMMENT "EFI image ${name}.efi" VERBATIM)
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
