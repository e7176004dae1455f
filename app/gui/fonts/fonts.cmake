# The client's font faces, built into <target> from the installed packages (nothing
# is committed): Plus Jakarta Sans from npm, Manrope, JetBrains Mono, DejaVu Sans,
# Symbola and Droid Sans Fallback from Debian's font packages. scripts/install-deps installs all of them.
function(qn_embed_fonts target)
  set(jakarta ${PROJECT_SOURCE_DIR}/node_modules/@expo-google-fonts/plus-jakarta-sans)
  set(truetype /usr/share/fonts/truetype)
  set(faces
      jakarta400 ${jakarta}/400Regular/PlusJakartaSans_400Regular.ttf
      jakarta600 ${jakarta}/600SemiBold/PlusJakartaSans_600SemiBold.ttf
      jakarta700 ${jakarta}/700Bold/PlusJakartaSans_700Bold.ttf
      jakarta800 ${jakarta}/800ExtraBold/PlusJakartaSans_800ExtraBold.ttf
      manrope400 ${truetype}/manrope/Manrope-Regular.ttf
      manrope600 ${truetype}/manrope/Manrope-SemiBold.ttf
      manrope700 ${truetype}/manrope/Manrope-Bold.ttf
      manrope800 ${truetype}/manrope/Manrope-ExtraBold.ttf
      jbmono400 ${truetype}/jetbrains-mono/JetBrainsMono-Regular.ttf
      jbmono700 ${truetype}/jetbrains-mono/JetBrainsMono-Bold.ttf)
  # The toolkit's defaults after our faces: DejaVu Sans, Symbola for symbols and emoji
  # (monochrome: the toolkit's FreeType builder cannot size a bitmap colour face) and
  # Droid Sans Fallback for CJK, Hangul and the rest.
  set(defaults
      dejavu-sans ${truetype}/dejavu/DejaVuSans.ttf
      symbola ${truetype}/ancient-scripts/Symbola_hint.ttf
      droid-fallback ${truetype}/droid/DroidSansFallbackFull.ttf)
  foreach(item IN LISTS faces defaults)
    if(item MATCHES "/" AND NOT EXISTS ${item})
      message(FATAL_ERROR "font face ${item} is missing: run scripts/install-deps")
    endif()
  endforeach()
  qn_embed(${target} quorvanet::gui::client_font_files ${faces})
  qn_embed(${target} quorvanet::gui::toolkit_font_files ${defaults})
endfunction()
