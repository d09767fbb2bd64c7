cmake_minimum_required(VERSION 3.20)
# Writes the web page's static folder from SOURCE: the page's files as they
# are, and its ES modules joined into two scripts: talkbell.js, the page's,
# with the program (PROGRAM, the script emscripten made) as the module
# program.js, whose function the page hands to a Worker; and speaker.js, the
# speaker view's. The modules are joined because a page opened straight from
# the disk may load no module files; joined in the order of
# their imports, inside one function, they keep their names to themselves.
# The service worker caches every file the build writes, under a name made of
# a hash of them all, so that a new build replaces the old files.
#
# BUILT, if given, is a folder of files made by another step of the build
# (the QR code module that pairing loads, and its libraries' licences):
# they are copied as they are, listed and cached with the page's own.
#
# OUTPUT may be a folder of the user's, such as a web server's root. The
# build tree keeps a list of the files written there (the folder, then one
# name a line); a rebuild removes those, so that nothing of an earlier build
# is left to be served, and nothing else. A folder that holds files and is
# not on the list is refused as it is: its files are not the build's to
# replace.
file(GLOB page_files RELATIVE ${SOURCE} ${SOURCE}/*)
list(FILTER page_files EXCLUDE REGEX "\\.js$")
set(built_files "")
if(DEFINED BUILT)
  file(GLOB built_files RELATIVE ${BUILT} ${BUILT}/*)
  foreach(name IN LISTS built_files)
    if(name IN_LIST page_files OR name MATCHES "^(talkbell|speaker|service-worker)\\.js$")
      message(FATAL_ERROR "${BUILT}/${name} has the name of one of the page's own files")
    endif()
  endforeach()
endif()
set(written_names ${page_files} ${built_files} talkbell.js speaker.js service-worker.js)
cmake_path(ABSOLUTE_PATH OUTPUT NORMALIZE)
get_filename_component(build_folder ${PROGRAM} DIRECTORY)
set(written_list ${build_folder}/page-files.txt)
set(own_folder FALSE)
if(EXISTS ${written_list})
  file(STRINGS ${written_list} written_before)
  list(POP_FRONT written_before written_folder)
  if(written_folder STREQUAL OUTPUT)
    set(own_folder TRUE)
  endif()
endif()
file(GLOB present LIST_DIRECTORIES true ${OUTPUT}/*)
if(NOT present STREQUAL "" AND NOT own_folder)
  message(FATAL_ERROR "TALKBELL_WEB_OUTPUT is ${OUTPUT}, a folder that holds files this build did not "
                      "write: name a new or empty folder for the web page, or empty this one if it holds "
                      "only a page that an earlier build wrote.")
endif()
if(own_folder)
  foreach(name IN LISTS written_before)
    if(name MATCHES "^[A-Za-z0-9_][A-Za-z0-9._-]*$")  # a name in the folder, never a path out of it
      file(REMOVE ${OUTPUT}/${name})
    endif()
  endforeach()
endif()
# Listed before they are written, so that a build that stops half-way
# leaves a folder that the next one can clear.
list(JOIN written_names "\n" written_text)
file(WRITE ${written_list} "${OUTPUT}\n${written_text}\n")
file(MAKE_DIRECTORY ${OUTPUT})
file(READ ${PROGRAM} program)
set(program_module ${PROGRAM}.module.js)
file(WRITE ${program_module}
     "// talkbell, built for the web: the page runs this function in a Worker.\n"
     "export function talkbellProgram() {\n${program}\n}\n")

# The modules that `name` imports, each once, before it.
set(joined "")
function(join_module name)
  if(name IN_LIST joined)
    return()
  endif()
  if(name STREQUAL "program.js")
    set(path ${program_module})
  else()
    set(path ${SOURCE}/${name})
  endif()
  file(READ ${path} text)
  # (A match's own semicolon would split the list: it is left out.)
  string(REGEX MATCHALL "import [^;]* from \"\\./[a-z_-]+\\.js\"" imports "${text}")
  foreach(statement IN LISTS imports)
    string(REGEX REPLACE ".* from \"\\./([a-z_-]+\\.js)\"" "\\1" imported "${statement}")
    join_module(${imported})
  endforeach()
  string(REGEX REPLACE "import [^;]* from \"\\./[a-z_-]+\\.js\";\n" "" text "${text}")
  string(REGEX REPLACE "(^|\n)export (const|function|let|async function) " "\\1\\2 " text "${text}")
  if(name STREQUAL "program.js")
    set(program_text "${text}")  # kept out of strict mode, as emscripten wrote it
  else()
    string(APPEND modules_text "// --- ${name}\n${text}\n")
  endif()
  list(APPEND joined ${name})
  # What a call joins is its caller's too.
  set(program_text "${program_text}" PARENT_SCOPE)
  set(modules_text "${modules_text}" PARENT_SCOPE)
  set(joined ${joined} PARENT_SCOPE)
endfunction()
# A script of the folder: `entry` and the modules it imports, joined.
macro(write_script entry script heading)
  set(joined "")
  set(modules_text "")
  set(program_text "")
  join_module(${entry})
  file(WRITE ${OUTPUT}/${script}
       "// ${heading}: its modules joined in the order of their imports.\n(() => {\n${program_text}\n"
       "(() => {\n\"use strict\";\n${modules_text}})();\n})();\n")
endmacro()
write_script(console.js talkbell.js "talkbell's page")
write_script(speaker-view.js speaker.js "talkbell's speaker view")

foreach(name IN LISTS page_files)
  configure_file(${SOURCE}/${name} ${OUTPUT}/${name} COPYONLY)
endforeach()
foreach(name IN LISTS built_files)
  configure_file(${BUILT}/${name} ${OUTPUT}/${name} COPYONLY)
endforeach()
list(APPEND page_files ${built_files} talkbell.js speaker.js)
list(SORT page_files)
set(digests "")
set(cached "\"./\"")
foreach(name IN LISTS page_files)
  file(SHA256 ${OUTPUT}/${name} digest)
  string(APPEND digests ${digest})
  string(APPEND cached ", \"${name}\"")
endforeach()
string(SHA256 version "${digests}")
string(SUBSTRING ${version} 0 16 version)
file(READ ${SOURCE}/service-worker.js service_worker)
string(REPLACE "@CACHE_VERSION@" ${version} service_worker "${service_worker}")
string(REPLACE "\"@CACHED_FILES@\"" "${cached}" service_worker "${service_worker}")
file(WRITE ${OUTPUT}/service-worker.js "${service_worker}")
