# The Windows DLL: KESTRAVOL.dll, exports named and numbered by
# library/kestravol.def, self-contained apart from system DLLs.

set_target_properties(kestravol PROPERTIES
  PREFIX ""
  OUTPUT_NAME KESTRAVOL
  SUFFIX ".dll"
  IMPORT_PREFIX ""
  IMPORT_SUFFIX ".dll.a"
  LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/library/kestravol.def)

target_link_options(kestravol PRIVATE
  # Export names exactly as the .def file spells them: the "@N" argument-size
  # suffix of the stdcall symbols is dropped, and the undecorated names in the
  # .def file are matched to the decorated symbols without a warning.
  -Wl,--kill-at
  -Wl,--enable-stdcall-fixup
  # The GCC and C++ runtimes go into the DLL itself, so that it imports only
  # system DLLs (no libgcc, libstdc++ or threading DLL beside it).
  -static
  -static-libgcc
  -static-libstdc++
  -Wl,--no-undefined)


# The Windows tests: the cross builds turn off the native test suites (their
# frameworks are not built for Windows) and turn this on instead.
option(KESTRAVOL_BUILD_WINDOWS_TESTS "Build the Windows test host (run under Wine)" OFF)
if(KESTRAVOL_BUILD_WINDOWS_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
