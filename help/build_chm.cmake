# Compiles the help: copies the pages and the project files (all of
# SOURCE_DIR) into WORK_DIR,
# runs chmcmd there and copies the CHM to OUTPUT. chmcmd exits with 0 even when
# a page links to a file that is not there; such warnings fail the build here.
# Arguments: CHMCMD, SOURCE_DIR, WORK_DIR, OUTPUT.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(GLOB sources "${SOURCE_DIR}/*")
file(COPY ${sources} DESTINATION "${WORK_DIR}")
execute_process(
  COMMAND "${CHMCMD}" --html-scan zorcam.hhp
  WORKING_DIRECTORY "${WORK_DIR}"
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR out MATCHES "(Warning|Error|error)")
  message(FATAL_ERROR "chmcmd failed (exit ${rc}):\n${out}")
endif()
get_filename_component(name "${OUTPUT}" NAME)
if(NOT EXISTS "${WORK_DIR}/${name}")
  message(FATAL_ERROR "chmcmd wrote no ${name}:\n${out}")
endif()
get_filename_component(dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
file(COPY_FILE "${WORK_DIR}/${name}" "${OUTPUT}")
