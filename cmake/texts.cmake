# The setup's English failure texts, generated from the page's English table (one source).
set(VORLEN_ENGLISH_TEXTS_CPP ${GENERATED_INCLUDE_DIR}/english_texts_table.cpp)
add_custom_command(OUTPUT ${VORLEN_ENGLISH_TEXTS_CPP}
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/gen-english-texts.py
          ${CMAKE_SOURCE_DIR}/ui/src/i18n/en.ts ${VORLEN_ENGLISH_TEXTS_CPP}
  DEPENDS ${CMAKE_SOURCE_DIR}/ui/src/i18n/en.ts ${CMAKE_SOURCE_DIR}/tools/gen-english-texts.py
  COMMENT "Taking the English failure texts from the page's table" VERBATIM)
list(APPEND GENERATED_SOURCES ${VORLEN_ENGLISH_TEXTS_CPP})
