# With the software provider the library holds no x87 instruction: no
# arithmetic, load, store, comparison or control of the x87 unit (every x87
# mnemonic begins with "f"; "fs" alone is a segment prefix). ALLOWED names
# the mnemonics, separated by commas, that a library may hold all the same
# (the reentrant library's save and restore of the caller's x87 environment
# around its callbacks), each of which must then appear.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" ALLOWED "${ALLOWED}")
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${LIBRARY}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(found)
set(allowed_seen)
set(count 0)
foreach(line IN LISTS lines)
  # An instruction line: "  addr:<tab>mnemonic operands".
  if(line MATCHES "^ *[0-9a-f]+:\t([a-z0-9]+)")
    math(EXPR count "${count} + 1")
    set(mnemonic ${CMAKE_MATCH_1})
    if(mnemonic IN_LIST ALLOWED)
      list(APPEND allowed_seen ${mnemonic})
    elseif(mnemonic MATCHES "^f" AND NOT mnemonic STREQUAL "fs")
      list(APPEND found "${line}")
    endif()
  endif()
endforeach()
if(count LESS 100)
  message(FATAL_ERROR "objdump showed only ${count} instructions of ${LIBRARY}")
endif()
if(found)
  list(LENGTH found n)
  list(JOIN found "\n" shown)
  message(FATAL_ERROR "${n} x87 instructions in ${LIBRARY}:\n${shown}")
endif()
foreach(mnemonic IN LISTS ALLOWED)
  if(NOT mnemonic IN_LIST allowed_seen)
    message(FATAL_ERROR "no ${mnemonic} in ${LIBRARY}, which should hold it")
  endif()
endforeach()
message(STATUS "no x87 instruction among the ${count} instructions of ${LIBRARY}")
