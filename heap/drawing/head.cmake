# Makes the head of the drawing's page, written at the start of every drawn
# run, into a C++ source: page.html with the styles, the layout library and
# the viewer put in where it names them, so that the page needs nothing else.
# The layout library's last line, a link to its source map, is left out: the
# page fetches nothing.
# The viewer is one script made of the files of viewer/, in this order: the
# records first, which the run's own script elements call, and what the page
# does once it is read last.
function(drawing_head output)
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  set(viewer_parts records model rows routes layout steps pane start)
  list(TRANSFORM viewer_parts PREPEND ${dir}/viewer/)
  list(TRANSFORM viewer_parts APPEND .js)
  set(inputs ${dir}/page.html ${dir}/viewer.css ${dir}/dagre.min.js ${viewer_parts})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${inputs})
  file(READ ${dir}/page.html page)
  file(READ ${dir}/viewer.css style)
  file(READ ${dir}/dagre.min.js dagre)
  set(viewer "")
  foreach(part ${viewer_parts})
    file(READ ${part} text)
    string(APPEND viewer "${text}\n")
  endforeach()
  string(REGEX REPLACE "\n//# sourceMappingURL=[^\n]*\n?$" "\n" dagre "${dagre}")
  string(REPLACE "@STYLE@" "${style}" page "${page}")
  string(REPLACE "@DAGRE@" "${dagre}" page "${page}")
  string(REPLACE "@VIEWER@" "${viewer}" page "${page}")
  string(LENGTH "${page}" size)
  file(WRITE ${output}.html "${page}")
  file(READ ${output}.html hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  file(WRITE ${output}.new
    "// Made by heap/drawing/head.cmake from heap/drawing/; edit those files instead.\n"
    "#include \"drawing/drawing_head.hpp\"\n\n"
    "namespace checking_allocator {\n\n"
    "namespace {\n\n"
    "const unsigned char head[] = {${bytes}};\n\n"
    "}  // namespace\n\n"
    "const char* const drawing_head = reinterpret_cast<const char*>(head);\n"
    "const std::size_t drawing_head_size = sizeof head;\n\n"
    "}  // namespace checking_allocator\n")
  file(COPY_FILE ${output}.new ${output} ONLY_IF_DIFFERENT)
endfunction()
