# The message base formats, one OBJECT layer per directory, and the registration list that
# formats/register_all.cc includes. QUILLON_FORMATS (the top-level CMakeLists.txt) names
# them: a format is its directory formats/<name>/ with a register.h that declares
# register<Name>(FormatRegistry&) (jam -> registerJam), and its name in that list.
set(QUILLON_FORMAT_LAYERS)
set(QUILLON_FORMAT_DIRS)
set(format_includes "")
set(format_functions "")
foreach(format ${QUILLON_FORMATS})
    quillon_layer(quillon_format_${format} formats/${format} quillon_msgbase)
    list(APPEND QUILLON_FORMAT_LAYERS quillon_format_${format})
    list(APPEND QUILLON_FORMAT_DIRS formats/${format})
    string(SUBSTRING ${format} 0 1 initial)
    string(TOUPPER ${initial} initial)
    string(SUBSTRING ${format} 1 -1 rest)
    string(APPEND format_includes "#include \"formats/${format}/register.h\"\n")
    string(APPEND format_functions "    &register${initial}${rest},\n")
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/formats/format_list.h.in
    ${CMAKE_BINARY_DIR}/generated/formats/format_list.h @ONLY)

quillon_layer(quillon_formats formats ${QUILLON_FORMAT_LAYERS})
target_include_directories(quillon_formats PRIVATE ${CMAKE_BINARY_DIR}/generated)
