# Copies the data folders that exist in the source tree (packs, templates) beside the binaries.
foreach(folder IN ITEMS packs templates)
  if(IS_DIRECTORY "${SOURCE_DIR}/${folder}")
    file(COPY "${SOURCE_DIR}/${folder}" DESTINATION "${BINARY_DIR}")
  endif()
endforeach()
