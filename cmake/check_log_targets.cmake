cmake_minimum_required(VERSION 3.25)
# Checks that every logger of src/ is named by the one rule: "lanternix_lib" and the module's path
# ("lanternix_lib::application::services::chat_service"), so that one SPDLOG_LEVEL filter reaches
# every module. The three shared topic targets are the exceptions. Run with
#   cmake -DSOURCE_DIR=<repo>/src -P check_log_targets.cmake
set(TOPICS context_window model_routing agent_registry)

file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.hpp" "${SOURCE_DIR}/*.cpp")
set(violations "")
set(count 0)
foreach(file IN LISTS files)
  file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "logging::get\\(\"[^\"]*\"\\)")
  foreach(line IN LISTS lines)
    string(REGEX MATCHALL "logging::get\\(\"[^\"]*\"\\)" calls "${line}")
    foreach(call IN LISTS calls)
      string(REGEX REPLACE "^logging::get\\(\"([^\"]*)\"\\)$" "\\1" target "${call}")
      math(EXPR count "${count} + 1")
      if(target IN_LIST TOPICS OR target STREQUAL "lanternix_lib" OR target MATCHES "^lanternix_lib(::[a-z0-9_]+)+$")
        continue()
      endif()
      string(APPEND violations "  ${file}: \"${target}\"\n")
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Loggers outside the rule \"lanternix_lib::<module path>\":\n${violations}")
endif()
message(STATUS "Log targets hold: ${count} loggers checked")
