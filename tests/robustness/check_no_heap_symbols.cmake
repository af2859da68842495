# cmake -DNM=nm -DLIBRARY=lib.a -P check_no_heap_symbols.cmake
# Lists the undefined symbols of LIBRARY (an archive or an object) and fails
# when one of them is a function that allocates from the heap.
execute_process(COMMAND ${NM} -u ${LIBRARY}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} -u ${LIBRARY} failed: ${err}")
endif()

set(allocators "malloc|calloc|realloc|reallocarray|free|cfree|memalign|posix_memalign")
string(APPEND allocators "|aligned_alloc|valloc|pvalloc|strdup|strndup|__strdup|__strndup")
string(APPEND allocators "|asprintf|vasprintf|__asprintf_chk|__vasprintf_chk")
string(APPEND allocators "|open_memstream|open_wmemstream|__cxa_allocate_exception")
# operator new, new[], delete, delete[] in all their forms
string(APPEND allocators "|_Znw[a-zA-Z0-9_]*|_Zna[a-zA-Z0-9_]*|_Zdl[a-zA-Z0-9_]*|_Zda[a-zA-Z0-9_]*")

string(REPLACE "\n" ";" lines "${out}")
set(count 0)
set(found "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line MATCHES "^U ([^ ]+)$")
    string(REGEX REPLACE "@.*$" "" symbol "${CMAKE_MATCH_1}")
    math(EXPR count "${count} + 1")
    if(symbol MATCHES "^(${allocators})$")
      list(APPEND found "${symbol}")
    endif()
  endif()
endforeach()
message(STATUS "${count} undefined symbol references in ${LIBRARY}")
if(count EQUAL 0)
  message(FATAL_ERROR "no undefined symbols listed: the output of ${NM} was not understood")
endif()
if(found)
  list(REMOVE_DUPLICATES found)
  list(SORT found)
  message(FATAL_ERROR "allocator functions referenced: ${found}")
endif()
