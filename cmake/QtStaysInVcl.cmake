# Qt belongs to the class-library layer (vcl/) and the platform stand-ins
# (platform/). The programs' code may not include a Qt header: vcl and
# platform link Qt privately, so such an include does not compile, and this
# check says why before the compiler does.
#
# reelplay_forbid_qt(<target>) checks the target's sources and the headers
# beside them on every build that touches one of them.
#
# Run as a script (cmake -DDIRS=a;b -DSTAMP=file -P QtStaysInVcl.cmake) it
# does the check itself.

set(_REELPLAY_QT_INCLUDE_REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](Q[A-Za-z0-9_]+|Qt[A-Za-z0-9_]*/[^>\"]*|qt[A-Za-z0-9_/]*\\.h)[>\"]")

function(reelplay_forbid_qt target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_no_qt.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} "-DDIRS=${dir}" "-DSTAMP=${stamp}"
            -P ${CMAKE_SOURCE_DIR}/cmake/QtStaysInVcl.cmake
    DEPENDS ${sources} ${headers} ${CMAKE_SOURCE_DIR}/cmake/QtStaysInVcl.cmake
    WORKING_DIRECTORY ${dir}
    COMMENT "Checking that ${target} includes no Qt header"
    VERBATIM)
  add_custom_target(${target}_no_qt DEPENDS ${stamp})
  add_dependencies(${target} ${target}_no_qt)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DIRS)
  set(found "")
  foreach(dir ${DIRS})
    file(GLOB files ${dir}/*.h ${dir}/*.cpp)
    foreach(file ${files})
      file(STRINGS ${file} lines REGEX "${_REELPLAY_QT_INCLUDE_REGEX}")
      foreach(line ${lines})
        string(STRIP "${line}" line)
        string(APPEND found "\n  ${file}: ${line}")
      endforeach()
    endforeach()
  endforeach()
  if(found)
    message(FATAL_ERROR
      "Qt headers are included outside vcl/ and platform/:${found}\n"
      "Qt lives in the class-library layer: use its types (TBitmap::ScanLine "
      "for pixel rows, TCanvas, handles) instead.")
  endif()
  if(STAMP)
    file(TOUCH ${STAMP})
  endif()
endif()
