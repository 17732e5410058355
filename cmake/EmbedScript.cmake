# Builds a page script into the program as a std::string_view constant. A change to the script
# reconfigures, which regenerates the source.
#
#   pelsor_embed_script(OUT_SOURCE SCRIPT HEADER NAMESPACE SYMBOL)
#
# writes ${CMAKE_CURRENT_BINARY_DIR}/<SYMBOL>.cpp, defining NAMESPACE::SYMBOL as HEADER declares it,
# and sets OUT_SOURCE to that file.
set(_pelsor_embed_template "${CMAKE_CURRENT_LIST_DIR}/embedded_script.cpp.in")

function(pelsor_embed_script out_source script header namespace symbol)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${script}")
  file(READ "${script}" PELSOR_SCRIPT_TEXT)
  file(RELATIVE_PATH PELSOR_SCRIPT_PATH "${PROJECT_SOURCE_DIR}" "${script}")
  set(PELSOR_SCRIPT_HEADER "${header}")
  set(PELSOR_SCRIPT_NAMESPACE "${namespace}")
  set(PELSOR_SCRIPT_SYMBOL "${symbol}")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp")
  configure_file("${_pelsor_embed_template}" "${output}" @ONLY)
  set(${out_source} "${output}" PARENT_SCOPE)
endfunction()
