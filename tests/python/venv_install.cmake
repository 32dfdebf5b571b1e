# The package installed as Python users install it, then tested there:
#   - python3 -m build --no-isolation: an sdist, and a wheel built from it;
#   - a fresh virtual environment (--system-site-packages, for NumPy and the
#     test tools), pip install --no-build-isolation of the source tree, and
#     the binding's tests run against the installed package (not the source
#     tree, whose python/ stays off sys.path), from a directory outside it;
#   - a second environment with the wheel that build made.
# Arguments (-D): PYTHON, SOURCE_DIR, WORK_DIR.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out
                  WORKING_DIRECTORY ${WORK_DIR})
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
# Nothing may point the package at another library or source tree.
set(clean_env ${CMAKE_COMMAND} -E env --unset=KESTRAVOL_LIBRARY --unset=PYTHONPATH
              --unset=LD_LIBRARY_PATH PYTHONDONTWRITEBYTECODE=1 PIP_NO_INDEX=1
              PIP_DISABLE_PIP_VERSION_CHECK=1)

run(${clean_env} ${PYTHON} -m build --no-isolation --outdir ${WORK_DIR}/dist ${SOURCE_DIR})
file(GLOB wheels ${WORK_DIR}/dist/kestravol-*.whl)
file(GLOB sdists ${WORK_DIR}/dist/kestravol-*.tar.gz)
list(LENGTH wheels n_wheels)
list(LENGTH sdists n_sdists)
if(NOT n_wheels EQUAL 1 OR NOT n_sdists EQUAL 1)
  message(FATAL_ERROR "python3 -m build made ${wheels} ${sdists}")
endif()

set(venv ${WORK_DIR}/venv)
run(${PYTHON} -m venv --system-site-packages ${venv})
run(${clean_env} ${venv}/bin/python -m pip install --no-build-isolation ${SOURCE_DIR})
run(${clean_env} ${venv}/bin/python -c
    "import kestravol, sys; print(kestravol.__file__); print(kestravol.library_path())")
message(STATUS "installed: ${last_output}")
run(${clean_env} KESTRAVOL_TEST_INSTALLED=1 ${venv}/bin/python -m pytest -q -p no:cacheprovider
    --basetemp=${WORK_DIR}/pytest ${SOURCE_DIR}/tests/python)
string(REGEX MATCH "[^\n]*passed[^\n]*" summary "${last_output}")
message(STATUS "binding tests against the installed package: ${summary}")

set(wheel_venv ${WORK_DIR}/wheel-venv)
run(${PYTHON} -m venv --system-site-packages ${wheel_venv})
run(${clean_env} ${wheel_venv}/bin/python -m pip install ${wheels})
run(${clean_env} ${wheel_venv}/bin/python -c
    "import kestravol; r = kestravol.run([2, 8, 4, 10, 6], smooth='once'); assert r.smoothed[1] == 4.000000000000001, r; print(kestravol.library_path())")
message(STATUS "the wheel of python3 -m build: ${last_output}")
