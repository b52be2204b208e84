# Build settings. Product builds read nothing else: the values are checked here and compiled into
# the generated header build_settings.h.

set(KELU_SERVICE_ORIGIN "https://kelu.example" CACHE STRING
    "HTTPS origin of the KELU site: https://<host>, no port, path, query or fragment")
set(KELU_IDENTIFIER "" CACHE STRING
    "Reverse-domain application id, valid as a D-Bus name (empty: derived from the service host)")
set(KELU_UPDATE_ENDPOINTS "" CACHE STRING
    "Semicolon-separated list of HTTPS URLs of the update manifest (empty: derived from the service host)")
set(KELU_UPDATE_PUBKEY "" CACHE STRING
    "Base64 of the minisign public-key file that signs update packages (empty: updates never verify)")
set(KELU_VERSION "${PROJECT_VERSION}" CACHE STRING
    "The application's version, a semantic version (default: the project's)")

if(NOT KELU_VERSION MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\\+[0-9A-Za-z.-]+)?$")
    message(FATAL_ERROR "KELU_VERSION must be a semantic version such as 1.2.3; got '${KELU_VERSION}'")
endif()

set(_kelu_label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
set(_kelu_hostname "${_kelu_label}(\\.${_kelu_label})*")

if(NOT KELU_SERVICE_ORIGIN MATCHES "^https://(${_kelu_hostname})$")
    message(FATAL_ERROR
        "KELU_SERVICE_ORIGIN must be https:// followed by an ASCII host name (IDNs in their xn-- form), "
        "with no port, path, query or fragment; got '${KELU_SERVICE_ORIGIN}'")
endif()
string(TOLOWER "${CMAKE_MATCH_1}" KELU_SERVICE_HOST)
string(TOLOWER "${KELU_SERVICE_ORIGIN}" KELU_SERVICE_ORIGIN_NORMALIZED)

if(KELU_IDENTIFIER STREQUAL "")
    # kelu.example -> example.kelu.desktop
    string(REPLACE "." ";" _kelu_labels "${KELU_SERVICE_HOST}")
    list(REVERSE _kelu_labels)
    list(APPEND _kelu_labels desktop)
    list(JOIN _kelu_labels "." _kelu_identifier)
    string(REPLACE "-" "_" _kelu_identifier "${_kelu_identifier}")
else()
    set(_kelu_identifier "${KELU_IDENTIFIER}")
endif()
# A D-Bus well-known name that GApplication accepts: two or more elements of [A-Za-z0-9_-], none
# empty or starting with a digit, 255 characters at most.
string(LENGTH "${_kelu_identifier}" _kelu_identifier_length)
if(NOT _kelu_identifier MATCHES "^[A-Za-z_-][A-Za-z0-9_-]*(\\.[A-Za-z_-][A-Za-z0-9_-]*)+$"
   OR _kelu_identifier_length GREATER 255)
    message(FATAL_ERROR
        "KELU_IDENTIFIER '${_kelu_identifier}' is not a valid reverse-domain D-Bus name "
        "(elements of letters, digits, '_' or '-', not starting with a digit, at least two); "
        "set KELU_IDENTIFIER explicitly")
endif()
set(KELU_IDENTIFIER_RESOLVED "${_kelu_identifier}")

if(KELU_UPDATE_ENDPOINTS STREQUAL "")
    set(_kelu_endpoints "https://storage.${KELU_SERVICE_HOST}/storage/v1/object/public/desktop/latest.json")
else()
    set(_kelu_endpoints "${KELU_UPDATE_ENDPOINTS}")
endif()
set(KELU_UPDATE_ENDPOINTS_CXX "")
foreach(_kelu_endpoint IN LISTS _kelu_endpoints)
    # Characters that may appear in a URL, minus those that would need escaping in C++.
    if(NOT _kelu_endpoint MATCHES "^https://${_kelu_hostname}(:[0-9]+)?(/[A-Za-z0-9._~!$&'()*+,=:@%/-]*)?$")
        message(FATAL_ERROR
            "every KELU_UPDATE_ENDPOINTS entry must be an https:// URL with a host and no query; "
            "got '${_kelu_endpoint}' (updates are never fetched over plain HTTP)")
    endif()
    string(APPEND KELU_UPDATE_ENDPOINTS_CXX "    \"${_kelu_endpoint}\",\n")
endforeach()
list(LENGTH _kelu_endpoints KELU_UPDATE_ENDPOINT_COUNT)

string(LENGTH "${KELU_UPDATE_PUBKEY}" _kelu_pubkey_length)
if(NOT KELU_UPDATE_PUBKEY STREQUAL ""
   AND (NOT KELU_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$" OR NOT _kelu_pubkey_length EQUAL 152))
    message(FATAL_ERROR
        "KELU_UPDATE_PUBKEY must be the 152-character Base64 of a minisign public-key file")
endif()
if(KELU_UPDATE_PUBKEY STREQUAL "")
    message(STATUS "KELU_UPDATE_PUBKEY is empty: this build cannot verify, and so never installs, updates")
endif()

set(KELU_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${PROJECT_SOURCE_DIR}/src/app/build_settings.h.in"
               "${KELU_GENERATED_DIR}/build_settings.h" @ONLY)
add_library(kelu_build_settings INTERFACE)
target_include_directories(kelu_build_settings INTERFACE "${KELU_GENERATED_DIR}")

message(STATUS "KELU service origin: ${KELU_SERVICE_ORIGIN_NORMALIZED}")
message(STATUS "KELU identifier:     ${KELU_IDENTIFIER_RESOLVED}")
message(STATUS "KELU update manifest endpoints: ${_kelu_endpoints}")
