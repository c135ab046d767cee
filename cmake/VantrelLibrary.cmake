# vantrel_library(NAME DIR <folder> [DEPS <targets>...])
# A library made of every .cpp file in one folder (not its subfolders), with src/ as the include root.
function(vantrel_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB _srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# vantrel_gtest(NAME <sources...> DEPS <targets...> [LABELS <labels>] [XVFB] [SHARDS <parts>])
# A GoogleTest binary registered with ctest; XVFB runs it under its own virtual display. With
# SHARDS, one ctest test per part instead (NAME.PART, the tests whose names hold PART), so that
# long end-to-end runs go side by side.
function(vantrel_gtest name)
  cmake_parse_arguments(ARG "XVFB" "TIMEOUT" "SOURCES;DEPS;LABELS;SHARDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    VANTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VANTREL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(ARG_XVFB AND ARG_SHARDS)
    foreach(part ${ARG_SHARDS})
      add_test(NAME ${name}.${part}
        COMMAND ${VANTREL_XVFB_WRAP} $<TARGET_FILE:${name}> --gtest_filter=*${part}*)
      set_tests_properties(${name}.${part} PROPERTIES
        LABELS "xvfb;${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
    endforeach()
  elseif(ARG_XVFB)
    add_test(NAME ${name} COMMAND ${VANTREL_XVFB_WRAP} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS "xvfb;${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
  else()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "unit;${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()
