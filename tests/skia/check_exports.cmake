# Fails unless the library's dynamic symbol table defines exactly the twelve functions of its C
# interface. Run as: cmake -DNM=<nm> -DLIBRARY=<libskia.so> -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only --format=just-symbols ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX REPLACE "\n$" "" symbols "${symbols}")
string(REPLACE "\n" ";" symbols "${symbols}")
list(SORT symbols)
set(expected freeFontSet freeString freeTypeface getFontFamilyNames getFontItalic
  getFontPostscriptName getFontStyleNamesByFontData getFontWeight getFontWidth getTypeface
  getTypefaceCount openFontSet)
if(NOT symbols STREQUAL expected)
  message(FATAL_ERROR "exported: ${symbols}\nexpected: ${expected}")
endif()
