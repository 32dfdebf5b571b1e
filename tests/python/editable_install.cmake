# The package installed for development (pip install -e) with no package
# index, into a fresh virtual environment (--system-site-packages, for
# NumPy), from a copy of the source tree (the files an sdist holds), so that
# the test can edit it:
#   - pip install --no-index --no-build-isolation -e: the package imports
#     from the copy's python/kestravol with the library built beside it, and
#     runs;
#   - an edit to one of the copy's Python files is seen at the next import,
#     with no reinstall;
#   - pip install --no-index -e again, as pip runs it by default (an
#     isolated build, which must need nothing from an index): the library's
#     build in the copy's build/editable is reused.
# Arguments (-D): PYTHON, SOURCE_DIR, WORK_DIR.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../support/run.cmake)
set(RUN_DIRECTORY ${WORK_DIR})

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(tree ${WORK_DIR}/tree)
file(GLOB entries LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
foreach(entry IN LISTS entries)
  if(NOT entry MATCHES "^(\\.|build|dist$|tests$|tools$|bench$|examples$|scripts$)")
    file(COPY ${SOURCE_DIR}/${entry} DESTINATION ${tree} PATTERN "__pycache__" EXCLUDE
         PATTERN "*.so" EXCLUDE PATTERN "*.dll" EXCLUDE)
  endif()
endforeach()

set(venv ${WORK_DIR}/venv)
run(${PYTHON} -m venv --system-site-packages ${venv})
run(${clean_env} ${venv}/bin/python -m pip install --no-index --no-build-isolation -e ${tree})

set(package ${tree}/python/kestravol)
set(check "import os
import kestravol
real = os.path.realpath
assert real(kestravol.__file__) == real('${package}/__init__.py'), kestravol.__file__
assert real(kestravol.library_path()) == real('${package}/libkestravolr.so'), kestravol.library_path()
r = kestravol.run([2, 8, 4, 10, 6], smooth='once')
assert r.smoothed[1] == 4.000000000000001, r
assert kestravol._load()[2] is not None, 'no row loop'
print(kestravol.__file__)")
run(${clean_env} ${venv}/bin/python -c "${check}")
message(STATUS "editable install: ${last_output}")

file(APPEND ${package}/_version.py "EDITED_AFTER_INSTALL = True\n")
run(${clean_env} ${venv}/bin/python -c
    "import kestravol._version as v\nassert v.EDITED_AFTER_INSTALL")

run(${clean_env} ${venv}/bin/python -m pip install --no-index -e ${tree})
run(${clean_env} ${venv}/bin/python -c "${check}")
message(STATUS "editable install, isolated build: ${last_output}")
