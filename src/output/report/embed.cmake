# Writes OUTPUT: a C++ source defining, for each NAME=FILE pair of ASSETS
# (pairs separated by "|"), a std::string_view `NAME()` over the file's
# bytes. Run at build time, so an edit of a page asset rebuilds it.
set(source "// Generated from src/output/report by embed.cmake: do not edit.\n")
string(APPEND source "#include \"htmlreportassets.h\"\n\nnamespace {\n")
set(accessors "")
string(REPLACE "|" ";" assets "${ASSETS}")
foreach(asset IN LISTS assets)
  string(REPLACE "=" ";" pair "${asset}")
  list(GET pair 0 name)
  list(GET pair 1 file)
  file(READ "${file}" bytes HEX)
  string(LENGTH "${bytes}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
  string(REGEX REPLACE "(([^,]*,){24})" "\\1\n" bytes "${bytes}")
  string(APPEND source "const char ${name}Bytes[] = {\n${bytes}};\n")
  string(APPEND accessors
         "std::string_view ${name}() {\n    return {${name}Bytes, ${size}};\n}\n")
endforeach()
string(APPEND source "} // namespace\n\n${accessors}")
file(WRITE "${OUTPUT}.new" "${source}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
