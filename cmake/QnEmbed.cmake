# qn_embed(<target> <namespace>::<function> <name> <file> [<name> <file> ...])
# Builds the files into <target>: a generated source defines
#   std::span<const quorvanet::resources::Embedded> <namespace>::<function>();
# listing each file's bytes under its name, in the order given. The bytes are placed
# by the assembler (.incbin), so a large file costs no compile time; each file's
# SHA-256 is written into the generated source, so a compiler cache never serves an
# object made from an older file.
set(QN_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/QnEmbedGenerate.cmake)

function(qn_embed target qualified)
  string(REGEX MATCH "^(.+)::([A-Za-z_][A-Za-z0-9_]*)$" ok "${qualified}")
  if(NOT ok)
    message(FATAL_ERROR "qn_embed: ${qualified} is not <namespace>::<function>")
  endif()
  set(namespace ${CMAKE_MATCH_1})
  set(function ${CMAKE_MATCH_2})
  list(LENGTH ARGN count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "qn_embed: ${qualified} needs pairs of <name> <file>")
  endif()
  set(files)
  set(index 0)
  while(index LESS count)
    math(EXPR next "${index} + 1")
    list(GET ARGN ${next} file)
    get_filename_component(file ${file} ABSOLUTE)
    list(APPEND files ${file})
    math(EXPR index "${index} + 2")
  endwhile()
  list(LENGTH files files_count)
  string(REPLACE "::" "_" stem "${qualified}")
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${stem}.cpp)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/embedded/${stem}.list)
  string(REPLACE ";" "\n" pairs "${ARGN}")
  file(CONFIGURE OUTPUT ${list_file} CONTENT "${pairs}\n")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DLIST=${list_file} -DOUTPUT=${output} -DNAMESPACE=${namespace}
            -DFUNCTION=${function} -DBASE=${CMAKE_CURRENT_SOURCE_DIR} -P ${QN_EMBED_SCRIPT}
    DEPENDS ${files} ${list_file} ${QN_EMBED_SCRIPT}
    COMMENT "Embedding ${files_count} file(s) as ${qualified}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
