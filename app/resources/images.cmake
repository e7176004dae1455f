# The client's built-in images: 54 icon images (icon-names.txt) and 271 flags
# (flag-codes.txt), embedded as "svg/{name}.svg" and "flag/{code}.svg". Our own
# drawings are committed under icons/; the others are read from the npm packages
# lucide-static and flag-icons at build time and never committed.
set(QN_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR})

function(qn_embed_images target)
  set(lucide ${PROJECT_SOURCE_DIR}/node_modules/lucide-static/icons)
  set(flags ${PROJECT_SOURCE_DIR}/node_modules/flag-icons/flags/4x3)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/resources/icons)
  file(MAKE_DIRECTORY ${out})
  file(STRINGS ${QN_RESOURCES_DIR}/icon-names.txt names)
  file(STRINGS ${QN_RESOURCES_DIR}/flag-codes.txt codes)
  set(pairs)
  set(missing)
  foreach(name IN LISTS names)
    if(name STREQUAL "brand")
      list(APPEND pairs svg/${name}.svg ${QN_RESOURCES_DIR}/brand.svg)
      continue()
    elseif(EXISTS ${QN_RESOURCES_DIR}/icons/${name}.svg)
      list(APPEND pairs svg/${name}.svg ${QN_RESOURCES_DIR}/icons/${name}.svg)
      continue()
    endif()
    # Lucide's crown and star, filled.
    set(style plain)
    set(source ${name})
    if(name STREQUAL "crown-fill")
      set(style solid)
      set(source crown)
    elseif(name STREQUAL "star-fill")
      set(style outlined)
      set(source star)
    endif()
    if(NOT EXISTS ${lucide}/${source}.svg)
      list(APPEND missing ${lucide}/${source}.svg)
      continue()
    endif()
    add_custom_command(
      OUTPUT ${out}/${name}.svg
      COMMAND ${CMAKE_COMMAND} -DIN=${lucide}/${source}.svg -DOUT=${out}/${name}.svg
              -DSTYLE=${style} -P ${QN_RESOURCES_DIR}/whiten_icon.cmake
      DEPENDS ${lucide}/${source}.svg ${QN_RESOURCES_DIR}/whiten_icon.cmake
      VERBATIM)
    list(APPEND pairs svg/${name}.svg ${out}/${name}.svg)
  endforeach()
  foreach(code IN LISTS codes)
    if(NOT EXISTS ${flags}/${code}.svg)
      list(APPEND missing ${flags}/${code}.svg)
    endif()
    list(APPEND pairs flag/${code}.svg ${flags}/${code}.svg)
  endforeach()
  if(missing)
    list(JOIN missing "\n  " missing)
    message(FATAL_ERROR "image sources missing (run scripts/install-deps):\n  ${missing}")
  endif()
  qn_embed(${target} quorvanet::resources::images ${pairs})
endfunction()
