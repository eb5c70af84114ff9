# Compiles the browser client's files into the server: one function per file returns its
# bytes. Written when CMake configures; a changed file configures again.
function(tallyport_embed_webclient out)
  set(dir ${CMAKE_SOURCE_DIR}/assets/webclient)
  set(code "#include \"server/http/webclient_assets.h\"\n\nnamespace tallyport::server::http {\n")
  foreach(entry index.html:webclient_index_html app.js:webclient_app_js
                style.css:webclient_style_css favicon.svg:webclient_favicon_svg)
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 0 file)
    list(GET parts 1 function)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dir}/${file})
    file(READ ${dir}/${file} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND code "\nstd::string_view ${function}() {\n"
           "  static const unsigned char bytes[] = {${bytes}0};\n"
           "  return {reinterpret_cast<const char*>(bytes), sizeof bytes - 1};\n}\n")
  endforeach()
  string(APPEND code "\n}  // namespace tallyport::server::http\n")
  set(path ${CMAKE_BINARY_DIR}/generated/webclient_assets.cpp)
  file(CONFIGURE OUTPUT ${path} CONTENT "${code}" @ONLY)
  set(${out} ${path} PARENT_SCOPE)
endfunction()
