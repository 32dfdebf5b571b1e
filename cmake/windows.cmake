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
  -Wl,--no-undefined
  # The linker's map, KESTRAVOL.map beside the DLL: which runtime archive
  # members went into the DLL and which reference pulled each in (read by
  # the test windows_runtime_parts).
  -Wl,-Map=$<TARGET_FILE_DIR:kestravol>/KESTRAVOL.map)


# 32-bit hosts link a stdcall function by its decorated symbol (for instance
# _ArrSmtNorm@24), while the DLL exports the undecorated name. The import
# library the linker writes knows only the undecorated names, so it is
# rewritten from a decorated copy of the module-definition file, with the
# suffixes killed on the import side.
# Argument bytes each export removes from the stack under 32-bit stdcall: the
# widths of its parameters in include/kestravol.h, each rounded up to 4. This
# is the one statement of them: the import library below and the Windows
# tests (tests/windows) take them from here.
set(KESTRAVOL_STDCALL_ARG_BYTES GetDStdDev=0 GetMeanVal=0 GetVNormal=4 GetVSmooth=4 ArrSmtNorm=24)
foreach(entry IN LISTS KESTRAVOL_STDCALL_ARG_BYTES)
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 bytes)
  set(kestravol_arg_bytes_${name} ${bytes})
endforeach()

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/library/kestravol.def def_lines)
  set(decorated "")
  foreach(line IN LISTS def_lines)
    if(line MATCHES "^[ \t]+([A-Za-z]+)[ \t]+(@[0-9]+)")
      set(name ${CMAKE_MATCH_1})
      if(NOT DEFINED kestravol_arg_bytes_${name})
        message(FATAL_ERROR "no argument size known for export ${name}")
      endif()
      string(APPEND decorated "  ${name}@${kestravol_arg_bytes_${name}} ${CMAKE_MATCH_2}\n")
    else()
      string(APPEND decorated "${line}\n")
    endif()
  endforeach()
  set(stdcall_def ${CMAKE_CURRENT_BINARY_DIR}/kestravol-stdcall.def)
  file(WRITE ${stdcall_def} "${decorated}")
  if(NOT CMAKE_DLLTOOL)
    find_program(CMAKE_DLLTOOL NAMES ${KESTRAVOL_MINGW_TRIPLE}-dlltool REQUIRED)
  endif()
  add_custom_command(TARGET kestravol POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} -d ${stdcall_def} -D KESTRAVOL.dll -k
            -l $<TARGET_LINKER_FILE:kestravol>
    COMMENT "Writing the stdcall import library of KESTRAVOL.dll"
    VERBATIM)
endif()
