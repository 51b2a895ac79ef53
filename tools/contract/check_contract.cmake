# Fails when the committed command contract differs from the one generated from the core.
# -DGENERATED=<file> -DCOMMITTED=<file> [-DSTAMP=<file>] [-DBUILD_DIR=<dir>]

file(READ "${GENERATED}" generated)
set(committed "")
if(EXISTS "${COMMITTED}")
  file(READ "${COMMITTED}" committed)
endif()
if(NOT generated STREQUAL committed)
  if(NOT BUILD_DIR)
    set(BUILD_DIR "<build dir>")
  endif()
  message(FATAL_ERROR
    "The interface's command contract is out of date: ${COMMITTED} differs from what the core declares "
    "(${GENERATED}).\n"
    "Update it with\n"
    "    cmake --build ${BUILD_DIR} --target update-contract\n"
    "and commit the file.")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
