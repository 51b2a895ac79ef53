# The headless bridge `lanternix-bridge`: the core over JSON lines on standard input and output, for
# automation and end-to-end tests. It needs no window, so every build has it.
add_executable(lanternix-bridge ${CMAKE_SOURCE_DIR}/src/bridge_main.cpp)
target_link_libraries(lanternix-bridge PRIVATE lanternix_core)

# The desktop executable `lanternix`: the window layer (src/shell/desktop), the entry point and the
# embedded interface. The interface is built by two steps that rerun only when their inputs change:
# `npm ci` when the lock file changes, the Vite build when a source of the interface changes; the
# embedding step then turns this build's copy of frontend/build into a C++ source compiled into the
# executable.

if(NOT LANTERNIX_BUILD_APP)
  return()
endif()

find_program(LANTERNIX_NODE node REQUIRED)
find_program(LANTERNIX_NPM npm REQUIRED)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)

set(LANTERNIX_FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
set(LANTERNIX_FRONTEND_STAMPS ${CMAKE_BINARY_DIR}/frontend)
set(LANTERNIX_EMBEDDED_ASSETS ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
file(MAKE_DIRECTORY ${LANTERNIX_FRONTEND_STAMPS} ${CMAKE_BINARY_DIR}/generated)

# node_modules stays beside the interface's lock file (Vitest and svelte-check run there too), so
# every build folder of the checkout shares it: the install runs under a lock and only when the
# tree is not already a complete install of that lock file.
add_custom_command(
  OUTPUT ${LANTERNIX_FRONTEND_STAMPS}/npm-ci.stamp
  COMMAND ${CMAKE_COMMAND} -DDIR=${LANTERNIX_FRONTEND_DIR} -DNPM=${LANTERNIX_NPM}
          -P ${CMAKE_SOURCE_DIR}/cmake/locked_npm_ci.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${LANTERNIX_FRONTEND_STAMPS}/npm-ci.stamp
  DEPENDS ${LANTERNIX_FRONTEND_DIR}/package.json ${LANTERNIX_FRONTEND_DIR}/package-lock.json
          ${CMAKE_SOURCE_DIR}/cmake/locked_npm_ci.cmake
  COMMENT "Installing the interface's npm packages"
  VERBATIM)

# Test files do not reach the build output.
file(GLOB_RECURSE LANTERNIX_FRONTEND_SOURCES CONFIGURE_DEPENDS
  ${LANTERNIX_FRONTEND_DIR}/src/* ${LANTERNIX_FRONTEND_DIR}/static/*)
list(FILTER LANTERNIX_FRONTEND_SOURCES EXCLUDE REGEX "(\\.test\\.ts|/testing/.*)$")

add_custom_command(
  OUTPUT ${LANTERNIX_FRONTEND_STAMPS}/build.stamp
  COMMAND ${CMAKE_COMMAND} -DDIR=${LANTERNIX_FRONTEND_DIR} -DNODE=${LANTERNIX_NODE}
          -DOUT=${LANTERNIX_FRONTEND_STAMPS}/dist -P ${CMAKE_SOURCE_DIR}/cmake/interface_build.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${LANTERNIX_FRONTEND_STAMPS}/build.stamp
  DEPENDS ${LANTERNIX_FRONTEND_STAMPS}/npm-ci.stamp ${LANTERNIX_FRONTEND_SOURCES}
          ${LANTERNIX_FRONTEND_DIR}/svelte.config.js ${LANTERNIX_FRONTEND_DIR}/vite.config.ts
          ${LANTERNIX_FRONTEND_DIR}/tailwind.config.js ${LANTERNIX_FRONTEND_DIR}/tsconfig.json
          ${CMAKE_SOURCE_DIR}/cmake/interface_build.cmake
  COMMENT "Building the interface"
  VERBATIM)

add_custom_command(
  OUTPUT ${LANTERNIX_EMBEDDED_ASSETS}
  COMMAND ${LANTERNIX_NODE} ${CMAKE_SOURCE_DIR}/tools/embed_assets/embed_assets.mjs
          --input ${LANTERNIX_FRONTEND_STAMPS}/dist --output ${LANTERNIX_EMBEDDED_ASSETS}
  DEPENDS ${LANTERNIX_FRONTEND_STAMPS}/build.stamp ${CMAKE_SOURCE_DIR}/tools/embed_assets/embed_assets.mjs
  COMMENT "Embedding the interface"
  VERBATIM)

# The interface's steps on their own: its packages, and the interface built and embedded.
add_custom_target(interface-packages DEPENDS ${LANTERNIX_FRONTEND_STAMPS}/npm-ci.stamp)
add_custom_target(interface DEPENDS ${LANTERNIX_EMBEDDED_ASSETS})

file(GLOB LANTERNIX_DESKTOP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/desktop/*.cpp)
add_executable(lanternix ${CMAKE_SOURCE_DIR}/src/main.cpp ${LANTERNIX_DESKTOP_SOURCES} ${LANTERNIX_EMBEDDED_ASSETS})
target_link_libraries(lanternix PRIVATE lanternix_core PkgConfig::WEBKITGTK)
# The interface is built only from a command contract that matches the core.
add_dependencies(lanternix contract)
