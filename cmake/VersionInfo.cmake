# mt_add_version_info(target "file description")
# Gives a module the version resource of cmake/version.rc.in. The internal
# and original file names are read from the target at generate time, so a
# module renamed in its own CMakeLists.txt stays right here.
set(MT_VERSION_RC_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version.rc.in)

function(mt_add_version_info target description)
  set(MT_RC_DESCRIPTION "${description}")
  set(MT_RC_INTERNAL_NAME "$<TARGET_FILE_BASE_NAME:${target}>")
  set(MT_RC_FILE_NAME "$<TARGET_FILE_NAME:${target}>")
  string(REPLACE "." "," MT_VERSION_COMMAS "${PROJECT_VERSION}")
  set(MT_VERSION "${PROJECT_VERSION}")
  set(dir ${CMAKE_BINARY_DIR}/version_rc)
  # configure_file fills the settings; file(GENERATE) then resolves the
  # target's file names.
  configure_file(${MT_VERSION_RC_TEMPLATE} ${dir}/${target}.rc.gen @ONLY)
  file(GENERATE OUTPUT ${dir}/${target}.rc INPUT ${dir}/${target}.rc.gen)
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
endfunction()
