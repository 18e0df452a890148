# Generates a C++ source holding every lib/**/*.st file as a CRLF text.
# Input: LIB_DIR, OUT.  The table is sorted by relative path.
file(GLOB_RECURSE files RELATIVE ${LIB_DIR} ${LIB_DIR}/*.st)
list(SORT files)
set(body "")
set(table "")
set(i 0)
foreach(rel IN LISTS files)
  file(READ ${LIB_DIR}/${rel} hex HEX)
  # Normalise line ends to CRLF: drop CR bytes, then put one before every LF.
  # Work on byte pairs so that a "0d"/"0a" spanning two bytes is never matched.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\1," pairs "${hex}")
  string(REPLACE "0d," "" pairs "${pairs}")
  string(REPLACE "0a," "0d,0a," pairs "${pairs}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f]),"  "0x\\1," bytes "${pairs}")
  string(APPEND body "static const unsigned char k_file_${i}[] = {${bytes}0};\n")
  string(LENGTH "${pairs}" plen)
  math(EXPR n "${plen} / 3")
  string(APPEND table "    {\"lib/${rel}\", reinterpret_cast<const char*>(k_file_${i}), ${n}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE ${OUT}.tmp
"// Generated from lib/ at build time; do not edit.\n#include \"vm/program/embedded_lib.hpp\"\n\nnamespace morlix {\n\n${body}\nstatic const EmbeddedFile k_files[] = {\n${table}    {nullptr, nullptr, 0},\n};\n\nstd::span<const EmbeddedFile> embedded_files() {\n    return {k_files, ${i}};\n}\n\n}  // namespace morlix\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
