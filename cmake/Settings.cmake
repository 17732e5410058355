# Build-time settings. Every value here ends up in the application context or in the code that
# reads it; none is read from a file at run time.

set(PELSOR_AUTHOR "Noor Hadley" CACHE STRING "Author named in the package information")
set(PELSOR_UPDATE_ENDPOINT "https://releases.vantreck.com/update-manifest.json"
    CACHE STRING "Release-feed address the updater asks")
# Base64 of the two-line minisign public-key file that verifies update packages.
set(PELSOR_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzJGREExQTdCNjJCODREMgpSV1RTaEN1MnA2SDl3dEZ0WmZyaXlvWkJPKzh5ODgxbnFWY1o1c29RRnhFR1pWVU82K2xkaUMwRgo="
    CACHE STRING "Update-signing public key")
set(PELSOR_HELP_HOST "help.vantreck.com" CACHE STRING "Host of the help articles the Help menu opens")
# Empty means: the web project's build output beside this repository (../web/dist) when it exists,
# else the small sample app in web-sample/. Decided at every configure, so a ../web/dist that
# appears later is picked up by the next configure.
set(PELSOR_WEB_DIST "" CACHE PATH "Web bundle folder embedded in the program")
set(PELSOR_DEV_SERVER_HOST "localhost" CACHE STRING "Host of the development web server")
# The package kind a packaging build makes of the program, which pages can ask for; empty for a
# program run from its build folder.
set(PELSOR_BUNDLE_TYPE "" CACHE STRING "Package kind of this build: deb, rpm, appimage or empty")
set_property(CACHE PELSOR_BUNDLE_TYPE PROPERTY STRINGS "" deb rpm appimage)
if(NOT PELSOR_BUNDLE_TYPE MATCHES "^(|deb|rpm|appimage)$")
  message(FATAL_ERROR "PELSOR_BUNDLE_TYPE must be deb, rpm, appimage or empty, not \"${PELSOR_BUNDLE_TYPE}\"")
endif()

# Test builds ask a release feed that the tests serve on loopback, and trust packages signed with
# a key made for this build folder (its secret half stays there: tests sign with it).
if(PELSOR_TESTS)
  set(PELSOR_TEST_FEED_PORT 25871 CACHE STRING "Loopback port of the release feed that tests serve")
  set(PELSOR_TEST_UPDATE_KEY_DIR "${CMAKE_BINARY_DIR}/test-update-key")
  if(NOT EXISTS "${PELSOR_TEST_UPDATE_KEY_DIR}/update.pub")
    file(MAKE_DIRECTORY "${PELSOR_TEST_UPDATE_KEY_DIR}")
    execute_process(COMMAND minisign -G -W -p update.pub -s update.key
                    WORKING_DIRECTORY "${PELSOR_TEST_UPDATE_KEY_DIR}"
                    RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
      file(REMOVE "${PELSOR_TEST_UPDATE_KEY_DIR}/update.pub" "${PELSOR_TEST_UPDATE_KEY_DIR}/update.key")
      message(FATAL_ERROR "could not make the test update key with minisign: ${_err}")
    endif()
  endif()
  execute_process(COMMAND base64 -w0 "${PELSOR_TEST_UPDATE_KEY_DIR}/update.pub"
                  OUTPUT_VARIABLE PELSOR_UPDATE_PUBKEY RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "could not encode the test update key")
  endif()
  set(PELSOR_UPDATE_ENDPOINT "https://localhost:${PELSOR_TEST_FEED_PORT}/update-manifest.json")
endif()

string(LENGTH "${PELSOR_UPDATE_PUBKEY}" _pubkey_length)
if(NOT _pubkey_length EQUAL 152)
  message(FATAL_ERROR "PELSOR_UPDATE_PUBKEY must be the 152-character Base64 text of a minisign public-key file")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/FeedAddress.cmake)
pelsor_check_update_endpoint("${PELSOR_UPDATE_ENDPOINT}")

if(PELSOR_WEB_DIST)
  get_filename_component(PELSOR_WEB_BUNDLE_DIR "${PELSOR_WEB_DIST}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")
elseif(IS_DIRECTORY "${PROJECT_SOURCE_DIR}/../web/dist")
  get_filename_component(PELSOR_WEB_BUNDLE_DIR "${PROJECT_SOURCE_DIR}/../web/dist" ABSOLUTE)
else()
  set(PELSOR_WEB_BUNDLE_DIR "${PROJECT_SOURCE_DIR}/web-sample")
endif()
if(NOT IS_DIRECTORY "${PELSOR_WEB_BUNDLE_DIR}")
  message(FATAL_ERROR "PELSOR_WEB_DIST: ${PELSOR_WEB_BUNDLE_DIR} is not a folder")
endif()
message(STATUS "Embedding the web bundle from ${PELSOR_WEB_BUNDLE_DIR}")
