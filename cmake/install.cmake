# What `cmake --install build --prefix P` puts under P:
#   bin/                              the seven programs
#   lib/libzol_*.a                    the static libraries
#   include/zol/<module>/*.h          the public headers (the one include root
#                                     is include/zol: #include "db/db.h")
#   lib/cmake/Zol/                    the CMake package: find_package(Zol) gives
#                                     Zol::platform, Zol::screen, Zol::forms,
#                                     Zol::formedit, Zol::db (each carrying the
#                                     libraries it needs) and Zol::formc
#   lib/pkgconfig/zol.pc              pkg-config: all libraries, link order kept
#   share/man/man1/*.1                the manual pages, version filled in
#   share/bash-completion/completions one completion file per program
# Also the manual pages in the build tree (build/man) that the tests check,
# and the target "doc" (Doxygen API reference) when doxygen is installed.
include(CMakePackageConfigHelpers)

set(zol_programs dbfimport dbbrowse sprform formc dbtool keyview uidemo)
set(zol_libraries zol_base zol_platform zol_screen zol_forms zol_formedit zol_db)

# The headers an application includes; the rest of each folder is internal.
set(zol_public_headers
  platform/platform.h
  screen/screen.h screen/window.h screen/menu.h screen/popup.h screen/line_edit.h
  screen/input.h
  forms/form.h forms/form_build.h
  formedit/formedit.h formedit/text_filter.h
  db/db.h db/db_read.h db/index.h)

foreach(h ${zol_public_headers})
  get_filename_component(dir ${h} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/lib/${h} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zol/${dir})
endforeach()

install(TARGETS ${zol_libraries} EXPORT ZolTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS ${zol_programs} EXPORT ZolTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(zol_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Zol)
install(EXPORT ZolTargets NAMESPACE Zol:: DESTINATION ${zol_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZolConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ZolConfig.cmake INSTALL_DESTINATION ${zol_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZolConfigVersion.cmake
  VERSION ${ZOL_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZolConfig.cmake ${PROJECT_BINARY_DIR}/ZolConfigVersion.cmake
        DESTINATION ${zol_cmake_dir})

# pkg-config finds the prefix from where the file lies, so the install can be
# moved or made with --prefix.
file(RELATIVE_PATH ZOL_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" ZOL_PC_TO_PREFIX "${ZOL_PC_TO_PREFIX}")
set(ZOL_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
set(ZOL_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
configure_file(${PROJECT_SOURCE_DIR}/cmake/zol.pc.in ${PROJECT_BINARY_DIR}/zol.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zol.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

foreach(prog ${zol_programs})
  configure_file(${PROJECT_SOURCE_DIR}/man/${prog}.1 ${PROJECT_BINARY_DIR}/man/${prog}.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/man/${prog}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # bash-completion loads a command's completion from the file of its name.
  install(FILES ${PROJECT_SOURCE_DIR}/completion/zol.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${prog})
endforeach()

find_package(Doxygen QUIET)
if(DOXYGEN_FOUND)
  set(DOXYGEN_PROJECT_NAME ZOL)
  set(DOXYGEN_PROJECT_NUMBER ${ZOL_VERSION})
  set(DOXYGEN_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/doc)
  set(DOXYGEN_EXTRACT_ALL YES)
  set(DOXYGEN_JAVADOC_AUTOBRIEF YES)
  set(DOXYGEN_USE_MDFILE_AS_MAINPAGE ${PROJECT_SOURCE_DIR}/docs/guide.md)
  set(DOXYGEN_GENERATE_LATEX NO)
  set(DOXYGEN_WARN_IF_UNDOCUMENTED NO)
  # The headers' comments are plain // comments; the filter hands them over.
  set(DOXYGEN_FILTER_PATTERNS "*.h=${PROJECT_SOURCE_DIR}/cmake/doxygen_filter.py")
  list(TRANSFORM zol_public_headers PREPEND ${PROJECT_SOURCE_DIR}/lib/ OUTPUT_VARIABLE zol_doc_inputs)
  doxygen_add_docs(doc ${PROJECT_SOURCE_DIR}/docs/guide.md ${zol_doc_inputs}
    COMMENT "API reference of the public headers in ${PROJECT_BINARY_DIR}/doc/html")
endif()
