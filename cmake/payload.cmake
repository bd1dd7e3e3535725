# The embedded Vorlen program: payload/vorlen.exe, else $VORLEN_PAYLOAD, else the sample program
# built from payload/, compressed into one raw DEFLATE stream and placed in read-only data.
set(PAYLOAD_DIR ${CMAKE_BINARY_DIR}/payload)
file(MAKE_DIRECTORY ${PAYLOAD_DIR})

if(EXISTS ${CMAKE_SOURCE_DIR}/payload/vorlen.exe)
  set(PAYLOAD_PROGRAM ${CMAKE_SOURCE_DIR}/payload/vorlen.exe)
  set(PAYLOAD_PROGRAM_TARGET)
elseif(DEFINED ENV{VORLEN_PAYLOAD} AND NOT "$ENV{VORLEN_PAYLOAD}" STREQUAL "")
  set(PAYLOAD_PROGRAM $ENV{VORLEN_PAYLOAD})
  if(NOT EXISTS ${PAYLOAD_PROGRAM})
    message(FATAL_ERROR "VORLEN_PAYLOAD names a missing file: ${PAYLOAD_PROGRAM}")
  endif()
  set(PAYLOAD_PROGRAM_TARGET)
else()
  set(PAYLOAD_PROGRAM)
endif()
vorlen_resolve_version("${PAYLOAD_PROGRAM}")
if(NOT PAYLOAD_PROGRAM)
  add_executable(vorlen-sample WIN32 ${CMAKE_SOURCE_DIR}/payload/vorlen_sample.cpp
                                     ${CMAKE_SOURCE_DIR}/payload/vorlen_sample.rc)
  set_target_properties(vorlen-sample PROPERTIES OUTPUT_NAME vorlen
                                                 RUNTIME_OUTPUT_DIRECTORY ${PAYLOAD_DIR}/sample)
  target_compile_definitions(vorlen-sample PRIVATE
                             VORLEN_SAMPLE_VERSION=L\"${VORLEN_SETUP_VERSION}\")
  target_link_libraries(vorlen-sample PRIVATE user32 gdi32)
  target_link_options(vorlen-sample PRIVATE -municode)
  vorlen_warnings(vorlen-sample)
  set(PAYLOAD_PROGRAM ${PAYLOAD_DIR}/sample/vorlen.exe)
  set(PAYLOAD_PROGRAM_TARGET vorlen-sample)
endif()
message(STATUS "Payload program: ${PAYLOAD_PROGRAM}")
# Tests compare what they write with this file (a host path; under Wine it lies on drive Z:).
file(WRITE ${PAYLOAD_DIR}/program-path.txt "${PAYLOAD_PROGRAM}")

find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Streams for the payload tests, from several real encoders (build/fixtures/payload).
set(PAYLOAD_FIXTURES_STAMP ${CMAKE_BINARY_DIR}/fixtures/payload/stamp)
add_custom_command(OUTPUT ${PAYLOAD_FIXTURES_STAMP}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/make-payload-fixtures.py
          ${CMAKE_BINARY_DIR}/fixtures/payload ${PAYLOAD_PROGRAM} ${PAYLOAD_FIXTURES_STAMP}
  DEPENDS ${PAYLOAD_PROGRAM} ${PAYLOAD_PROGRAM_TARGET}
          ${CMAKE_SOURCE_DIR}/tools/make-payload-fixtures.py
          ${CMAKE_SOURCE_DIR}/tools/compress-payload.py
  COMMENT "Writing the payload test fixtures"
  VERBATIM)
set(PAYLOAD_STREAM ${PAYLOAD_DIR}/vorlen.exe.deflate)
set(PAYLOAD_SOURCE ${PAYLOAD_DIR}/payload_data.cpp)
add_custom_command(OUTPUT ${PAYLOAD_STREAM} ${PAYLOAD_SOURCE}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/compress-payload.py
          ${PAYLOAD_PROGRAM} ${PAYLOAD_STREAM} ${PAYLOAD_SOURCE}
  DEPENDS ${PAYLOAD_PROGRAM} ${PAYLOAD_PROGRAM_TARGET} ${CMAKE_SOURCE_DIR}/tools/compress-payload.py
          ${PAYLOAD_FIXTURES_STAMP}
  COMMENT "Compressing the payload program"
  VERBATIM)
set_source_files_properties(${PAYLOAD_SOURCE} PROPERTIES GENERATED TRUE
                            OBJECT_DEPENDS ${PAYLOAD_STREAM})
list(APPEND GENERATED_SOURCES ${PAYLOAD_SOURCE})

# The stream goes after the linked program's sections (outside its image), where write_payload
# reads it from the program's own file; every program that writes the payload gets it.
function(vorlen_append_payload target stream)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/append-payload.py
            $<TARGET_FILE:${target}> ${stream}
    VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${stream}
                                                    ${CMAKE_SOURCE_DIR}/tools/append-payload.py)
endfunction()
