# The web build's output folder is the user's choice, and may be a web
# server's root: a folder that holds files the build did not write is
# refused and left as it was, and a build into its own folder replaces the
# files it wrote there before and nothing else. Runs the page's script on
# the page's sources with a stand-in for the program, so it needs no
# emscripten. Run as
#   cmake -DSCRIPT=<web-page.cmake> -DSOURCE=<the web folder> -DWORK=<scratch folder> -P output_folder.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/build)
set(program ${WORK}/build/talkbell.js)
file(WRITE ${program} "// a stand-in for the program\n")

# Runs the page's script into `output` from `source`, with the files built
# elsewhere (the QR code module) from the folder given after them, if any;
# the exit status and the messages are left in `status` and `messages`.
function(build_page source output)
  set(built "")
  if(ARGC GREATER 2)
    set(built -DBUILT=${ARGV2})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DPROGRAM=${program} -DOUTPUT=${output}
                          ${built} -P ${SCRIPT}
                  RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_VARIABLE printed)
  set(status ${result} PARENT_SCOPE)
  set(messages "${printed}${errors}" PARENT_SCOPE)
endfunction()

function(expect_content path expected what)
  if(NOT EXISTS ${path})
    message(SEND_ERROR "${what}: ${path} is gone")
    return()
  endif()
  file(READ ${path} content)
  if(NOT content STREQUAL expected)
    message(SEND_ERROR "${what}: ${path} was written over")
  endif()
endfunction()

# A web server's root, with a page of its own under a name the build
# writes as well.
set(site ${WORK}/site)
file(WRITE ${site}/index.html "the site's own page\n")
file(WRITE ${site}/notes.txt "the site's notes\n")
build_page(${SOURCE} ${site})
if(status EQUAL 0)
  message(SEND_ERROR "a folder holding files the build did not write was taken")
elseif(NOT messages MATCHES "TALKBELL_WEB_OUTPUT")
  message(SEND_ERROR "the refusal does not say which setting to change:\n${messages}")
endif()
expect_content(${site}/index.html "the site's own page\n" "the site's page")
expect_content(${site}/notes.txt "the site's notes\n" "the site's notes")
file(GLOB site_files RELATIVE ${site} ${site}/*)
list(SORT site_files)
if(NOT site_files STREQUAL "index.html;notes.txt")
  message(SEND_ERROR "the refused folder now holds: ${site_files}")
endif()

# A folder of the build's own, built twice: the second build drops a file
# the sources no longer have and replaces a changed one, of its own and of
# those built elsewhere, while a file put there by hand between the builds
# is left.
set(source ${WORK}/source)
file(COPY ${SOURCE}/ DESTINATION ${source})
file(WRITE ${source}/dropped.css "a file of the first build only\n")
set(built ${WORK}/built)
file(WRITE ${built}/qr.js "// the first build's QR code module\n")
file(WRITE ${built}/dropped.wasm "a built file of the first build only\n")
set(page ${WORK}/page)
file(MAKE_DIRECTORY ${page})  # an empty folder is taken
build_page(${source} ${page} ${built})
if(NOT status EQUAL 0)
  message(SEND_ERROR "the first build into a folder of its own failed:\n${messages}")
endif()
expect_content(${page}/dropped.css "a file of the first build only\n" "the first build")
expect_content(${page}/dropped.wasm "a built file of the first build only\n" "the first build")
file(WRITE ${page}/by-hand.txt "put here by hand\n")
file(REMOVE ${source}/dropped.css ${built}/dropped.wasm)
file(WRITE ${source}/style.css "the second build's style\n")
file(WRITE ${built}/qr.js "// the second build's QR code module\n")
build_page(${source} ${page} ${built})
if(NOT status EQUAL 0)
  message(SEND_ERROR "the second build into its own folder failed:\n${messages}")
endif()
if(EXISTS ${page}/dropped.css)
  message(SEND_ERROR "the second build left the first build's dropped.css")
endif()
expect_content(${page}/style.css "the second build's style\n" "the second build")
if(EXISTS ${page}/dropped.wasm)
  message(SEND_ERROR "the second build left the first build's dropped.wasm")
endif()
expect_content(${page}/qr.js "// the second build's QR code module\n" "the second build")
# The service worker caches the built files with the page's, so that
# pairing works offline.
file(READ ${page}/service-worker.js service_worker)
if(NOT service_worker MATCHES "\"qr\\.js\"" OR service_worker MATCHES "dropped")
  message(SEND_ERROR "the service worker does not cache exactly the second build's files:\n${service_worker}")
endif()

# A built file may not take the name of one of the page's own.
file(WRITE ${WORK}/clashing/index.html "a built page over the page's own\n")
file(REMOVE_RECURSE ${WORK}/fresh)
build_page(${source} ${WORK}/fresh ${WORK}/clashing)
if(status EQUAL 0)
  message(SEND_ERROR "a built file named as one of the page's own was taken")
endif()
expect_content(${page}/by-hand.txt "put here by hand\n" "a file put in the page's folder by hand")
