# Build step: writes OUTPUT, the icon font FONT reduced to the icons that SOURCES name by their
# class ("fa-paper-plane"); the code points come from the icon style sheet CSS.
# Usage: cmake -DPYTHON=... -DFONT=... -DCSS=... -DOUTPUT=... -DSOURCES=a;b -P subset_icon_font.cmake
file(READ ${CSS} css)
set(names)
foreach(source IN LISTS SOURCES)
  file(STRINGS ${source} lines REGEX "fa-[a-z0-9-]+")
  foreach(line IN LISTS lines)
    string(REGEX MATCHALL "fa-[a-z0-9-]+" found "${line}")
    list(APPEND names ${found})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)

set(unicodes)
foreach(name IN LISTS names)
  # ".fa-NAME:before{content:"\f1d8"}", possibly after other selectors of the same icon; names
  # with no such rule are style or size classes.
  if(css MATCHES "[,}]\\.${name}:before[^{]*{content:\"\\\\([0-9a-f]+)\"")
    list(APPEND unicodes "U+${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT unicodes)
  message(FATAL_ERROR "subset_icon_font: no icon class found in ${SOURCES}")
endif()
list(JOIN unicodes "," unicode_list)
execute_process(
  COMMAND ${PYTHON} -m fontTools.subset ${FONT} --unicodes=${unicode_list} --flavor=woff2
          --output-file=${OUTPUT}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "subset_icon_font: fontTools failed on ${FONT} (${rc})")
endif()
