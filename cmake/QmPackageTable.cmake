# Script mode: writes the package table of a provider folder as C++.
#   -DROOT=folder -DFILES="a;b/c" -DFUNCTION=qualified::Name -DHEADER=include -DOUT=file.cpp
# Each row is a file's name relative to ROOT, its size in bytes and its
# SHA-256, read from the files as they were built.
set(rows "")
foreach(name IN LISTS FILES)
  set(path ${ROOT}/${name})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "package file ${path} was not built")
  endif()
  file(SIZE ${path} size)
  file(SHA256 ${path} digest)
  string(APPEND rows "        {\"${name}\", ${size}u, \"${digest}\"},\n")
endforeach()
set(text "// Generated at build time from the built package; do not edit.\n")
string(APPEND text "#include \"${HEADER}\"\n\n")
string(APPEND text "std::span<const Vulkan::Fsr4VkPackage::Row> ${FUNCTION}() {\n")
string(APPEND text "    static constexpr Vulkan::Fsr4VkPackage::Row rows[] = {\n${rows}    };\n")
string(APPEND text "    return rows;\n}\n")
# Written only when it changes, so that an unchanged package relinks nothing.
file(CONFIGURE OUTPUT ${OUT} CONTENT "${text}")
