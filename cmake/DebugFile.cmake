# Moves a Windows target's debug information into <name>.debug beside it and leaves the target
# stripped, with a debug link (the file's name and checksum) that debuggers and scripts/symbolize
# follow. Crash reports give module offsets; the debug file turns them into functions and lines.
function(separate_debug_file target)
  get_target_property(folder ${target} RUNTIME_OUTPUT_DIRECTORY)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}> ${name}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${name}.debug $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY ${folder}
    BYPRODUCTS ${folder}/${name}.debug
    VERBATIM)
endfunction()
