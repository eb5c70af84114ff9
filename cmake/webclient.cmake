# The browser client's script: ES modules in assets/webclient, joined in a fixed order into
# the one app.js the server serves (the page loads no module loader and nothing else).
#
# A module imports only named bindings of other modules (`import { a, b } from "./x.mjs";`)
# and exports only functions, classes and constants (`export function`, `export const`, ...),
# so that every binding it hands out keeps its value once the module has run. In the joined
# script each module is a function of its own that returns what it exports, so that names a
# module does not export stay its own. Bindings from a module earlier in the order are read
# when the module starts; those from a later one (views that call each other) once every
# module has run, before the last module's `start` is called. A module therefore calls
# nothing of a later module while it runs, and keeps its work in functions.
#
# The join depends only on the modules' bytes and the order: two joins give the same bytes.
#
# As a script: cmake -DSOURCE_DIR=<assets/webclient> -DOUTPUT=<file> [-DMODULES=a,b,...]
#              -P cmake/webclient.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_policy(VERSION 3.25)
endif()

# The modules, in the order they are joined.
set(TALLYPORT_WEBCLIENT_MODULES
    largejson format dom session-store workflow-store collaboration-store ui api member-store
    agent-store session-view workflow-view sync review-rows config-form agent-form review-view
    intel-view publication-view releases-view audit-view graph-view configuration-view
    admin-view members-view agents-view chat-view agent-jobs-view activity-view
    collaboration-view main)

# `text` without a module's import and export syntax: each import becomes the bindings it makes.
function(_tallyport_webclient_strip name index modules out)
  set(text "\n${${name}_text}")
  set(bindings "")
  while(TRUE)
    string(FIND "${text}" "\nimport " at)
    if(at EQUAL -1)
      break()
    endif()
    string(SUBSTRING "${text}" ${at} -1 rest)
    string(FIND "${rest}" ";" semicolon)
    if(semicolon EQUAL -1)
      message(FATAL_ERROR "webclient: ${name}.mjs: an import without its closing semicolon")
    endif()
    math(EXPR length "${semicolon} + 1")
    string(SUBSTRING "${rest}" 0 ${length} statement)
    if(NOT "${statement}" MATCHES "^\nimport \\{([^}]*)\\} from \"\\./([a-z][a-z0-9-]*)\\.mjs\";$")
      message(FATAL_ERROR "webclient: ${name}.mjs: only named imports of a module of this "
                          "folder are joined: ${statement}")
    endif()
    set(from "${CMAKE_MATCH_2}")
    string(REGEX MATCHALL "[^, \n]+" wanted "${CMAKE_MATCH_1}")
    list(FIND wanted as renamed)
    if(NOT renamed EQUAL -1)
      message(FATAL_ERROR "webclient: ${name}.mjs renames an import: ${statement}")
    endif()
    list(FIND modules "${from}" from_index)
    if(from_index EQUAL -1 OR from STREQUAL name)
      message(FATAL_ERROR "webclient: ${name}.mjs imports ${from}.mjs, which is not joined")
    endif()
    foreach(binding IN LISTS wanted)
      list(FIND ${from}_exports "${binding}" found)
      if(found EQUAL -1)
        message(FATAL_ERROR "webclient: ${name}.mjs imports ${binding}, which ${from}.mjs does "
                            "not export")
      endif()
    endforeach()
    list(JOIN wanted ", " names)
    if(from_index LESS index)
      set(binding_text "const { ${names} } = __modules[\"${from}\"];")
    else()
      set(binding_text "let ${names};\n__links.push(() => ({ ${names} } = __modules[\"${from}\"]));")
    endif()
    string(SUBSTRING "${text}" 0 ${at} before)
    math(EXPR after_at "${at} + ${length}")
    string(SUBSTRING "${text}" ${after_at} -1 after)
    set(text "${before}${after}")
    string(APPEND bindings "${binding_text}\n")
  endwhile()
  string(REPLACE "\nexport " "\n" text "${text}")
  string(REGEX REPLACE "^\n+" "" text "${text}")
  set(${out} "${bindings}${text}" PARENT_SCOPE)
endfunction()

# The names a module exports, refusing every other form of export.
function(_tallyport_webclient_exports name text out)
  # Up to the first semicolon of each line: a list element holds none.
  string(REGEX MATCHALL "\nexport [^\n;]*" lines "\n${text}")
  set(names "")
  foreach(line IN LISTS lines)
    if(NOT "${line}" MATCHES
       "^\nexport (async function\\*? |function\\*? |const |class )([A-Za-z_$][A-Za-z0-9_$]*)")
      message(FATAL_ERROR "webclient: ${name}.mjs: exports are functions, classes and constants "
                          "declared where they are exported:${line}")
    endif()
    list(FIND names "${CMAKE_MATCH_2}" seen)
    if(NOT seen EQUAL -1)
      message(FATAL_ERROR "webclient: ${name}.mjs exports ${CMAKE_MATCH_2} twice")
    endif()
    list(APPEND names "${CMAKE_MATCH_2}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Writes the joined script of the modules `modules` of `source_dir` to `output`.
function(tallyport_join_webclient source_dir output modules)
  foreach(name IN LISTS modules)
    file(READ "${source_dir}/${name}.mjs" ${name}_text)
    if("${${name}_text}" MATCHES "__modules|__links")
      message(FATAL_ERROR "webclient: ${name}.mjs uses a name the joined script keeps for itself")
    endif()
    _tallyport_webclient_exports(${name} "${${name}_text}" ${name}_exports)
  endforeach()
  list(GET modules -1 last)
  list(FIND ${last}_exports start has_start)
  if(has_start EQUAL -1)
    message(FATAL_ERROR "webclient: the last module, ${last}.mjs, exports no start function")
  endif()
  string(CONCAT joined "// The Tallyport browser client, joined from the modules of assets/webclient by the build\n"
             "// (cmake/webclient.cmake); edit the modules, not this file.\n"
             "(function () {\n\"use strict\";\nconst __modules = Object.create(null);\n"
             "const __links = [];\n")
  set(index 0)
  foreach(name IN LISTS modules)
    _tallyport_webclient_strip(${name} ${index} "${modules}" body)
    list(JOIN ${name}_exports ", " exported)
    string(APPEND joined "\n// ${name}.mjs\n__modules[\"${name}\"] = (function () {\n${body}")
    if(NOT body MATCHES "\n$")
      string(APPEND joined "\n")
    endif()
    string(APPEND joined "return { ${exported} };\n})();\n")
    math(EXPR index "${index} + 1")
  endforeach()
  string(APPEND joined "\nfor (const link of __links) link();\n__modules[\"${last}\"].start();\n})();\n")
  file(WRITE "${output}" "${joined}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT SOURCE_DIR OR NOT OUTPUT)
    message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=DIR -DOUTPUT=FILE [-DMODULES=a,b] -P webclient.cmake")
  endif()
  set(order ${TALLYPORT_WEBCLIENT_MODULES})
  if(MODULES)
    string(REPLACE "," ";" order "${MODULES}")
  endif()
  tallyport_join_webclient("${SOURCE_DIR}" "${OUTPUT}" "${order}")
endif()
