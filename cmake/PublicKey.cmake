# The development key pair lives in keys/dev/; its public half is the default
# trusted key so that a fresh clone can publish and install packages end to end.
if(ZARNOVEL_PUBLIC_KEY STREQUAL "")
  file(READ ${CMAKE_SOURCE_DIR}/keys/dev/public.b64 _zv_dev_key)
  string(STRIP "${_zv_dev_key}" _zv_dev_key)
  set(_zv_key "${_zv_dev_key}")
else()
  set(_zv_key "${ZARNOVEL_PUBLIC_KEY}")
endif()
string(LENGTH "${_zv_key}" _zv_key_len)
if(NOT _zv_key_len EQUAL 44)
  message(FATAL_ERROR "ZARNOVEL_PUBLIC_KEY must be 44 characters of Base64, got ${_zv_key_len}")
endif()
target_compile_definitions(zarnovel_shell PRIVATE ZARNOVEL_PUBLIC_KEY_B64="${_zv_key}")
