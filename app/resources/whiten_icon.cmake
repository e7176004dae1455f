# Writes one Lucide icon for embedding; run by the build, see images.cmake.
# librsvg paints "currentColor" black, which no tint can colour: every stroke and
# fill becomes white. STYLE solid fills the shape instead of stroking it; outlined
# fills it and keeps a 1.5 outline.
if(NOT EXISTS ${IN})
  message(FATAL_ERROR "icon source missing: ${IN}")
endif()
file(READ ${IN} svg)
string(REPLACE "currentColor" "#ffffff" svg "${svg}")
if(STYLE STREQUAL "solid" OR STYLE STREQUAL "outlined")
  string(REPLACE "fill=\"none\"" "fill=\"#ffffff\"" svg "${svg}")
endif()
if(STYLE STREQUAL "solid")
  string(REPLACE "stroke=\"#ffffff\"" "stroke=\"none\"" svg "${svg}")
elseif(STYLE STREQUAL "outlined")
  string(REPLACE "stroke-width=\"2\"" "stroke-width=\"1.5\"" svg "${svg}")
endif()
file(WRITE ${OUT} "${svg}")
