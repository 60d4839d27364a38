# Signing of the release files with SHA-256 Authenticode through osslsigncode. Included by the
# build, it gives the settings and sign_command(); included by a build-time script, sign_file() and
# announce_signing(); run as a script, it signs one file in place:
#   cmake [-D<setting>=<value>...] -DSIGN_DESCRIPTION=<name> -DFILE=<file> -P cmake/Sign.cmake
# Each setting is taken from the build's cache when set there, else from the environment at the time
# the files are signed, so that a release machine can keep its certificate out of the build's
# configuration. Without a certificate a file stays as it is. The password or PIN only ever reaches
# osslsigncode through its file (-readpass), never on a command line, where process lists and build
# logs would show it.
set(sign_settings ZELKA_SIGN_PFX ZELKA_SIGN_PASSWORD_FILE ZELKA_TIMESTAMP_URL ZELKA_SIGN_PKCS11_MODULE
    ZELKA_SIGN_PKCS11_ENGINE ZELKA_SIGN_CERTS ZELKA_SIGN_KEY)
set(sign_script ${CMAKE_CURRENT_LIST_FILE})

if(NOT CMAKE_SCRIPT_MODE_FILE)
  # The name that Windows shows when it asks whether to run a signed file.
  set(SIGN_DESCRIPTION ${PRODUCT_NAME})
  set(ZELKA_SIGN_PFX "" CACHE FILEPATH "PKCS#12 file with the code-signing certificate and its key")
  set(ZELKA_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File that holds the password of the PKCS#12 file (or the token's PIN)")
  set(ZELKA_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp authority that dates each signature")
  set(ZELKA_SIGN_PKCS11_MODULE "" CACHE FILEPATH "PKCS#11 module of a hardware token that holds the key, instead of a PKCS#12 file")
  set(ZELKA_SIGN_PKCS11_ENGINE "" CACHE FILEPATH "OpenSSL engine for the PKCS#11 module, when not the default one")
  set(ZELKA_SIGN_CERTS "" CACHE FILEPATH "Certificate chain (PEM) of the token's key")
  set(ZELKA_SIGN_KEY "" CACHE STRING "The token's key, as a PKCS#11 URI")
endif()

# The settings as -D arguments for a script that includes this file or runs it.
function(sign_definitions out)
  set(definitions -DSIGN_DESCRIPTION=${SIGN_DESCRIPTION})
  foreach(setting IN LISTS sign_settings)
    list(APPEND definitions -D${setting}=${${setting}})
  endforeach()
  set(${out} ${definitions} PARENT_SCOPE)
endfunction()

# The command that signs file in place, a list for COMMAND or execute_process.
function(sign_command out file)
  sign_definitions(definitions)
  set(${out} ${CMAKE_COMMAND} ${definitions} -DFILE=${file} -P ${sign_script} PARENT_SCOPE)
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE)
  return()
endif()

foreach(setting IN LISTS sign_settings)
  if("${${setting}}" STREQUAL "")
    set(${setting} "$ENV{${setting}}")
  endif()
endforeach()

# signer: what signs, for the build's log, empty when nothing does; sign_options: osslsigncode's.
set(signer "")
if(ZELKA_SIGN_PFX)
  set(sign_options -pkcs12 ${ZELKA_SIGN_PFX})
  set(signer ${ZELKA_SIGN_PFX})
elseif(ZELKA_SIGN_PKCS11_MODULE)
  if(NOT ZELKA_SIGN_CERTS OR NOT ZELKA_SIGN_KEY)
    message(FATAL_ERROR "ZELKA_SIGN_PKCS11_MODULE needs ZELKA_SIGN_CERTS (the certificate chain) and ZELKA_SIGN_KEY (the key's PKCS#11 URI)")
  endif()
  set(sign_options -pkcs11module ${ZELKA_SIGN_PKCS11_MODULE} -certs ${ZELKA_SIGN_CERTS} -key ${ZELKA_SIGN_KEY})
  if(ZELKA_SIGN_PKCS11_ENGINE)
    list(PREPEND sign_options -pkcs11engine ${ZELKA_SIGN_PKCS11_ENGINE})
  endif()
  set(signer "${ZELKA_SIGN_KEY} through ${ZELKA_SIGN_PKCS11_MODULE}")
endif()
list(APPEND sign_options -h sha256 -n ${SIGN_DESCRIPTION})
if(ZELKA_SIGN_PASSWORD_FILE)
  list(APPEND sign_options -readpass ${ZELKA_SIGN_PASSWORD_FILE})
endif()
if(ZELKA_TIMESTAMP_URL)
  list(APPEND sign_options -ts ${ZELKA_TIMESTAMP_URL})
endif()

# One line: whether and how the release files are signed.
function(announce_signing)
  if(NOT signer)
    message(NOTICE "The release files are unsigned: ZELKA_SIGN_PFX (or ZELKA_SIGN_PKCS11_MODULE) is not set")
  elseif(ZELKA_TIMESTAMP_URL)
    message(NOTICE "Signing the release files with ${signer}, time-stamped by ${ZELKA_TIMESTAMP_URL}")
  else()
    message(NOTICE "Signing the release files with ${signer}, without a time stamp (ZELKA_TIMESTAMP_URL): the signatures end with the certificate")
  endif()
endfunction()

function(sign_file file)
  if(NOT signer)
    return()
  endif()
  find_program(OSSLSIGNCODE osslsigncode REQUIRED)
  set(signed ${file}.signed)
  file(REMOVE ${signed})
  execute_process(COMMAND ${OSSLSIGNCODE} sign ${sign_options} -in ${file} -out ${signed}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    file(REMOVE ${signed})
    message(FATAL_ERROR "osslsigncode could not sign ${file}:\n${output}")
  endif()
  file(RENAME ${signed} ${file})
  get_filename_component(name ${file} NAME)
  message(NOTICE "Signed ${name}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  sign_file(${FILE})
endif()
