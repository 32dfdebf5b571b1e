# Installs the build tree into a fresh prefix, then builds and runs a small
# consumer of each library against it twice: through find_package and
# through pkg-config.
# Also runs the installed tool. Arguments (-D): BUILD_DIR, WORK_DIR,
# CONSUMER_DIR, CONFIG (may be empty), C_COMPILER, GENERATOR, and the
# installation's BINDIR, LIBDIR and INCLUDEDIR.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../support/run.cmake)

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
set(config)
if(CONFIG)
  set(config --config ${CONFIG})
endif()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} ${config})

foreach(file ${INCLUDEDIR}/kestravol.h ${LIBDIR}/libkestravol.so ${LIBDIR}/pkgconfig/kestravol.pc
             ${INCLUDEDIR}/kestravol_r.h ${LIBDIR}/libkestravolr.so
             ${LIBDIR}/pkgconfig/kestravolr.pc
             ${LIBDIR}/cmake/kestravol/kestravolConfig.cmake ${BINDIR}/kestravol)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# find_package
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run(${WORK_DIR}/consumer/consumer)
message(STATUS "find_package: ${last_output}")
run(${WORK_DIR}/consumer/consumer_r)
message(STATUS "find_package: ${last_output}")

# pkg-config, as a hand-written build would use it
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
foreach(lib kestravol kestravolr)
  if(lib STREQUAL kestravol)
    set(source consumer.c)
  else()
    set(source consumer_r.c)
  endif()
  run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig
      ${PKG_CONFIG} --cflags --libs ${lib})
  separate_arguments(flags UNIX_COMMAND "${last_output}")
  run(${C_COMPILER} -std=c11 -Wall -Wextra -Werror -pedantic ${CONSUMER_DIR}/${source} ${flags}
      -o ${WORK_DIR}/${lib}_pc)
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/${LIBDIR} ${WORK_DIR}/${lib}_pc)
  message(STATUS "pkg-config ${lib}: ${last_output}")
endforeach()

# The installed tool finds the installed library by itself.
file(WRITE ${WORK_DIR}/series.txt "1\n3\n")
run(${prefix}/${BINDIR}/kestravol --smooth none --format csv ${WORK_DIR}/series.txt)
if(NOT last_output STREQUAL
   "index,input,smoothed,standardized,mean,deviation\n0,1,1,-1,2,1\n1,3,3,1,,\n")
  message(FATAL_ERROR "installed tool printed:\n${last_output}")
endif()
