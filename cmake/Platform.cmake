# The platform suffix of source files and the executable's name.
if(APPLE)
  set(TAVRO_PLATFORM darwin)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(TAVRO_PLATFORM linux)
else()
  message(FATAL_ERROR "Unsupported platform: ${CMAKE_SYSTEM_NAME}")
endif()
set(TAVRO_EXECUTABLE_NAME tavro_font_tool_${TAVRO_PLATFORM})
