# Fails when clang-format would change a source file: the tree keeps the
# style of .clang-format. Run by ctest as the test SourceFormat:
#   cmake -DCLANG_FORMAT=<program> -DROOT=<source tree> -P CheckFormat.cmake
set(folders app bench link pages res scriptui script sim tests)
set(sources)
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE found LIST_DIRECTORIES false
       "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.h")
  list(APPEND sources ${found})
endforeach()
list(LENGTH sources count)
if(count EQUAL 0)
  message(FATAL_ERROR "no sources found under ${ROOT}")
endif()
execute_process(COMMAND "${CLANG_FORMAT}" --dry-run --Werror ${sources}
                RESULT_VARIABLE result ERROR_VARIABLE diagnostics)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "clang-format would change these lines "
                      "(clang-format -i FILE puts them right):\n${diagnostics}")
endif()
message(STATUS "${count} sources in the style of .clang-format")
