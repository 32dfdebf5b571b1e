# kestravol_add_pytest(NAME <name> DIRECTORY <dir> [ENVIRONMENT <var=value>...])
# registers a CTest test that runs pytest on <dir>. The interpreter is the
# first python3 that has pytest, the system's own first; pytest's status 5
# (nothing collected) counts as skipped.
if(NOT KESTRAVOL_PYTHON)
  foreach(candidate /usr/bin/python3 python3)
    find_program(_kestravol_python NAMES ${candidate} NO_CACHE)
    if(_kestravol_python)
      execute_process(COMMAND ${_kestravol_python} -c "import pytest"
                      RESULT_VARIABLE _kestravol_no_pytest OUTPUT_QUIET ERROR_QUIET)
      if(_kestravol_no_pytest EQUAL 0)
        set(KESTRAVOL_PYTHON ${_kestravol_python} CACHE FILEPATH "python3 with pytest")
        break()
      endif()
    endif()
    unset(_kestravol_python)
  endforeach()
  if(NOT KESTRAVOL_PYTHON)
    message(WARNING "no python3 with pytest: the Python tests will fail")
    set(KESTRAVOL_PYTHON python3)
  endif()
endif()

function(kestravol_add_pytest)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;DIRECTORY" "ENVIRONMENT")
  add_test(NAME ${arg_NAME}
    COMMAND ${KESTRAVOL_PYTHON} -m pytest -q -p no:cacheprovider
            --basetemp=${CMAKE_CURRENT_BINARY_DIR}/${arg_NAME}-tmp ${arg_DIRECTORY})
  # A pytest run is among the suite's longest tests: started first, it runs
  # beside the many short ones rather than after them (ctest starts tests
  # in order of their cost when it has no times of its own yet).
  set_tests_properties(${arg_NAME} PROPERTIES
    SKIP_RETURN_CODE 5
    COST 100
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1;${arg_ENVIRONMENT}")
endfunction()
