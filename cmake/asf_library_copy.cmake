# The library's sources compiled once more into a static library of its own,
# with extra compile options or definitions: for builds that instrument it
# (fuzzing, block counting) or that leave its fast paths out (the reference).
# The fast paths are in as ASF_DEMUX_FAST_PATHS says unless DEFINITIONS sets
# ASF_DEMUX_FAST_PATHS.
#   asf_add_library_copy(NAME [OPTIONS opt...] [DEFINITIONS def...])
function(asf_add_library_copy name)
  cmake_parse_arguments(ARG "" "" "OPTIONS;DEFINITIONS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/include
    ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE -fno-exceptions -fno-rtti ${ARG_OPTIONS})
  if(NOT ARG_DEFINITIONS MATCHES "ASF_DEMUX_FAST_PATHS")
    list(APPEND ARG_DEFINITIONS ASF_DEMUX_FAST_PATHS=$<BOOL:${ASF_DEMUX_FAST_PATHS}>)
  endif()
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  target_link_libraries(${name} PRIVATE asf_demux_warnings)
endfunction()

# A copy of the static library target whose every symbol it defines is
# renamed to PREFIX followed by the old name, so that it links into one
# program beside the library itself. Creates the imported target NAME.
#   asf_add_renamed_library(NAME FROM PREFIX)
function(asf_add_renamed_library name from prefix)
  if(NOT CMAKE_NM OR NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "nm and objcopy are needed to rename the symbols of ${from}")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/lib${name}.a)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DOBJCOPY=${CMAKE_OBJCOPY}
            -DINPUT=$<TARGET_FILE:${from}> -DOUTPUT=${out} -DPREFIX=${prefix}
            -P ${PROJECT_SOURCE_DIR}/cmake/rename_symbols.cmake
    DEPENDS ${from} ${PROJECT_SOURCE_DIR}/cmake/rename_symbols.cmake
    COMMENT "Renaming the symbols of ${from} with the prefix ${prefix}")
  add_custom_target(${name}_archive DEPENDS ${out})
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${out})
  add_dependencies(${name} ${name}_archive)
endfunction()
