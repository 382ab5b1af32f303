# Reads the Cortex-M0+ cycle table (board/cortex_m0plus_cycles.tsv) and
# refuses a malformed one: the columns row, cycles, per_register, source;
# every row named once, its figures numbers, its source tagged [C], [S],
# [D] or [U]. In script mode it checks the table given:
#   cmake -DTABLE=path/to/table.tsv -P cmake/core_cycles_table.cmake
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

# Sets `out_rows` to one C++ constant per row of the table at `tsv`.
function(korvalt_core_cycles_rows tsv out_rows)
  file(STRINGS ${tsv} lines)
  set(rows "")
  set(names "")
  set(header_seen FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^#" OR line STREQUAL "")
      continue()
    endif()
    if(NOT header_seen)
      if(NOT line STREQUAL "row\tcycles\tper_register\tsource")
        message(FATAL_ERROR "${tsv}: columns '${line}', expected 'row<TAB>cycles<TAB>per_register<TAB>source'")
      endif()
      set(header_seen TRUE)
      continue()
    endif()
    if(NOT line MATCHES "^([a-z_]+)\t([0-9]+)\t([0-9]+)\t[^\t]*\\[[CSDU]\\][^\t]*$")
      message(FATAL_ERROR "${tsv}: not 'row<TAB>cycles<TAB>per_register<TAB>source' with a tagged source: ${line}")
    endif()
    if(CMAKE_MATCH_1 IN_LIST names)
      message(FATAL_ERROR "${tsv}: row ${CMAKE_MATCH_1} twice")
    endif()
    list(APPEND names ${CMAKE_MATCH_1})
    string(APPEND rows "inline constexpr Cost ${CMAKE_MATCH_1}{${CMAKE_MATCH_2}, ${CMAKE_MATCH_3}};\n")
  endforeach()
  if(NOT header_seen)
    message(FATAL_ERROR "${tsv}: no columns")
  endif()
  set(${out_rows} "${rows}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  korvalt_core_cycles_rows(${TABLE} rows)
endif()
