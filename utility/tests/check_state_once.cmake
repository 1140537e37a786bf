# The utility library's state exists once in the management application's
# process: of the program and the shared libraries it may load from the
# installation folder (plugins/ and the older router build included), only
# libOurUtility.so defines data of the library's namespaces. nm lists each
# module's data: bss, data, unique and weak objects (types b B d D u v V).
# Usage: cmake -DOUT_DIR=<output folder> [-DPROGRAM=<program file name>]
#              -DNM=<nm> -P check_state_once.cmake
set(library ${OUT_DIR}/libOurUtility.so)
file(GLOB modules ${OUT_DIR}/*.so ${OUT_DIR}/*.so.* ${OUT_DIR}/plugins/*.so
     ${OUT_DIR}/router-legacy/*.so)
if(PROGRAM)
  list(APPEND modules ${OUT_DIR}/${PROGRAM})
endif()
foreach(module ${library} ${OUT_DIR}/libHubwell.so ${OUT_DIR}/plugins/libDiskleaf.so
               ${OUT_DIR}/router-legacy/libHubwell.so ${OUT_DIR}/${PROGRAM})
  if(NOT EXISTS ${module})
    message(FATAL_ERROR "${module} was not built")
  endif()
endforeach()

set(failures "")
foreach(module ${modules})
  execute_process(COMMAND ${NM} --demangle --defined-only ${module}
                  OUTPUT_VARIABLE listing ERROR_VARIABLE error RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} ${module}: ${error}")
  endif()
  string(REPLACE ";" "," listing "${listing}")
  string(REGEX MATCHALL "[0-9a-f]* [bBdDuvV] (guard variable for )?(utility|foldercheck)::[^\n]*"
         state "${listing}")
  list(LENGTH state count)
  if(module STREQUAL library)
    # The names the library's start-up fills: a listing without them proves nothing.
    foreach(name g_appDir g_logRoot g_cipher g_logLock)
      if(NOT state MATCHES "utility::\\(anonymous namespace\\)::${name}(;|$)")
        string(APPEND failures "${module} holds no ${name}\n")
      endif()
    endforeach()
  elseif(count GREATER 0)
    list(JOIN state "\n  " names)
    string(APPEND failures "${module} has ${count} utility data of its own:\n  ${names}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
list(LENGTH modules count)
message(STATUS "utility state only in ${library} (${count} modules)")
