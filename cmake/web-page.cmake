# Writes the web page's static folder: the page's own files from SOURCE,
# and the program (PROGRAM, the script emscripten made) wrapped in a
# function, which the page hands to a Worker as the Worker's script. The
# service worker's cache is named by a hash of everything it caches, so that
# a new build replaces the old files.
file(MAKE_DIRECTORY ${OUTPUT})
file(READ ${PROGRAM} program)
file(WRITE ${OUTPUT}/program.js
     "// talkbell, built for the web: the page runs this function in a Worker.\nfunction talkbellProgram() {\n${program}\n}\n")
set(page_files index.html screen.js sound.js announcer.js keys.js clock.js console.js style.css manifest.webmanifest icon.svg)
foreach(name IN LISTS page_files)
  configure_file(${SOURCE}/${name} ${OUTPUT}/${name} COPYONLY)
endforeach()
set(digests "")
foreach(name IN LISTS page_files ITEMS program.js)
  file(SHA256 ${OUTPUT}/${name} digest)
  string(APPEND digests ${digest})
endforeach()
string(SHA256 version "${digests}")
string(SUBSTRING ${version} 0 16 version)
file(READ ${SOURCE}/service-worker.js service_worker)
string(REPLACE "@CACHE_VERSION@" ${version} service_worker "${service_worker}")
file(WRITE ${OUTPUT}/service-worker.js "${service_worker}")
