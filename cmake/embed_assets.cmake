# Compiles files of assets/ into the server: one function per file returns its bytes. Written
# when CMake configures; a changed file configures again.
function(tallyport_embed_files out header generated)
  set(code "#include \"${header}\"\n\nnamespace tallyport::server::http {\n")
  foreach(entry IN LISTS ARGN)
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 0 file)
    list(GET parts 1 function)
    set(path ${CMAKE_SOURCE_DIR}/assets/${file})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    file(READ ${path} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND code "\nstd::string_view ${function}() {\n"
           "  static const unsigned char bytes[] = {${bytes}0};\n"
           "  return {reinterpret_cast<const char*>(bytes), sizeof bytes - 1};\n}\n")
  endforeach()
  string(APPEND code "\n}  // namespace tallyport::server::http\n")
  set(path ${CMAKE_BINARY_DIR}/generated/${generated})
  file(CONFIGURE OUTPUT ${path} CONTENT "${code}" @ONLY)
  set(${out} ${path} PARENT_SCOPE)
endfunction()

# The browser client's four files.
function(tallyport_embed_webclient out)
  tallyport_embed_files(source server/http/webclient_assets.h webclient_assets.cpp
                        webclient/index.html:webclient_index_html webclient/app.js:webclient_app_js
                        webclient/style.css:webclient_style_css
                        webclient/favicon.svg:webclient_favicon_svg)
  set(${out} ${source} PARENT_SCOPE)
endfunction()

# The OpenAPI document of the team API.
function(tallyport_embed_openapi out)
  tallyport_embed_files(source server/http/api_contract.h api_contract_text.cpp
                        openapi/openapi.json:openapi_document_text)
  set(${out} ${source} PARENT_SCOPE)
endfunction()
