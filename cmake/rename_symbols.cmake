# cmake -DNM=nm -DOBJCOPY=objcopy -DINPUT=in.a -DOUTPUT=out.a -DPREFIX=p_ -P rename_symbols.cmake
# Writes OUTPUT, a copy of the archive INPUT in which every symbol that INPUT
# defines with external linkage, and every reference to it, is named PREFIX
# followed by its old name. References to what INPUT does not define (the C
# library) keep their names.
execute_process(COMMAND ${NM} --defined-only --extern-only --format=posix ${INPUT}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${INPUT}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(names)
foreach(line IN LISTS lines)
  # "name type value size"; archive member lines end with ':'.
  if(line MATCHES "^([^ ]+) [A-Za-z] ")
    list(APPEND names ${CMAKE_MATCH_1})
  endif()
endforeach()
list(REMOVE_DUPLICATES names)
if(NOT names)
  message(FATAL_ERROR "${INPUT} defines no symbols")
endif()
set(map "")
foreach(n IN LISTS names)
  string(APPEND map "${n} ${PREFIX}${n}\n")
endforeach()
file(WRITE ${OUTPUT}.symbols "${map}")
execute_process(COMMAND ${OBJCOPY} --redefine-syms=${OUTPUT}.symbols ${INPUT} ${OUTPUT}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJCOPY} failed on ${INPUT}")
endif()
