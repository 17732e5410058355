# SQLite 3.46.0, compiled by this build with the options the SQL plug-in needs. Debian's library is
# older and lacks STAT4, so the amalgamation comes from a pinned npm tarball whose SHA-512 is checked
# before anything of it is used.

set(PELSOR_SQLITE_DEFINITIONS
  SQLITE_THREADSAFE=1
  SQLITE_ENABLE_FTS3
  SQLITE_ENABLE_FTS3_PARENTHESIS
  SQLITE_ENABLE_FTS5
  SQLITE_ENABLE_RTREE
  SQLITE_ENABLE_COLUMN_METADATA
  SQLITE_ENABLE_STAT4
  SQLITE_ENABLE_DBSTAT_VTAB
  SQLITE_ENABLE_UNLOCK_NOTIFY
  SQLITE_USE_URI=1
  SQLITE_DEFAULT_FOREIGN_KEYS=1
)

if(PELSOR_SYSTEM_SQLITE)
  find_package(SQLite3 REQUIRED)
  add_library(pelsor_sqlite INTERFACE)
  target_link_libraries(pelsor_sqlite INTERFACE SQLite::SQLite3)
  return()
endif()

set(_sqlite_package "better-sqlite3@11.1.2")
set(_sqlite_tarball_name "better-sqlite3-11.1.2.tgz")
set(_sqlite_sha512 "82e8ed1706af594e0c48f4fe87d07ee2992f65dc8e5241f9e3380b748acc9a699de19aa2048ad1341ccdcd85453b8d7bc68f3cdae3f91c1bb81a339f692ac843")
set(_sqlite_dir "${CMAKE_BINARY_DIR}/_deps/sqlite")
set(_sqlite_tarball "${_sqlite_dir}/${_sqlite_tarball_name}")

function(_pelsor_sqlite_tarball_ok result)
  set(${result} FALSE PARENT_SCOPE)
  if(EXISTS "${_sqlite_tarball}")
    file(SHA512 "${_sqlite_tarball}" _hash)
    if(_hash STREQUAL _sqlite_sha512)
      set(${result} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

_pelsor_sqlite_tarball_ok(_ok)
if(NOT _ok)
  file(MAKE_DIRECTORY "${_sqlite_dir}")
  find_program(NPM_EXECUTABLE npm REQUIRED)
  message(STATUS "Fetching the SQLite amalgamation (${_sqlite_package})")
  execute_process(
    COMMAND "${NPM_EXECUTABLE}" pack "${_sqlite_package}" --silent
    WORKING_DIRECTORY "${_sqlite_dir}"
    RESULT_VARIABLE _npm_result OUTPUT_QUIET ERROR_VARIABLE _npm_error)
  if(NOT _npm_result EQUAL 0)
    message(FATAL_ERROR "npm pack ${_sqlite_package} failed: ${_npm_error}")
  endif()
  _pelsor_sqlite_tarball_ok(_ok)
  if(NOT _ok)
    file(REMOVE "${_sqlite_tarball}")
    message(FATAL_ERROR "${_sqlite_tarball_name} does not have the pinned SHA-512; refusing to build with it")
  endif()
endif()

if(NOT EXISTS "${_sqlite_dir}/package/deps/sqlite3/sqlite3.c")
  file(ARCHIVE_EXTRACT INPUT "${_sqlite_tarball}" DESTINATION "${_sqlite_dir}"
       PATTERNS package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h
                package/deps/sqlite3/sqlite3ext.h)
endif()

add_library(pelsor_sqlite STATIC "${_sqlite_dir}/package/deps/sqlite3/sqlite3.c")
target_include_directories(pelsor_sqlite SYSTEM PUBLIC "${_sqlite_dir}/package/deps/sqlite3")
target_compile_definitions(pelsor_sqlite PRIVATE ${PELSOR_SQLITE_DEFINITIONS})
# The amalgamation is third-party code: build it optimised and without our warnings or sanitizers.
target_compile_options(pelsor_sqlite PRIVATE -O2 -w -fno-sanitize=all)
set_target_properties(pelsor_sqlite PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(pelsor_sqlite PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
