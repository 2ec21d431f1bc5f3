# The development key pair lives in keys/dev/; its public half is the default
# trusted key so that a fresh clone can publish and install packages end to end.
# Its private half is in the repository, so anyone can sign for a build that
# trusts it: a release-type build refuses it unless ZARNOVEL_ALLOW_DEV_KEY says
# so on purpose (benchmarks, fuzzing), and the host says so at start.
option(ZARNOVEL_ALLOW_DEV_KEY "let a Release or MinSizeRel build trust the development key" OFF)
file(READ ${CMAKE_SOURCE_DIR}/keys/dev/public.b64 _zv_dev_key)
string(STRIP "${_zv_dev_key}" _zv_dev_key)
if(ZARNOVEL_PUBLIC_KEY STREQUAL "")
  set(_zv_key "${_zv_dev_key}")
else()
  set(_zv_key "${ZARNOVEL_PUBLIC_KEY}")
endif()
string(LENGTH "${_zv_key}" _zv_key_len)
if(NOT _zv_key_len EQUAL 44)
  message(FATAL_ERROR "ZARNOVEL_PUBLIC_KEY must be 44 characters of Base64, got ${_zv_key_len}")
endif()
if(_zv_key STREQUAL _zv_dev_key AND CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$"
   AND NOT ZARNOVEL_ALLOW_DEV_KEY)
  message(FATAL_ERROR
    "A ${CMAKE_BUILD_TYPE} build would trust the development key, whose private half is in "
    "keys/dev/ for anyone to sign with. Give your own (zarnovel-pack keygen prints it): "
    "ZARNOVEL_PUBLIC_KEY=$(cat /path/to/public.b64) ./zv build release, or "
    "-DZARNOVEL_PUBLIC_KEY=... to cmake; -DZARNOVEL_ALLOW_DEV_KEY=ON for a build that "
    "never reaches players.")
endif()
target_compile_definitions(zarnovel_shell PRIVATE ZARNOVEL_PUBLIC_KEY_B64="${_zv_key}"
                                                  ZARNOVEL_DEV_PUBLIC_KEY_B64="${_zv_dev_key}")
