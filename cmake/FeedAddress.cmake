# The release-feed address: https, a plain host (name, IPv4 or bracketed IPv6) with an optional
# port, the path /update-manifest.json, and nothing else. Placeholders, user information, a query
# or a fragment would make the address the updater asks differ from the one configured.
function(pelsor_check_update_endpoint value)
  if(value MATCHES "{{|}}")
    message(FATAL_ERROR "PELSOR_UPDATE_ENDPOINT must not contain placeholders: ${value}")
  endif()
  if(value MATCHES "^https://[^/]*@")
    message(FATAL_ERROR "PELSOR_UPDATE_ENDPOINT must not contain user information: ${value}")
  endif()
  if(value MATCHES "[?#]")
    message(FATAL_ERROR "PELSOR_UPDATE_ENDPOINT must not have a query or a fragment: ${value}")
  endif()
  if(NOT value MATCHES "^https://([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?/update-manifest\\.json$")
    message(FATAL_ERROR "PELSOR_UPDATE_ENDPOINT must be an https address with the path /update-manifest.json")
  endif()
endfunction()

# `cmake -DPELSOR_UPDATE_ENDPOINT=… -P FeedAddress.cmake` checks one address (used by the tests).
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  pelsor_check_update_endpoint("${PELSOR_UPDATE_ENDPOINT}")
endif()
