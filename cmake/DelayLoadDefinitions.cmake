# Run by delay_load (cmake -P): writes DEFINITIONS, the module-definition file for DLL that lists
# every function of IMPORT_LIBRARY (read with NM), and STUBS, the names of those functions' call
# stubs. SYMBOL_PREFIX is what the compiler writes before a C name.
execute_process(COMMAND ${NM} --extern-only --defined-only ${IMPORT_LIBRARY} OUTPUT_VARIABLE listing
                COMMAND_ERROR_IS_FATAL ANY)
# A function has a call stub in the import library, a code symbol; data has none and cannot be
# delay-loaded.
string(REGEX MATCHALL " T ${SYMBOL_PREFIX}[^\n]+" functions "${listing}")
list(TRANSFORM functions REPLACE "^ T ${SYMBOL_PREFIX}" "")
list(SORT functions)
list(REMOVE_DUPLICATES functions)
list(LENGTH functions count)
if(count EQUAL 0)
  message(FATAL_ERROR "no functions in ${IMPORT_LIBRARY}")
endif()
list(JOIN functions "\n" exports)
file(WRITE ${DEFINITIONS} "LIBRARY ${DLL}\nEXPORTS\n${exports}\n")
list(TRANSFORM functions PREPEND "${SYMBOL_PREFIX}")
list(JOIN functions "\n" stubs)
file(WRITE ${STUBS} "${stubs}\n")
