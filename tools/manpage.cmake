# Writes the manual page: what `kestravol --man-page` prints, into OUT.
execute_process(COMMAND ${TOOL} --man-page OUTPUT_FILE ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "kestravol --man-page failed: ${status}")
endif()
