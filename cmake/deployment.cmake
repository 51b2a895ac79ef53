# Deployment values: the one source of the application's identity, version and service origins.
# They become the generated header common/deployment.hpp, which the core, the shell and the content
# security policy read. The version comes from project() and must match the interface's package.json.
set(LANTERNIX_PRODUCT_NAME "Lanternix" CACHE STRING "Product name")
set(LANTERNIX_IDENTIFIER "app.lanternix" CACHE STRING "Application identifier (directories, keychain service)")
set(LANTERNIX_BACKEND_ORIGIN "https://api.lanternix.app" CACHE STRING "The maker's backend")
set(LANTERNIX_MODEL_PROXY_ORIGIN "https://ai.lanternix.app" CACHE STRING "The search and model-proxy service")
set(LANTERNIX_MODEL_PROVIDER_ORIGIN "https://api.openai.com" CACHE STRING "The model provider the interface may reach")
set(LANTERNIX_DOWNLOADS_ORIGIN "https://download.lanternix.app" CACHE STRING "Update packages and their endpoint")
set(LANTERNIX_BLOB_STORAGE_ORIGIN "https://*.blob.core.windows.net" CACHE STRING "Where downloads are stored")
# The public key update packages are verified against (a minisign public-key file, in base64). A public
# key, not a secret.
set(LANTERNIX_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMkVBQjc1OTU0MDU2NTUwNwpSV1FIVlZaQWxYV3JMcFQ4RWdmR2tRUWtIcUdSOGNBdlE0aHkrWllSQmFmYVZXbkd3cWVQVVlZZQo="
    CACHE STRING "Updater public key")

file(READ "${CMAKE_SOURCE_DIR}/frontend/package.json" _package_json)
string(JSON _frontend_version GET "${_package_json}" version)
if(NOT _frontend_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "frontend/package.json has version ${_frontend_version}, the project ${PROJECT_VERSION}: "
                      "set both to the same version")
endif()

configure_file(${CMAKE_SOURCE_DIR}/cmake/deployment.hpp.in ${CMAKE_BINARY_DIR}/generated/common/deployment.hpp @ONLY)
