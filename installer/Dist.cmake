# Makes the release folder OUT, or the one that ZELKA_DIST_DIR names in the environment: the
# installer, the MSI (when WIXL is given), a zip of the same files for those who deploy by copying (the simulator in a folder of
# its own, so that it never sits beside the program by accident), and the debug files. Every Windows
# file in it is signed when a certificate is set (cmake/Sign.cmake): the program and the simulator
# before the installer and the zip take them, the uninstaller and the installer as makensis writes
# them. Run by the dist target with the build's MAKENSIS command, SCRIPT, RELEASE_NAME, PROGRAM,
# HELPER (the installers' helper, which both installers ship), SIMULATOR, DEBUG_FILES, signing
# settings and, for the MSI, MSI (the build's), WIXL (its command, words joined by |), MSI_SOURCE
# and ICON.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/Sign.cmake)
if(DEFINED ENV{ZELKA_DIST_DIR})
  set(OUT $ENV{ZELKA_DIST_DIR})
endif()
set(payload ${OUT}/payload.tmp)
set(zip_folder ${OUT}/zip.tmp)
set(simulator_folder simulador-solo-pruebas)

function(run)
  execute_process(COMMAND ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# makensis has the shell run the commands of !finalize and !uninstfinalize: each word in quotes.
function(makensis_sign_command out)
  sign_command(command "%1")
  list(TRANSFORM command PREPEND "\"")
  list(TRANSFORM command APPEND "\"")
  list(JOIN command " " command)
  set(${out} ${command} PARENT_SCOPE)
endfunction()

# The folder is made anew, but only over a release folder: a folder named by mistake keeps its files.
file(GLOB others LIST_DIRECTORIES true RELATIVE ${OUT} ${OUT}/*)
list(FILTER others EXCLUDE REGEX "^(proxyzelka-.*|.*\\.debug|.*\\.tmp)$")
if(others)
  list(JOIN others ", " others)
  message(FATAL_ERROR "${OUT} holds files that are not of a release (${others}): empty it or name another folder")
endif()

announce_signing()
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${payload} ${zip_folder}/${simulator_folder})
file(COPY ${PROGRAM} ${HELPER} ${SIMULATOR} DESTINATION ${payload})
get_filename_component(program_name ${PROGRAM} NAME)
get_filename_component(helper_name ${HELPER} NAME)
get_filename_component(simulator_name ${SIMULATOR} NAME)
sign_file(${payload}/${program_name})
sign_file(${payload}/${helper_name})
sign_file(${payload}/${simulator_name})

# Unsigned, the installer is the build's own, byte for byte: the script asks for signing only then.
set(signing "")
if(signer)
  makensis_sign_command(command)
  set(signing "-DSIGN=${command}")
endif()
run(${MAKENSIS} ${signing} -DPAYLOAD=${payload} -DOUTFILE=${OUT}/${RELEASE_NAME}-setup.exe ${SCRIPT})

# The MSI: unsigned, the build's own; signed, packed again from the signed program and setup helper,
# and signed in turn.
if(WIXL AND NOT signer)
  file(COPY ${MSI} DESTINATION ${OUT})
elseif(WIXL)
  string(REPLACE "|" ";" wixl "${WIXL}")
  file(COPY ${ICON} DESTINATION ${payload})
  get_filename_component(icon_name ${ICON} NAME)
  run(${wixl} -D Icon=${icon_name} -o ${OUT}/${RELEASE_NAME}.msi ${MSI_SOURCE} WORKING_DIRECTORY ${payload})
  sign_file(${OUT}/${RELEASE_NAME}.msi)
endif()

file(COPY ${payload}/${program_name} DESTINATION ${zip_folder})
file(COPY ${payload}/${simulator_name} DESTINATION ${zip_folder}/${simulator_folder})
run(${CMAKE_COMMAND} -E chdir ${zip_folder}
    ${CMAKE_COMMAND} -E tar cf ${OUT}/${RELEASE_NAME}.zip --format=zip ${program_name} ${simulator_folder})
file(COPY ${DEBUG_FILES} DESTINATION ${OUT})
file(REMOVE_RECURSE ${payload} ${zip_folder})
