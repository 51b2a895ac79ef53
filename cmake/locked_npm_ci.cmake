# Installs the npm packages of a folder whose node_modules must stay beside its package.json and
# lock file (the interface, whose tests and tools run there), safely for several builds at once:
#
#   cmake -DDIR=<folder> [-DNPM=<npm>] [-DNPM_ARGS=<arg;...>] -P locked_npm_ci.cmake
#
# Build folders configured from one checkout share that folder, so the install holds a lock (the
# git-ignored file .build.lock beside the lock file) and is marked complete only after `npm ci`
# succeeds: node_modules/.lanternix-npm-ci names the package.json and lock file it was installed
# from. A build that finds the mark matching skips `npm ci`, so it never pulls the tree from under
# another build that is using it; a missing or stale mark (an interrupted install, a changed lock
# file, a tree installed by hand) makes it install again.

if(NOT DIR OR NOT EXISTS "${DIR}/package-lock.json")
  message(FATAL_ERROR "locked_npm_ci.cmake: DIR must name a folder with a package-lock.json (got '${DIR}')")
endif()
if(NOT NPM)
  set(NPM npm)
endif()

set(lock "${DIR}/.build.lock")
set(mark "${DIR}/node_modules/.lanternix-npm-ci")

file(LOCK "${lock}" GUARD PROCESS TIMEOUT 3600 RESULT_VARIABLE locked)
if(NOT locked STREQUAL "0")
  message(FATAL_ERROR "locked_npm_ci.cmake: could not lock ${lock}: ${locked}")
endif()

file(SHA256 "${DIR}/package.json" package_hash)
file(SHA256 "${DIR}/package-lock.json" lock_hash)
set(want "package.json ${package_hash}\npackage-lock.json ${lock_hash}\n")

set(have "")
if(EXISTS "${mark}")
  file(READ "${mark}" have)
endif()

if(NOT have STREQUAL want)
  message(STATUS "npm ci in ${DIR}")
  file(REMOVE "${mark}")
  execute_process(
    COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error ${NPM_ARGS}
    WORKING_DIRECTORY "${DIR}"
    RESULT_VARIABLE result)
  if(NOT result STREQUAL "0")
    message(FATAL_ERROR "npm ci in ${DIR} failed: ${result}")
  endif()
  file(WRITE "${mark}.part" "${want}")
  file(RENAME "${mark}.part" "${mark}")
endif()

file(LOCK "${lock}" RELEASE)
