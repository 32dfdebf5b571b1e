# The Windows DLLs: KESTRAVOL.dll (the five functions) and KESTRAVOLR.dll
# (the reentrant interface), each with the exports its module-definition file
# names and numbers, self-contained apart from system DLLs.

# Beside each DLL's mingw import library (DLL_NAME.dll.a) an MSVC-format one
# (DLL_NAME.lib, the short import format that MSVC's own librarian writes), so
# that a project built with MSVC links the DLL as it links any other. Written
# by llvm-dlltool from the module-definition file: AUTO makes them where
# llvm-dlltool is found, ON requires it (the project's presets), OFF makes
# none.
set(KESTRAVOL_MSVC_IMPORT_LIBS AUTO CACHE STRING
  "Make and install MSVC-format import libraries (KESTRAVOL.lib, KESTRAVOLR.lib) with llvm-dlltool: AUTO, ON or OFF")
set_property(CACHE KESTRAVOL_MSVC_IMPORT_LIBS PROPERTY STRINGS AUTO ON OFF)
set(KESTRAVOL_MSVC_LIBS_MADE OFF)
if(NOT KESTRAVOL_MSVC_IMPORT_LIBS STREQUAL "OFF")
  find_program(KESTRAVOL_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-19 llvm-dlltool-18
    llvm-dlltool-17 llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14)
  if(KESTRAVOL_LLVM_DLLTOOL)
    set(KESTRAVOL_MSVC_LIBS_MADE ON)
  elseif(KESTRAVOL_MSVC_IMPORT_LIBS STREQUAL "ON")
    message(FATAL_ERROR "KESTRAVOL_MSVC_IMPORT_LIBS is ON but no llvm-dlltool was found "
      "(Debian's package llvm has it)")
  else()
    message(STATUS "No llvm-dlltool: the MSVC-format import libraries are not made")
  endif()
endif()
include(GNUInstallDirs)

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

  # The export list is read from the module-definition file at configure
  # time: a change to it configures again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def_file})
  set(import_def ${def_file})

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
    set(import_def ${stdcall_def})
    set(import_machine i386)
    # Kill-at on the import side: each decorated symbol (_ArrSmtNorm@24,
    # __imp__ArrSmtNorm@24) imports the name without its prefix and suffix.
    set(import_options -k)
  else()
    set(import_machine i386:x86-64)
    set(import_options "")
  endif()

  if(KESTRAVOL_MSVC_LIBS_MADE)
    set(msvc_lib $<TARGET_FILE_DIR:${target}>/${dll_name}.lib)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${KESTRAVOL_LLVM_DLLTOOL} -m ${import_machine} -d ${import_def} ${import_options}
              -l ${msvc_lib}
      COMMENT "Writing the MSVC import library ${dll_name}.lib"
      VERBATIM)
    install(FILES ${msvc_lib} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endfunction()

# Argument bytes each export removes from the stack under 32-bit stdcall: the
# widths of its parameters in the public headers, each rounded up to 4. This
# is the one statement of them: the import libraries and the Windows tests
# (tests/windows) take them from here.
set(KESTRAVOL_STDCALL_ARG_BYTES GetDStdDev=0 GetMeanVal=0 GetVNormal=4 GetVSmooth=4 ArrSmtNorm=24)
# ArrSmtNormR: tol 8 bytes, then ten 4-byte arguments. ArrSmtNormBatchR: tol
# and the two strides 8 bytes each, thirteen 4-byte arguments.
# KestravolStatusText: one 4-byte argument. ArrSmtNormRollingR: tol 8 bytes,
# then twelve 4-byte arguments.
set(KESTRAVOLR_STDCALL_ARG_BYTES ArrSmtNormR=48 ArrSmtNormBatchR=76 KestravolStatusText=4
    ArrSmtNormRollingR=56)

kestravol_windows_dll(kestravol KESTRAVOL ${CMAKE_CURRENT_SOURCE_DIR}/library/kestravol.def
  ${KESTRAVOL_STDCALL_ARG_BYTES})
kestravol_windows_dll(kestravolr KESTRAVOLR ${CMAKE_CURRENT_SOURCE_DIR}/library/kestravolr.def
  ${KESTRAVOLR_STDCALL_ARG_BYTES})
