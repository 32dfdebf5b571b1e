# The Windows DLLs: KESTRAVOL.dll (the five functions) and KESTRAVOLR.dll
# (the reentrant interface), each with the exports its module-definition file
# names and numbers, self-contained apart from system DLLs.

# kestravol_windows_dll(TARGET DLL_NAME DEF_FILE NAME=ARG_BYTES...): makes
# TARGET the DLL DLL_NAME.dll with the exports of DEF_FILE; each export's
# NAME=ARG_BYTES gives the argument bytes its stdcall form removes (used on
# 32-bit Windows for the import library).
function(kestravol_windows_dll target dll_name def_file)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${dll_name}
    SUFFIX ".dll"
    IMPORT_PREFIX ""
    IMPORT_SUFFIX ".dll.a"
    LINK_DEPENDS ${def_file})

  target_link_options(${target} PRIVATE
    # Export names exactly as the .def file spells them: the "@N"
    # argument-size suffix of the stdcall symbols is dropped, and the
    # undecorated names in the .def file are matched to the decorated symbols
    # without a warning.
    -Wl,--kill-at
    -Wl,--enable-stdcall-fixup
    # The GCC and C++ runtimes go into the DLL itself, so that it imports
    # only system DLLs (no libgcc, libstdc++ or threading DLL beside it).
    -static
    -static-libgcc
    -static-libstdc++
    -Wl,--no-undefined
    # The linker's map, DLL_NAME.map beside the DLL: which runtime archive
    # members went into the DLL and which reference pulled each in (read by
    # the test windows_runtime_parts).
    -Wl,-Map=$<TARGET_FILE_DIR:${target}>/${dll_name}.map)

  # 32-bit hosts link a stdcall function by its decorated symbol (for
  # instance _ArrSmtNorm@24), while the DLL exports the undecorated name. The
  # import library the linker writes knows only the undecorated names, so it
  # is rewritten from a decorated copy of the module-definition file, with the
  # suffixes killed on the import side.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    foreach(pair IN LISTS ARGN)
      string(REPLACE "=" ";" pair "${pair}")
      list(GET pair 0 name)
      list(GET pair 1 bytes)
      set(arg_bytes_${name} ${bytes})
    endforeach()
    file(STRINGS ${def_file} def_lines)
    set(decorated "")
    foreach(line IN LISTS def_lines)
      if(line MATCHES "^[ \t]+([A-Za-z]+)[ \t]+(@[0-9]+)")
        set(name ${CMAKE_MATCH_1})
        if(NOT DEFINED arg_bytes_${name})
          message(FATAL_ERROR "no argument size known for export ${name}")
        endif()
        string(APPEND decorated "  ${name}@${arg_bytes_${name}} ${CMAKE_MATCH_2}\n")
      else()
        string(APPEND decorated "${line}\n")
      endif()
    endforeach()
    set(stdcall_def ${CMAKE_CURRENT_BINARY_DIR}/${target}-stdcall.def)
    file(WRITE ${stdcall_def} "${decorated}")
    if(NOT CMAKE_DLLTOOL)
      find_program(CMAKE_DLLTOOL NAMES ${KESTRAVOL_MINGW_TRIPLE}-dlltool REQUIRED)
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_DLLTOOL} -d ${stdcall_def} -D ${dll_name}.dll -k
              -l $<TARGET_LINKER_FILE:${target}>
      COMMENT "Writing the stdcall import library of ${dll_name}.dll"
      VERBATIM)
  endif()
endfunction()

# Argument bytes each export removes from the stack under 32-bit stdcall: the
# widths of its parameters in the public headers, each rounded up to 4. This
# is the one statement of them: the import libraries and the Windows tests
# (tests/windows) take them from here.
set(KESTRAVOL_STDCALL_ARG_BYTES GetDStdDev=0 GetMeanVal=0 GetVNormal=4 GetVSmooth=4 ArrSmtNorm=24)
# ArrSmtNormR: tol 8 bytes, then ten 4-byte arguments. ArrSmtNormBatchR: tol
# and the two strides 8 bytes each, thirteen 4-byte arguments.
# KestravolStatusText: one 4-byte argument.
set(KESTRAVOLR_STDCALL_ARG_BYTES ArrSmtNormR=48 ArrSmtNormBatchR=76 KestravolStatusText=4)

kestravol_windows_dll(kestravol KESTRAVOL ${CMAKE_CURRENT_SOURCE_DIR}/library/kestravol.def
  ${KESTRAVOL_STDCALL_ARG_BYTES})
kestravol_windows_dll(kestravolr KESTRAVOLR ${CMAKE_CURRENT_SOURCE_DIR}/library/kestravolr.def
  ${KESTRAVOLR_STDCALL_ARG_BYTES})
