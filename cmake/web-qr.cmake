cmake_minimum_required(VERSION 3.20)
# Builds the page's QR code module from SOURCE (the folder with its
# package.json, package-lock.json and entry module) in WORK: the libraries
# it names, installed by `npm ci` at the locked versions without running
# any package's scripts, then the entry bundled by esbuild into one
# minified ES module, qr.js. The page loads it only when pairing begins, so
# it is kept apart from talkbell.js. WORK/page receives qr.js, any
# WebAssembly file its decoder loads beside it, and the libraries' licences
# (LICENCES): the files that the page's folder takes as they are.
#
# The packages go into the build tree, never into the source tree: the
# sources stay as they were checked out. npm's own cache makes a rebuild
# work offline once the packages have been fetched.
#   cmake -DSOURCE=<web-qr> -DWORK=<folder> -DLICENCES=<file> -DNPM=<npm> -DNODE=<node> -P web-qr.cmake
foreach(input package.json package-lock.json)
  configure_file(${SOURCE}/${input} ${WORK}/${input} COPYONLY)
endforeach()
file(GLOB entry_files RELATIVE ${SOURCE} ${SOURCE}/*.mjs)
foreach(input IN LISTS entry_files)
  configure_file(${SOURCE}/${input} ${WORK}/${input} COPYONLY)
endforeach()

execute_process(COMMAND ${NPM} ci --ignore-scripts --no-audit --no-fund --loglevel=error
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE installed)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "npm ci failed in ${WORK}: the QR code libraries are not installed")
endif()

set(page ${WORK}/page)
file(REMOVE_RECURSE ${page})
file(MAKE_DIRECTORY ${page})
# esbuild's own binary comes as its platform's package (an optional
# dependency), so it runs with install scripts off.
execute_process(COMMAND ${NODE} ${WORK}/node_modules/esbuild/bin/esbuild ${WORK}/qr.mjs
                        --bundle --format=esm --minify --platform=neutral --main-fields=module,main
                        --legal-comments=eof --external:node:* --log-level=warning --outfile=${page}/qr.js
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE bundled)
if(NOT bundled EQUAL 0)
  message(FATAL_ERROR "esbuild could not bundle ${WORK}/qr.mjs")
endif()
# The decoder's WebAssembly, which read-qr-code.mjs loads from beside qr.js.
set(wasm ${WORK}/node_modules/zxing-wasm/dist/reader/zxing_reader.wasm)
configure_file(${wasm} ${page}/zxing_reader.wasm COPYONLY)
configure_file(${LICENCES} ${page}/third-party-licences.md COPYONLY)
