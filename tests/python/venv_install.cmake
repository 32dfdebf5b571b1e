# The package installed as Python users install it, then tested there, with
# no package index (PIP_NO_INDEX) and no other source than the system's:
#   - python3 -m build as it runs by default (an isolated build): an sdist,
#     and a wheel built from it;
#   - a fresh virtual environment (--system-site-packages, for NumPy and the
#     test tools), pip install of the source tree as pip runs it by default
#     (an isolated build), and the binding's tests run against the
#     installed package (not the source tree, whose python/ stays off
#     sys.path), from a directory outside it;
#   - a second environment with the wheel that build made, installed with
#     no compiler or CMake on PATH; the binding's tests run there too, and
#     a user's script (typed_use.py) is checked with mypy --strict against
#     the installed package and run.
# Arguments (-D): PYTHON, SOURCE_DIR, WORK_DIR. (The scripts given to
# python -c separate their statements with newlines: a semicolon would split
# them into separate arguments on their way through run().)
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../support/run.cmake)
set(RUN_DIRECTORY ${WORK_DIR})

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(pytest_args -m pytest -q -p no:cacheprovider ${SOURCE_DIR}/tests/python)

run(${clean_env} ${PYTHON} -m build --outdir ${WORK_DIR}/dist ${SOURCE_DIR})
file(GLOB wheels ${WORK_DIR}/dist/kestravol-*.whl)
file(GLOB sdists ${WORK_DIR}/dist/kestravol-*.tar.gz)
list(LENGTH wheels n_wheels)
list(LENGTH sdists n_sdists)
if(NOT n_wheels EQUAL 1 OR NOT n_sdists EQUAL 1)
  message(FATAL_ERROR "python3 -m build made ${wheels} ${sdists}")
endif()

set(venv ${WORK_DIR}/venv)
run(${PYTHON} -m venv --system-site-packages ${venv})
run(${clean_env} ${venv}/bin/python -m pip install ${SOURCE_DIR})
run(${clean_env} ${venv}/bin/python -c
    "import kestravol\nprint(kestravol.__file__)\nprint(kestravol.library_path())")
message(STATUS "installed: ${last_output}")
run(${clean_env} KESTRAVOL_TEST_INSTALLED=1 ${venv}/bin/python ${pytest_args}
    --basetemp=${WORK_DIR}/pytest)
string(REGEX MATCH "[^\n]*passed[^\n]*" summary "${last_output}")
message(STATUS "binding tests against the package pip installed: ${summary}")

# The wheel, on a PATH with nothing but the environment's own programs.
set(wheel_venv ${WORK_DIR}/wheel-venv)
run(${PYTHON} -m venv --system-site-packages ${wheel_venv})
set(bare_env ${clean_env} PATH=${wheel_venv}/bin)
run(${bare_env} ${wheel_venv}/bin/python -m pip install ${wheels})
run(${bare_env} ${wheel_venv}/bin/python -c
    "import kestravol\nr = kestravol.run([2, 8, 4, 10, 6], smooth='once')\nassert r.smoothed[1] == 4.000000000000001, r\nprint(kestravol.library_path())")
message(STATUS "the wheel of python3 -m build: ${last_output}")
run(${bare_env} KESTRAVOL_TEST_INSTALLED=1 ${wheel_venv}/bin/python ${pytest_args}
    --basetemp=${WORK_DIR}/wheel-pytest)
string(REGEX MATCH "[^\n]*passed[^\n]*" summary "${last_output}")
message(STATUS "binding tests against the wheel: ${summary}")

# A user's typed script: mypy --strict (Debian's mypy, installed by
# scripts/install-deps.sh) against the package in the wheel's environment.
execute_process(COMMAND ${PYTHON} -m mypy --version RESULT_VARIABLE no_mypy OUTPUT_QUIET
                ERROR_QUIET)
if(NOT no_mypy EQUAL 0)
  message(FATAL_ERROR "${PYTHON} has no mypy: scripts/install-deps.sh installs it")
endif()
run(${clean_env} ${PYTHON} -m mypy --strict --no-incremental
    --python-executable ${wheel_venv}/bin/python ${SOURCE_DIR}/tests/python/typed_use.py)
message(STATUS "mypy --strict on a user's script: ${last_output}")
run(${bare_env} ${wheel_venv}/bin/python ${SOURCE_DIR}/tests/python/typed_use.py)
# And the package itself, as its pyproject.toml configures mypy (--strict).
run(${clean_env} ${PYTHON} -m mypy --no-incremental --config-file ${SOURCE_DIR}/pyproject.toml
    ${SOURCE_DIR}/python/kestravol)
message(STATUS "mypy --strict on the package: ${last_output}")
