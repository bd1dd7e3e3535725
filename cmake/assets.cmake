# Embeds the page: every file of its build output, Brotli-compressed, in a generated asset table.
# The page is ui/dist (built by ./build) when it exists, else the small page of src/shell.
if(NOT VORLEN_PAGE_DIR)
  if(EXISTS ${CMAKE_SOURCE_DIR}/ui/dist/index.html)
    set(VORLEN_PAGE_DIR ${CMAKE_SOURCE_DIR}/ui/dist)
  else()
    set(VORLEN_PAGE_DIR ${CMAKE_SOURCE_DIR}/src/shell/fallback_page)
  endif()
endif()
message(STATUS "Embedded page: ${VORLEN_PAGE_DIR}")
file(GLOB_RECURSE VORLEN_PAGE_FILES CONFIGURE_DEPENDS ${VORLEN_PAGE_DIR}/*)
set(VORLEN_ASSETS_CPP ${GENERATED_INCLUDE_DIR}/embedded_assets.cpp)
set(VORLEN_STORED_DIR ${CMAKE_BINARY_DIR}/stored-assets)
add_custom_command(OUTPUT ${VORLEN_ASSETS_CPP} ${VORLEN_STORED_DIR}/assets.list
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/gen-assets.py ${VORLEN_PAGE_DIR} ${VORLEN_ASSETS_CPP}
          ${VORLEN_STORED_DIR}
  DEPENDS ${VORLEN_PAGE_FILES} ${CMAKE_SOURCE_DIR}/tools/gen-assets.py
  COMMENT "Compressing the page's files (brotli --best)" VERBATIM)
list(APPEND GENERATED_SOURCES ${VORLEN_ASSETS_CPP})

# The decoder built for this machine, which checks that every stored asset decodes with the
# dictionary below.
find_program(VORLEN_HOST_CC NAMES cc gcc clang REQUIRED)
file(GLOB BROTLI_HOST_SOURCES ${BROTLI_DIR}/common/*.c ${BROTLI_DIR}/dec/*.c)
set(VORLEN_DECODE_CHECK ${CMAKE_BINARY_DIR}/host-tools/brotli-decode-check)
add_custom_command(OUTPUT ${VORLEN_DECODE_CHECK}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host-tools
  COMMAND ${VORLEN_HOST_CC} -O2 -DBROTLI_EXTERNAL_DICTIONARY_DATA -I${BROTLI_DIR}/include
          ${CMAKE_SOURCE_DIR}/tools/brotli-decode-check.c ${BROTLI_HOST_SOURCES}
          -o ${VORLEN_DECODE_CHECK}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/brotli-decode-check.c ${BROTLI_HOST_SOURCES}
  COMMENT "Building the Brotli decode check for this machine" VERBATIM)

# The Brotli decoder's static dictionary with only the words that the stored assets use, stored as
# raw DEFLATE and inflated when first needed.
set(VORLEN_DICTIONARY_CPP ${GENERATED_INCLUDE_DIR}/brotli_dictionary.cpp)
add_custom_command(OUTPUT ${VORLEN_DICTIONARY_CPP}
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/gen-brotli-dictionary.py ${BROTLI_DIR}
          ${VORLEN_DICTIONARY_CPP} ${VORLEN_STORED_DIR}/assets.list ${VORLEN_DECODE_CHECK}
  DEPENDS ${BROTLI_DIR}/common/dictionary.c ${CMAKE_SOURCE_DIR}/tools/gen-brotli-dictionary.py
          ${CMAKE_SOURCE_DIR}/tools/brotli_words.py ${CMAKE_SOURCE_DIR}/tools/compress-payload.py
          ${VORLEN_STORED_DIR}/assets.list ${VORLEN_DECODE_CHECK}
  COMMENT "Keeping the Brotli dictionary's used words (raw DEFLATE)" VERBATIM)
list(APPEND GENERATED_SOURCES ${VORLEN_DICTIONARY_CPP})
