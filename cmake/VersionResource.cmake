# Writes a resource script with the version resource of one file of the build (resources/version.rc.in).
# type: VFT_APP or VFT_DLL.
function(version_resource output type description internal_name file_name)
  set(VERSION_FILE_TYPE ${type})
  set(VERSION_DESCRIPTION ${description})
  set(VERSION_INTERNAL_NAME ${internal_name})
  set(VERSION_FILE_NAME ${file_name})
  configure_file(${PROJECT_SOURCE_DIR}/resources/version.rc.in ${output} @ONLY)
endfunction()
