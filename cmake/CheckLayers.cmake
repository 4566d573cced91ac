# Fails when a file of a layer includes a header of a layer it may not use,
# or Qt outside vcl/ and platform/. Run by the build:
#   cmake -DROOT=<source folder> -P CheckLayers.cmake
#
# The layers, each using only those above it:
#   base/      the C++ standard library only
#   vcl/       base/ (and Qt, libjpeg)
#   platform/  its headers base/ alone; its sources base/ and vcl/
#   player/    base/, vcl/, platform/
#   patch/     base/, vcl/, platform/ (never player/)
# tests/, bench/ and tools/ may use everything and are not checked.
#
# In the layers every include of the project names its folder, as
# "vcl/Types.h": an include without one ("Types.h") is refused, whether it
# names a header of the same folder or of another.
cmake_minimum_required(VERSION 3.22)
if(NOT ROOT)
  message(FATAL_ERROR "CheckLayers.cmake needs -DROOT=<source folder>")
endif()

set(project_folders base vcl platform player patch tests bench tools)
set(failures "")

# Files of folder matching pattern may include headers of the folders listed
# after it, and of no other folder of the project.
function(check_layer folder pattern)
  set(allowed ${ARGN})
  string(JOIN ", " allowed_text ${allowed})
  file(GLOB files "${ROOT}/${folder}/${pattern}")
  foreach(f IN LISTS files)
    file(RELATIVE_PATH rel "${ROOT}" "${f}")
    file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
      string(STRIP "${line}" line)
      string(REGEX MATCH "^[^/]+" first "${name}")
      if(first IN_LIST project_folders)
        if(NOT first IN_LIST allowed)
          list(APPEND failures "  ${rel}: ${line} (${folder}/${pattern} may include ${allowed_text})")
        endif()
        continue()
      endif()
      # Without its folder: the header it reaches beside the file, or one of
      # that name in a folder of the project.
      get_filename_component(dir "${f}" DIRECTORY)
      set(found "")
      if(EXISTS "${dir}/${name}")
        get_filename_component(found "${dir}/${name}" ABSOLUTE)
        file(RELATIVE_PATH found "${ROOT}" "${found}")
      else()
        foreach(other IN LISTS project_folders)
          if(EXISTS "${ROOT}/${other}/${name}")
            set(found "${other}/${name}")
            break()
          endif()
        endforeach()
      endif()
      if(found STREQUAL "" OR found MATCHES "^\\.\\./")
        continue()
      endif()
      string(REGEX MATCH "^[^/]+" used "${found}")
      if(used IN_LIST allowed)
        list(APPEND failures "  ${rel}: ${line} (write it with its folder: \"${found}\")")
      else()
        list(APPEND failures "  ${rel}: ${line} (names ${found}, but ${folder}/${pattern} may include ${allowed_text})")
      endif()
    endforeach()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

check_layer(base "*.h" base)
check_layer(vcl "*.h" base vcl)
check_layer(vcl "*.cpp" base vcl)
# platform/'s interface stands on base/ alone; only its sources use vcl/.
check_layer(platform "*.h" base platform)
check_layer(platform "*.cpp" base vcl platform)
check_layer(player "*.h" base vcl platform player)
check_layer(player "*.cpp" base vcl platform player)
check_layer(patch "*.h" base vcl platform patch)
check_layer(patch "*.cpp" base vcl platform patch)

# base/ stands on the C++ standard library alone: besides its own headers
# (the project's other folders are check_layer's), a file of it includes only
# standard headers, named without an extension or a folder (<cstdint>).
function(check_standard_only folder pattern)
  file(GLOB files "${ROOT}/${folder}/${pattern}")
  string(JOIN "|" project_folder_names ${project_folders})
  foreach(f IN LISTS files)
    file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
      if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*(<[a-z_]+>|\"(${project_folder_names})/)")
        continue()
      endif()
      file(RELATIVE_PATH rel "${ROOT}" "${f}")
      string(REGEX REPLACE "[ \t]*;.*" "" line "${line}")  # a ; would split the list
      string(STRIP "${line}" line)
      list(APPEND failures "  ${rel}: ${line} (${folder}/ uses the C++ standard library alone)")
    endforeach()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

check_standard_only(base "*.h")

# Qt stays inside vcl/ and platform/. The other layers include no Qt header,
# nor vcl's headers that hand out Qt objects (QtAccess.h, WidgetBridge.h);
# vcl's other headers, its public surface, include no Qt header and name no
# Qt class: they speak only the class library's own types.
set(qt_header "Q[A-Za-z0-9_]+|Qt[A-Za-z0-9_]*/[^>\"]*|qt[A-Za-z0-9_/]*\\.h")
set(qt_include "^[ \t]*#[ \t]*include[ \t]*[<\"](${qt_header}|vcl/QtAccess\\.h|vcl/WidgetBridge\\.h)[>\"]")
set(qt_in_public_header "^[ \t]*(#[ \t]*include[ \t]*[<\"](${qt_header})[>\"]|class[ \t]+Q[A-Z][A-Za-z0-9_]*[ \t]*;)")

function(check_no_qt regex rule)
  set(files "")
  foreach(pattern IN LISTS ARGN)
    file(GLOB found "${ROOT}/${pattern}")
    list(APPEND files ${found})
  endforeach()
  list(FILTER files EXCLUDE REGEX "/vcl/(QtAccess|WidgetBridge)\\.h$")
  foreach(f IN LISTS files)
    file(STRINGS "${f}" lines REGEX "${regex}")
    foreach(line IN LISTS lines)
      file(RELATIVE_PATH rel "${ROOT}" "${f}")
      string(REGEX REPLACE "[ \t]*;.*" "" line "${line}")  # a ; would split the list
      string(STRIP "${line}" line)
      list(APPEND failures "  ${rel}: ${line} (${rule})")
    endforeach()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

check_no_qt("${qt_include}" "Qt lives in vcl/ and platform/: use the class library's types, such as TBitmap::ScanLine for pixel rows"
            base/*.h player/*.h player/*.cpp patch/*.h patch/*.cpp)
check_no_qt("${qt_in_public_header}" "vcl's public headers speak only the class library's types, Qt belongs in its .cpp files and vcl/QtAccess.h"
            vcl/*.h)

if(failures)
  string(JOIN "\n" text ${failures})
  message(FATAL_ERROR "Includes across the layers' rules:\n${text}")
endif()
