#!/bin/sh
# Compiler and linker launcher of the Windows test hosts:
#     posix_threads.sh POSIX_CXX CXX ARGS...
# runs POSIX_CXX ARGS..., the command CXX was given, with the POSIX threading
# variant of the same mingw-w64 GCC in place of the build's own compiler.
set -eu
posix_cxx=$1
shift 2
exec "$posix_cxx" "$@"
