# Installation of the libraries, their header and the extension modules.
#
# A Python wheel (scikit-build-core sets SKBUILD and installs into the
# wheel's platlib) carries libgrowcalc and libseedcalc inside the growcalc
# package, next to the catalogue that describes them (models/ of the source
# tree, as growcalc/models/), and the goalfun and
# stemcut modules at the top of the interpreter's path, where the framework
# imports them.  Any other install puts
#   lib/libgrowcalc.so lib/libseedcalc.so lib/libgrowcalc_batch.so
#   include/growcalc.h include/growcalc_batch.h
#   lib/pkgconfig/growcalc.pc lib/pkgconfig/seedcalc.pc
#   lib/cmake/growcalc/      (find_package(growcalc): growcalc::growcalc, growcalc::seedcalc)
#   lib/pythonX.Y/site-packages/   the extension modules
# into the prefix.  The wheel has pkg-config files of its own, in
# growcalc/pkgconfig (`growcalc config --pkgconfigdir` prints the directory).

set(GROWCALC_MODULE_TARGETS)
foreach(module goalfun stemcut)
  if(TARGET ${module})
    list(APPEND GROWCALC_MODULE_TARGETS ${module})
  endif()
endforeach()

# One pkg-config file per library, made in DIR and installed into
# DESTINATION; GROWCALC_PC_PREFIX, _LIBDIR and _INCLUDEDIR say where the
# libraries and headers are, as seen from the file.
function(growcalc_pkg_config_files dir destination)
  set(GROWCALC_PC_DESCRIPTION_growcalc "Forest models of the Korvex framework: distributions, biomass, stand management, stand initialisation")
  set(GROWCALC_PC_DESCRIPTION_seedcalc "Stand initialisation models of the Korvex framework")
  set(GROWCALC_PC_DESCRIPTION_growcalc_batch "Every growcalc model over columns of inputs, multithreaded, with per-item status")
  foreach(lib growcalc seedcalc growcalc_batch)
    set(GROWCALC_PC_NAME ${lib})
    set(GROWCALC_PC_DESCRIPTION "${GROWCALC_PC_DESCRIPTION_${lib}}")
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/growcalc.pc.in ${dir}/${lib}.pc @ONLY)
    install(FILES ${dir}/${lib}.pc DESTINATION ${destination})
  endforeach()
endfunction()

if(SKBUILD)
  install(TARGETS growcalc seedcalc growcalc_batch LIBRARY DESTINATION growcalc)
  install(FILES ${GROWCALC_GEN}/include/growcalc.h ${CMAKE_SOURCE_DIR}/batch/growcalc_batch.h
    DESTINATION growcalc/include)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/models/ DESTINATION growcalc/models FILES_MATCHING PATTERN "*.json")
  # In the wheel the libraries lie in the package, the headers in its include/.
  set(GROWCALC_PC_PREFIX "\${pcfiledir}/..")
  set(GROWCALC_PC_LIBDIR "\${prefix}")
  set(GROWCALC_PC_INCLUDEDIR "\${prefix}/include")
  growcalc_pkg_config_files(${CMAKE_BINARY_DIR}/wheel-pkgconfig growcalc/pkgconfig)
  if(GROWCALC_MODULE_TARGETS)
    install(TARGETS ${GROWCALC_MODULE_TARGETS} LIBRARY DESTINATION .)
  endif()
  return()
endif()

install(TARGETS growcalc seedcalc growcalc_batch EXPORT growcalcTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${GROWCALC_GEN}/include/growcalc.h ${CMAKE_SOURCE_DIR}/batch/growcalc_batch.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# pkg-config files find the prefix from their own place, so an install with
# `cmake --install --prefix DIR` is right wherever DIR is.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(GROWCALC_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(GROWCALC_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
  set(GROWCALC_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH GROWCALC_PC_UP "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" GROWCALC_PC_UP "${GROWCALC_PC_UP}")
  set(GROWCALC_PC_PREFIX "\${pcfiledir}/${GROWCALC_PC_UP}")
  set(GROWCALC_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(GROWCALC_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
growcalc_pkg_config_files(${CMAKE_BINARY_DIR}/pkgconfig ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

include(CMakePackageConfigHelpers)
set(GROWCALC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/growcalc)
install(EXPORT growcalcTargets NAMESPACE growcalc:: DESTINATION ${GROWCALC_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/growcalcConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/growcalcConfig.cmake INSTALL_DESTINATION ${GROWCALC_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/growcalcConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/growcalcConfig.cmake ${CMAKE_BINARY_DIR}/cmake/growcalcConfigVersion.cmake
  DESTINATION ${GROWCALC_CMAKE_DIR})

if(GROWCALC_MODULE_TARGETS)
  set(GROWCALC_PYTHON_INSTALL_DIR
    "${CMAKE_INSTALL_LIBDIR}/python${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}/site-packages"
    CACHE STRING "Where cmake --install puts the goalfun and stemcut modules")
  install(TARGETS ${GROWCALC_MODULE_TARGETS} LIBRARY DESTINATION ${GROWCALC_PYTHON_INSTALL_DIR})
endif()
