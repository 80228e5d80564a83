# Lays out the page folder the program serves, OUT: FRONTEND as written without the page
# script's sources (js/page/), and js/main.js joined from those sources in the order of SCRIPTS
# (names without ".js") inside one closure. A source left out of SCRIPTS is an error.
#   cmake -DFRONTEND=<frontend> -DOUT=<folder> -DSCRIPTS=<a;b;...> -P page.cmake
cmake_minimum_required(VERSION 3.25)
set(sources ${FRONTEND}/js/page)
file(GLOB present RELATIVE ${sources} ${sources}/*.js)
foreach(file ${present})
  string(REGEX REPLACE "\\.js$" "" name ${file})
  if(NOT name IN_LIST SCRIPTS)
    message(FATAL_ERROR "page script js/page/${file} is not in the joining order (src/app/CMakeLists.txt)")
  endif()
endforeach()

set(text "// The launcher page's script, joined by the build from frontend/js/page/ in the order\n")
string(APPEND text "// of TELVAR_PAGE_SCRIPTS (src/app/CMakeLists.txt). Do not edit: edit the sources.\n")
string(APPEND text "'use strict';\n\n(function () {\n")
foreach(name ${SCRIPTS})
  if(NOT EXISTS ${sources}/${name}.js)
    message(FATAL_ERROR "page script js/page/${name}.js is missing")
  endif()
  file(READ ${sources}/${name}.js part)
  string(APPEND text "\n// ---- js/page/${name}.js\n${part}")
endforeach()
string(APPEND text "})();\n")

set(staging ${OUT}.new)
file(REMOVE_RECURSE ${staging})
file(COPY ${FRONTEND}/ DESTINATION ${staging} REGEX "/js/page(/.*)?$" EXCLUDE)
file(WRITE ${staging}/js/main.js "${text}")
file(REMOVE_RECURSE ${OUT})
file(RENAME ${staging} ${OUT})
