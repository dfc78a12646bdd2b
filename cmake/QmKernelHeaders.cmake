# The AMD GPU register and PM4 packet headers of Debian's linux-source-6.1
# (scripts/packages.txt), extracted from its tarball at build time so that
# tests can compare our numbers with them. Nothing of them enters a program.
#
#   qm_use_kernel_headers(target)
#
# makes target wait for the extraction, puts the extracted tree on its include
# path (#include "drivers/gpu/drm/amd/include/asic_reg/gca/gfx_7_2_enum.h")
# and defines QM_KERNEL_HEADERS=1, or QM_KERNEL_HEADERS=0 when the tarball is
# missing so that the test can fail with a message instead of not building.
# Further files are added to QM_KERNEL_HEADER_FILES below.

include_guard(GLOBAL)

set(QM_KERNEL_SOURCE_TARBALL /usr/src/linux-source-6.1.tar.xz
    CACHE FILEPATH "Debian's linux-source tarball that the kernel-header comparisons read")
set(QM_KERNEL_SOURCE_PREFIX linux-source-6.1)
set(QM_KERNEL_HEADERS_DIR ${CMAKE_BINARY_DIR}/kernel-headers)
set(QM_KERNEL_HEADER_FILES
    drivers/gpu/drm/amd/include/asic_reg/gca/gfx_7_2_d.h
    drivers/gpu/drm/amd/include/asic_reg/gca/gfx_7_2_sh_mask.h
    drivers/gpu/drm/amd/include/asic_reg/gca/gfx_7_2_enum.h
    drivers/gpu/drm/amd/amdgpu/cikd.h
    drivers/gpu/drm/radeon/cikd.h)

if(EXISTS ${QM_KERNEL_SOURCE_TARBALL})
  set(QM_KERNEL_HEADERS_FOUND 1)
  set(members)
  set(outputs)
  foreach(file IN LISTS QM_KERNEL_HEADER_FILES)
    list(APPEND members ${QM_KERNEL_SOURCE_PREFIX}/${file})
    list(APPEND outputs ${QM_KERNEL_HEADERS_DIR}/${file})
  endforeach()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QM_KERNEL_HEADERS_DIR}
    COMMAND tar -xJf ${QM_KERNEL_SOURCE_TARBALL} -C ${QM_KERNEL_HEADERS_DIR}
            --strip-components=1 ${members}
    # tar keeps the archive's times; the outputs must look newer than the tarball.
    COMMAND ${CMAKE_COMMAND} -E touch ${outputs}
    DEPENDS ${QM_KERNEL_SOURCE_TARBALL}
    COMMENT "Extracting the AMD GPU headers from ${QM_KERNEL_SOURCE_TARBALL}"
    VERBATIM)
  add_custom_target(qm_kernel_headers DEPENDS ${outputs})
else()
  set(QM_KERNEL_HEADERS_FOUND 0)
  message(WARNING "${QM_KERNEL_SOURCE_TARBALL} is missing (package linux-source-6.1): "
                  "the tests that compare with the kernel's AMD GPU headers will fail")
  add_custom_target(qm_kernel_headers)
endif()

function(qm_use_kernel_headers target)
  add_dependencies(${target} qm_kernel_headers)
  target_include_directories(${target} PRIVATE ${QM_KERNEL_HEADERS_DIR})
  target_compile_definitions(${target} PRIVATE QM_KERNEL_HEADERS=${QM_KERNEL_HEADERS_FOUND})
endfunction()
