# Installation: the public headers, the two shared libraries, the
# command-line tool, a CMake package (find_package(kestravol) gives the
# imported targets kestravol::kestravol, the five functions, and
# kestravol::kestravolr, the reentrant interface) and a pkg-config file for
# each library, kestravol.pc and kestravolr.pc. Every installed file finds the
# others relative to itself, so the tree can be moved.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KESTRAVOL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/kestravol)

install(TARGETS kestravol kestravolr EXPORT kestravolTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/include/kestravol.h
  ${CMAKE_CURRENT_SOURCE_DIR}/include/kestravol_r.h
  ${CMAKE_CURRENT_SOURCE_DIR}/include/kestravol_modes.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(TARGET kestravol_cli)
  # The tool finds the library beside it in the installed tree.
  file(RELATIVE_PATH _kestravol_bin_to_lib /p/${CMAKE_INSTALL_BINDIR} /p/${CMAKE_INSTALL_LIBDIR})
  set_target_properties(kestravol_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${_kestravol_bin_to_lib}")
  install(TARGETS kestravol_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The CMake package.
install(EXPORT kestravolTargets NAMESPACE kestravol:: DESTINATION ${KESTRAVOL_INSTALL_CMAKEDIR})
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/kestravolConfig.cmake
  "# The kestravol libraries: link the imported target kestravol::kestravol\n"
  "# (the five functions, kestravol.h) or kestravol::kestravolr (the reentrant\n"
  "# interface, kestravol_r.h).\n"
  "include(\"\${CMAKE_CURRENT_LIST_DIR}/kestravolTargets.cmake\")\n")
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kestravolConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/kestravolConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/kestravolConfigVersion.cmake
  DESTINATION ${KESTRAVOL_INSTALL_CMAKEDIR})

# The pkg-config file; its prefix is found from where the file lies.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(_kestravol_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(_kestravol_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(_kestravol_pc_prefix "${CMAKE_INSTALL_PREFIX}")
if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  file(RELATIVE_PATH _kestravol_pc_up /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
  string(REGEX REPLACE "/$" "" _kestravol_pc_up "${_kestravol_pc_up}")
  set(_kestravol_pc_prefix "\${pcfiledir}/${_kestravol_pc_up}")
endif()
set(_kestravol_pc_description_kestravol
  "Smoothing and standardisation of one series of doubles, exact to the last bit")
set(_kestravol_pc_description_kestravolr
  "Smoothing and standardisation of one series of doubles, exact to the last bit (reentrant)")
foreach(lib kestravol kestravolr)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${lib}.pc CONTENT
"prefix=${_kestravol_pc_prefix}
libdir=${_kestravol_pc_LIBDIR}
includedir=${_kestravol_pc_INCLUDEDIR}

Name: ${lib}
Description: ${_kestravol_pc_description_${lib}}
Version: ${PROJECT_VERSION}
Libs: -L\${libdir} -l$<TARGET_FILE_BASE_NAME:${lib}>
Cflags: -I\${includedir}
")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${lib}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
