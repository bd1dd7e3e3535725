# The release's version, the one input that every place showing a version takes: VORLEN_VERSION
# from the environment, checked against the version resource of the embedded program; without
# it that program's own version. The sample program is built with the release's version, 0.1.0
# unless VORLEN_VERSION names another. Sets VORLEN_SETUP_VERSION and its three numbers.
set(VORLEN_SAMPLE_VERSION 0.1.0)

function(vorlen_resolve_version program)
  if(program)
    set(which --program ${program})
  else()
    set(which --sample ${VORLEN_SAMPLE_VERSION})
  endif()
  execute_process(
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/release-version.py --given "$ENV{VORLEN_VERSION}" ${which}
    OUTPUT_VARIABLE version ERROR_VARIABLE fault RESULT_VARIABLE failed
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
  if(failed)
    message(FATAL_ERROR "${fault}")
  endif()
  string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)" numbers "${version}")
  set(VORLEN_SETUP_VERSION ${version} PARENT_SCOPE)
  set(VORLEN_SETUP_VERSION_MAJOR ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(VORLEN_SETUP_VERSION_MINOR ${CMAKE_MATCH_2} PARENT_SCOPE)
  set(VORLEN_SETUP_VERSION_PATCH ${CMAKE_MATCH_3} PARENT_SCOPE)
  # A pre-release has "-" before any "+build" part.
  if(version MATCHES "^[^+]*-")
    set(VORLEN_SETUP_FILE_FLAGS 0x2L PARENT_SCOPE)
  else()
    set(VORLEN_SETUP_FILE_FLAGS 0x0L PARENT_SCOPE)
  endif()
  # CMake's own name for it, which project() no longer sets.
  set(PROJECT_VERSION ${version} PARENT_SCOPE)
  message(STATUS "Release version: ${version}")
  # ./build reads it back for the release guard and the package manifests.
  file(WRITE ${CMAKE_BINARY_DIR}/release-version.txt "${version}\n")
endfunction()
