# Builds the interface with Vite and copies the result into a folder of the calling build:
#
#   cmake -DDIR=<frontend folder> -DNODE=<node> -DOUT=<folder in the build> -P interface_build.cmake
#
# Vite writes into the interface folder (.svelte-kit, build), which every build folder of the
# checkout shares, so it runs under that folder's lock (the one its npm install takes, see
# locked_npm_ci.cmake), and each build embeds its own copy of the result.

if(NOT DIR OR NOT NODE OR NOT OUT)
  message(FATAL_ERROR "interface_build.cmake: DIR, NODE and OUT are required")
endif()

file(LOCK "${DIR}/.build.lock" GUARD PROCESS TIMEOUT 3600 RESULT_VARIABLE locked)
if(NOT locked STREQUAL "0")
  message(FATAL_ERROR "interface_build.cmake: could not lock ${DIR}/.build.lock: ${locked}")
endif()

execute_process(
  COMMAND "${NODE}" node_modules/vite/bin/vite.js build --logLevel warn
  WORKING_DIRECTORY "${DIR}"
  RESULT_VARIABLE result)
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "the interface's build failed: ${result}")
endif()

file(REMOVE_RECURSE "${OUT}")
file(COPY "${DIR}/build/" DESTINATION "${OUT}")

file(LOCK "${DIR}/.build.lock" RELEASE)
