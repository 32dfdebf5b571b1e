# run(COMMAND...): runs one command of a test script, which fails with the
# command and all it printed unless it exits 0; its output is left in
# last_output. Commands run in RUN_DIRECTORY where the script sets it.
function(run)
  set(where)
  if(RUN_DIRECTORY)
    set(where WORKING_DIRECTORY ${RUN_DIRECTORY})
  endif()
  execute_process(COMMAND ${ARGN} ${where} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

# The environment of a command that installs or runs the Python package:
# nothing may point it at another library or source tree, and pip asks no
# package index.
set(clean_env ${CMAKE_COMMAND} -E env --unset=KESTRAVOL_LIBRARY --unset=PYTHONPATH
              --unset=LD_LIBRARY_PATH PYTHONDONTWRITEBYTECODE=1 PIP_NO_INDEX=1
              PIP_DISABLE_PIP_VERSION_CHECK=1)
