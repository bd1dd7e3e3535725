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
add_custom_command(OUTPUT ${VORLEN_ASSETS_CPP}
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/gen-assets.py ${VORLEN_PAGE_DIR} ${VORLEN_ASSETS_CPP}
  DEPENDS ${VORLEN_PAGE_FILES} ${CMAKE_SOURCE_DIR}/tools/gen-assets.py
  COMMENT "Compressing the page's files (brotli --best)" VERBATIM)
list(APPEND GENERATED_SOURCES ${VORLEN_ASSETS_CPP})

# The Brotli decoder's static dictionary, stored as raw DEFLATE and inflated when first needed.
set(VORLEN_DICTIONARY_CPP ${GENERATED_INCLUDE_DIR}/brotli_dictionary.cpp)
add_custom_command(OUTPUT ${VORLEN_DICTIONARY_CPP}
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/gen-brotli-dictionary.py ${BROTLI_DIR}
          ${VORLEN_DICTIONARY_CPP}
  DEPENDS ${BROTLI_DIR}/common/dictionary.c ${CMAKE_SOURCE_DIR}/tools/gen-brotli-dictionary.py
          ${CMAKE_SOURCE_DIR}/tools/compress-payload.py
  COMMENT "Compressing the Brotli dictionary (raw DEFLATE)" VERBATIM)
list(APPEND GENERATED_SOURCES ${VORLEN_DICTIONARY_CPP})
