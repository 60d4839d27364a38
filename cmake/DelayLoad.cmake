# Delay-loading for MinGW, whose linker has no /DELAYLOAD: a DLL named here loads at the first call
# of one of its functions instead of at the start of the process.
#
# For each DLL, dlltool makes a delay-import library of every function that the toolchain's own
# import library lists, so that no function can be left behind as a normal import. The library
# takes the import library's file name (libuser32.a) in a folder that the target's link searches
# before the system's: every -luser32 on its link line, the compiler driver's own included, then
# means the delay-loaded one, wherever it stands. The loading itself is __delayLoadHelper2, from
# libmingwex, which the driver always links.
#
# dlltool's 64-bit loading code keeps the integer argument registers across the loading, not the
# floating-point ones: a DLL whose functions we call with floating-point arguments must not be
# delay-loaded.
set(DELAY_LOAD_DEFINITIONS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/DelayLoadDefinitions.cmake)

function(delay_load target)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${target}-delay-load)
  file(MAKE_DIRECTORY ${folder})
  # The compiler writes C names with a leading underscore on 32-bit Windows only.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(symbol_prefix _)
  endif()
  set(libraries)
  foreach(dll IN LISTS ARGN)
    find_library(DELAY_LOAD_${dll}_IMPORT_LIBRARY NAMES ${dll} REQUIRED)
    set(definitions ${folder}/${dll}.def)
    set(stubs ${folder}/${dll}.stubs)
    set(library ${folder}/lib${dll}.a)
    # --kill-at: a 32-bit stdcall function is linked by its decorated name (Name@8) and imported by
    # its plain one. dlltool names the library's own symbols after the output path: given bare, it
    # leaves the build folder out of them.
    #
    # A function's pointer starts out at its call stub, which loads the DLL. GNU ld for 32-bit
    # Windows drops an import library's stub when nothing calls the stub by its name (code compiled
    # against the Windows headers calls through the pointer), leaving the pointer null: the stubs
    # lose their names.
    add_custom_command(OUTPUT ${library}
      COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DIMPORT_LIBRARY=${DELAY_LOAD_${dll}_IMPORT_LIBRARY}
              -DDLL=${dll}.dll "-DSYMBOL_PREFIX=${symbol_prefix}" -DDEFINITIONS=${definitions} -DSTUBS=${stubs}
              -P ${DELAY_LOAD_DEFINITIONS_SCRIPT}
      COMMAND ${CMAKE_DLLTOOL} --kill-at --input-def ${dll}.def --dllname ${dll}.dll --output-delaylib lib${dll}.a
      COMMAND ${CMAKE_OBJCOPY} --strip-symbols=${dll}.stubs lib${dll}.a
      DEPENDS ${DELAY_LOAD_${dll}_IMPORT_LIBRARY} ${DELAY_LOAD_DEFINITIONS_SCRIPT}
      BYPRODUCTS ${definitions} ${stubs}
      WORKING_DIRECTORY ${folder}
      COMMENT "Delay-import library for ${dll}.dll"
      VERBATIM)
    list(APPEND libraries ${library})
  endforeach()
  add_custom_target(${target}_delay_load DEPENDS ${libraries})
  add_dependencies(${target} ${target}_delay_load)
  target_link_directories(${target} BEFORE PRIVATE ${folder})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${libraries})
endfunction()
