# Helpers for the sample game modules.
#
# Each module builds into game/lib under its target name; zv_hot_root then lays
# out a hot-update root with the names the package format uses:
#   game/hot/<variant>/list.txt
#   game/hot/<variant>/aot/<name>.dll.bytes
#   game/hot/<variant>/Zarnovel.Game.dll.bytes
# Tests load these roots, and the sample app ships game/hot/sample as its embedded build.
include_guard(GLOBAL)

set(ZV_GAME_OUT ${CMAKE_BINARY_DIR}/game CACHE INTERNAL "")
if(NOT TARGET zv_game_modules)
  add_custom_target(zv_game_modules)
endif()

# zv_game_library(<target> MODULE|SHARED SONAME <name> SOURCES <files...> [LINK <targets...>])
# Only the module entry (and what a supplementary module offers) is exported; the
# rest stays hidden. The module links against nothing of the shell: the program
# that loads it exports the engine and contract symbols. No run path is recorded,
# so a needed supplementary module can only come from the ones loaded before.
# No GNU unique symbols either: they would bind across modules loaded with local
# symbols and pin a module in memory.
function(zv_game_library target kind)
  cmake_parse_arguments(A "" "SONAME" "SOURCES;LINK" ${ARGN})
  add_library(${target} ${kind} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE zarnovel_contract zarnovel_options ${A_LINK})
  target_compile_options(${target} PRIVATE -fno-gnu-unique)
  target_link_options(${target} PRIVATE -Wl,-soname,${A_SONAME})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    NO_SONAME ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    SKIP_BUILD_RPATH ON
    LIBRARY_OUTPUT_DIRECTORY ${ZV_GAME_OUT}/lib)
endfunction()

# zv_hot_root(<variant> GAME <target> [AOT <name> <target> ...] [LIST <names...>])
# LIST is the text of list.txt, one name per line; it may name files AOT does not ship.
function(zv_hot_root variant)
  cmake_parse_arguments(A "" "GAME" "AOT;LIST" ${ARGN})
  set(dir ${ZV_GAME_OUT}/hot/${variant})
  list(JOIN A_LIST "\n" _text)
  set(_list ${CMAKE_CURRENT_BINARY_DIR}/${variant}-list.txt)
  file(WRITE ${_list} "${_text}\n")
  set(_cmds
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/aot
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_list} ${dir}/list.txt
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${A_GAME}> ${dir}/Zarnovel.Game.dll.bytes)
  set(_deps ${A_GAME})
  while(A_AOT)
    list(POP_FRONT A_AOT _name _target)
    list(APPEND _cmds COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${_target}>
      ${dir}/aot/${_name}.dll.bytes)
    list(APPEND _deps ${_target})
  endwhile()
  add_custom_target(zv_hot_${variant} ${_cmds} COMMENT "Hot-update root ${variant}")
  add_dependencies(zv_hot_${variant} ${_deps})
  add_dependencies(zv_game_modules zv_hot_${variant})
endfunction()

# Tests load the modules: build them with the test programs (defined after game/).
function(_zv_game_module_deps)
  foreach(t test_platform test_boot)
    if(TARGET ${t})
      add_dependencies(${t} zv_game_modules)
    endif()
  endforeach()
endfunction()
get_property(_zv_deferred GLOBAL PROPERTY ZV_GAME_DEPS_DEFERRED)
if(NOT _zv_deferred)
  set_property(GLOBAL PROPERTY ZV_GAME_DEPS_DEFERRED ON)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _zv_game_module_deps)
endif()
