# Delay-loaded system DLLs: each one loads on the first call into it, so a run that never calls it
# never pays for loading it. For each DLL, a delay-import library is made with dlltool from every
# function (not data) that the toolchain's own import library names; the program links it before
# the import library, so each call goes through the C runtime's delay-load helper
# (__delayLoadHelper2), and a failed load ends the run with a message (src/main.cpp).
# Only DLLs of the system's KnownDLLs list belong here: they load from the system folder whatever
# the search order (tools/check-imports checks both import tables).
# dlltool's x64 stubs keep only the integer argument registers across the helper's call: no
# function taking floating-point arguments may be called through them (none is today).
find_program(VORLEN_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
find_program(VORLEN_NM NAMES x86_64-w64-mingw32-nm REQUIRED)

# Adds the target delay_<dll> (an imported static library) for each DLL name given.
function(vorlen_delay_import_libraries)
  foreach(dll ${ARGN})
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=lib${dll}.a
                    OUTPUT_VARIABLE import_lib OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    set(def ${CMAKE_BINARY_DIR}/delay/${dll}.def)
    set(lib ${CMAKE_BINARY_DIR}/delay/libdelay_${dll}.a)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/delay)
    execute_process(COMMAND ${VORLEN_NM} -g --defined-only ${import_lib}
                    OUTPUT_FILE ${CMAKE_BINARY_DIR}/delay/${dll}.nm COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND python3 ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/delay_def.py
                            ${CMAKE_BINARY_DIR}/delay/${dll}.nm ${dll}.dll ${def}
                    COMMAND_ERROR_IS_FATAL ANY)
    add_custom_command(OUTPUT ${lib}
      COMMAND ${VORLEN_DLLTOOL} --input-def ${def} --dllname ${dll}.dll --temp-prefix ${dll}
              --output-delaylib ${lib}
      DEPENDS ${def} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/delay VERBATIM)
    add_custom_target(delay_${dll}_library DEPENDS ${lib})
    add_library(delay_${dll} STATIC IMPORTED GLOBAL)
    set_target_properties(delay_${dll} PROPERTIES IMPORTED_LOCATION ${lib})
    add_dependencies(delay_${dll} delay_${dll}_library)
  endforeach()
endfunction()
