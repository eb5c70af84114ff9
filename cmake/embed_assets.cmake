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
    _tallyport_embed_bytes(${path} bytes)
    string(APPEND code "\nstd::string_view ${function}() {\n"
           "  static const unsigned char bytes[] = {${bytes}};\n"
           "  return {reinterpret_cast<const char*>(bytes), sizeof bytes - 1};\n}\n")
  endforeach()
  string(APPEND code "\n}  // namespace tallyport::server::http\n")
  set(path ${CMAKE_BINARY_DIR}/generated/${generated})
  file(CONFIGURE OUTPUT ${path} CONTENT "${code}" @ONLY)
  set(${out} ${path} PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/webclient.cmake)

# A file's bytes as the elements of a C array, with a terminating 0.
function(_tallyport_embed_bytes path out)
  file(READ ${path} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(${out} "${bytes}0" PARENT_SCOPE)
endfunction()

# One row of the browser client's table: the route, the file and its content type.
function(_tallyport_webclient_asset route path type)
  set(index ${_webclient_count})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
  _tallyport_embed_bytes(${path} bytes)
  string(APPEND _webclient_arrays "const unsigned char kAsset${index}[] = {${bytes}};\n")
  string(APPEND _webclient_rows
         "      {\"${route}\", \"${type}\", {reinterpret_cast<const char*>(kAsset${index}), sizeof kAsset${index} - 1}},\n")
  set(_webclient_arrays "${_webclient_arrays}" PARENT_SCOPE)
  set(_webclient_rows "${_webclient_rows}" PARENT_SCOPE)
  math(EXPR index "${index} + 1")
  set(_webclient_count ${index} PARENT_SCOPE)
endfunction()

# The browser client: every file the server serves without authentication, by route, with its
# content type. The page loads these four and nothing else; app.js is joined from the modules
# of assets/webclient (cmake/webclient.cmake). This is the one list of them: the server's
# routes are made from the table it compiles in.
function(tallyport_embed_webclient out)
  set(webclient ${CMAKE_SOURCE_DIR}/assets/webclient)
  set(joined ${CMAKE_BINARY_DIR}/generated/webclient/app.js)
  # A module added or removed configures again, as does a change of any module's imports.
  file(GLOB modules CONFIGURE_DEPENDS ${webclient}/*.mjs)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${modules}
               ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/webclient.cmake)
  tallyport_join_webclient(${webclient} ${joined} order)
  set(_webclient_arrays "")
  set(_webclient_rows "")
  set(_webclient_count 0)
  _tallyport_webclient_asset("/" ${webclient}/index.html "text/html; charset=utf-8")
  _tallyport_webclient_asset("/app.js" ${joined} "text/javascript; charset=utf-8")
  _tallyport_webclient_asset("/style.css" ${webclient}/style.css "text/css; charset=utf-8")
  _tallyport_webclient_asset("/favicon.svg" ${webclient}/favicon.svg "image/svg+xml")
  string(CONCAT code "#include \"server/http/webclient_assets.h\"\n\n"
         "namespace tallyport::server::http {\nnamespace {\n\n${_webclient_arrays}\n"
         "}  // namespace\n\nstd::span<const WebclientAsset> webclient_assets() {\n"
         "  static const WebclientAsset assets[] = {\n${_webclient_rows}")
  string(APPEND code "  };\n  return assets;\n}\n\n}  // namespace tallyport::server::http\n")
  set(path ${CMAKE_BINARY_DIR}/generated/webclient_assets.cpp)
  file(CONFIGURE OUTPUT ${path} CONTENT "${code}" @ONLY)
  set(${out} ${path} PARENT_SCOPE)
endfunction()

# The OpenAPI document of the team API.
function(tallyport_embed_openapi out)
  tallyport_embed_files(source server/http/api_contract.h api_contract_text.cpp
                        openapi/openapi.json:openapi_document_text)
  set(${out} ${source} PARENT_SCOPE)
endfunction()
